#ifndef VR_TINCTOR_CONVERSIONS_YIQKTOCMYK_H
#define VR_TINCTOR_CONVERSIONS_YIQKTOCMYK_H

#include <algorithm>

#include <vr_common/Exception.h>

#include "conversions/YIQMatrix.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// YIQK to CMYK, the inverse of CMYKtoYIQK on inks from 0 to 255 (whatever the sample type):
//  1. R, G, B from Yl, I, Q through the inverse YIQ matrix (two products first, Yl last).
//  2. The three averages c = 255 - R, m = 255 - G, y = 255 - B, each rounded to float and clamped
//     into [0, 255].
//  3. h = min(c, m, y); k = min(Kg, 2h) with a negative Kg counting as 0, truncated toward zero
//     for 8-bit and 16-bit sources; d = 2h - k.
//  4. C, M, Y, K = 2c - d, 2m - d, 2y - d, d: truncated toward zero at full magnitude for 8-bit and
//     16-bit sources (unrounded for float sources) and mapped by convertSample.
template <typename DstT, typename SrcT>
class YIQKtoCMYKPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::YIQK ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::CMYK)
            throw Exception("YIQKtoCMYKPixelTransformer: invalid colorspace provided");
        int yiqk[4], cmyk[4];
        for (int i = 0; i < 4; ++i) {
            yiqk[i] = Base::samplePosition(this->sourceInfo, i, Side::Source);
            cmyk[i] = Base::samplePosition(this->destinationInfo, i, Side::Destination);
        }
        std::copy(yiqk, yiqk + 4, yiqkPositions);
        std::copy(cmyk, cmyk + 4, cmykPositions);
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const float* mat = inverseMatrix;
        const double yl = src[yiqkPositions[0]], i = src[yiqkPositions[1]], q = src[yiqkPositions[2]];
        const double kg = src[yiqkPositions[3]];
        const double r = double(mat[0]) * i + double(mat[1]) * q + yl;
        const double g = double(mat[2]) * i + double(mat[3]) * q + yl;
        const double b = double(mat[4]) * i + double(mat[5]) * q + yl;
        const double c = inkAverage(255.0 - r), m = inkAverage(255.0 - g), y = inkAverage(255.0 - b);
        const double h = std::min(std::min(c, m), y);
        double k = std::min(kg > 0.0 ? kg : 0.0, 2.0 * h);
        if constexpr (std::is_integral_v<SrcT>)
            k = truncateTowardZero(k);
        const double d = 2.0 * h - k;
        dst[cmykPositions[0]] = this->convertSample(Base::sourceValue(2.0 * c - d));
        dst[cmykPositions[1]] = this->convertSample(Base::sourceValue(2.0 * m - d));
        dst[cmykPositions[2]] = this->convertSample(Base::sourceValue(2.0 * y - d));
        dst[cmykPositions[3]] = this->convertSample(Base::sourceValue(d));
    }

    int yiqkPositions[4] = {0, 1, 2, 3};
    int cmykPositions[4] = {0, 1, 2, 3};
    float inverseMatrix[6] = {YIQMatrix::inverse[0], YIQMatrix::inverse[1], YIQMatrix::inverse[2],
                              YIQMatrix::inverse[3], YIQMatrix::inverse[4], YIQMatrix::inverse[5]};

private:
    // An ink average rounded to single precision and clamped into [0, 255]. NaN (from a NaN float
    // sample) stays NaN and ends at the final clamp.
    static double inkAverage(double value)
    {
        // Values far outside [0, 255] are settled before the conversion to float, which must
        // not overflow.
        if (value > 256.0)
            return 255.0;
        if (value < -1.0)
            return 0.0;
        const float v = static_cast<float>(value);
        if (v < 0.0f)
            return 0.0;
        if (v >= 255.0f)
            return 255.0;
        return v;
    }
};

}  // namespace Vantrel

#endif
