#ifndef VR_TINCTOR_FRAMEWORK_CHUNKEDROWS_H
#define VR_TINCTOR_FRAMEWORK_CHUNKEDROWS_H

// The chunked row kernel: a fast row for any family that writes its arithmetic a second time in
// chunk form, beside its reference convertPixel.
//
// A row is converted chunkPixels pixels at a time. The samples the family reads are gathered from
// the source pixels (any pixel step, any sample map) into one contiguous array per channel; the
// family's chunk form runs its arithmetic over whole arrays, in loops without branches that the
// compiler vectorises; the results are scattered through the destination map, writing exactly
// the samples convertPixel writes and leaving what it leaves. The gathers and scatters of the
// common layouts (pixels of 1 to 4 samples, planes) take forms with constant steps that the
// compiler turns into vector shuffles (see ChunkedRowsDetail). The chunk form performs the same
// double-precision operations in the same order as convertPixel (the build keeps
// -ffp-contract=off, and nothing here reassociates), and the lane forms below of truncation,
// clamps and convertSample give the scalar results bit for bit, NaN and infinities included. The
// test suite proves each kernel equal to convertRowReference.
//
// Each kernel is compiled for the baseline of the build, and on x86 for AVX2 and for AVX-512 as
// well. The variant is chosen by a CPU check when a transform selects its row kernel, never per
// row or per pixel. Define VR_TINCTOR_ROW_KERNELS=0 to build without any fast row.
//
// A family opts in with
//     void chunkPositions(ChunkPositions<In, Out>& at) const;   // the sample positions, by channel
// and one of two chunk forms,
//     void convertChunk(DstT (&out)[Out][chunkPixels], const SrcT (&in)[In][chunkPixels]) const;
//     void convertChunkInDoubles(double (&bounded)[Out][chunkPixels], const double (&x)[In][chunkPixels]) const;
// (In and Out: the channels it reads and writes), and returns chunkedRowKernel<PT, In, Out>() from
// its selectRowKernel. The second form takes the samples as doubles and gives each result bounded
// into the destination range but not yet stored as a sample (see Lanes::Range::bound and
// SampleMapping::bounded); the kernel converts and stores around it with the widest instructions
// of its variant, so the family's loops hold double arithmetic only, four lanes to an AVX2
// vector and eight to an AVX-512 one. It is preferred where a family has both, but from float
// samples to float samples (usesDoubleForm). Either must be inlined into the kernel variants
// (VR_TINCTOR_LANE_INLINE), or the AVX2 variant would call baseline code. A family of one channel
// in and out may also have a run form (see HasRunForm), which takes rows whose samples are
// contiguous on both sides whole.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/Avx512Code.h"
#include "framework/PixelOperator.h"
#include "framework/Range.h"
#include "framework/RasterTransformer.h"

#if defined(__GNUC__)
#define VR_TINCTOR_LANE_INLINE inline __attribute__((always_inline))
#else
#define VR_TINCTOR_LANE_INLINE inline
#endif

#if VR_TINCTOR_ROW_KERNELS && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
#define VR_TINCTOR_AVX2_VARIANT 1
#else
#define VR_TINCTOR_AVX2_VARIANT 0
#endif

#if VR_TINCTOR_AVX2_VARIANT
#include <immintrin.h>
#endif

namespace Vantrel {

// Pixels per chunk: the lane arrays of a four-channel float chunk fill 1 KiB per channel.
constexpr int chunkPixels = 64;

// The sample positions a chunk kernel gathers and scatters, by channel.
template <int In, int Out>
struct ChunkPositions {
    int source[In];
    int destination[Out];

    // Whether every destination position lies inside a pixel of dstStep samples (planes' do not:
    // their step is 1 and their positions are the planes' offsets).
    bool destinationsInPixel(std::ptrdiff_t dstStep) const
    {
        for (int c = 0; c < Out; ++c)
            if (destination[c] < 0 || destination[c] >= dstStep)
                return false;
        return true;
    }
};

// The scalar building blocks of the chunk forms, each equal to its reference form for every
// argument, written as selects and conversions that vectorise.
namespace Lanes {

// truncateTowardZero itself, for values of any magnitude. (Its branch keeps the loop around it
// scalar: an exact truncation of every double in a select-only form is not vectorised under the
// default -ftrapping-math, so chunk forms use truncateSmall wherever a bound allows.)
VR_TINCTOR_LANE_INLINE double truncate(double x)
{
    return truncateTowardZero(x);
}

// truncateTowardZero(x) for finite x of magnitude below 2^31, through a 32-bit integer.
VR_TINCTOR_LANE_INLINE double truncateSmall(double x)
{
    return static_cast<double>(static_cast<std::int32_t>(x));
}

// sourceValue of an 8-bit or 16-bit source's colour component whose magnitude is known to stay
// below 2^31 (a weighted sum of samples with weights of at most 2 in magnitude, say); a float
// source's component is kept.
template <typename SrcT>
VR_TINCTOR_LANE_INLINE double sourceValueSmall(double raw)
{
    if constexpr (std::is_integral_v<SrcT>)
        return truncateSmall(raw);
    else
        return raw;
}

// A sample range's bounds as doubles, with _range's two clamps.
template <typename T>
struct Range {
    double min, max;

    explicit Range(const _range<T>& range) : min(static_cast<double>(range.min)), max(static_cast<double>(range.max))
    {
#if defined(__GNUC__)
        // Hides that the bounds are samples of type T: otherwise the compiler folds the conversion
        // of a clamped bound back to T and, to profit from that, splits the clamp into branches,
        // which keeps the loop from vectorising.
        __asm__("" : "+m"(min), "+m"(max));
#endif
    }

    // _range<T>::clamp of a real number.
    VR_TINCTOR_LANE_INLINE T clamp(double x) const { return sample(bound(x)); }

    // _range<T>::clampWhole of a whole number.
    VR_TINCTOR_LANE_INLINE T clampWhole(double w) const { return sample(boundWhole(w)); }

    // The two halves of each clamp: the value bounded into [min, max], still a double, and that
    // bounded value stored as a sample (truncated for an integer range, rounded to float for a
    // float one). A chunk form may keep the bounded values in an array of doubles and store them
    // in a loop of its own (see store below), so that its arithmetic runs in double lanes only.
    //
    // A value bounded for an integer range is only ever truncated into a sample, so where it
    // equals a bound either may be returned (they differ at most in the sign of a zero, which the
    // truncation drops): the strict comparisons below are the operand orders of vminpd and vmaxpd,
    // one instruction each, where the non-strict ones need a compare and a blend. A float range
    // keeps the sign of zero, and its clamp to the minimum sends NaN there: a compare and a blend.
    VR_TINCTOR_LANE_INLINE double bound(double x) const
    {
        if constexpr (std::is_integral_v<T>) {
            const double c = x < max ? x : max;  // NaN: max
            return c > min ? c : min;
        } else {
            const double c = x > max ? max : x;
            return c >= min ? c : min;  // NaN: min
        }
    }
    // bound of a value that is not NaN, the same double (signed zeros included): for a float
    // range the clamp to the minimum then takes vmaxpd's operand order too, one instruction.
    VR_TINCTOR_LANE_INLINE double boundNumber(double x) const
    {
        if constexpr (std::is_integral_v<T>) {
            return bound(x);
        } else {
            const double c = max < x ? max : x;
            return min > c ? min : c;
        }
    }
    VR_TINCTOR_LANE_INLINE double boundWhole(double w) const
    {
        if constexpr (std::is_integral_v<T>) {
            const double c = w < max ? w : max;  // NaN: max
            return c > min ? c : min;
        } else {
            return bound(w);  // the same rule for a float range
        }
    }
    static VR_TINCTOR_LANE_INLINE T sample(double bounded)
    {
        if constexpr (std::is_integral_v<T>)
            return static_cast<T>(static_cast<std::int32_t>(bounded));
        else
            return static_cast<T>(bounded);
    }
};

// Samples of a chunk as doubles, in a loop of conversions only (its vector width follows the
// sample type; the arithmetic that reads the doubles then runs four double lanes to a vector
// without converting anything).
template <typename T, int N, int Pixels>
VR_TINCTOR_LANE_INLINE void widen(double (&x)[N][Pixels], const T (&in)[N][Pixels])
{
    for (int c = 0; c < N; ++c)
        for (int i = 0; i < Pixels; ++i)
            x[c][i] = static_cast<double>(in[c][i]);
}

// Values bounded by Range<T>::bound or boundWhole, stored as samples (Range<T>::sample).
template <typename T, int Pixels>
VR_TINCTOR_LANE_INLINE void store(T (&out)[Pixels], const double (&bounded)[Pixels])
{
    for (int i = 0; i < Pixels; ++i)
        out[i] = Range<T>::sample(bounded[i]);
}

// v, which the compiler cannot see to be a constant. Chunk forms take the constants of their
// selects through it, outside their loops: a select of a known constant lets the compiler split
// the loop into paths (a clamped value is known on one of them), and a loop with paths holding
// floating-point operations is not vectorised.
VR_TINCTOR_LANE_INLINE double opaque(double v)
{
#if defined(__GNUC__)
    __asm__("" : "+x"(v));
#endif
    return v;
}

// Below this magnitude (2^30, half of the 32-bit limit, which covers the rounding of any bound
// computed in double precision) a whole number takes the small truncation.
constexpr double smallMagnitude = 1073741824.0;

// PixelOperator::convertSample, with the operator's ranges, scale and rounding offset taken once.
// SmallWhole: the mapped value of an 8-bit or 16-bit source into a float destination is known to
// stay below smallMagnitude (see withSampleMapping), so its truncation is the small one.
// Unscaled: the source minimum is +0 and scale is 1, as on the default ranges of two sides of the
// same depth; then value - sourceMin and its product by scale are value itself, bit for bit (NaN
// and infinities included), and the mapping adds the destination minimum alone.
template <typename DstT, typename SrcT, bool SmallWhole = false, bool Unscaled = false>
struct SampleMapping {
    double sourceMin, scale, destinationMin, roundingOffset;
    Range<DstT> destination;

    explicit SampleMapping(const PixelOperator<DstT, SrcT>& op)
        : sourceMin(static_cast<double>(op.sourceRange.min)), scale(static_cast<double>(op.scale)),
          destinationMin(static_cast<double>(op.destinationRange.min)),
          roundingOffset(static_cast<double>(op.roundingOffset)), destination(op.destinationRange)
    {
    }

    VR_TINCTOR_LANE_INLINE DstT operator()(double value) const { return Range<DstT>::sample(bounded(value)); }

    // The mapped value bounded into the destination range, before it is stored as a sample
    // (Range<DstT>::sample, or store over an array of them).
    VR_TINCTOR_LANE_INLINE double bounded(double value) const
    {
        if constexpr (std::is_integral_v<SrcT>) {
            const double t = Unscaled ? value + destinationMin : (value - sourceMin) * scale + destinationMin;
            if constexpr (std::is_integral_v<DstT>)
                return destination.boundWhole(t);
            else if constexpr (SmallWhole)
                return destination.boundWhole(truncateSmall(t));
            else
                return destination.boundWhole(truncate(t));
        } else {
            const double u = (Unscaled ? value + destinationMin : (value - sourceMin) * scale + destinationMin) + roundingOffset;
            return destination.bound(u);
        }
    }
};

// Whether op's mapping is Unscaled (see SampleMapping).
template <typename DstT, typename SrcT>
VR_TINCTOR_LANE_INLINE bool unscaled(const PixelOperator<DstT, SrcT>& op)
{
    const double sourceMin = static_cast<double>(op.sourceRange.min);
    return sourceMin == 0.0 && !std::signbit(sourceMin) && static_cast<double>(op.scale) == 1.0;
}

// Calls body(mapping) with the SampleMapping of op: the one with the small truncation when
// every value body maps has a magnitude of at most valueBound and the mapped values then stay
// below smallMagnitude, else the general one; and the unscaled one where that applies. The
// choice is made once, outside body's loops.
template <typename DstT, typename SrcT, typename Body>
VR_TINCTOR_LANE_INLINE void withSampleMapping(const PixelOperator<DstT, SrcT>& op, double valueBound, Body&& body)
{
    const bool plain = unscaled(op);
    if constexpr (std::is_integral_v<SrcT> && !std::is_integral_v<DstT>) {
        const double bound = (valueBound + std::fabs(static_cast<double>(op.sourceRange.min))) * static_cast<double>(op.scale) +
                             std::fabs(static_cast<double>(op.destinationRange.min));
        if (bound < smallMagnitude) {
            if (plain)
                body(SampleMapping<DstT, SrcT, true, true>(op));
            else
                body(SampleMapping<DstT, SrcT, true, false>(op));
            return;
        }
    }
    if (plain)
        body(SampleMapping<DstT, SrcT, false, true>(op));
    else
        body(SampleMapping<DstT, SrcT, false, false>(op));
}

// The largest magnitude of a sample of an integer type (float: unused, 0).
template <typename T>
constexpr double sampleMagnitude = std::is_integral_v<T> ? static_cast<double>(_range<T>::limit) : 0.0;

}  // namespace Lanes

#if defined(__GNUC__)
#define VR_TINCTOR_LANE_LAMBDA __attribute__((always_inline))
#else
#define VR_TINCTOR_LANE_LAMBDA
#endif

// How the chunked kernel moves samples between a row and its lane arrays.
//
// The general form reads and writes sample by sample with the row's pixel step, which serves
// every layout. The common layouts take faster forms, chosen per row from the pixel step and the
// positions (a constant of each form, so the compiler turns each loop into vector loads, shuffles
// and stores):
//   - a step of one sample (one-channel rows and planar layouts): each channel's samples are
//     contiguous, and move as one block per channel (the AVX2 variant's double form widens and
//     stores a whole chunk of them where it lies in the row, with no block copy);
//   - a step of 2, 3 or 4 samples with every position inside the pixel: the chunk's samples are
//     loaded whole and deinterleaved by position, and on the destination side interleaved and
//     stored whole where the positions cover every sample of the pixel, or else stored one by
//     one with the constant step (the samples no position names are never written).
// Each form reads only samples of the chunk's pixels that the general form reads too, or, for a
// whole deinterleaved chunk, samples inside the chunk's pixels before the last one the row reads;
// and each writes exactly what the general form writes, in an order that leaves the same result
// where positions of different channels meet. (The AVX2 variant also takes whole chunks of 8-bit
// pixels of 3 or 4 samples straight into doubles for a family's double form; see widenBytesAVX2.)
namespace ChunkedRowsDetail {

// The forms of one side of a row.
enum class Form { General, Planes, Interleaved2, Interleaved3, Interleaved4 };

// One side's form for a row and its positions, held in registers by the loops.
template <int N>
struct SidePlan {
    Form form = Form::General;
    int position[N];
    // Interleaved: position c is c for every channel and the pixel has N samples.
    bool identity = false;
    // Interleaved: source, the last sample of the pixel is one the row reads; destination, the
    // positions name every sample of the pixel once.
    bool complete = false;
};

// The source side: any positions take block copies at a step of 1; positions inside a pixel of
// 2 to 4 samples (as many as the channels at least) take the deinterleave.
template <int In>
VR_TINCTOR_LANE_INLINE SidePlan<In> planSource(const int (&position)[In], std::ptrdiff_t step)
{
    SidePlan<In> plan;
    int highest = 0;
    bool inside = true, identity = true;
    for (int c = 0; c < In; ++c) {
        plan.position[c] = position[c];
        highest = position[c] > highest ? position[c] : highest;
        inside = inside && position[c] >= 0 && position[c] < step;
        identity = identity && position[c] == c;
    }
    if (step == 1) {
        plan.form = Form::Planes;
    } else if (step >= In && step >= 2 && step <= 4 && inside) {
        plan.form = step == 2 ? Form::Interleaved2 : step == 3 ? Form::Interleaved3 : Form::Interleaved4;
        plan.identity = identity && step == In;
        plan.complete = highest == step - 1;
    }
    return plan;
}

// The destination side: block copies at a step of 1 when two channels' samples never meet
// within a chunk (their positions are equal or at least a chunk apart), so that the copies in
// channel order leave what the pixel order leaves; the constant-step forms for positions inside
// a pixel of 2 to 4 samples.
template <int Out>
VR_TINCTOR_LANE_INLINE SidePlan<Out> planDestination(const int (&position)[Out], std::ptrdiff_t step)
{
    SidePlan<Out> plan;
    bool inside = true, identity = true, apart = true;
    unsigned covered = 0;
    for (int c = 0; c < Out; ++c) {
        plan.position[c] = position[c];
        inside = inside && position[c] >= 0 && position[c] < step;
        identity = identity && position[c] == c;
        for (int e = 0; e < c; ++e) {
            const int gap = position[c] > position[e] ? position[c] - position[e] : position[e] - position[c];
            apart = apart && (gap == 0 || gap >= chunkPixels);
        }
        if (position[c] >= 0 && position[c] < 4)
            covered |= 1u << position[c];
    }
    if (step == 1) {
        if (apart)
            plan.form = Form::Planes;
    } else if (step >= Out && step >= 2 && step <= 4 && inside) {
        plan.form = step == 2 ? Form::Interleaved2 : step == 3 ? Form::Interleaved3 : Form::Interleaved4;
        plan.identity = identity && step == Out;
        // Out positions inside a pixel of step samples name all of them only if all differ.
        plan.complete = step == Out && covered == (1u << step) - 1u;
    }
    return plan;
}

// The general gather: n pixels step samples apart.
template <typename SrcT, int In>
VR_TINCTOR_LANE_INLINE void gatherGeneral(SrcT (&in)[In][chunkPixels], const SrcT* s, std::ptrdiff_t step,
                                          const SidePlan<In>& plan, std::ptrdiff_t n)
{
    int position[In];
    for (int c = 0; c < In; ++c)
        position[c] = plan.position[c];
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const SrcT* pixel = s + i * step;
        for (int c = 0; c < In; ++c)
            in[c][i] = pixel[position[c]];
    }
}

// A step of 1: each channel's n samples are contiguous.
template <typename SrcT, int In>
VR_TINCTOR_LANE_INLINE void gatherPlanes(SrcT (&in)[In][chunkPixels], const SrcT* s, const SidePlan<In>& plan,
                                         std::ptrdiff_t n)
{
    for (int c = 0; c < In; ++c) {
        const SrcT* plane = s + plan.position[c];
        if (n == chunkPixels) {
            for (int i = 0; i < chunkPixels; ++i)
                in[c][i] = plane[i];
        } else {
            for (std::ptrdiff_t i = 0; i < n; ++i)
                in[c][i] = plane[i];
        }
    }
}

// A whole chunk of pixels of Step samples, split into one array per position.
template <int Step, typename SrcT, int Rows>
VR_TINCTOR_LANE_INLINE void deinterleave(SrcT (&lanes)[Rows][chunkPixels], const SrcT* __restrict s)
{
    static_assert(Rows >= Step, "one array per position");
    for (int i = 0; i < chunkPixels; ++i)
        for (int p = 0; p < Step; ++p)
            lanes[p][i] = s[i * Step + p];
}

// A whole chunk at a constant step of Step samples, positions inside the pixel.
template <int Step, typename SrcT, int In>
VR_TINCTOR_LANE_INLINE void gatherInterleaved(SrcT (&in)[In][chunkPixels], const SrcT* s, const SidePlan<In>& plan)
{
    if constexpr (Step == In) {
        if (plan.identity) {
            deinterleave<Step>(in, s);
            return;
        }
    }
    alignas(32) SrcT lanes[Step][chunkPixels];
    deinterleave<Step>(lanes, s);
    for (int c = 0; c < In; ++c) {
        const SrcT* lane = lanes[plan.position[c]];
        for (int i = 0; i < chunkPixels; ++i)
            in[c][i] = lane[i];
    }
}

// The general scatter: n pixels step samples apart, channel by channel within each pixel.
template <typename DstT, int Out>
VR_TINCTOR_LANE_INLINE void scatterGeneral(DstT* d, std::ptrdiff_t step, const DstT (&out)[Out][chunkPixels],
                                           const SidePlan<Out>& plan, std::ptrdiff_t n)
{
    int position[Out];
    for (int c = 0; c < Out; ++c)
        position[c] = plan.position[c];
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        DstT* pixel = d + i * step;
        for (int c = 0; c < Out; ++c)
            pixel[position[c]] = out[c][i];
    }
}

// A step of 1, channels a chunk apart: one block per channel.
template <typename DstT, int Out>
VR_TINCTOR_LANE_INLINE void scatterPlanes(DstT* d, const DstT (&out)[Out][chunkPixels], const SidePlan<Out>& plan,
                                          std::ptrdiff_t n)
{
    for (int c = 0; c < Out; ++c) {
        DstT* __restrict plane = d + plan.position[c];
        if (n == chunkPixels) {
            for (int i = 0; i < chunkPixels; ++i)
                plane[i] = out[c][i];
        } else {
            for (std::ptrdiff_t i = 0; i < n; ++i)
                plane[i] = out[c][i];
        }
    }
}

// A whole chunk of pixels of Step samples, every one of which a position names: interleaved
// from one array per position and stored whole.
template <int Step, typename DstT, int Rows>
VR_TINCTOR_LANE_INLINE void interleave(DstT* __restrict d, const DstT (&lanes)[Rows][chunkPixels])
{
    static_assert(Rows >= Step, "one array per position");
    for (int i = 0; i < chunkPixels; ++i)
        for (int p = 0; p < Step; ++p)
            d[i * Step + p] = lanes[p][i];
}

// n pixels at a constant step of Step samples, positions inside the pixel: stored whole where
// the chunk is whole and the positions name every sample, else sample by sample.
template <int Step, typename DstT, int Out>
VR_TINCTOR_LANE_INLINE void scatterInterleaved(DstT* d, const DstT (&out)[Out][chunkPixels], const SidePlan<Out>& plan,
                                               std::ptrdiff_t n)
{
    if (n == chunkPixels && plan.complete) {
        if constexpr (Step == Out) {
            if (plan.identity) {
                interleave<Step>(d, out);
                return;
            }
            alignas(32) DstT lanes[Step][chunkPixels];
            for (int c = 0; c < Out; ++c) {
                DstT* lane = lanes[plan.position[c]];
                for (int i = 0; i < chunkPixels; ++i)
                    lane[i] = out[c][i];
            }
            interleave<Step>(d, lanes);
            return;
        }
    }
    int position[Out];
    for (int c = 0; c < Out; ++c)
        position[c] = plan.position[c];
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        DstT* pixel = d + i * Step;
        for (int c = 0; c < Out; ++c)
            pixel[position[c]] = out[c][i];
    }
}

// The gather of one chunk in the row's source form. A whole deinterleaved chunk reads its last
// pixel whole, so the row's last chunk takes it only where the row reads that pixel's last
// sample.
template <typename SrcT, int In>
VR_TINCTOR_LANE_INLINE void gather(SrcT (&in)[In][chunkPixels], const SrcT* s, std::ptrdiff_t step,
                                   const SidePlan<In>& plan, std::ptrdiff_t n, bool lastChunk)
{
    const bool whole = n == chunkPixels && (plan.complete || !lastChunk);
    switch (plan.form) {
    case Form::Planes:
        gatherPlanes(in, s, plan, n);
        return;
    case Form::Interleaved2:
        if constexpr (In <= 2) {
            if (whole) {
                gatherInterleaved<2>(in, s, plan);
                return;
            }
        }
        break;
    case Form::Interleaved3:
        if constexpr (In <= 3) {
            if (whole) {
                gatherInterleaved<3>(in, s, plan);
                return;
            }
        }
        break;
    case Form::Interleaved4:
        if constexpr (In <= 4) {
            if (whole) {
                gatherInterleaved<4>(in, s, plan);
                return;
            }
        }
        break;
    case Form::General:
        break;
    }
    gatherGeneral(in, s, step, plan, n);
}

// The scatter of one chunk in the row's destination form.
template <typename DstT, int Out>
VR_TINCTOR_LANE_INLINE void scatter(DstT* d, std::ptrdiff_t step, const DstT (&out)[Out][chunkPixels],
                                    const SidePlan<Out>& plan, std::ptrdiff_t n)
{
    switch (plan.form) {
    case Form::Planes:
        scatterPlanes(d, out, plan, n);
        return;
    case Form::Interleaved2:
        if constexpr (Out <= 2) {
            scatterInterleaved<2>(d, out, plan, n);
            return;
        }
        break;
    case Form::Interleaved3:
        if constexpr (Out <= 3) {
            scatterInterleaved<3>(d, out, plan, n);
            return;
        }
        break;
    case Form::Interleaved4:
        if constexpr (Out <= 4) {
            scatterInterleaved<4>(d, out, plan, n);
            return;
        }
        break;
    case Form::General:
        break;
    }
    scatterGeneral(d, step, out, plan, n);
}

}  // namespace ChunkedRowsDetail

namespace ChunkedRowsDetail {

// Whether PT has the double form of the chunk arithmetic:
//     void convertChunkInDoubles(double (&bounded)[Out][chunkPixels], const double (&x)[In][chunkPixels]) const;
// x holds the gathered samples as doubles, and bounded receives each output already bounded into
// the destination range (Lanes::Range<DstT>::bound or boundWhole, or SampleMapping::bounded), so
// that Lanes::Range<DstT>::sample of it is the sample convertPixel writes. The kernel converts
// the samples and stores the results itself, with the widest conversions the variant has; the
// family's loops then do double arithmetic only, which vectorises four lanes to a vector.
template <typename PT, int In, int Out, typename = void>
struct HasDoubleForm : std::false_type {};
template <typename PT, int In, int Out>
struct HasDoubleForm<PT, In, Out,
                     std::void_t<decltype(std::declval<const PT&>().convertChunkInDoubles(
                         std::declval<double (&)[Out][chunkPixels]>(), std::declval<const double (&)[In][chunkPixels]>()))>>
    : std::true_type {};

// Whether PT has the sample form, convertChunk over arrays of its sample types.
template <typename PT, int In, int Out, typename = void>
struct HasSampleForm : std::false_type {};
template <typename PT, int In, int Out>
struct HasSampleForm<PT, In, Out,
                     std::void_t<decltype(std::declval<const PT&>().convertChunk(
                         std::declval<typename PT::DestinationSample (&)[Out][chunkPixels]>(),
                         std::declval<const typename PT::SourceSample (&)[In][chunkPixels]>()))>> : std::true_type {};

// Whether PT has a run form for one-sample rows whose samples are contiguous on both sides,
//     void convertRun(DstT* dst, const SrcT* src, std::ptrdiff_t count) const;
// (VR_TINCTOR_LANE_INLINE): the kernels of one channel in and out hand such rows to it whole, so
// that its loop converts straight from the row to the row, with no lane arrays.
template <typename PT, typename = void>
struct HasRunForm : std::false_type {};
template <typename PT>
struct HasRunForm<PT, std::void_t<decltype(std::declval<const PT&>().convertRun(std::declval<typename PT::DestinationSample*>(),
                                                                                std::declval<const typename PT::SourceSample*>(),
                                                                                std::ptrdiff_t{}))>> : std::true_type {};

// Whether a row of one channel in and out is one run: both steps 1, both positions 0.
template <typename PT, int In, int Out>
VR_TINCTOR_LANE_INLINE bool runsWhole(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    if constexpr (In == 1 && Out == 1 && HasRunForm<PT>::value) {
        ChunkPositions<1, 1> at;
        op.chunkPositions(at);
        return dstStep == 1 && srcStep == 1 && at.source[0] == 0 && at.destination[0] == 0;
    } else {
        (void)op, (void)dstStep, (void)srcStep;
        return false;
    }
}

// The form a kernel runs: the double form where the family has it, except from float samples to
// float samples where the family has the sample form too (there the wider arrays of doubles
// measured slower than converting in the family's own loop).
template <typename PT, int In, int Out>
constexpr bool usesDoubleForm =
    HasDoubleForm<PT, In, Out>::value &&
    !(HasSampleForm<PT, In, Out>::value && std::is_same_v<typename PT::DestinationSample, float> &&
      std::is_same_v<typename PT::SourceSample, float>);

// The samples of a chunk as doubles, and doubles bounded into a destination range stored as
// samples: plain loops for the baseline.
template <typename T, int N>
VR_TINCTOR_LANE_INLINE void widenChunk(double (&x)[N][chunkPixels], const T (&in)[N][chunkPixels])
{
    Lanes::widen(x, in);
}
template <typename T, int N>
VR_TINCTOR_LANE_INLINE void storeChunk(T (&out)[N][chunkPixels], const double (&bounded)[N][chunkPixels])
{
    for (int c = 0; c < N; ++c)
        Lanes::store(out[c], bounded[c]);
}

#if VR_TINCTOR_AVX2_VARIANT
#define VR_TINCTOR_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))
// The instruction sets of the chunked kernel's variant in 512-bit lanes.
#define VR_TINCTOR_AVX512_DOUBLES "avx2,avx512f,avx512bw,avx512dq,avx512vl"

// The same with AVX2 conversions, four samples at a time: zero extension and vcvtdq2pd for
// integer samples, vcvtps2pd for floats (exact, as the scalar conversions are).
// (One channel's chunkPixels samples, contiguous from s, which need not be aligned: a lane array,
// or a plane of the row itself.)
template <typename T>
VR_TINCTOR_AVX2_INLINE void widenLanesAVX2(double (&x)[chunkPixels], const T* s)
{
    for (int i = 0; i < chunkPixels; i += 4) {
        __m256d d;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            std::int32_t four;
            std::memcpy(&four, s + i, sizeof four);
            d = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
            d = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i))));
        } else {
            static_assert(std::is_same_v<T, float>, "8-bit, 16-bit or float samples");
            d = _mm256_cvtps_pd(_mm_loadu_ps(s + i));
        }
        _mm256_store_pd(&x[i], d);
    }
}
template <typename T, int N>
VR_TINCTOR_AVX2_INLINE void widenChunkAVX2(double (&x)[N][chunkPixels], const T (&in)[N][chunkPixels])
{
    for (int c = 0; c < N; ++c)
        widenLanesAVX2(x[c], in[c]);
}

// Bounded doubles stored as samples: vcvttpd2dq and packing for integer samples (the values lie
// in the sample type's range, so the saturating packs keep them), vcvtpd2ps for floats (rounded
// to nearest as the scalar conversion, NaN kept quiet in the same way).
// (Into chunkPixels contiguous samples from d, which need not be aligned: a lane array, or a
// plane of the row itself.)
template <typename T>
VR_TINCTOR_AVX2_INLINE void storeLanesAVX2(T* d, const double (&bounded)[chunkPixels])
{
    for (int i = 0; i < chunkPixels; i += 16) {
        const double* b = &bounded[i];
        if constexpr (std::is_same_v<T, float>) {
            for (int k = 0; k < 16; k += 4)
                _mm_storeu_ps(d + i + k, _mm256_cvtpd_ps(_mm256_load_pd(b + k)));
        } else {
            const __m128i w0 = _mm256_cvttpd_epi32(_mm256_load_pd(b));
            const __m128i w1 = _mm256_cvttpd_epi32(_mm256_load_pd(b + 4));
            const __m128i w2 = _mm256_cvttpd_epi32(_mm256_load_pd(b + 8));
            const __m128i w3 = _mm256_cvttpd_epi32(_mm256_load_pd(b + 12));
            const __m128i h0 = _mm_packus_epi32(w0, w1), h1 = _mm_packus_epi32(w2, w3);
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(h0, h1));
            } else {
                static_assert(std::is_same_v<T, std::uint16_t>, "8-bit, 16-bit or float samples");
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), h0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), h1);
            }
        }
    }
}
template <typename T, int N>
VR_TINCTOR_AVX2_INLINE void storeChunkAVX2(T (&out)[N][chunkPixels], const double (&bounded)[N][chunkPixels])
{
    for (int c = 0; c < N; ++c)
        storeLanesAVX2(out[c], bounded[c]);
}
#endif

// One chunk converted by the family, for the baseline: its double form between plain conversion
// loops where it has one, else its chunk form.
template <typename PT, int In, int Out>
VR_TINCTOR_LANE_INLINE void convertChunk(const PT& op, typename PT::DestinationSample (&out)[Out][chunkPixels],
                                         const typename PT::SourceSample (&in)[In][chunkPixels])
{
    if constexpr (usesDoubleForm<PT, In, Out>) {
        alignas(32) double x[In][chunkPixels];
        alignas(32) double bounded[Out][chunkPixels];
        widenChunk(x, in);
        op.convertChunkInDoubles(bounded, x);
        storeChunk(out, bounded);
    } else {
        op.convertChunk(out, in);
    }
}


// What a row of the chunked kernel fixes before its first chunk: both sides' forms.
template <int In, int Out>
struct RowPlan {
    SidePlan<In> source;
    SidePlan<Out> destination;
};
template <typename PT, int In, int Out>
VR_TINCTOR_LANE_INLINE RowPlan<In, Out> planRow(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    ChunkPositions<In, Out> at;
    op.chunkPositions(at);
    return {planSource(at.source, srcStep), planDestination(at.destination, dstStep)};
}

// The gather of chunk `done` of a row of count pixels, with the lanes past the row's end set to
// zero (they are computed and dropped; zeros keep them defined). Returns the chunk's pixels.
template <typename SrcT, int In, int Out>
VR_TINCTOR_LANE_INLINE std::ptrdiff_t gatherChunk(SrcT (&in)[In][chunkPixels], const SrcT* src, std::ptrdiff_t srcStep,
                                                  const RowPlan<In, Out>& plan, std::ptrdiff_t done, std::ptrdiff_t count)
{
    const std::ptrdiff_t n = count - done < chunkPixels ? count - done : chunkPixels;
    gather(in, src + done * srcStep, srcStep, plan.source, n, done + chunkPixels >= count);
    for (std::ptrdiff_t i = n; i < chunkPixels; ++i)
        for (int c = 0; c < In; ++c)
            in[c][i] = SrcT(0);
    return n;
}

#if VR_TINCTOR_AVX2_VARIANT
// 8-bit pixels of Step (3 or 4) samples straight into doubles, four pixels at a time: one load of
// 16 bytes, and for each channel a byte shuffle that zero-extends its four samples into 32-bit
// lanes, and one conversion. The load of the chunk's last four pixels of 3 samples starts 4 bytes
// early, so that it ends with the chunk. The shuffles are constants of the build, one per pixel
// size and position (a row only loads them: built per row, they cost a short row more than its
// conversions save).
struct WideningMasks {
    alignas(16) std::int8_t first[2][4][16];  // four pixels from the start of a load, by Step - 3 and position
    alignas(16) std::int8_t last[2][4][16];   // the same for a load that starts 16 - 4 Step bytes before them
};
constexpr WideningMasks makeWideningMasks()
{
    WideningMasks masks{};
    for (int step = 3; step <= 4; ++step) {
        for (int position = 0; position < step; ++position) {
            for (int b = 0; b < 16; ++b) {
                const int pixel = b / 4;
                const bool low = b % 4 == 0;
                masks.first[step - 3][position][b] = low ? static_cast<std::int8_t>(pixel * step + position) : std::int8_t(-128);
                masks.last[step - 3][position][b] =
                    low ? static_cast<std::int8_t>(pixel * step + position + 16 - 4 * step) : std::int8_t(-128);
            }
        }
    }
    return masks;
}
inline constexpr WideningMasks wideningMasks = makeWideningMasks();

template <int Step, int In>
struct ByteShuffles {
    __m128i channel[In];      // masks for four pixels from the start of a load
    __m128i lastChannel[In];  // the same for a load that starts 4 bytes before the pixels
};

// The masks of a row whose source positions lie inside its pixels of Step samples.
template <int Step, int In>
VR_TINCTOR_AVX2_INLINE ByteShuffles<Step, In> byteShuffles(const SidePlan<In>& plan)
{
    static_assert(Step == 3 || Step == 4, "pixels of 3 or 4 samples");
    ByteShuffles<Step, In> masks;
    for (int c = 0; c < In; ++c) {
        masks.channel[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(wideningMasks.first[Step - 3][plan.position[c]]));
        masks.lastChannel[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(wideningMasks.last[Step - 3][plan.position[c]]));
    }
    return masks;
}

template <int Step, int In>
VR_TINCTOR_AVX2_INLINE void widenBytesAVX2(double (&x)[In][chunkPixels], const std::uint8_t* s,
                                           const ByteShuffles<Step, In>& masks)
{
    for (int i = 0; i < chunkPixels - 4; i += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * Step));
        for (int c = 0; c < In; ++c)
            _mm256_store_pd(&x[c][i], _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, masks.channel[c])));
    }
    constexpr int i = chunkPixels - 4;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * Step + 4 * Step - 16));
    for (int c = 0; c < In; ++c)
        _mm256_store_pd(&x[c][i], _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, masks.lastChannel[c])));
}

// For the variant in 512-bit lanes: a whole chunk of pixels of Step (3 or 4) samples straight into
// doubles, 16 pixels at a time, each channel's samples taken out of the pixels' vectors (by
// two-source permutes, or byte shuffles for 8-bit samples) and widened as widenLanesAVX2 widens
// them. (Through the deinterleaved sample arrays, the widening loads waited on the deinterleave's
// stores: 5 to 20 % slower, and half as fast from CMYK to RGBK between floats.) It is not
// inlined: the AVX2 row that calls it is compiled for AVX2 alone.
VR_TINCTOR_AVX512_CODE_BEGIN
template <int Step, int In, typename T>
__attribute__((target(VR_TINCTOR_AVX512_DOUBLES))) void widenPixelsAVX512(double (&x)[In][chunkPixels], const T* s,
                                                                        const int (&position)[In])
{
    static_assert((Step == 3 || Step == 4) && In <= Step, "pixels of 3 or 4 samples");
    // 16 samples in 32-bit lanes, as 16 doubles from to.
    const auto storeWidened = [](double* to, __m512i lanes) __attribute__((always_inline, target(VR_TINCTOR_AVX512_DOUBLES))) {
        _mm512_storeu_pd(to, _mm512_cvtepi32_pd(_mm512_castsi512_si256(lanes)));
        _mm512_storeu_pd(to + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(lanes, 1)));
    };
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        // The 16 pixels' Step * 16 words in two vectors (the second half full for Step 4):
        // word Step j + p of them is sample p of pixel j.
        const __m512i iota = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                              10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const __m512i step = _mm512_mullo_epi16(iota, _mm512_set1_epi16(Step));
        __m512i pick[In];
        for (int c = 0; c < In; ++c)
            pick[c] = _mm512_add_epi16(step, _mm512_set1_epi16(static_cast<short>(position[c])));
        for (int i = 0; i < chunkPixels; i += 16) {
            const std::uint16_t* p = s + Step * i;
            const __m512i first = _mm512_loadu_si512(p);
            const __m512i second = Step == 4 ? _mm512_loadu_si512(p + 32)
                                             : _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
            for (int c = 0; c < In; ++c) {
                storeWidened(x[c] + i, _mm512_cvtepu16_epi32(_mm512_castsi512_si256(_mm512_permutex2var_epi16(first, pick[c], second))));
            }
        }
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        // Four pixels to each 128-bit lane (for Step 3 the 12 bytes of pixels 4L to 4L + 3 are
        // moved into lane L by a permute of 32-bit lanes), sample p of pixel 4L + q shuffled into
        // the low byte of 32-bit lane q of it, the others zeroed.
        const __m512i first = _mm512_set4_epi32(static_cast<int>(0x80808000u + 3 * Step), static_cast<int>(0x80808000u + 2 * Step),
                                                static_cast<int>(0x80808000u + Step), static_cast<int>(0x80808000u));
        __m512i pick[In];
        for (int c = 0; c < In; ++c)
            pick[c] = _mm512_add_epi32(first, _mm512_set1_epi32(position[c]));
        const __m512i lanes = _mm512_set_epi32(15, 11, 10, 9, 15, 8, 7, 6, 15, 5, 4, 3, 15, 2, 1, 0);
        for (int i = 0; i < chunkPixels; i += 16) {
            const std::uint8_t* p = s + Step * i;
            __m512i v;
            if constexpr (Step == 4)
                v = _mm512_loadu_si512(p);
            else
                v = _mm512_permutexvar_epi32(lanes, _mm512_inserti32x4(_mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                                                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 2));
            for (int c = 0; c < In; ++c) {
                storeWidened(x[c] + i, _mm512_shuffle_epi8(v, pick[c]));
            }
        }
    } else {
        static_assert(std::is_same_v<T, float>, "8-bit, 16-bit or float samples");
        // Pixels 0 to 7 of the 16 lie in the first two vectors of 16 floats; pixels 8 to 15 in the
        // last two for Step 4, in the second and third (16 floats on) for Step 3.
        const __m512i iota = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const __m512i step = _mm512_mullo_epi32(iota, _mm512_set1_epi32(Step));
        __m512i low[In], high[In];
        for (int c = 0; c < In; ++c) {
            low[c] = _mm512_add_epi32(step, _mm512_set1_epi32(position[c]));
            high[c] = _mm512_add_epi32(low[c], _mm512_set1_epi32(Step == 4 ? 0 : 8));
        }
        for (int i = 0; i < chunkPixels; i += 16) {
            __m512 v[Step];
            for (int k = 0; k < Step; ++k)
                v[k] = _mm512_loadu_ps(s + Step * i + 16 * k);
            for (int c = 0; c < In; ++c) {
                const __m512 first = _mm512_permutex2var_ps(v[0], low[c], v[1]);
                const __m512 second = Step == 4 ? _mm512_permutex2var_ps(v[2], high[c], v[3])
                                                : _mm512_permutex2var_ps(v[1], high[c], v[Step - 1]);
                _mm512_storeu_pd(x[c] + i, _mm512_cvtps_pd(_mm512_castps512_ps256(first)));
                _mm512_storeu_pd(x[c] + i + 8, _mm512_cvtps_pd(_mm512_castps512_ps256(second)));
            }
        }
    }
}
VR_TINCTOR_AVX512_CODE_END

// The AVX2 variant's row: as the baseline's, with the AVX2 conversions around the double form,
// and whole chunks of 8-bit pixels of 3 or 4 samples taken straight into doubles.
// PlainConversions: the gathered samples are widened and the bounded doubles stored by the
// baseline's plain loops instead, for a caller compiled for wider vectors, where the compiler
// vectorises those loops in its own lanes.
template <typename PT, int In, int Out, bool PlainConversions = false>
VR_TINCTOR_AVX2_INLINE void convertRowAVX2(const PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                                           const typename PT::SourceSample* src, std::ptrdiff_t srcStep,
                                           std::ptrdiff_t count)
{
    using SrcT = typename PT::SourceSample;
    if constexpr (HasRunForm<PT>::value) {
        if (runsWhole<PT, In, Out>(op, dstStep, srcStep)) {
            op.convertRun(dst, src, count);
            return;
        }
    }
    const RowPlan<In, Out> plan = planRow<PT, In, Out>(op, dstStep, srcStep);
    alignas(32) SrcT in[In][chunkPixels];
    alignas(32) typename PT::DestinationSample out[Out][chunkPixels];
    if constexpr (usesDoubleForm<PT, In, Out>) {
        alignas(32) double x[In][chunkPixels];
        alignas(32) double bounded[Out][chunkPixels];
        [[maybe_unused]] ByteShuffles<3, In> shuffles3;
        [[maybe_unused]] ByteShuffles<4, In> shuffles4;
        // Whole chunks of pixels of 3 or 4 samples: widenPixelsAVX512 in the variant in 512-bit
        // lanes, the AVX2 byte shuffles (8-bit samples) in the AVX2 one.
        constexpr bool pixels512 = PlainConversions && (std::is_same_v<SrcT, std::uint8_t> || std::is_same_v<SrcT, std::uint16_t> ||
                                                        std::is_same_v<SrcT, float>);
        constexpr bool bytes = std::is_same_v<SrcT, std::uint8_t> && !PlainConversions;
        if constexpr (bytes && In <= 3)
            if (plan.source.form == Form::Interleaved3)
                shuffles3 = byteShuffles<3, In>(plan.source);
        if constexpr (bytes && In <= 4)
            if (plan.source.form == Form::Interleaved4)
                shuffles4 = byteShuffles<4, In>(plan.source);
        for (std::ptrdiff_t done = 0; done < count; done += chunkPixels) {
            const bool lastChunk = done + chunkPixels >= count;
            const bool whole = count - done >= chunkPixels && (plan.source.complete || !lastChunk);
            std::ptrdiff_t n = chunkPixels;
            if (pixels512 && whole && (plan.source.form == Form::Interleaved3 || plan.source.form == Form::Interleaved4)) {
                if constexpr (pixels512 && In <= 4) {
                    if (plan.source.form == Form::Interleaved4)
                        widenPixelsAVX512<4, In>(x, src + done * 4, plan.source.position);
                    else if constexpr (In <= 3)
                        widenPixelsAVX512<3, In>(x, src + done * 3, plan.source.position);
                }
            } else if (bytes && In <= 3 && whole && plan.source.form == Form::Interleaved3) {
                if constexpr (bytes && In <= 3)
                    widenBytesAVX2<3, In>(x, src + done * 3, shuffles3);
            } else if (bytes && In <= 4 && whole && plan.source.form == Form::Interleaved4) {
                if constexpr (bytes && In <= 4)
                    widenBytesAVX2<4, In>(x, src + done * 4, shuffles4);
            } else if (plan.source.form == Form::Planes && count - done >= chunkPixels) {
                // Each channel's samples lie side by side in the row: widened where they are.
                for (int c = 0; c < In; ++c)
                    widenLanesAVX2(x[c], src + done + plan.source.position[c]);
            } else {
                n = gatherChunk(in, src, srcStep, plan, done, count);
                if constexpr (PlainConversions)
                    widenChunk(x, in);
                else
                    widenChunkAVX2(x, in);
            }
            op.convertChunkInDoubles(bounded, x);
            if (plan.destination.form == Form::Planes && n == chunkPixels) {
                // Stored where they go, channel by channel as scatterPlanes writes them.
                for (int c = 0; c < Out; ++c)
                    storeLanesAVX2(dst + done + plan.destination.position[c], bounded[c]);
            } else {
                if constexpr (PlainConversions)
                    storeChunk(out, bounded);
                else
                    storeChunkAVX2(out, bounded);
                scatter(dst + done * dstStep, dstStep, out, plan.destination, n);
            }
        }
    } else {
        for (std::ptrdiff_t done = 0; done < count; done += chunkPixels) {
            const std::ptrdiff_t n = gatherChunk(in, src, srcStep, plan, done, count);
            op.convertChunk(out, in);
            scatter(dst + done * dstStep, dstStep, out, plan.destination, n);
        }
    }
}
#endif

}  // namespace ChunkedRowsDetail

// The chunked kernel for the build's baseline instruction set.
template <typename PT, int In, int Out>
void convertRowInChunks(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                        const typename PT::SourceSample* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    namespace Detail = ChunkedRowsDetail;
    if constexpr (Detail::HasRunForm<PT>::value) {
        if (Detail::runsWhole<PT, In, Out>(op, dstStep, srcStep)) {
            op.convertRun(dst, src, count);
            return;
        }
    }
    const Detail::RowPlan<In, Out> plan = Detail::planRow<PT, In, Out>(op, dstStep, srcStep);
    alignas(32) typename PT::SourceSample in[In][chunkPixels];
    alignas(32) typename PT::DestinationSample out[Out][chunkPixels];
    for (std::ptrdiff_t done = 0; done < count; done += chunkPixels) {
        const std::ptrdiff_t n = Detail::gatherChunk(in, src, srcStep, plan, done, count);
        Detail::convertChunk(op, out, in);
        Detail::scatter(dst + done * dstStep, dstStep, out, plan.destination, n);
    }
}

#if VR_TINCTOR_AVX2_VARIANT
// The same kernel compiled for AVX2 (no FMA: -ffp-contract=off would forbid contraction anyway).
template <typename PT, int In, int Out>
__attribute__((target("avx2"))) void convertRowInChunksAVX2(PT& op, typename PT::DestinationSample* dst,
                                                            std::ptrdiff_t dstStep,
                                                            const typename PT::SourceSample* src,
                                                            std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    ChunkedRowsDetail::convertRowAVX2<PT, In, Out>(op, dst, dstStep, src, srcStep, count);
}

// Whether this CPU runs AVX2 code (and the system saves its registers).
inline bool cpuHasAVX2()
{
    return __builtin_cpu_supports("avx2");
}

// The same kernel compiled for AVX-512 as well, where the compiler vectorises the family's
// double arithmetic in 512-bit lanes, eight doubles to an instruction, and the conversions of
// gathered samples to doubles and of bounded doubles to samples too (PlainConversions: the AVX2
// intrinsics' four doubles at a time measured 10 to 30 % slower there, from float samples most).
template <typename PT, int In, int Out>
__attribute__((target(VR_TINCTOR_AVX512_DOUBLES))) void convertRowInChunksAVX512(PT& op, typename PT::DestinationSample* dst,
                                                                               std::ptrdiff_t dstStep,
                                                                               const typename PT::SourceSample* src,
                                                                               std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    ChunkedRowsDetail::convertRowAVX2<PT, In, Out, true>(op, dst, dstStep, src, srcStep, count);
}

// Whether this CPU runs that variant (and the system saves its registers).
inline bool cpuHasAVX512Doubles()
{
    static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                             __builtin_cpu_supports("avx512vl");
    return runs;
}
#else
inline bool cpuHasAVX2() { return false; }
inline bool cpuHasAVX512Doubles() { return false; }
#endif

// The variants of a row kernel compiled into this build that this CPU can run, best last: the
// baseline variant, then the AVX2 one where there is one, then one in 512-bit lanes where the
// kind has one (some exact rows, and the chunked kernel). (The tests prove each of them.) Every
// kind of row kernel lists its variants so.
template <typename PT>
struct RowKernelVariants {
    RowKernel<PT> variants[3];
    int count;
    RowKernel<PT> best() const { return variants[count - 1]; }
};

// The variants of a kernel compiled for the baseline and for AVX2 (null: not compiled).
template <typename PT>
RowKernelVariants<PT> runnableVariants(RowKernel<PT> baseline, RowKernel<PT> avx2)
{
    RowKernelVariants<PT> v{{baseline, nullptr}, 1};
    if (avx2 != nullptr && cpuHasAVX2())
        v.variants[v.count++] = avx2;
    return v;
}

template <typename PT, int In, int Out>
RowKernelVariants<PT> availableChunkedRowKernels()
{
#if VR_TINCTOR_AVX2_VARIANT
    RowKernelVariants<PT> v = runnableVariants<PT>(&convertRowInChunks<PT, In, Out>, &convertRowInChunksAVX2<PT, In, Out>);
    if (cpuHasAVX512Doubles())
        v.variants[v.count++] = &convertRowInChunksAVX512<PT, In, Out>;
    return v;
#else
    return runnableVariants<PT>(&convertRowInChunks<PT, In, Out>, nullptr);
#endif
}

// What a family's selectRowKernel returns for the chunked kernel: the best variant this CPU runs,
// or null in a build without fast rows.
template <typename PT, int In, int Out>
RowKernel<PT> chunkedRowKernel()
{
#if VR_TINCTOR_ROW_KERNELS
    return availableChunkedRowKernels<PT, In, Out>().best();
#else
    return nullptr;
#endif
}

}  // namespace Vantrel

#endif
