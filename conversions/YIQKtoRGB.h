#ifndef VR_TINCTOR_CONVERSIONS_YIQKTORGB_H
#define VR_TINCTOR_CONVERSIONS_YIQKTORGB_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include <vr_common/Exception.h>

#include "conversions/CMYKtoRGB.h"
#include "conversions/YIQKtoCMYK.h"
#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"
#include "framework/RasterTransformer.h"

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

    // The fast row: the same two steps a block of pixels at a time, each through the row kernel its
    // own operator chooses for the block's layout, then the block's last intermediate pixel kept
    // in intermediatePixel, as the reference row leaves it. Samples of the block that the first
    // step does not write stay 0, as in intermediatePixel. In a build without fast rows, or while
    // neither step has a kernel of its own, the reference row.
    RowKernel<YIQKtoRGBPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep,
                                                         std::ptrdiff_t pixelCount)
    {
#if VR_TINCTOR_ROW_KERNELS
        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(intermediatePixel.size());
        const std::ptrdiff_t block = std::min(pixelCount, blockPixels);
        cmykRow = chooseRowKernel(toCmyk, step, srcStep, pixelCount);
        rgbRow = chooseRowKernel(toRgb, dstStep, step, pixelCount);
        if (cmykRow == &convertRowReference<YIQKtoCMYKPixelTransformer<SrcT, SrcT>> &&
            rgbRow == &convertRowReference<CMYKtoRGBPixelTransformer<DstT, SrcT>>)
            return nullptr;
        intermediateBlock.assign(static_cast<std::size_t>(std::max<std::ptrdiff_t>(block, 1) * step), SrcT(0));
        return &convertRowThroughBlocks;
#else
        (void)dstStep, (void)srcStep, (void)pixelCount;
        return nullptr;
#endif
    }

    YIQKtoCMYKPixelTransformer<SrcT, SrcT> toCmyk;
    CMYKtoRGBPixelTransformer<DstT, SrcT> toRgb;
    std::vector<SrcT> intermediatePixel;

private:
    static constexpr std::ptrdiff_t blockPixels = 256;

    static void convertRowThroughBlocks(YIQKtoRGBPixelTransformer& op, DstT* dst, std::ptrdiff_t dstStep, const SrcT* src,
                                        std::ptrdiff_t srcStep, std::ptrdiff_t count)
    {
        const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(op.intermediatePixel.size());
        const std::ptrdiff_t block = static_cast<std::ptrdiff_t>(op.intermediateBlock.size()) / step;
        SrcT* cmyk = op.intermediateBlock.data();
        for (std::ptrdiff_t done = 0; done < count; done += block) {
            const std::ptrdiff_t n = std::min(block, count - done);
            op.cmykRow(op.toCmyk, cmyk, step, src + done * srcStep, srcStep, n);
            op.rgbRow(op.toRgb, dst + done * dstStep, dstStep, cmyk, step, n);
            if (done + n == count)
                std::copy(cmyk + (n - 1) * step, cmyk + n * step, op.intermediatePixel.begin());
        }
    }

    RowKernel<YIQKtoCMYKPixelTransformer<SrcT, SrcT>> cmykRow = nullptr;
    RowKernel<CMYKtoRGBPixelTransformer<DstT, SrcT>> rgbRow = nullptr;
    std::vector<SrcT> intermediateBlock;  // blockPixels intermediate pixels (fewer for a small transform)
};

}  // namespace Vantrel

#endif
