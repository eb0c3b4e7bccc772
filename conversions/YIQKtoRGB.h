#ifndef VR_TINCTOR_CONVERSIONS_YIQKTORGB_H
#define VR_TINCTOR_CONVERSIONS_YIQKTORGB_H

#include <vector>

#include <vr_common/Exception.h>

#include "conversions/CMYKtoRGB.h"
#include "conversions/YIQKtoCMYK.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// YIQK to RGB in two steps through CMYK, with no arithmetic of its own: YIQKtoCMYK into a
// one-pixel buffer of the source sample type (same type and bits on both sides, so scale 1), then
// CMYKtoRGB from that buffer into the destination. The outer operator's ranges are prepared but
// never read, so range settings do not change the result.
//
// The intermediate description is the source's with the CMYK scheme and the default map
// (C, M, Y, K at positions 0 to 3), describing the buffer of numSamples samples it converts
// through. The intermediate inks are on the 0 to 255 ink scale of YIQKtoCMYK (up to 510), clamped
// to the source type's range.
template <typename DstT, typename SrcT>
class YIQKtoRGBPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::YIQK ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::RGB)
            throw Exception("YIQKtoRGBPixelTransformer: invalid colorspace provided");
        ImageBufferInfo intermediate(srcInfo);
        intermediate.setColorSpace(ColorSpace::CMYK);
        intermediate.setSampleMap(nullptr);
        intermediate.planar = false;
        intermediate.pixelStride = intermediate.numSamples;
        toCmyk.prepare(intermediate, srcInfo);
        toRgb.prepare(dstInfo, intermediate);
        intermediatePixel.assign(static_cast<std::size_t>(intermediate.numSamples), SrcT(0));
    }

    void convertPixel(DstT* dst, const SrcT* src)
    {
        toCmyk.convertPixel(intermediatePixel.data(), src);
        toRgb.convertPixel(dst, intermediatePixel.data());
    }

    YIQKtoCMYKPixelTransformer<SrcT, SrcT> toCmyk;
    CMYKtoRGBPixelTransformer<DstT, SrcT> toRgb;
    std::vector<SrcT> intermediatePixel;
};

}  // namespace Vantrel

#endif
