#ifndef VR_TINCTOR_CONVERSIONS_GRAYSCALETORGB_H
#define VR_TINCTOR_CONVERSIONS_GRAYSCALETORGB_H

#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"
#include "framework/TableRows.h"

namespace Vantrel {

// One-sample grayscale to RGB: the grey sample at position 0, mapped onto the destination range
// by convertSample, is stored in each of R, G and B.
//
// No colour space is checked; the destination's first three map positions are taken as R, G, B.
// The positions must exist and lie inside the pixel.
template <typename DstT, typename SrcT>
class GrayscaleToRGBPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        const int red = Base::samplePosition(this->destinationInfo, 0, Side::Destination);
        const int green = Base::samplePosition(this->destinationInfo, 1, Side::Destination);
        const int blue = Base::samplePosition(this->destinationInfo, 2, Side::Destination);
        Base::requireChannels(this->sourceInfo, 1, Side::Source);
        Base::requireInsidePixel(this->sourceInfo, 0, Side::Source);
        redIndex = red;
        greenIndex = green;
        blueIndex = blue;
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const DstT grey = this->convertSample(src[0]);
        dst[redIndex] = grey;
        dst[greenIndex] = grey;
        dst[blueIndex] = grey;
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h), the grey
    // sample mapped once and stored in all three channels.
    void chunkPositions(ChunkPositions<1, 3>& at) const { at = {{0}, {redIndex, greenIndex, blueIndex}}; }
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[3][chunkPixels], const SrcT (&in)[1][chunkPixels]) const
    {
        Lanes::withSampleMapping(*this, Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int i = 0; i < chunkPixels; ++i) {
                const DstT grey = map(in[0][i]);
                out[0][i] = grey;
                out[1][i] = grey;
                out[2][i] = grey;
            }
        });
    }

    // The fastest row: for 8-bit and 16-bit sources, lookups in a table of convertSample over
    // every source value (see TableRows.h) where the transform is large enough for it to pay;
    // otherwise the chunked row.
    RowKernel<GrayscaleToRGBPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep,
                                                              std::ptrdiff_t pixelCount)
    {
        sampleTable.outputs = 3;
        const int positions[3] = {redIndex, greenIndex, blueIndex};
        for (int c = 0; c < 3; ++c) {
            sampleTable.source[c] = 0;
            sampleTable.destination[c] = positions[c];
        }
        if (RowKernel<GrayscaleToRGBPixelTransformer> kernel = sampleTable.select(*this, dstStep, srcStep, pixelCount))
            return kernel;
        return chunkedRowKernel<GrayscaleToRGBPixelTransformer, 1, 3>();
    }

    int redIndex = 0;
    int greenIndex = 1;
    int blueIndex = 2;
    // The table kernel's outputs, set by every selectRowKernel, and its table, built there unless
    // it holds the mapping already.
    SampleTable<DstT, SrcT> sampleTable;
};

}  // namespace Vantrel

#endif
