#ifndef VR_TINCTOR_CONVERSIONS_YIQTORGB_H
#define VR_TINCTOR_CONVERSIONS_YIQTORGB_H

#include <vr_common/Exception.h>

#include "conversions/YIQMatrix.h"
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

    int rgbPositions[3] = {0, 1, 2};
    int yiqPositions[3] = {0, 1, 2};
    float inverseMatrix[6] = {YIQMatrix::inverse[0], YIQMatrix::inverse[1], YIQMatrix::inverse[2],
                                    YIQMatrix::inverse[3], YIQMatrix::inverse[4], YIQMatrix::inverse[5]};
};

}  // namespace Vantrel

#endif
