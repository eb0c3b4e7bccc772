#ifndef VR_TINCTOR_CONVERSIONS_CMYKTORGB_H
#define VR_TINCTOR_CONVERSIONS_CMYKTORGB_H

#include <cmath>
#include <type_traits>

#include <vr_common/Exception.h>

#include "conversions/InkScale.h"
#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// CMYK to RGB on one scale, A = destinationRange.max. With d = 1 - K/A, each channel is the mean
// of two estimates of its ink X under the black ink K:
//     t1 = A - (K + X·d)     the multiplicative estimate A·(1 - X/A)·(1 - K/A)
//     t2 = A - (X + K)/2     the averaging estimate
//     v  = (t1 + t2) / 2
// so black ink alone, (0, 0, 0, A), gives a dark grey of A/4 (64 for 8-bit), not black. Between
// integer samples t1 and v are truncated toward zero and (X + K)/2 rounded down, all at full
// magnitude; otherwise nothing is rounded. v is then clamped into the destination range (which
// truncates for an integer destination). A destination maximum of 0 takes d as 0.
//
// Source samples are taken on the destination's scale; see InkScale for pairs whose full scales
// differ. Neither sourceRange nor scale takes part.
template <typename DstT, typename SrcT>
class CMYKtoRGBPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::CMYK ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::RGB)
            throw Exception("CMYKtoRGBPixelTransformer: invalid colorspace provided");
        const int red = Base::samplePosition(this->destinationInfo, 0, Side::Destination);
        const int green = Base::samplePosition(this->destinationInfo, 1, Side::Destination);
        const int blue = Base::samplePosition(this->destinationInfo, 2, Side::Destination);
        const int cyan = Base::samplePosition(this->sourceInfo, 0, Side::Source);
        const int magenta = Base::samplePosition(this->sourceInfo, 1, Side::Source);
        const int yellow = Base::samplePosition(this->sourceInfo, 2, Side::Source);
        const int black = Base::samplePosition(this->sourceInfo, 3, Side::Source);
        redIndex = red, greenIndex = green, blueIndex = blue;
        cyanIndex = cyan, magentaIndex = magenta, yellowIndex = yellow, blackIndex = black;
        inkScale.prepare(this->sourceRange.max, this->destinationRange.max);
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const SrcT c = src[cyanIndex], m = src[magentaIndex], y = src[yellowIndex], k = src[blackIndex];
        if (inkScale.same) {
            convert<std::is_integral_v<SrcT>>(dst, c, m, y, k);
        } else {
            convert<InkScale<DstT, SrcT>::bothInteger>(dst, inkScale.rescale(c), inkScale.rescale(m),
                                                       inkScale.rescale(y), inkScale.rescale(k));
        }
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h).
    void chunkPositions(ChunkPositions<4, 3>& at) const
    {
        at = {{cyanIndex, magentaIndex, yellowIndex, blackIndex}, {redIndex, greenIndex, blueIndex}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[3][chunkPixels], const SrcT (&in)[4][chunkPixels]) const
    {
        double x[4][chunkPixels];
        inkScale.rescaleChunk(x, in);
        const bool whole = inkScale.same ? std::is_integral_v<SrcT> : InkScale<DstT, SrcT>::bothInteger;
        const double a = static_cast<double>(this->destinationRange.max);
        if (whole) {
            // |t1| <= |a| + X + X |d| with |d| <= 1 + X / |a|, and |v| <= (|t1| + |a| + X) / 2, for inks
            // of at most X. (A float destination's range settings may leave a negative, or huge.)
            const double inks = inkScale.inkBound();
            const double size = std::fabs(a);
            const double t1 = size + inks + inks * (a != 0.0 ? 1.0 + inks / size : 0.0);
            const bool small = t1 + size + inks < Lanes::smallMagnitude;
            if (a != 0.0)
                small ? convertChunk<true, true, true>(out, x, a) : convertChunk<true, true, false>(out, x, a);
            else
                small ? convertChunk<true, false, true>(out, x, a) : convertChunk<true, false, false>(out, x, a);
        } else {
            if (a != 0.0)
                convertChunk<false, true, false>(out, x, a);
            else
                convertChunk<false, false, false>(out, x, a);
        }
    }
    RowKernel<CMYKtoRGBPixelTransformer> selectRowKernel(std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t) const
    {
        return chunkedRowKernel<CMYKtoRGBPixelTransformer, 4, 3>();
    }

    int redIndex = 0, greenIndex = 1, blueIndex = 2;
    int cyanIndex = 0, magentaIndex = 1, yellowIndex = 2, blackIndex = 3;

private:
    // convert and channel over a chunk of inks already on the destination's scale. NonZero: the
    // destination maximum a is not 0 (else d is 0). Small: every whole value stays below
    // Lanes::smallMagnitude.
    template <bool Whole, bool NonZero, bool Small>
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[3][chunkPixels], const double (&x)[4][chunkPixels], double a) const
    {
        const Lanes::Range<DstT> range(this->destinationRange);
        // One channel of one pixel, as channel computes it.
        const auto channel = [&](double v, double k, double d) VR_TINCTOR_LANE_LAMBDA {
            if constexpr (Whole) {
                const auto truncate = [](double z) VR_TINCTOR_LANE_LAMBDA {
                    if constexpr (Small)
                        return Lanes::truncateSmall(z);
                    else
                        return Lanes::truncate(z);
                };
                const double t1 = truncate(a - (k + v * d));
                const double h = truncate((v + k) * 0.5);
                const double w = truncate((t1 + (a - h)) * 0.5);
                return range.clampWhole(w);
            } else {
                const double t1 = a - (k + v * d);
                const double t2 = a - (v + k) / 2.0;
                return range.clamp((t1 + t2) * 0.5);
            }
        };
        // The three channels written out, so that the pixel loop is innermost at any optimisation level.
        for (int i = 0; i < chunkPixels; ++i) {
            const double k = x[3][i];
            const double d = NonZero ? 1.0 - k / a : 0.0;
            out[0][i] = channel(x[0][i], k, d);
            out[1][i] = channel(x[1][i], k, d);
            out[2][i] = channel(x[2][i], k, d);
        }
    }

    // Whole: the inks are whole numbers and the estimates are rounded as for integer samples.
    template <bool Whole>
    void convert(DstT* dst, double c, double m, double y, double k) const
    {
        const double a = static_cast<double>(this->destinationRange.max);
        const double d = a != 0.0 ? 1.0 - k / a : 0.0;
        dst[redIndex] = channel<Whole>(a, c, k, d);
        dst[greenIndex] = channel<Whole>(a, m, k, d);
        dst[blueIndex] = channel<Whole>(a, y, k, d);
    }

    template <bool Whole>
    DstT channel(double a, double x, double k, double d) const
    {
        if constexpr (Whole) {
            // Whole numbers held in doubles: exact, and safe whatever the destination maximum.
            const double t1 = truncateTowardZero(a - (k + x * d));
            const double h = truncateTowardZero((x + k) * 0.5);  // x + k >= 0: rounded down
            const double v = truncateTowardZero((t1 + (a - h)) * 0.5);
            return this->destinationRange.clampWhole(v);
        } else {
            const double t1 = a - (k + x * d);
            const double t2 = a - (x + k) / 2.0;
            return this->destinationRange.clamp((t1 + t2) * 0.5);
        }
    }

    InkScale<DstT, SrcT> inkScale;
};

}  // namespace Vantrel

#endif
