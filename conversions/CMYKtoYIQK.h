#ifndef VR_TINCTOR_CONVERSIONS_CMYKTOYIQK_H
#define VR_TINCTOR_CONVERSIONS_CMYKTOYIQK_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <vr_common/Exception.h>

#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PixelOperator.h"
#include "framework/WidenedRows.h"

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
        makePackedMasks();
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
    RowKernel<CMYKtoYIQKPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        (void)dstStep, (void)srcStep, (void)pixelCount;
        // From 8-bit inks into wider samples, through the 8-bit exact row (see WidenedRows.h): Yl
        // and the grey lie in [0, 255], I and Q in [-77, 77].
        if constexpr (Widened::enabled) {
            if (const auto kernel = widened.select(*this, dstStep, srcStep, pixelCount, -77, 255))
                return kernel;
        }
        // The exact form pays where its packed rows run by hand in AVX2 lanes (four samples a
        // pixel on both sides, in any order, or a padding sample after them, staged through the
        // packed rows), and over planes (staged through the packed rows); elsewhere the
        // chunked form is kept.
        if constexpr (exactTypes) {
            if (exactFormHolds())
                if (const auto kernel = avx2ExactRowKernelWhere<CMYKtoYIQKPixelTransformer, 4, 4>(
                        *this, [dstStep, srcStep](const ChunkPositions<4, 4>& at) {
                            const bool packed = dstStep == 4 && srcStep == 4 && ExactRows::permuted(at);
                            return packed || ExactRows::stagesPadded(at, dstStep, srcStep) || (dstStep == 1 && srcStep == 1);
                        }))
                    return kernel;
        }
        return chunkedRowKernel<CMYKtoYIQKPixelTransformer, 4, 4>();
    }

    // The exact row (see ExactRows.h), between 8-bit samples on the identity mapping (both ranges
    // start at 0, scale 1, the destination range is [0, 255]), where convertSample clamps each
    // truncated component into [0, 255] and leaves the grey as it is.
    //
    // The doubles are exact there: a float coefficient (24 significant bits) times an 8-bit ink
    // needs 32 bits, and the sums stay within 2^-28 steps below 2^8. So each component is a
    // rational, the decimal coefficients' value plus what the floats add to it. With f - d the gap
    // between a float and its decimal, in units of 2^-30 (0.15f: 32/5, 0.3f: 64/5, 0.05f: 4/5,
    // 0.14f: 16/25, 0.16f: -96/25, 0.265f: -384/25, 0.105f: -88/25; 0.5f is exact):
    //     Yl = (5100 - 10 K - 3 C - 6 M - Y) / 20 - (32 C + 64 M + 4 Y) / (5 * 2^30)
    //     I  = (14 M + 16 Y - 30 C) / 100 + (16 M - 96 Y - 320 C) / (25 * 2^30)
    //     Q  = (53 M - 21 C - 32 Y) / 200 + (88 C + 96 Y - 384 M) / (25 * 2^30)
    // and every gap term stays below 10^-8 in magnitude, far less than the distance from any
    // non-integer decimal value to the next integer (at least 1/200). So a positive component
    // truncates to its decimal value's integer part, except where that value is itself a whole
    // number and the gap term is negative: then it is just below and truncates one lower (Yl
    // wherever C, M or Y is not 0; I where M < 6 Y + 20 C; Q where 48 M > 11 C + 12 Y). Components
    // of 0 or below clamp to 0. The form was compared with convertPixel over all 2^32 CMYK pixels
    // once; the tests compare it over every (C, M, Y) at several blacks.
    static constexpr bool exactTypes = std::is_same_v<DstT, unsigned char> && std::is_same_v<SrcT, unsigned char>;
    bool exactFormHolds() const
    {
        return exactTypes && mapsUnchanged(*this);
    }
    VR_TINCTOR_LANE_INLINE static void exactPixel(DstT (&out)[4], const SrcT (&in)[4])
    {
        static_assert(exactTypes, "the exact form is for 8-bit samples on both sides");
        const int c = in[0], m = in[1], y = in[2], k = in[3];
        const int luma = 5100 - 10 * k - 3 * c - 6 * m - y;  // in [0, 5100]
        const int wholeY = tenthOfTwice(luma);
        const int belowY = (wholeY * 20 == luma) & ((c | m | y) != 0);
        const int inPhase = 14 * m + 16 * y - 30 * c, quadrature = 53 * m - 21 * c - 32 * y;
        const int positiveI = inPhase > 0 ? inPhase : 0, positiveQ = quadrature > 0 ? quadrature : 0;
        const int wholeI = hundredthOf(positiveI), wholeQ = twoHundredthOf(positiveQ);
        const int belowI = (wholeI * 100 == positiveI) & (m < 6 * y + 20 * c);
        const int belowQ = (wholeQ * 200 == positiveQ) & (48 * m > 11 * c + 12 * y);
        const auto clamped = [](int v) { return static_cast<DstT>(v > 0 ? v : 0); };
        out[0] = clamped(wholeY - belowY);
        out[1] = clamped(wholeI - belowI);
        out[2] = clamped(wholeQ - belowQ);
        out[3] = static_cast<DstT>(std::min(std::min(c, m), y));
    }

    // The quotients as products, exact over the numerators' ranges (floor(n / 20) for n <= 5100,
    // floor(n / 100) for n <= 7650, floor(n / 200) for n <= 13515), as the static assertion below
    // checks for every numerator.
    static constexpr int tenthOfTwice(int n) { return (n * 52429) >> 20; }
    static constexpr int hundredthOf(int n) { return (n * 10486) >> 20; }
    static constexpr int twoHundredthOf(int n) { return (n * 10486) >> 21; }
    static constexpr bool quotientsExact()
    {
        for (int n = 0; n <= 13515; ++n)
            if ((n <= 5100 && tenthOfTwice(n) != n / 20) || (n <= 7650 && hundredthOf(n) != n / 100) || twoHundredthOf(n) != n / 200)
                return false;
        return true;
    }
    static_assert(quotientsExact(), "the quotients' products are exact");

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand, 8 pixels a step, one to a 32-bit lane: each numerator (and each
    // gap term's sign) is one multiply-add of the pixel's bytes by its coefficients at the inks'
    // positions and one of the two word sums; the quotients are exactPixel's products, the grey
    // the least byte of the pixel with its black raised to 255. The four results are packed to
    // bytes with saturation (the clamps: a component lowered to -1 becomes 0) and put at the
    // destination's positions by one byte shuffle.
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedAVX2(const ChunkPositions<4, 4>&, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        const __m256i wY = _mm256_set1_epi32(packedMasks.luma), wI = _mm256_set1_epi32(packedMasks.inPhase);
        const __m256i wQ = _mm256_set1_epi32(packedMasks.quadrature), wEI = _mm256_set1_epi32(packedMasks.inPhaseGap);
        const __m256i wEQ = _mm256_set1_epi32(packedMasks.quadratureGap);
        const __m256i inks = _mm256_set1_epi32(packedMasks.inks), black = _mm256_set1_epi32(packedMasks.black);
        const __m256i place = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.place));
        const __m256i ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256(), lowByte = _mm256_set1_epi32(0xFF);
        const auto sum = [ones](__m256i v, __m256i weights) __attribute__((always_inline, target("avx2"))) {
            return _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones);
        };
        const __m256i twenty = _mm256_set1_epi32(20), hundred = _mm256_set1_epi32(100), twoHundred = _mm256_set1_epi32(200);
        const __m256i tenthFactor = _mm256_set1_epi32(52429), hundredthFactor = _mm256_set1_epi32(10486);
        std::ptrdiff_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
            const __m256i luma = _mm256_add_epi32(sum(v, wY), _mm256_set1_epi32(5100));
            const __m256i wholeY = _mm256_srli_epi32(_mm256_mullo_epi32(luma, tenthFactor), 20);
            const __m256i someInk = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(v, inks), zero), _mm256_set1_epi32(-1));
            const __m256i belowY = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_mullo_epi32(wholeY, twenty), luma), someInk);
            const __m256i positiveI = _mm256_max_epi32(sum(v, wI), zero);
            const __m256i wholeI = _mm256_srli_epi32(_mm256_mullo_epi32(positiveI, hundredthFactor), 20);
            const __m256i belowI =
                _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_mullo_epi32(wholeI, hundred), positiveI), _mm256_cmpgt_epi32(zero, sum(v, wEI)));
            const __m256i positiveQ = _mm256_max_epi32(sum(v, wQ), zero);
            const __m256i wholeQ = _mm256_srli_epi32(_mm256_mullo_epi32(positiveQ, hundredthFactor), 21);
            const __m256i belowQ = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_mullo_epi32(wholeQ, twoHundred), positiveQ),
                                                    _mm256_cmpgt_epi32(sum(v, wEQ), zero));
            const __m256i raised = _mm256_or_si256(v, black);
            const __m256i least = _mm256_min_epu8(raised, _mm256_srli_epi32(raised, 8));
            const __m256i grey = _mm256_and_si256(_mm256_min_epu8(least, _mm256_srli_epi32(least, 16)), lowByte);
            // Per 128-bit half: Yl of its four pixels, then I, Q and the grey, as bytes.
            const __m256i words = _mm256_packs_epi32(_mm256_add_epi32(wholeY, belowY), _mm256_add_epi32(wholeI, belowI));
            const __m256i bytes = _mm256_packus_epi16(words, _mm256_packs_epi32(_mm256_add_epi32(wholeQ, belowQ), grey));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_shuffle_epi8(bytes, place));
        }
        return i;
    }
#endif

    int cmykPositions[4] = {0, 1, 2, 3};
    int yiqkPositions[4] = {0, 1, 2, 3};

    // Only 8-bit inks have the exact form the widened rows go through.
    using Widened = std::conditional_t<std::is_same_v<SrcT, unsigned char>, WidenedRowsFor<CMYKtoYIQKPixelTransformer, DstT, SrcT, 4, 4>,
                                       NoWidenedRows>;
    Widened widened;

private:
    // The packed rows' constants, made once per transform from the positions where both sides'
    // are a reordering of their four samples, else for channels in order (planes are staged
    // through such packed pixels): the coefficients of each numerator and
    // gap term as signed bytes at the inks' positions of a 32-bit lane, the masks of the three
    // coloured inks' bytes and of the black's, and the shuffle that takes each half's packed
    // results (Yl of its four pixels, then I, Q, grey) to the destination's positions.
    struct PackedMasks {
        int luma = 0, inPhase = 0, quadrature = 0, inPhaseGap = 0, quadratureGap = 0, inks = 0, black = 0;
        std::int8_t place[32] = {};
    };
    PackedMasks packedMasks;
    void makePackedMasks()
    {
        packedMasks = PackedMasks{};
        ChunkPositions<4, 4> at;
        chunkPositions(at);
        if (!ExactRows::permuted(at))
            at = ExactRows::packedInOrder<4, 4>();  // planes, staged through packed pixels in order
        const auto weights = [&at](int c, int m, int y, int k) {
            const int w[4] = {c, m, y, k};
            unsigned word = 0;
            for (int i = 0; i < 4; ++i)
                word |= (static_cast<unsigned>(w[i]) & 0xFFu) << (8 * at.source[i]);
            return static_cast<int>(word);
        };
        packedMasks.luma = weights(-3, -6, -1, -10);
        packedMasks.inPhase = weights(-30, 14, 16, 0);
        packedMasks.quadrature = weights(-21, 53, -32, 0);
        packedMasks.inPhaseGap = weights(-20, 1, -6, 0);      // M - 6 Y - 20 C
        packedMasks.quadratureGap = weights(-11, 48, -12, 0);  // 48 M - 11 C - 12 Y
        packedMasks.inks = weights(-1, -1, -1, 0);
        packedMasks.black = weights(0, 0, 0, -1);
        for (int b = 0; b < 32; ++b) {
            const int pixel = (b % 16) / 4, position = b % 4;
            int component = 0;
            while (at.destination[component] != position)
                ++component;
            packedMasks.place[b] = static_cast<std::int8_t>(4 * component + pixel);
        }
    }
};

}  // namespace Vantrel

#endif
