#ifndef VR_TINCTOR_CONVERSIONS_RGBTOYIQ_H
#define VR_TINCTOR_CONVERSIONS_RGBTOYIQ_H

#include <vr_common/Exception.h>

#include "conversions/YIQMatrix.h"
#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// RGB to YIQ through the single-precision matrix of YIQMatrix, in double precision, left to
// right. Each component is truncated toward zero at full magnitude for 8-bit and 16-bit sources
// (a negative I or Q stays negative until the clamp) and kept unrounded for float sources, then
// mapped onto the destination range by convertSample. With ranges starting at 0, negative
// chrominance becomes 0.
//
// Only the three mapped samples of each pixel are read and written.
template <typename DstT, typename SrcT>
class RGBtoYIQPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::RGB ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::YIQ)
            throw Exception("RGBtoYIQPixelTransformer: invalid colorspace provided");
        int rgb[3], yiq[3];
        for (int i = 0; i < 3; ++i) {
            rgb[i] = Base::samplePosition(this->sourceInfo, i, Side::Source);
            yiq[i] = Base::samplePosition(this->destinationInfo, i, Side::Destination);
        }
        for (int i = 0; i < 3; ++i) {
            rgbPositions[i] = rgb[i];
            yiqPositions[i] = yiq[i];
        }
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        using M = YIQMatrix;
        const double r = src[rgbPositions[0]], g = src[rgbPositions[1]], b = src[rgbPositions[2]];
        const double y = double(M::yr) * r + double(M::yg) * g + double(M::yb) * b;
        const double i = double(M::ir) * r - double(M::ig) * g - double(M::ib) * b;
        const double q = double(M::qr) * r - double(M::qg) * g + double(M::qb) * b;
        dst[yiqPositions[0]] = this->convertSample(Base::sourceValue(y));
        dst[yiqPositions[1]] = this->convertSample(Base::sourceValue(i));
        dst[yiqPositions[2]] = this->convertSample(Base::sourceValue(q));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). Each
    // component of 8-bit or 16-bit samples stays below 2^31, so its truncation is the small one.
    void chunkPositions(ChunkPositions<3, 3>& at) const
    {
        at = {{rgbPositions[0], rgbPositions[1], rgbPositions[2]}, {yiqPositions[0], yiqPositions[1], yiqPositions[2]}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[3][chunkPixels], const double (&x)[3][chunkPixels]) const
    {
        using M = YIQMatrix;
        Lanes::withSampleMapping(*this, 2.0 * Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double r = x[0][n], g = x[1][n], b = x[2][n];
                const double y = double(M::yr) * r + double(M::yg) * g + double(M::yb) * b;
                const double i = double(M::ir) * r - double(M::ig) * g - double(M::ib) * b;
                const double q = double(M::qr) * r - double(M::qg) * g + double(M::qb) * b;
                bounded[0][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(y));
                bounded[1][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(i));
                bounded[2][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(q));
            }
        });
    }
    RowKernel<RGBtoYIQPixelTransformer> selectRowKernel(std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t) const
    {
        return chunkedRowKernel<RGBtoYIQPixelTransformer, 3, 3>();
    }

    int rgbPositions[3] = {0, 1, 2};
    int yiqPositions[3] = {0, 1, 2};
};

}  // namespace Vantrel

#endif
