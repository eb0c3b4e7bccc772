#ifndef VR_TINCTOR_FRAMEWORK_WIDENEDSOURCES_H
#define VR_TINCTOR_FRAMEWORK_WIDENEDSOURCES_H

// Widened sources: 8-bit sources into 16-bit samples through the family's 16-bit exact row.
//
// The ink families take each source sample onto the destination's full scale before their
// arithmetic (see InkScale). From 8-bit samples of full scale 255 onto 16-bit
// ones of full scale 65535, the rescaled sample is the whole number 257 × x, exactly, and what
// follows is the arithmetic of the 16-bit pair on those values. So a row converts a block of
// pixels by widening its source samples into 16-bit ones (257 × x, the byte repeated in both
// halves), and hands the block to the 16-bit operator's exact row: an instance of the family
// between 16-bit samples, prepared for the same destination and a 16-bit description of the
// source, with the transform's destination range. The widened row is taken for packed source
// pixels (just their channels), where the 16-bit operator's exact form holds and its row is an
// exact kernel (not the chunked one).
//
// A family opts in with a member `widenedSources` of type WidenedSourcesFor<Family, DstT, SrcT,
// In, Out> (an empty type for other pairs) and returns widenedSources.select(*this, ...) from
// selectRowKernel where it is not null. RGB to CMYK does. CMYK to RGB does not: its 16-bit row
// redoes by the doubles each step holding an ink and black whose product is a multiple of 65535,
// and inks of 8-bit origin are such pairs far more often than 16-bit ones (wherever the 8-bit
// product is a multiple of 255: 1,485 of the 65,536 pairs), which made the widened row slower
// than the chunked one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <vr_common/ImageBufferInfo.h>

#include "framework/ChunkedRows.h"
#include "framework/RasterTransformer.h"

namespace Vantrel {

template <typename Wide, int In, int Out>
class WidenedSources {
public:
    static constexpr bool enabled = true;
    using u8 = unsigned char;
    using u16 = std::uint16_t;
    static_assert(std::is_same_v<typename Wide::DestinationSample, u16> && std::is_same_v<typename Wide::SourceSample, u16>,
                  "the wide operator converts between 16-bit samples");

    // The 16-bit operator.
    Wide wide;

    // The widened row for a transform of op (prepared, range settings applied) over rows of the
    // given steps, or null where it does not hold or pay. sourceTop, destinationTop: the full
    // scales op's inks are rescaled between (InkScale).
    template <typename PT>
    RowKernel<PT> select(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount,
                         double sourceTop, double destinationTop)
    {
#if VR_TINCTOR_ROW_KERNELS
        static_assert(std::is_same_v<typename PT::DestinationSample, u16> && std::is_same_v<typename PT::SourceSample, u8>,
                      "widened sources are 8-bit samples into 16-bit ones");
        if (srcStep != In || sourceTop != 255.0 || destinationTop != 65535.0)
            return nullptr;
        ImageBufferInfo wideSource(op.sourceInfo);
        wideSource.dataType = ImageBufferInfo::UINT16;
        wideSource.bitsPerSample = 16;
        wide.prepare(op.destinationInfo, wideSource);
        wide.destinationRange = op.destinationRange;
        if (!wide.exactFormHolds())
            return nullptr;
        kernel_ = chooseRowKernel(wide, dstStep, srcStep, pixelCount);
        if (kernel_ == chunkedRowKernel<Wide, In, Out>() || kernel_ == &convertRowReference<Wide>)
            return nullptr;
        block_.assign(static_cast<std::size_t>(blockPixels * In), u16(0));
        return &convert<PT>;
#else
        (void)op, (void)dstStep, (void)srcStep, (void)pixelCount, (void)sourceTop, (void)destinationTop;
        return nullptr;
#endif
    }

private:
    static constexpr std::ptrdiff_t blockPixels = 256;

    template <typename PT>
    static void convert(PT& op, u16* dst, std::ptrdiff_t dstStep, const u8* src, std::ptrdiff_t, std::ptrdiff_t count)
    {
        WidenedSources& w = op.widenedSources;
        u16* block = w.block_.data();
        for (std::ptrdiff_t done = 0; done < count; done += blockPixels) {
            const std::ptrdiff_t n = std::min(blockPixels, count - done);
            // The block's samples as one run (the loop the compiler vectorises).
            const u8* s = src + done * In;
            for (std::ptrdiff_t k = 0; k < n * In; ++k)
                block[k] = static_cast<u16>(s[k] * 257u);
            w.kernel_(w.wide, dst + done * dstStep, dstStep, block, In, n);
        }
    }

    RowKernel<Wide> kernel_ = nullptr;
    std::vector<u16> block_;
};

// What a family holds where no widened source row applies.
struct NoWidenedSources {
    static constexpr bool enabled = false;
};

// The widened source rows of Family<DstT, SrcT>: through Family<u16, u16> for 8-bit sources into
// 16-bit samples, none otherwise.
template <template <typename, typename> class Family, typename DstT, typename SrcT, int In, int Out>
using WidenedSourcesFor = std::conditional_t<std::is_same_v<SrcT, unsigned char> && std::is_same_v<DstT, std::uint16_t>,
                                             WidenedSources<Family<std::uint16_t, std::uint16_t>, In, Out>, NoWidenedSources>;

}  // namespace Vantrel

#endif
