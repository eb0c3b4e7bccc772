#ifndef VR_TINCTOR_CONVERSIONS_RGBTOGRAYSCALE_H
#define VR_TINCTOR_CONVERSIONS_RGBTOGRAYSCALE_H

#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// RGB to one-sample grayscale: the luminance y = (0.1·B + 0.6·G) + 0.3·R, with double-precision
// weights whose decimal values sum to one, accumulated in that order. It is truncated toward zero
// for 8-bit and 16-bit sources (so (3, 3, 3) gives 2: the double sum is just below 3) and kept
// unrounded for float sources, then mapped onto the destination range by convertSample.
//
// No colour space is checked: any description that passes the base checks is read as R, G, B at
// its map's first three positions, and the grey sample is written at position 0. The positions
// must exist and lie inside the pixel.
template <typename DstT, typename SrcT>
class RGBtoGrayscalePixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        const int red = Base::samplePosition(this->sourceInfo, 0, Side::Source);
        const int green = Base::samplePosition(this->sourceInfo, 1, Side::Source);
        const int blue = Base::samplePosition(this->sourceInfo, 2, Side::Source);
        Base::requireChannels(this->destinationInfo, 1, Side::Destination);
        Base::requireInsidePixel(this->destinationInfo, 0, Side::Destination);
        redIndex = red;
        greenIndex = green;
        blueIndex = blue;
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const double y = (0.1 * src[blueIndex] + 0.6 * src[greenIndex]) + 0.3 * src[redIndex];
        dst[0] = this->convertSample(Base::sourceValue(y));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). The
    // weighted sum of 8-bit or 16-bit samples stays below 2^31, so its truncation is the small one.
    void chunkPositions(ChunkPositions<3, 1>& at) const { at = {{redIndex, greenIndex, blueIndex}, {0}}; }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[1][chunkPixels], const double (&x)[3][chunkPixels]) const
    {
        Lanes::withSampleMapping(*this, 2.0 * Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int i = 0; i < chunkPixels; ++i) {
                const double y = (0.1 * x[2][i] + 0.6 * x[1][i]) + 0.3 * x[0][i];
                bounded[0][i] = map.bounded(Lanes::sourceValueSmall<SrcT>(y));
            }
        });
    }
    RowKernel<RGBtoGrayscalePixelTransformer> selectRowKernel(std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t) const
    {
        return chunkedRowKernel<RGBtoGrayscalePixelTransformer, 3, 1>();
    }

    int redIndex = 0;
    int greenIndex = 1;
    int blueIndex = 2;
};

}  // namespace Vantrel

#endif
