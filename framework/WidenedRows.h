#ifndef VR_TINCTOR_FRAMEWORK_WIDENEDROWS_H
#define VR_TINCTOR_FRAMEWORK_WIDENEDROWS_H

// Widened rows: 8-bit sources into wider samples (16-bit, float), and 16-bit sources into float
// samples, through the family's exact row of the narrow samples.
//
// Some families compute, from the samples alone, whole numbers y (a luminance, a matrix product,
// truncated toward zero), and write convertSample(y): their arithmetic does not depend on the
// destination. Between samples of one integer type T on the identity mapping (see
// mapsUnchanged), convertSample only clamps y into [0, T], and the family's exact row
// (ExactRows.h) computes that clamp(y) far faster than a chunk of doubles does. Into any other
// destination, as long as the mapping saturates outside [0, T], that is, convertSample(y) is
// convertSample(0) for every y below 0 the family can produce and convertSample(T) for every y
// above T, the sample is convertSample(clamp(y)). For 8-bit samples a table of the 256 values of
// convertSample, built by calling it, turns the exact row's bytes into the destination's samples;
// for 16-bit ones only a mapping that is, on all of [0, T], the product of each value and the
// value for 1 is taken (no table of 65,536 entries is built), and only for transforms of at least
// 65,536 pixels, which pay for checking every value. The row then converts a block of pixels into
// narrow samples through the narrow operator (an instance of the family between samples of T,
// prepared on the identity mapping with the same positions), and maps each through the table, or
// multiplies it by the entry for 1 where every entry is its index times that entry in the
// arithmetic of the loop (the default scales onto 16-bit and float samples), which the compiler
// vectorises.
//
// Packed products store with non-temporal stores where the transform's destination is larger
// than the last-level cache (see StreamingStores.h).
//
// Whether the mapping saturates is checked value by value over the range the family declares for
// y, each transform (for 16-bit samples, once for a run of transforms of one mapping on a thread).
// The widened row is taken only where the narrow operator runs an exact kernel (not its chunked
// one) and the destination's positions lie inside its pixel; elsewhere the family keeps its own
// rows.
//
// A family opts in with a member `widened` of type WidenedRowsFor<Family, DstT, SrcT, In, Out>
// (an empty type for the other pairs), sets up any parameter of its own in widened.narrow (a
// changed matrix, say), and returns widened.select(*this, ...) from selectRowKernel where it is
// not null.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <vr_common/ImageBufferInfo.h>

#include "framework/ChunkedRows.h"
#include "framework/RasterTransformer.h"
#include "framework/StreamingStores.h"

namespace Vantrel {

template <typename Narrow, typename DstT, int In, int Out>
class WidenedRows {
public:
    static constexpr bool enabled = true;
    // The narrow samples, 8-bit or 16-bit, and their top T.
    using N = typename Narrow::SourceSample;
    static_assert(std::is_same_v<typename Narrow::DestinationSample, N> &&
                      (std::is_same_v<N, unsigned char> || std::is_same_v<N, std::uint16_t>),
                  "the narrow operator converts between 8-bit or between 16-bit samples");
    static constexpr int top = _range<N>::limit;
    // Transforms of 16-bit samples smaller than this keep the family's own rows: the check of
    // every value of their mapping costs about as much as converting this many pixels.
    static constexpr std::ptrdiff_t leastWordPixels = 65536;

    // The narrow operator, between samples of the narrow type of the same layouts.
    Narrow narrow;

    // The widened row for a transform of op (prepared, range settings applied) over rows of the
    // given steps, or null where it does not hold or pay. [low, high]: the whole numbers the family
    // can pass to convertSample from samples of the narrow type (a range that holds them all).
    template <typename PT>
    RowKernel<PT> select(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount, int low, int high)
    {
#if VR_TINCTOR_ROW_KERNELS
        static_assert(std::is_same_v<typename PT::DestinationSample, DstT> && std::is_same_v<typename PT::SourceSample, N>,
                      "a widened row reads samples of the narrow type");
        if (sizeof(N) == 2 && pixelCount < leastWordPixels)
            return nullptr;
        ChunkPositions<In, Out> at;
        op.chunkPositions(at);
        if (!at.destinationsInPixel(dstStep))
            return nullptr;
        ImageBufferInfo narrowDst(op.destinationInfo), narrowSrc(op.sourceInfo);
        narrowDst.dataType = sizeof(N) == 1 ? ImageBufferInfo::UINT8 : ImageBufferInfo::UINT16;
        narrowDst.bitsPerSample = 8 * static_cast<int>(sizeof(N));
        narrowSrc.bitsPerSample = 8 * static_cast<int>(sizeof(N));
        narrow.prepare(narrowDst, narrowSrc);
        if (!narrow.exactFormHolds())
            return nullptr;
        kernel_ = chooseRowKernel(narrow, dstStep, srcStep, pixelCount);
        if (kernel_ == chunkedRowKernel<Narrow, In, Out>() || kernel_ == &convertRowReference<Narrow>)
            return nullptr;
        if constexpr (sizeof(N) == 1) {
            for (int v = 0; v < 256; ++v)
                table_[static_cast<std::size_t>(v)] = op.convertSample(static_cast<double>(v));
            if (!saturates(op, low, high))
                return nullptr;
            unit_ = table_[1];
            multiplies_ = productsEverywhere(table_.data());
        } else {
            // 16-bit samples keep no table: a product where the mapping is one everywhere, else
            // the mapping itself in double lanes (Lanes::SampleMapping, convertSample's lane form).
            const WordMapping mapping = checkWordMapping(op, low, high);
            if (!mapping.saturates)
                return nullptr;
            unit_ = op.convertSample(1.0);
            multiplies_ = mapping.multiplies;
            byteFactor_ = mapping.byteFactor;
            lanesAVX2_ = !multiplies_ && VR_TINCTOR_AVX2_VARIANT && cpuHasAVX2();
        }
        step_ = dstStep;
        packed_ = dstStep == Out;
        streams_ = false;
#if VR_TINCTOR_AVX2_VARIANT
        if constexpr (vectorScaled<DstT, N>) {
            streams_ = packed_ && multiplies_ && cpuHasAVX2() && streamsRows<DstT>(pixelCount, dstStep);
        }
#endif
        for (int c = 0; c < Out; ++c)
            positions_[c] = at.destination[c];
        block_.assign(static_cast<std::size_t>(blockPixels * dstStep), N(0));
        return &convert<PT>;
#else
        (void)op, (void)dstStep, (void)srcStep, (void)pixelCount, (void)low, (void)high;
        return nullptr;
#endif
    }

private:
    // Pixels converted through the narrow row at a time. Single grey samples take long blocks:
    // the grey rows check a block's whole sums while they convert the next one, which a short call
    // leaves no room for (2048 measured 1.6 times as fast as 256 onto 16-bit samples). Pixels of
    // several samples take 512, whose narrow samples and products still stay in the first-level
    // cache.
    static constexpr std::ptrdiff_t blockPixels = Out == 1 ? 2048 : 512;

    // Whether op's mapping saturates outside [0, T]: every whole number of [low, 0) maps where 0
    // does, and every one of (T, high] where T does.
    template <typename PT>
    static bool saturates(const PT& op, int low, int high)
    {
        const DstT bottom = op.convertSample(0.0), last = op.convertSample(static_cast<double>(top));
        for (int v = low; v < 0; ++v)
            if (!sameSample(op.convertSample(static_cast<double>(v)), bottom))
                return false;
        for (int v = top + 1; v <= high; ++v)
            if (!sameSample(op.convertSample(static_cast<double>(v)), last))
                return false;
        return true;
    }

    // Whether the mapped samples of 0 to T are each value's product with the one of 1.
    static bool productsEverywhere(const DstT* samples)
    {
        for (int v = 0; v <= top; ++v)
            if (!sameSample(sampleProduct(static_cast<N>(v), samples[1]), samples[v]))
                return false;
        return true;
    }

    // For 16-bit samples: whether op's mapping saturates outside [0, T], and whether it is, on
    // [0, T], the product of each value and the value for 1. The mapping of an integer source
    // depends on the source minimum, the scale and the destination range alone; the last ones
    // checked on this thread, with the answers, are kept, so that a run of transforms of one
    // mapping checks its values once.
    // byteFactor: for 8-bit destinations, a factor F of at most 2^16 with convertSample(v) =
    // (v * F) >> 24 for every v in [0, T] (the default ranges' mapping onto 8 bits is one, with
    // F = 2^16: v >> 8), else 0.
    struct WordMapping {
        bool saturates, multiplies;
        std::uint32_t byteFactor;
    };
    static DstT scaledByte(N v, std::uint32_t factor)
    {
        return static_cast<DstT>((static_cast<std::uint32_t>(v) * factor) >> 24);
    }
    template <typename PT>
    static WordMapping checkWordMapping(const PT& op, int low, int high)
    {
        struct Checked {
            double sourceMin, scale, destinationMin, destinationMax;
            int low, high;
            WordMapping answer;
        };
        thread_local Checked last{0.0, 0.0, 0.0, 0.0, 0, -1, {false, false, 0}};
        const Checked now{static_cast<double>(op.sourceRange.min),
                          static_cast<double>(op.scale),
                          static_cast<double>(op.destinationRange.min),
                          static_cast<double>(op.destinationRange.max),
                          low,
                          high,
                          {false, false, 0}};
        if (std::memcmp(&last, &now, offsetof(Checked, answer)) == 0)
            return last.answer;
        WordMapping answer{saturates(op, low, high), false, 0};
        if (answer.saturates) {
            std::vector<DstT> samples(static_cast<std::size_t>(top) + 1);
            for (int v = 0; v <= top; ++v)
                samples[static_cast<std::size_t>(v)] = op.convertSample(static_cast<double>(v));
            answer.multiplies = productsEverywhere(samples.data());
            if constexpr (std::is_same_v<DstT, unsigned char>) {
                // The factors next to the scale's own, scale * 2^24.
                const double nearest = std::floor(static_cast<double>(op.scale) * 16777216.0);
                for (int k = -1; k <= 1 && answer.byteFactor == 0; ++k) {
                    const double factor = nearest + k;
                    if (!(factor >= 1.0 && factor <= 65536.0))
                        continue;
                    bool all = true;
                    for (int v = 0; all && v <= top; ++v)
                        all = scaledByte(static_cast<N>(v), static_cast<std::uint32_t>(factor)) == samples[static_cast<std::size_t>(v)];
                    if (all)
                        answer.byteFactor = static_cast<std::uint32_t>(factor);
                }
            }
        }
        last = now;
        last.answer = answer;
        return answer;
    }

    template <typename PT>
    static void convert(PT& op, DstT* dst, std::ptrdiff_t dstStep, const N* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
    {
        WidenedRows& w = op.widened;
        N* block = w.block_.data();
        for (std::ptrdiff_t done = 0; done < count; done += blockPixels) {
            const std::ptrdiff_t n = std::min(blockPixels, count - done);
            w.kernel_(w.narrow, block, dstStep, src + done * srcStep, srcStep, n);
            DstT* d = dst + done * dstStep;
            if (w.streams_)
                w.stream(d, block, n);
            else if (w.multiplies_)
                w.map(d, block, n, [unit = w.unit_](N v) { return sampleProduct(v, unit); });
            else if constexpr (sizeof(N) == 1)
                w.map(d, block, n, [table = w.table_.data()](N v) { return table[v]; });
            else if (w.byteFactor_ != 0 && w.lanesAVX2_ && w.packed_)
                w.scaleBytesAVX2(d, block, n * Out);
            else if (w.byteFactor_ != 0)
                w.map(d, block, n, [factor = w.byteFactor_](N v) { return scaledByte(v, factor); });
            else if (w.lanesAVX2_)
                w.mapInLanesAVX2(op, d, block, n);
            else
                w.mapInLanes(op, d, block, n);
        }
#if VR_TINCTOR_AVX2_VARIANT
        if (w.streams_)
            _mm_sfence();
#endif
    }

    // The products of packed pixels with non-temporal stores (see StreamingStores.h): only where
    // select() set streams_.
    void stream(DstT* d, const N* block, std::ptrdiff_t n) const
    {
#if VR_TINCTOR_AVX2_VARIANT
        if constexpr (vectorScaled<DstT, N>)
            streamProductsAVX2(d, block, n * Out, unit_);
#else
        (void)d, (void)block, (void)n;
#endif
    }

    // The block's values mapped by op's convertSample in double lanes (its lane form), compiled
    // for the baseline and for AVX2.
    template <typename PT>
    VR_TINCTOR_LANE_INLINE void mapThroughLanes(const PT& op, DstT* d, const N* block, std::ptrdiff_t n) const
    {
        Lanes::withSampleMapping(op, static_cast<double>(top), [&](const auto& mapping) VR_TINCTOR_LANE_LAMBDA {
            map(d, block, n, [&mapping](N v) VR_TINCTOR_LANE_LAMBDA { return mapping(static_cast<double>(v)); });
        });
    }
    template <typename PT>
    void mapInLanes(const PT& op, DstT* d, const N* block, std::ptrdiff_t n) const
    {
        mapThroughLanes(op, d, block, n);
    }
#if VR_TINCTOR_AVX2_VARIANT
    template <typename PT>
    __attribute__((target("avx2"))) void mapInLanesAVX2(const PT& op, DstT* d, const N* block, std::ptrdiff_t n) const
    {
        mapThroughLanes(op, d, block, n);
    }
    // scaledByte of a run of samples, 32 at a time: each sample's product by the factor, in
    // 16-bit lanes the high half of the product shifted by 8 more (or, for 2^16, the sample
    // shifted by 8), packed.
    __attribute__((target("avx2"))) void scaleBytesAVX2(DstT* d, const N* block, std::ptrdiff_t samples) const
    {
        std::ptrdiff_t k = 0;
        if constexpr (sizeof(N) == 2 && sizeof(DstT) == 1) {
            const bool shifts = byteFactor_ == 65536u;
            const __m256i factor = _mm256_set1_epi16(static_cast<short>(byteFactor_ & 0xFFFFu));
            const auto scaled = [shifts, factor](const N* at) __attribute__((always_inline, target("avx2"))) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
                return _mm256_srli_epi16(shifts ? v : _mm256_mulhi_epu16(v, factor), 8);
            };
            for (; k + 32 <= samples; k += 32)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k),
                                    _mm256_permute4x64_epi64(_mm256_packus_epi16(scaled(block + k), scaled(block + k + 16)), 0xD8));
        }
        for (; k < samples; ++k)
            d[k] = scaledByte(block[k], byteFactor_);
    }
#else
    template <typename PT>
    void mapInLanesAVX2(const PT& op, DstT* d, const N* block, std::ptrdiff_t n) const
    {
        mapInLanes(op, d, block, n);
    }
    void scaleBytesAVX2(DstT* d, const N* block, std::ptrdiff_t samples) const
    {
        for (std::ptrdiff_t k = 0; k < samples; ++k)
            d[k] = scaledByte(block[k], byteFactor_);
    }
#endif

    // The block's samples at the destination's positions, each through f, into d: packed pixels
    // as one run of samples.
    template <typename F>
    VR_TINCTOR_LANE_INLINE void map(DstT* d, const N* block, std::ptrdiff_t n, F f) const
    {
        if (packed_) {
            for (std::ptrdiff_t k = 0; k < n * Out; ++k)
                d[k] = f(block[k]);
            return;
        }
        for (std::ptrdiff_t i = 0; i < n; ++i)
            for (int c = 0; c < Out; ++c)
                d[i * step_ + positions_[c]] = f(block[i * step_ + positions_[c]]);
    }

    static bool sameSample(DstT a, DstT b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    RowKernel<Narrow> kernel_ = nullptr;
    std::array<DstT, sizeof(N) == 1 ? 256 : 1> table_{};  // 8-bit samples only
    DstT unit_{};
    bool multiplies_ = false;
    std::uint32_t byteFactor_ = 0;  // 16-bit samples onto 8 bits: see WordMapping
    bool lanesAVX2_ = false;  // 16-bit samples not multiplied: AVX2 lanes for the mapping
    bool packed_ = false;
    bool streams_ = false;  // packed products into a destination beyond the last-level cache
    std::ptrdiff_t step_ = 0;
    int positions_[Out] = {};
    std::vector<N> block_;
};

// What a family whose arithmetic does not depend on the destination holds where no widened row
// applies.
struct NoWidenedRows {
    static constexpr bool enabled = false;
};

// The widened rows of Family<DstT, SrcT>: through Family<u8, u8> for 8-bit sources into wider
// samples, through Family<u16, u16> for 16-bit sources into 8-bit and float samples, none
// otherwise.
template <template <typename, typename> class Family, typename DstT, typename SrcT, int In, int Out>
using WidenedRowsFor = std::conditional_t<
    std::is_same_v<SrcT, unsigned char> && !std::is_same_v<DstT, unsigned char>,
    WidenedRows<Family<unsigned char, unsigned char>, DstT, In, Out>,
    std::conditional_t<std::is_same_v<SrcT, std::uint16_t> && !std::is_same_v<DstT, std::uint16_t>,
                       WidenedRows<Family<std::uint16_t, std::uint16_t>, DstT, In, Out>, NoWidenedRows>>;

}  // namespace Vantrel

#endif
