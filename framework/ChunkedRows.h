#ifndef VR_TINCTOR_FRAMEWORK_CHUNKEDROWS_H
#define VR_TINCTOR_FRAMEWORK_CHUNKEDROWS_H

// The chunked row kernel: a fast row for any family that writes its arithmetic a second time in
// chunk form, beside its reference convertPixel.
//
// A row is converted chunkPixels pixels at a time. The samples the family reads are gathered from
// the source pixels (any pixel step, any sample map) into one contiguous array per channel; the
// family's convertChunk runs its arithmetic over whole arrays, in loops without branches that the
// compiler vectorises; the results are scattered through the destination map, pixel by pixel and
// channel by channel in the order convertPixel writes them. convertChunk performs the same
// double-precision operations in the same order as convertPixel (the build keeps
// -ffp-contract=off, and nothing here reassociates), and the lane forms below of truncation,
// clamps and convertSample give the scalar results bit for bit, NaN and infinities included. The
// test suite proves each kernel equal to convertRowReference.
//
// Each kernel is compiled twice: for the baseline of the build, and on x86 for AVX2 as well. The
// variant is chosen by a CPU check when a transform selects its row kernel, never per row or per
// pixel. Define VR_TINCTOR_ROW_KERNELS=0 to build without any fast row.
//
// A family opts in with
//     void chunkPositions(ChunkPositions<In, Out>& at) const;   // the sample positions, by channel
//     void convertChunk(DstT (&out)[Out][chunkPixels], const SrcT (&in)[In][chunkPixels]) const;
// (In and Out: the channels it reads and writes) and returns chunkedRowKernel<PT, In, Out>() from
// its selectRowKernel. convertChunk must be inlined into the kernel variants
// (VR_TINCTOR_LANE_INLINE), or the AVX2 variant would call baseline code.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/PixelOperator.h"
#include "framework/Range.h"
#include "framework/RasterTransformer.h"

#ifndef VR_TINCTOR_ROW_KERNELS
#define VR_TINCTOR_ROW_KERNELS 1
#endif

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

namespace Vantrel {

// Pixels per chunk: the lane arrays of a four-channel float chunk fill 1 KiB per channel.
constexpr int chunkPixels = 64;

// The sample positions a chunk kernel gathers and scatters, by channel.
template <int In, int Out>
struct ChunkPositions {
    int source[In];
    int destination[Out];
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
    VR_TINCTOR_LANE_INLINE T clamp(double x) const
    {
        if constexpr (std::is_integral_v<T>) {
            double c = x <= max ? x : max;  // NaN: max
            c = c >= min ? c : min;
            return static_cast<T>(static_cast<std::int32_t>(c));
        } else {
            double c = x > max ? max : x;
            c = c >= min ? c : min;  // NaN: min
            return static_cast<T>(c);
        }
    }

    // _range<T>::clampWhole of a whole number.
    VR_TINCTOR_LANE_INLINE T clampWhole(double w) const
    {
        if constexpr (std::is_integral_v<T>) {
            double c = w <= max ? w : max;  // NaN: max
            c = c < min ? min : c;
            return static_cast<T>(static_cast<std::int32_t>(c));
        } else {
            return clamp(w);  // the same rule for a float range
        }
    }
};

// Below this magnitude (2^30, half of the 32-bit limit, which covers the rounding of any bound
// computed in double precision) a whole number takes the small truncation.
constexpr double smallMagnitude = 1073741824.0;

// PixelOperator::convertSample, with the operator's ranges, scale and rounding offset taken once.
// SmallWhole: the mapped value of an 8-bit or 16-bit source into a float destination is known to
// stay below smallMagnitude (see withSampleMapping), so its truncation is the small one.
template <typename DstT, typename SrcT, bool SmallWhole = false>
struct SampleMapping {
    double sourceMin, scale, destinationMin, roundingOffset;
    Range<DstT> destination;

    explicit SampleMapping(const PixelOperator<DstT, SrcT>& op)
        : sourceMin(static_cast<double>(op.sourceRange.min)), scale(static_cast<double>(op.scale)),
          destinationMin(static_cast<double>(op.destinationRange.min)),
          roundingOffset(static_cast<double>(op.roundingOffset)), destination(op.destinationRange)
    {
    }

    VR_TINCTOR_LANE_INLINE DstT operator()(double value) const
    {
        if constexpr (std::is_integral_v<SrcT>) {
            const double t = (value - sourceMin) * scale + destinationMin;
            if constexpr (std::is_integral_v<DstT>)
                return destination.clampWhole(t);
            else if constexpr (SmallWhole)
                return destination.clampWhole(truncateSmall(t));
            else
                return destination.clampWhole(truncate(t));
        } else {
            const double u = (value - sourceMin) * scale + destinationMin + roundingOffset;
            return destination.clamp(u);
        }
    }
};

// Calls body(mapping) with the SampleMapping of op: the one with the small truncation when
// every value body maps has a magnitude of at most valueBound and the mapped values then stay
// below smallMagnitude, else the general one. The choice is made once, outside body's loops.
template <typename DstT, typename SrcT, typename Body>
VR_TINCTOR_LANE_INLINE void withSampleMapping(const PixelOperator<DstT, SrcT>& op, double valueBound, Body&& body)
{
    if constexpr (std::is_integral_v<SrcT> && !std::is_integral_v<DstT>) {
        const double bound = (valueBound + std::fabs(static_cast<double>(op.sourceRange.min))) * static_cast<double>(op.scale) +
                             std::fabs(static_cast<double>(op.destinationRange.min));
        if (bound < smallMagnitude) {
            body(SampleMapping<DstT, SrcT, true>(op));
            return;
        }
    }
    body(SampleMapping<DstT, SrcT, false>(op));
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

// The row loop of the chunked kernel, inlined into each compiled variant.
template <typename PT, int In, int Out>
VR_TINCTOR_LANE_INLINE void convertRowInChunksBody(const PT& op, typename PT::DestinationSample* dst,
                                                   std::ptrdiff_t dstStep, const typename PT::SourceSample* src,
                                                   std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    ChunkPositions<In, Out> at;
    op.chunkPositions(at);
    alignas(32) SrcT in[In][chunkPixels];
    alignas(32) DstT out[Out][chunkPixels];
    for (std::ptrdiff_t done = 0; done < count; done += chunkPixels) {
        const std::ptrdiff_t n = count - done < chunkPixels ? count - done : chunkPixels;
        const SrcT* s = src + done * srcStep;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const SrcT* pixel = s + i * srcStep;
            for (int c = 0; c < In; ++c)
                in[c][i] = pixel[at.source[c]];
        }
        // The lanes past the row's end are computed and dropped; zeros keep them defined.
        for (std::ptrdiff_t i = n; i < chunkPixels; ++i)
            for (int c = 0; c < In; ++c)
                in[c][i] = SrcT(0);
        op.convertChunk(out, in);
        DstT* d = dst + done * dstStep;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            DstT* pixel = d + i * dstStep;
            for (int c = 0; c < Out; ++c)
                pixel[at.destination[c]] = out[c][i];
        }
    }
}

// The chunked kernel for the build's baseline instruction set.
template <typename PT, int In, int Out>
void convertRowInChunks(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                        const typename PT::SourceSample* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    convertRowInChunksBody<PT, In, Out>(op, dst, dstStep, src, srcStep, count);
}

#if VR_TINCTOR_AVX2_VARIANT
// The same kernel compiled for AVX2 (no FMA: -ffp-contract=off would forbid contraction anyway).
template <typename PT, int In, int Out>
__attribute__((target("avx2"))) void convertRowInChunksAVX2(PT& op, typename PT::DestinationSample* dst,
                                                            std::ptrdiff_t dstStep,
                                                            const typename PT::SourceSample* src,
                                                            std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    convertRowInChunksBody<PT, In, Out>(op, dst, dstStep, src, srcStep, count);
}

// Whether this CPU runs AVX2 code (and the system saves its registers).
inline bool cpuHasAVX2()
{
    return __builtin_cpu_supports("avx2");
}
#else
inline bool cpuHasAVX2() { return false; }
#endif

// The chunked kernels compiled into this build that this CPU can run, best last: the baseline
// variant, then the AVX2 one where there is one. (The tests prove each of them.)
template <typename PT, int In, int Out>
struct ChunkedRowKernels {
    RowKernel<PT> variants[2];
    int count;
};

template <typename PT, int In, int Out>
ChunkedRowKernels<PT, In, Out> availableChunkedRowKernels()
{
    ChunkedRowKernels<PT, In, Out> kernels{{&convertRowInChunks<PT, In, Out>, nullptr}, 1};
#if VR_TINCTOR_AVX2_VARIANT
    if (cpuHasAVX2())
        kernels.variants[kernels.count++] = &convertRowInChunksAVX2<PT, In, Out>;
#endif
    return kernels;
}

// What a family's selectRowKernel returns for the chunked kernel: the best variant this CPU runs,
// or null in a build without fast rows.
template <typename PT, int In, int Out>
RowKernel<PT> chunkedRowKernel()
{
#if VR_TINCTOR_ROW_KERNELS
    const ChunkedRowKernels<PT, In, Out> kernels = availableChunkedRowKernels<PT, In, Out>();
    return kernels.variants[kernels.count - 1];
#else
    return nullptr;
#endif
}

}  // namespace Vantrel

#endif
