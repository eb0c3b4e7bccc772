#ifndef VR_TINCTOR_CONVERSIONS_CMYKTORGBK_H
#define VR_TINCTOR_CONVERSIONS_CMYKTORGBK_H

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <vr_common/Exception.h>

#include "framework/ChunkedRows.h"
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

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). For 8-bit
    // and 16-bit sources the estimates lie within |A| plus the source type's top, so they take the
    // small truncation unless range settings have made A huge. std::min(u, v) is v < u ? v : u,
    // whose choice among the doubles of two samples is the choice among the samples, NaN included.
    void chunkPositions(ChunkPositions<4, 4>& at) const
    {
        at = {{cyanIndex, magentaIndex, yellowIndex, blackIndex}, {redIndex, greenIndex, blueIndex, destinationBlackIndex}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[4][chunkPixels], const double (&x)[4][chunkPixels]) const
    {
        const double a = sameScale ? static_cast<double>(this->destinationRange.max) : sourceTop;
        const double bound = std::fabs(a) + Lanes::sampleMagnitude<SrcT>;
        if (bound < Lanes::smallMagnitude)
            convertChunkInDoubles<true>(bounded, x, a, bound);
        else
            convertChunkInDoubles<false>(bounded, x, a, bound);
    }
    RowKernel<CMYKtoRGBKPixelTransformer> selectRowKernel(std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t) const
    {
        return chunkedRowKernel<CMYKtoRGBKPixelTransformer, 4, 4>();
    }

    int redIndex = 0, greenIndex = 1, blueIndex = 2, destinationBlackIndex = 3;
    int cyanIndex = 0, magentaIndex = 1, yellowIndex = 2, blackIndex = 3;

private:
    // Small: every estimate of 8-bit or 16-bit samples stays below Lanes::smallMagnitude.
    template <bool Small>
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[4][chunkPixels], const double (&x)[4][chunkPixels],
                                                      double a, double bound) const
    {
        const auto estimate = [](double raw) VR_TINCTOR_LANE_LAMBDA {
            if constexpr (!std::is_integral_v<SrcT>)
                return raw;
            else if constexpr (Small)
                return Lanes::truncateSmall(raw);
            else
                return Lanes::truncate(raw);
        };
        Lanes::withSampleMapping(*this, bound, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double c = x[0][n], m = x[1][n], y = x[2][n], k = x[3][n];
                const double cm = m < c ? m : c;
                const double grey = y < cm ? y : cm;
                bounded[0][n] = map.bounded(estimate(a - (c + k) * 0.5));
                bounded[1][n] = map.bounded(estimate(a - (m + k) * 0.5));
                bounded[2][n] = map.bounded(estimate(a - (y + k) * 0.5));
                bounded[3][n] = map.bounded(grey);
            }
        });
    }

    bool sameScale = true;
    double sourceTop = 0.0;
};

}  // namespace Vantrel

#endif
