#ifndef VR_TINCTOR_CONVERSIONS_CMYKTOYIQK_H
#define VR_TINCTOR_CONVERSIONS_CMYKTOYIQK_H

#include <algorithm>

#include <vr_common/Exception.h>

#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"

namespace Vantrel {

// CMYK to YIQK. Each coloured ink is averaged with the black ink and taken from 255 as an RGB
// value, which goes through the YIQ matrix; the fourth channel keeps the grey component of the
// three coloured inks, g = min(C, M, Y). The inks are on a scale of 0 to 255 whatever the sample
// type: the constant 255 is not the source range's maximum.
//
// With single-precision coefficients (each half the RGB to YIQ one) and double-precision products
// and sums, grouped as written:
//     Yl = (((255 - 0.5 K) - 0.15 C) - 0.3 M) - 0.05 Y
//     I  = (0.14 M + 0.16 Y) - 0.3 C
//     Q  = (0.265 M - 0.105 C) - 0.16 Y
// Yl, I and Q are truncated toward zero at full magnitude for 8-bit and 16-bit sources (unrounded
// for float sources) and mapped by convertSample; g is a source sample and is mapped directly.
template <typename DstT, typename SrcT>
class CMYKtoYIQKPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::CMYK ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::YIQK)
            throw Exception("CMYKtoYIQKPixelTransformer: invalid colorspace provided");
        int cmyk[4], yiqk[4];
        for (int i = 0; i < 4; ++i) {
            cmyk[i] = Base::samplePosition(this->sourceInfo, i, Side::Source);
            yiqk[i] = Base::samplePosition(this->destinationInfo, i, Side::Destination);
        }
        std::copy(cmyk, cmyk + 4, cmykPositions);
        std::copy(yiqk, yiqk + 4, yiqkPositions);
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const SrcT c = src[cmykPositions[0]], m = src[cmykPositions[1]], y = src[cmykPositions[2]];
        const SrcT k = src[cmykPositions[3]];
        const SrcT grey = std::min(std::min(c, m), y);
        const double C = c, M = m, Y = y, K = k;
        const double yl = (((255.0 - double(0.5f) * K) - double(0.15f) * C) - double(0.3f) * M) - double(0.05f) * Y;
        const double i = (double(0.14f) * M + double(0.16f) * Y) - double(0.3f) * C;
        const double q = (double(0.265f) * M - double(0.105f) * C) - double(0.16f) * Y;
        dst[yiqkPositions[0]] = this->convertSample(Base::sourceValue(yl));
        dst[yiqkPositions[1]] = this->convertSample(Base::sourceValue(i));
        dst[yiqkPositions[2]] = this->convertSample(Base::sourceValue(q));
        dst[yiqkPositions[3]] = this->convertSample(grey);
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). Yl, I and
    // Q of 8-bit or 16-bit inks stay below 255 + 2 * 65535 in magnitude, so their truncation is the
    // small one; the grey component is chosen as std::min chooses (see CMYKtoRGBK).
    void chunkPositions(ChunkPositions<4, 4>& at) const
    {
        at = {{cmykPositions[0], cmykPositions[1], cmykPositions[2], cmykPositions[3]},
              {yiqkPositions[0], yiqkPositions[1], yiqkPositions[2], yiqkPositions[3]}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[4][chunkPixels], const double (&x)[4][chunkPixels]) const
    {
        Lanes::withSampleMapping(*this, 255.0 + 2.0 * Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double C = x[0][n], M = x[1][n], Y = x[2][n], K = x[3][n];
                const double cm = M < C ? M : C;
                const double grey = Y < cm ? Y : cm;
                const double yl = (((255.0 - double(0.5f) * K) - double(0.15f) * C) - double(0.3f) * M) - double(0.05f) * Y;
                const double i = (double(0.14f) * M + double(0.16f) * Y) - double(0.3f) * C;
                const double q = (double(0.265f) * M - double(0.105f) * C) - double(0.16f) * Y;
                bounded[0][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(yl));
                bounded[1][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(i));
                bounded[2][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(q));
                bounded[3][n] = map.bounded(grey);
            }
        });
    }
    RowKernel<CMYKtoYIQKPixelTransformer> selectRowKernel(std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t) const
    {
        return chunkedRowKernel<CMYKtoYIQKPixelTransformer, 4, 4>();
    }

    int cmykPositions[4] = {0, 1, 2, 3};
    int yiqkPositions[4] = {0, 1, 2, 3};
};

}  // namespace Vantrel

#endif
