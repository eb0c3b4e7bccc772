#ifndef VR_TINCTOR_CONVERSIONS_RGBTOCMYK_H
#define VR_TINCTOR_CONVERSIONS_RGBTOCMYK_H

#include <algorithm>

#include <vr_common/Exception.h>

#include "conversions/InkScale.h"
#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// RGB to CMYK on one scale, A = destinationRange.max: the complements c = A - R, m = A - G,
// y = A - B (negative where a sample exceeds A), K = min(c, m, y), and the inks c - K, m - K,
// y - K and K, each clamped into the destination range (which truncates for an integer
// destination; only a float source gives fractions).
//
// Source samples are taken on the destination's scale; see InkScale for pairs whose full scales
// differ. Neither sourceRange nor scale takes part.
template <typename DstT, typename SrcT>
class RGBtoCMYKPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::RGB ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::CMYK)
            throw Exception("RGBtoCMYKPixelTransformer: invalid colorspace provided");
        const int red = Base::samplePosition(this->sourceInfo, 0, Side::Source);
        const int green = Base::samplePosition(this->sourceInfo, 1, Side::Source);
        const int blue = Base::samplePosition(this->sourceInfo, 2, Side::Source);
        const int cyan = Base::samplePosition(this->destinationInfo, 0, Side::Destination);
        const int magenta = Base::samplePosition(this->destinationInfo, 1, Side::Destination);
        const int yellow = Base::samplePosition(this->destinationInfo, 2, Side::Destination);
        const int black = Base::samplePosition(this->destinationInfo, 3, Side::Destination);
        redIndex = red, greenIndex = green, blueIndex = blue;
        cyanIndex = cyan, magentaIndex = magenta, yellowIndex = yellow, blackIndex = black;
        inkScale.prepare(this->sourceRange.max, this->destinationRange.max);
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const SrcT r = src[redIndex], g = src[greenIndex], b = src[blueIndex];
        if (inkScale.same)
            convert(dst, r, g, b);
        else
            convert(dst, inkScale.rescale(r), inkScale.rescale(g), inkScale.rescale(b));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h).
    void chunkPositions(ChunkPositions<3, 4>& at) const
    {
        at = {{redIndex, greenIndex, blueIndex}, {cyanIndex, magentaIndex, yellowIndex, blackIndex}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[4][chunkPixels], const SrcT (&in)[3][chunkPixels]) const
    {
        const double a = static_cast<double>(this->destinationRange.max);
        const Lanes::Range<DstT> range(this->destinationRange);
        double x[3][chunkPixels];
        inkScale.rescaleChunk(x, in);
        for (int i = 0; i < chunkPixels; ++i) {
            const double c = a - x[0][i], m = a - x[1][i], y = a - x[2][i];
            const double cm = m < c ? m : c;  // std::min(c, m)
            const double k = y < cm ? y : cm;
            out[0][i] = range.clamp(c - k);
            out[1][i] = range.clamp(m - k);
            out[2][i] = range.clamp(y - k);
            out[3][i] = range.clamp(k);
        }
    }
    RowKernel<RGBtoCMYKPixelTransformer> selectRowKernel(std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t) const
    {
        return chunkedRowKernel<RGBtoCMYKPixelTransformer, 3, 4>();
    }

    int redIndex = 0, greenIndex = 1, blueIndex = 2;
    int cyanIndex = 0, magentaIndex = 1, yellowIndex = 2, blackIndex = 3;

private:
    void convert(DstT* dst, double r, double g, double b) const
    {
        const double a = static_cast<double>(this->destinationRange.max);
        const double c = a - r, m = a - g, y = a - b;
        const double k = std::min(std::min(c, m), y);
        const _range<DstT>& range = this->destinationRange;
        dst[cyanIndex] = range.clamp(c - k);
        dst[magentaIndex] = range.clamp(m - k);
        dst[yellowIndex] = range.clamp(y - k);
        dst[blackIndex] = range.clamp(k);
    }

    InkScale<DstT, SrcT> inkScale;
};

}  // namespace Vantrel

#endif
