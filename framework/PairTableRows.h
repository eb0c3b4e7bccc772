#ifndef VR_TINCTOR_FRAMEWORK_PAIRTABLEROWS_H
#define VR_TINCTOR_FRAMEWORK_PAIRTABLEROWS_H

// Pair table rows: 8-bit sources into wider samples for families whose every output channel is
// one function of two source samples, its own and one that all outputs share (CMYK to RGB: each
// channel is a function of its ink and the black).
//
// Such a function has 65,536 values, so a table of them (128 KB of 16-bit samples, 256 KB of
// float ones) turns a pixel into one lookup per channel. The table is built by the family's own
// row, the one its transform would take otherwise, over 65,536 made-up pixels in the transform's
// layouts, each holding one pair: a row converted through the table gives that row's bits by
// construction. Building it costs about as much as converting those pixels, so only transforms of
// at least leastPixels pixels take the table; the operator keeps it, with the settings it was
// built for, so the next transform of the same settings builds none.
//
// A family describes its channels as for the chunked rows (ChunkPositions<In, Out>, Out = In - 1):
// output c is f(src[source[c]], src[source[Out]]), written at destination[c]; its arithmetic
// depends on the samples and on the operator's ranges and scale alone. It keeps a member
// `pairTable` of type PairTableRowsFor<DstT, SrcT, In, Out> (an empty type for other pairs) and
// returns pairTable.select(*this, ...) from selectRowKernel where that is not null, handing it the
// row it would take otherwise. The table rows take pixels of at least In samples on the source
// side (not planes) and write exactly the destination's positions.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "framework/ChunkedRows.h"
#include "framework/RasterTransformer.h"

namespace Vantrel {

template <typename DstT, int In, int Out>
class PairTableRows {
public:
    static_assert(Out == In - 1, "every output pairs its own sample with the last one");
    static constexpr bool enabled = true;
    using u8 = unsigned char;

    // Transforms of fewer pixels keep the family's own row.
    static constexpr std::ptrdiff_t leastPixels = 131072;

    // The table row for a transform of op (prepared, range settings applied) over rows of the
    // given steps, or null where it does not apply or pay; row: the kernel op takes otherwise.
    template <typename PT>
    RowKernel<PT> select(PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount, RowKernel<PT> row)
    {
#if VR_TINCTOR_ROW_KERNELS
        static_assert(std::is_same_v<typename PT::DestinationSample, DstT> && std::is_same_v<typename PT::SourceSample, u8>,
                      "a pair table reads 8-bit samples");
        if (pixelCount < leastPixels || row == nullptr || srcStep < In)
            return nullptr;
        ChunkPositions<In, Out> at;
        op.chunkPositions(at);
        if (!at.destinationsInPixel(dstStep))
            return nullptr;
        const Settings now{static_cast<double>(op.sourceRange.min), static_cast<double>(op.sourceRange.max),
                           static_cast<double>(op.scale), static_cast<double>(op.destinationRange.min),
                           static_cast<double>(op.destinationRange.max)};
        if (table_.empty() || std::memcmp(&now, &settings_, sizeof now) != 0) {
            build(op, row, at, dstStep, srcStep);
            settings_ = now;
        }
        for (int c = 0; c < In; ++c)
            source_[c] = at.source[c];
        for (int c = 0; c < Out; ++c)
            destination_[c] = at.destination[c];
        return &convert<PT>;
#else
        (void)op, (void)dstStep, (void)srcStep, (void)pixelCount, (void)row;
        return nullptr;
#endif
    }

private:
    static constexpr std::ptrdiff_t entries = 65536;
    static constexpr std::ptrdiff_t blockPixels = 4096;

    struct Settings {
        double sourceMin, sourceMax, scale, destinationMin, destinationMax;
    };

    // Entry (shared << 8) | own is f(own, shared): pixel q of each block of made-up pixels holds
    // entry q of the block in every channel's own sample and the shared one, the rest 0.
    template <typename PT>
    void build(PT& op, RowKernel<PT> row, const ChunkPositions<In, Out>& at, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
    {
        table_.assign(static_cast<std::size_t>(entries), DstT(0));
        std::vector<u8> pixels(static_cast<std::size_t>(blockPixels * srcStep), u8(0));
        std::vector<DstT> converted(static_cast<std::size_t>(blockPixels * dstStep), DstT(0));
        for (std::ptrdiff_t first = 0; first < entries; first += blockPixels) {
            for (std::ptrdiff_t q = 0; q < blockPixels; ++q) {
                const std::ptrdiff_t entry = first + q;
                u8* p = pixels.data() + q * srcStep;
                for (int c = 0; c < Out; ++c)
                    p[at.source[c]] = static_cast<u8>(entry & 0xFF);
                p[at.source[Out]] = static_cast<u8>(entry >> 8);
            }
            row(op, converted.data(), dstStep, pixels.data(), srcStep, blockPixels);
            for (std::ptrdiff_t q = 0; q < blockPixels; ++q)
                table_[static_cast<std::size_t>(first + q)] = converted[static_cast<std::size_t>(q * dstStep + at.destination[0])];
        }
    }

    template <typename PT>
    static void convert(PT& op, DstT* dst, std::ptrdiff_t dstStep, const u8* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
    {
        const PairTableRows& t = op.pairTable;
        const DstT* table = t.table_.data();
        int source[In], destination[Out];
        for (int c = 0; c < In; ++c)
            source[c] = t.source_[c];
        for (int c = 0; c < Out; ++c)
            destination[c] = t.destination_[c];
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            const u8* s = src + i * srcStep;
            const DstT* pairs = table + (static_cast<std::ptrdiff_t>(s[source[Out]]) << 8);
            DstT* d = dst + i * dstStep;
            for (int c = 0; c < Out; ++c)
                d[destination[c]] = pairs[s[source[c]]];
        }
    }

    std::vector<DstT> table_;
    Settings settings_{};
    int source_[In] = {};
    int destination_[Out] = {};
};

// What a family holds where no pair table applies.
struct NoPairTableRows {
    static constexpr bool enabled = false;
};

// The pair table rows of a family converting DstT from SrcT: for 8-bit sources into 16-bit and
// float samples, none otherwise.
template <typename DstT, typename SrcT, int In, int Out>
using PairTableRowsFor = std::conditional_t<std::is_same_v<SrcT, unsigned char> && !std::is_same_v<DstT, unsigned char>,
                                            PairTableRows<DstT, In, Out>, NoPairTableRows>;

}  // namespace Vantrel

#endif
