#ifndef VR_TINCTOR_CONVERSIONS_YIQTORGB_H
#define VR_TINCTOR_CONVERSIONS_YIQTORGB_H

#include <vr_common/Exception.h>

#include "conversions/YIQMatrix.h"
#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// YIQ to RGB through the inverse matrix: R = m0·I + m1·Q + Y (the two products added first, Y
// last), and likewise G and B, in double precision. I and Q are taken as stored, so 8-bit and
// 16-bit chrominance is never negative. Each component is truncated toward zero at full magnitude
// for 8-bit and 16-bit sources and kept unrounded for float sources, then mapped onto the
// destination range by convertSample.
//
// Only the three mapped samples of each pixel are read and written.
template <typename DstT, typename SrcT>
class YIQtoRGBPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::YIQ ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::RGB)
            throw Exception("YIQtoRGBPixelTransformer: invalid colorspace provided");
        int rgb[3], yiq[3];
        for (int i = 0; i < 3; ++i) {
            rgb[i] = Base::samplePosition(this->destinationInfo, i, Side::Destination);
            yiq[i] = Base::samplePosition(this->sourceInfo, i, Side::Source);
        }
        for (int i = 0; i < 3; ++i) {
            rgbPositions[i] = rgb[i];
            yiqPositions[i] = yiq[i];
        }
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const float* m = inverseMatrix;
        const double y = src[yiqPositions[0]], i = src[yiqPositions[1]], q = src[yiqPositions[2]];
        const double r = double(m[0]) * i + double(m[1]) * q + y;
        const double g = double(m[2]) * i + double(m[3]) * q + y;
        const double b = double(m[4]) * i + double(m[5]) * q + y;
        dst[rgbPositions[0]] = this->convertSample(Base::sourceValue(r));
        dst[rgbPositions[1]] = this->convertSample(Base::sourceValue(g));
        dst[rgbPositions[2]] = this->convertSample(Base::sourceValue(b));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). With
    // coefficients of at most 2 in magnitude (the row is taken only then), each component of 8-bit
    // or 16-bit samples stays below 5 times the type's top, so its truncation is the small one.
    void chunkPositions(ChunkPositions<3, 3>& at) const
    {
        at = {{yiqPositions[0], yiqPositions[1], yiqPositions[2]}, {rgbPositions[0], rgbPositions[1], rgbPositions[2]}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[3][chunkPixels], const double (&x)[3][chunkPixels]) const
    {
        const double m0 = inverseMatrix[0], m1 = inverseMatrix[1], m2 = inverseMatrix[2];
        const double m3 = inverseMatrix[3], m4 = inverseMatrix[4], m5 = inverseMatrix[5];
        Lanes::withSampleMapping(*this, 5.0 * Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double y = x[0][n], i = x[1][n], q = x[2][n];
                const double r = m0 * i + m1 * q + y;
                const double g = m2 * i + m3 * q + y;
                const double b = m4 * i + m5 * q + y;
                bounded[0][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(r));
                bounded[1][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(g));
                bounded[2][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(b));
            }
        });
    }
    RowKernel<YIQtoRGBPixelTransformer> selectRowKernel(std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t) const
    {
        for (const float m : inverseMatrix)
            if (!(m >= -2.0f && m <= 2.0f))
                return nullptr;
        return chunkedRowKernel<YIQtoRGBPixelTransformer, 3, 3>();
    }

    int rgbPositions[3] = {0, 1, 2};
    int yiqPositions[3] = {0, 1, 2};
    float inverseMatrix[6] = {YIQMatrix::inverse[0], YIQMatrix::inverse[1], YIQMatrix::inverse[2],
                                    YIQMatrix::inverse[3], YIQMatrix::inverse[4], YIQMatrix::inverse[5]};
};

}  // namespace Vantrel

#endif
