#ifndef VR_TINCTOR_CONVERSIONS_CMYKTORGBK_H
#define VR_TINCTOR_CONVERSIONS_CMYKTORGBK_H

#include <algorithm>

#include <vr_common/Exception.h>

#include "framework/PixelOperator.h"

namespace Vantrel {

// CMYK to four-sample RGBK. Each colour is its ink averaged with the black ink, taken from the
// full scale A: red = A - (C + K)/2, green = A - (M + K)/2, blue = A - (Y + K)/2, in double
// precision; the fourth sample is the grey component of the three inks, min(C, M, Y) (not the
// source's K). The estimates are truncated toward zero at full magnitude for 8-bit and 16-bit
// sources and unrounded for float sources, and every output passes through convertSample.
//
// The estimates are formed on the source's scale, so that convertSample maps them onto the
// destination once. Where the prepared full scales of both sides are equal, A is the destination
// range's maximum (range settings included); where they differ (8-bit CMYK into 16-bit RGBK, say),
// A is the source's full scale.
template <typename DstT, typename SrcT>
class CMYKtoRGBKPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        // The message is the one CMYK to RGB uses.
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::CMYK ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::RGBK)
            throw Exception("CMYKtoRGBPixelTransformer: invalid colorspace provided");
        const int red = Base::samplePosition(this->destinationInfo, 0, Side::Destination);
        const int green = Base::samplePosition(this->destinationInfo, 1, Side::Destination);
        const int blue = Base::samplePosition(this->destinationInfo, 2, Side::Destination);
        const int grey = Base::samplePosition(this->destinationInfo, 3, Side::Destination);
        const int cyan = Base::samplePosition(this->sourceInfo, 0, Side::Source);
        const int magenta = Base::samplePosition(this->sourceInfo, 1, Side::Source);
        const int yellow = Base::samplePosition(this->sourceInfo, 2, Side::Source);
        const int black = Base::samplePosition(this->sourceInfo, 3, Side::Source);
        redIndex = red, greenIndex = green, blueIndex = blue, destinationBlackIndex = grey;
        cyanIndex = cyan, magentaIndex = magenta, yellowIndex = yellow, blackIndex = black;
        sameScale = static_cast<double>(this->sourceRange.max) == static_cast<double>(this->destinationRange.max);
        sourceTop = this->sourceRange.max;
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const SrcT c = src[cyanIndex], m = src[magentaIndex], y = src[yellowIndex], k = src[blackIndex];
        const SrcT grey = std::min(std::min(c, m), y);
        const double a = sameScale ? static_cast<double>(this->destinationRange.max) : sourceTop;
        const double K = k;
        dst[redIndex] = this->convertSample(Base::sourceValue(a - (c + K) * 0.5));
        dst[greenIndex] = this->convertSample(Base::sourceValue(a - (m + K) * 0.5));
        dst[blueIndex] = this->convertSample(Base::sourceValue(a - (y + K) * 0.5));
        dst[destinationBlackIndex] = this->convertSample(grey);
    }

    int redIndex = 0, greenIndex = 1, blueIndex = 2, destinationBlackIndex = 3;
    int cyanIndex = 0, magentaIndex = 1, yellowIndex = 2, blackIndex = 3;

private:
    bool sameScale = true;
    double sourceTop = 0.0;
};

}  // namespace Vantrel

#endif
