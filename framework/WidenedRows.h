#ifndef VR_TINCTOR_FRAMEWORK_WIDENEDROWS_H
#define VR_TINCTOR_FRAMEWORK_WIDENEDROWS_H

// Widened rows: 8-bit sources into wider samples (16-bit, float) through the family's 8-bit exact
// row.
//
// Some families compute, from the samples alone, whole numbers y (a luminance, a matrix product,
// truncated toward zero), and write convertSample(y): their arithmetic does not depend on the
// destination. Between 8-bit samples on the identity mapping (see mapsUnchanged), convertSample
// only clamps y into [0, 255], and the family's exact row (ExactRows.h) computes that clamp(y)
// far faster than a chunk of doubles does. Into any other destination, as long as the mapping
// saturates outside [0, 255], that is, convertSample(y) is convertSample(0) for every y below 0
// the family can produce and convertSample(255) for every y above 255, the sample is
// convertSample(clamp(y)): a table of the 256 values of convertSample, built by calling it, turns
// the exact row's bytes into the destination's samples. The row then converts a block of pixels
// into bytes through the 8-bit operator (an instance of the family between 8-bit samples, prepared
// on the identity mapping with the same positions), and maps each byte through the table, or
// multiplies it by the table's entry for 1 where every entry is its index times that entry in the
// arithmetic of the loop (the default scales onto 16-bit and float samples), which the compiler
// vectorises.
//
// Packed products store with non-temporal stores where the transform's destination is larger
// than the last-level cache (see StreamingStores.h).
//
// Whether the mapping saturates is checked value by value over the range the family declares for
// y, each transform. The widened row is taken only where the 8-bit operator runs an exact kernel
// (not its chunked one) and the destination's positions lie inside its pixel; elsewhere the family
// keeps its own rows.
//
// A family opts in with a member `widened` of type WidenedRowsFor<Family, DstT, SrcT, In, Out>
// (an empty type where SrcT is not 8-bit or DstT is), sets up any parameter of its own in
// widened.narrow (a changed matrix, say), and returns widened.select(*this, ...) from
// selectRowKernel where it is not null.

#include <algorithm>
#include <array>
#include <cstddef>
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
    using u8 = unsigned char;
    static_assert(std::is_same_v<typename Narrow::DestinationSample, u8> && std::is_same_v<typename Narrow::SourceSample, u8>,
                  "the narrow operator converts between 8-bit samples");

    // The 8-bit operator, between 8-bit samples of the same layouts.
    Narrow narrow;

    // The widened row for a transform of op (prepared, range settings applied) over rows of the
    // given steps, or null where it does not hold or pay. [low, high]: the whole numbers the family
    // can pass to convertSample from 8-bit samples (a range that holds them all).
    template <typename PT>
    RowKernel<PT> select(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount, int low, int high)
    {
#if VR_TINCTOR_ROW_KERNELS
        static_assert(std::is_same_v<typename PT::DestinationSample, DstT> && std::is_same_v<typename PT::SourceSample, u8>,
                      "a widened row reads 8-bit samples");
        ChunkPositions<In, Out> at;
        op.chunkPositions(at);
        for (int c = 0; c < Out; ++c)
            if (at.destination[c] < 0 || at.destination[c] >= dstStep)
                return nullptr;
        ImageBufferInfo narrowDst(op.destinationInfo), narrowSrc(op.sourceInfo);
        narrowDst.dataType = ImageBufferInfo::UINT8;
        narrowDst.bitsPerSample = 8;
        narrowSrc.bitsPerSample = 8;
        narrow.prepare(narrowDst, narrowSrc);
        if (!narrow.exactFormHolds())
            return nullptr;
        kernel_ = chooseRowKernel(narrow, dstStep, srcStep, pixelCount);
        if (kernel_ == chunkedRowKernel<Narrow, In, Out>() || kernel_ == &convertRowReference<Narrow>)
            return nullptr;
        for (int v = 0; v < 256; ++v)
            table_[static_cast<std::size_t>(v)] = op.convertSample(static_cast<double>(v));
        for (int v = low; v < 0; ++v)
            if (!sameSample(op.convertSample(static_cast<double>(v)), table_[0]))
                return nullptr;
        for (int v = 256; v <= high; ++v)
            if (!sameSample(op.convertSample(static_cast<double>(v)), table_[255]))
                return nullptr;
        unit_ = table_[1];
        multiplies_ = true;
        for (int v = 0; v < 256; ++v)
            multiplies_ = multiplies_ && sameSample(sampleProduct(static_cast<u8>(v), unit_), table_[static_cast<std::size_t>(v)]);
        step_ = dstStep;
        packed_ = dstStep == Out;
        streams_ = false;
#if VR_TINCTOR_AVX2_VARIANT
        if constexpr (vectorScaled<DstT, u8>) {
            streams_ = packed_ && multiplies_ && cpuHasAVX2() && streamsRows<DstT>(pixelCount, dstStep);
        }
#endif
        for (int c = 0; c < Out; ++c)
            positions_[c] = at.destination[c];
        block_.assign(static_cast<std::size_t>(blockPixels * dstStep), u8(0));
        return &convert<PT>;
#else
        (void)op, (void)dstStep, (void)srcStep, (void)pixelCount, (void)low, (void)high;
        return nullptr;
#endif
    }

private:
    static constexpr std::ptrdiff_t blockPixels = 256;

    template <typename PT>
    static void convert(PT& op, DstT* dst, std::ptrdiff_t dstStep, const u8* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
    {
        WidenedRows& w = op.widened;
        u8* block = w.block_.data();
        for (std::ptrdiff_t done = 0; done < count; done += blockPixels) {
            const std::ptrdiff_t n = std::min(blockPixels, count - done);
            w.kernel_(w.narrow, block, dstStep, src + done * srcStep, srcStep, n);
            DstT* d = dst + done * dstStep;
            if (w.streams_)
                w.stream(d, block, n);
            else if (w.multiplies_)
                w.map(d, block, n, [unit = w.unit_](u8 v) { return sampleProduct(v, unit); });
            else
                w.map(d, block, n, [table = w.table_.data()](u8 v) { return table[v]; });
        }
#if VR_TINCTOR_AVX2_VARIANT
        if (w.streams_)
            _mm_sfence();
#endif
    }

    // The products of packed pixels with non-temporal stores (see StreamingStores.h): only where
    // select() set streams_.
    void stream(DstT* d, const u8* block, std::ptrdiff_t n) const
    {
#if VR_TINCTOR_AVX2_VARIANT
        if constexpr (vectorScaled<DstT, u8>)
            streamProductsAVX2(d, block, n * Out, unit_);
#else
        (void)d, (void)block, (void)n;
#endif
    }

    // The block's bytes at the destination's positions, each through f, into d: packed pixels as
    // one run of samples.
    template <typename F>
    void map(DstT* d, const u8* block, std::ptrdiff_t n, F f) const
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
    std::array<DstT, 256> table_{};
    DstT unit_{};
    bool multiplies_ = false;
    bool packed_ = false;
    bool streams_ = false;  // packed products into a destination beyond the last-level cache
    std::ptrdiff_t step_ = 0;
    int positions_[Out] = {};
    std::vector<u8> block_;
};

// What a family whose arithmetic does not depend on the destination holds where no widened row
// applies.
struct NoWidenedRows {
    static constexpr bool enabled = false;
};

// The widened rows of Family<DstT, SrcT>: through Family<u8, u8> for 8-bit sources into wider
// samples, none otherwise.
template <template <typename, typename> class Family, typename DstT, typename SrcT, int In, int Out>
using WidenedRowsFor = std::conditional_t<std::is_same_v<SrcT, unsigned char> && !std::is_same_v<DstT, unsigned char>,
                                          WidenedRows<Family<unsigned char, unsigned char>, DstT, In, Out>, NoWidenedRows>;

}  // namespace Vantrel

#endif
