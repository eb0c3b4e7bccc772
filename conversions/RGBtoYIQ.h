#ifndef VR_TINCTOR_CONVERSIONS_RGBTOYIQ_H
#define VR_TINCTOR_CONVERSIONS_RGBTOYIQ_H

#include <cstdint>
#include <type_traits>

#include <vr_common/Exception.h>

#include "conversions/YIQMatrix.h"
#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PixelOperator.h"
#include "framework/WidenedRows.h"

namespace Vantrel {

// RGB to YIQ through the single-precision matrix of YIQMatrix, in double precision, left to
// right. Each component is truncated toward zero at full magnitude for 8-bit and 16-bit sources
// (a negative I or Q stays negative until the clamp) and kept unrounded for float sources, then
// mapped onto the destination range by convertSample. With ranges starting at 0, negative
// chrominance becomes 0.
//
// Only the three mapped samples of each pixel are read and written.
template <typename DstT, typename SrcT>
class RGBtoYIQPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::RGB ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::YIQ)
            throw Exception("RGBtoYIQPixelTransformer: invalid colorspace provided");
        int rgb[3], yiq[3];
        for (int i = 0; i < 3; ++i) {
            rgb[i] = Base::samplePosition(this->sourceInfo, i, Side::Source);
            yiq[i] = Base::samplePosition(this->destinationInfo, i, Side::Destination);
        }
        for (int i = 0; i < 3; ++i) {
            rgbPositions[i] = rgb[i];
            yiqPositions[i] = yiq[i];
        }
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        using M = YIQMatrix;
        const double r = src[rgbPositions[0]], g = src[rgbPositions[1]], b = src[rgbPositions[2]];
        const double y = double(M::yr) * r + double(M::yg) * g + double(M::yb) * b;
        const double i = double(M::ir) * r - double(M::ig) * g - double(M::ib) * b;
        const double q = double(M::qr) * r - double(M::qg) * g + double(M::qb) * b;
        dst[yiqPositions[0]] = this->convertSample(Base::sourceValue(y));
        dst[yiqPositions[1]] = this->convertSample(Base::sourceValue(i));
        dst[yiqPositions[2]] = this->convertSample(Base::sourceValue(q));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). Each
    // component of 8-bit or 16-bit samples stays below 2^31, so its truncation is the small one.
    void chunkPositions(ChunkPositions<3, 3>& at) const
    {
        at = {{rgbPositions[0], rgbPositions[1], rgbPositions[2]}, {yiqPositions[0], yiqPositions[1], yiqPositions[2]}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[3][chunkPixels], const double (&x)[3][chunkPixels]) const
    {
        using M = YIQMatrix;
        Lanes::withSampleMapping(*this, 2.0 * Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double r = x[0][n], g = x[1][n], b = x[2][n];
                const double y = double(M::yr) * r + double(M::yg) * g + double(M::yb) * b;
                const double i = double(M::ir) * r - double(M::ig) * g - double(M::ib) * b;
                const double q = double(M::qr) * r - double(M::qg) * g + double(M::qb) * b;
                bounded[0][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(y));
                bounded[1][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(i));
                bounded[2][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(q));
            }
        });
    }
    RowKernel<RGBtoYIQPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        (void)dstStep, (void)srcStep, (void)pixelCount;
        // From 8-bit samples into wider ones, and from 16-bit samples into float ones, through the
        // exact row of the narrow samples (see WidenedRows.h): the components lie in [-0.6 T, T]
        // (I down to -0.6 * T, Q to -0.53 * T; [-154, 255] for 8-bit samples).
        if constexpr (Widened::enabled) {
            if (const auto kernel = widened.select(*this, dstStep, srcStep, pixelCount, Widened::top == 255 ? -160 : -40960, Widened::top))
                return kernel;
        }
        // The exact form pays where its packed rows run by hand in AVX2 lanes (three samples a
        // pixel on both sides, in any order; pixels of four bytes into packed YIQ on a row of
        // their own; a padding sample after the channels staged through the packed rows), and
        // over channels in order with a padding sample elsewhere (its AVX2 straight loop,
        // measured 1.6 times the chunked row); elsewhere the chunked form is faster, and is kept.
        // 16-bit samples take it only by hand (packed or staged).
        if constexpr (exactTypes) {
            if (exactFormHolds()) {
                // Pixels of four bytes (RGBX, XRGB, BGRA, ...) into packed YIQ.
                if constexpr (sizeof(SrcT) == 1)
                    if (const auto kernel = fourByteRowKernel<RGBtoYIQPixelTransformer, 3>(*this, dstStep, srcStep))
                        return kernel;
                if (const auto kernel = handPackedExactRowKernel<RGBtoYIQPixelTransformer, 3, 3>(*this, dstStep, srcStep))
                    return kernel;
                if constexpr (sizeof(SrcT) == 1)
                    if (const auto kernel = straightExactRowKernel<RGBtoYIQPixelTransformer, 3, 3>(*this, dstStep, srcStep))
                        return kernel;
            }
        }
        return chunkedRowKernel<RGBtoYIQPixelTransformer, 3, 3>();
    }

    // The exact row (see ExactRows.h), between 8-bit samples, when the mapping onto the destination is the identity (both ranges start at 0, scale 1, the
    // destination range is the type's whole one), so that convertPixel clamps each truncated
    // component into [0, T] and nothing else.
    //
    // The doubles are exact there: a float coefficient (24 significant bits) times an 8-bit sample
    // needs 32 bits, and the sums stay within 2^-27 steps below 2^9. So each component is a
    // rational, the decimal matrix's value plus what the floats add to it. With f - d the gap
    // between a float and its decimal (0.3f - 0.3 = 0.4 / 2^25, 0.6f - 0.6 = 0.4 / 2^24,
    // 0.1f - 0.1 = 0.2 / 2^27, 0.28f - 0.28 = 0.04 / 2^25, 0.32f - 0.32 = -0.24 / 2^25,
    // 0.21f - 0.21 = -0.44 / 2^26, 0.53f - 0.53 = -0.48 / 2^24):
    //     Y = (3 R + 6 G + B) / 10 + e,            e >= 0
    //     I = (60 R - 28 G - 32 B) / 100 + (20 R - G + 6 B) / (25 * 2^25)
    //     Q = (21 R - 53 G + 32 B) / 100 + (-11 R + 48 G - 12 B) / (25 * 2^26)
    // and every gap term stays below 0.0001 in magnitude, far less than the distance from any
    // non-integer decimal value to the next integer (at least 0.01). So a component truncates to its
    // decimal value's integer part, except where that value is itself a whole number k and the gap
    // term is negative: then it is just below k and truncates to k - 1 (for a positive k; negative
    // components clamp to 0 anyway). For Y the gap is never negative; for I it is negative only when
    // G > 20 R + 6 B, which makes I itself negative; for Q it happens, at 40,173 of the 2^24 8-bit
    // triples. The tests compare the form with convertPixel on all of them.
    //
    // Between 16-bit samples the same holds: a float coefficient times a 16-bit sample needs 40
    // bits and the sums stay within 2^-27 steps below 2^18, so the doubles are again exact; the
    // gap terms stay below 0.003, still far less than 0.01. The numerators then need 32 bits
    // (|60 R - 28 G - 32 B| <= 3,932,100), and the divisions are single-precision products that
    // the hand-vectorised rows can take eight to a vector (see tenthOf and hundredthOf).
    static constexpr bool exactTypes = std::is_integral_v<DstT> && std::is_same_v<DstT, SrcT>;
    bool exactFormHolds() const
    {
        return exactTypes && mapsUnchanged(*this);
    }
    //
    // The decimal numerators stay within 16 bits (|60 R - 28 G - 32 B| <= 16,320), and the
    // divisions are products: y / 10 = (y * 6554) >> 16 for y <= 2,550, and
    // x / 100 = (x * 5243) >> 19 for 0 <= x <= 15,300 (checked by the same comparison).
    VR_TINCTOR_LANE_INLINE static void exactPixel(DstT (&out)[3], const SrcT (&in)[3])
    {
        static_assert(exactTypes, "the exact form is for 8-bit or 16-bit samples on both sides");
        const int r = in[0], g = in[1], b = in[2];
        const int y = 3 * r + 6 * g + b;
        const int i = 60 * r - 28 * g - 32 * b;
        const int q = 21 * r - 53 * g + 32 * b;
        const int positiveI = i > 0 ? i : 0, positiveQ = q > 0 ? q : 0;
        if constexpr (sizeof(SrcT) == 2) {
            const int wholeQ = hundredthOf(positiveQ);
            const int below = (q > 0) & (wholeQ * 100 == q) & (11 * r - 48 * g + 12 * b > 0);
            out[0] = static_cast<DstT>(tenthOf(y));
            out[1] = static_cast<DstT>(hundredthOf(positiveI));
            out[2] = static_cast<DstT>(wholeQ - below);
            return;
        }
        const int wholeI = (positiveI * 5243) >> 19;
        const int wholeQ = (positiveQ * 5243) >> 19;
        const int below = (q > 0) & (wholeQ * 100 == q) & (11 * r - 48 * g + 12 * b > 0);
        out[0] = static_cast<DstT>((y * 6554) >> 16);
        out[1] = static_cast<DstT>(wholeI);
        out[2] = static_cast<DstT>(wholeQ - below);
    }

    // floor(v / 10) for 0 <= v <= 655,350 and floor(v / 100) for 0 <= v <= 3,932,100, as products
    // in single precision: v is exact as a float, and the factors lie just above 1/10 and 1/100
    // (0.1f, and the float after 0.01f), so a multiple of the divisor gives its quotient at least
    // and every other v lands within 0.005 above its quotient's whole part, short of the next one.
    // The tests compare both with the integer quotients over their whole domains.
    static constexpr float tenth = 0x1.99999ap-4f, hundredth = 0x1.47ae16p-7f;
    VR_TINCTOR_LANE_INLINE static int tenthOf(int v) { return static_cast<int>(static_cast<float>(v) * tenth); }
    VR_TINCTOR_LANE_INLINE static int hundredthOf(int v) { return static_cast<int>(static_cast<float>(v) * hundredth); }

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand, 32 pixels a step, in 16-bit lanes: each 128-bit lane takes 16
    // pixels (48 bytes) apart into R, G and B bytes with byte shuffles (from wherever the pixels
    // hold them), interleaves R with G so that
    // one multiply-add of byte pairs gives each numerator's R and G terms (all coefficients fit a
    // signed byte), adds the B term, divides by products as exactPixel does, and puts the Y, I and Q
    // bytes back together the same way, each at its position. Negative numerators come out of the saturating pack as 0,
    // like exactPixel's clamp (a Q of 0 lowered by its tie becomes -1, and 0 too).
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t exactPackedAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                         std::ptrdiff_t count)
    {
        return packedAVX2<3>(at, dst, src, count);
    }

    // The packed rows of 16-bit samples by hand, 16 pixels a step: each 128-bit lane takes 8
    // pixels (48 bytes) apart into R, G and B words with byte shuffles, and the numerators are
    // formed in 32-bit lanes. R and G, offset by -32768 into signed words and interleaved, give
    // each numerator's R and G terms by one multiply-add of word pairs, to which the B term and
    // the offsets' share are added; the quotients are tenthOf's and hundredthOf's products, eight
    // to a vector, and the words are put back at their positions the same way. As in the 8-bit
    // rows, negative numerators and a Q of 0 lowered by its tie come out of the saturating pack
    // as 0.
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(D) == 2, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t exactPackedAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                         std::ptrdiff_t count)
    {
        __m256i from[3][3], to[3][3];
        ExactRows::loadShuffles(ExactRows::threeWordMasks.from, at.source, from);
        ExactRows::loadShuffles(ExactRows::threeWordMasks.to, at.destination, to);
        const __m256i offset = _mm256_set1_epi16(static_cast<short>(0x8000)), zero = _mm256_setzero_si256();
        std::ptrdiff_t n = 0;
        for (; n + 16 <= count; n += 16) {
            __m256i channel[3];
            ExactRows::channelsAVX2(src + 3 * n, from, channel);
            const __m256i red = _mm256_xor_si256(channel[0], offset), green = _mm256_xor_si256(channel[1], offset);
            __m256i low[3], high[3];
            componentWordsAVX2(_mm256_unpacklo_epi16(red, green), _mm256_unpacklo_epi16(channel[2], zero), low);
            componentWordsAVX2(_mm256_unpackhi_epi16(red, green), _mm256_unpackhi_epi16(channel[2], zero), high);
            __m256i yiq[3];
            for (int c = 0; c < 3; ++c)
                yiq[c] = _mm256_packus_epi32(low[c], high[c]);
            ExactRows::storeThreeChannelsAVX2(dst + 3 * n, yiq, to);
        }
        return n;
    }

    // Y, I and Q of 8 pixels in 32-bit lanes, from their offset R and G words interleaved and
    // their B samples (zero-extended), as exactPixel computes them for 16-bit samples.
    __attribute__((always_inline, target("avx2"))) static inline void componentWordsAVX2(__m256i rg, __m256i b, __m256i (&out)[3])
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i b32 = _mm256_slli_epi32(b, 5);
        const __m256i y = _mm256_add_epi32(offsetTermsAVX2(rg, 3, 6), b);
        const __m256i i = _mm256_sub_epi32(offsetTermsAVX2(rg, 60, -28), b32);
        const __m256i q = _mm256_add_epi32(offsetTermsAVX2(rg, 21, -53), b32);
        const __m256i e = _mm256_add_epi32(offsetTermsAVX2(rg, 11, -48), _mm256_mullo_epi32(b, _mm256_set1_epi32(12)));
        const __m256i positiveQ = _mm256_max_epi32(q, zero);
        const __m256i wholeQ = quotientAVX2(positiveQ, hundredth);
        const __m256i below = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_mullo_epi32(wholeQ, _mm256_set1_epi32(100)), positiveQ),
                                               _mm256_cmpgt_epi32(e, zero));
        out[0] = quotientAVX2(y, tenth);
        out[1] = quotientAVX2(_mm256_max_epi32(i, zero), hundredth);
        out[2] = _mm256_add_epi32(wholeQ, below);  // below is -1 where the value lies just under
    }

    // red R + green G from the interleaved words R - 32768 and G - 32768: their multiply-add, and
    // 32768 times the two coefficients back.
    __attribute__((always_inline, target("avx2"))) static inline __m256i offsetTermsAVX2(__m256i rg, int red, int green)
    {
        const int pair = static_cast<int>((static_cast<unsigned>(red) & 0xFFFFu) | static_cast<unsigned>(green) << 16);
        return _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(pair)), _mm256_set1_epi32(32768 * (red + green)));
    }

    // tenthOf or hundredthOf of eight numerators.
    __attribute__((always_inline, target("avx2"))) static inline __m256i quotientAVX2(__m256i v, float factor)
    {
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(factor)));
    }

    // The steps over pixels of four bytes (see ExactRows::convertFourByteRowAVX2): each 128-bit
    // lane takes its 16 pixels out of 64 bytes.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t fourByteStepsAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                           std::ptrdiff_t count)
    {
        return packedAVX2<4>(at, dst, src, count);
    }

    // Steps of 32 pixels of Step bytes (3 or 4) into packed YIQ; returns how many pixels were
    // converted.
    template <int Step, typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t packedAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                    std::ptrdiff_t count)
    {
        // Channel c is taken from, and put back at, its position's masks.
        __m256i from[Step][3], to[3][3];
        if constexpr (Step == 3)
            ExactRows::loadShuffles(ExactRows::threeSampleMasks.from, at.source, from);
        else
            ExactRows::loadShuffles(ExactRows::fourSampleMasks.from, at.source, from);
        ExactRows::loadShuffles(ExactRows::threeSampleMasks.to, at.destination, to);
        std::ptrdiff_t n = 0;
        for (; n + 32 <= count; n += 32) {
            __m256i channel[3];
            ExactRows::channelsAVX2(src + Step * n, from, channel);
            const __m256i zero = _mm256_setzero_si256();
            __m256i low[3], high[3];
            componentsAVX2(_mm256_unpacklo_epi8(channel[0], channel[1]), _mm256_unpacklo_epi8(channel[2], zero), low);
            componentsAVX2(_mm256_unpackhi_epi8(channel[0], channel[1]), _mm256_unpackhi_epi8(channel[2], zero), high);
            __m256i yiq[3];
            for (int c = 0; c < 3; ++c)
                yiq[c] = _mm256_packus_epi16(low[c], high[c]);
            ExactRows::storeThreeChannelsAVX2(dst + 3 * n, yiq, to);
        }
        return n;
    }

    // Y, I and Q of 16 pixels in 16-bit lanes, from their R and G bytes interleaved and their B
    // samples, as exactPixel computes them.
    __attribute__((always_inline, target("avx2"))) static inline void componentsAVX2(__m256i rg, __m256i b16, __m256i (&out)[3])
    {
        const __m256i yRG = _mm256_set1_epi16(static_cast<short>(3 | 6 << 8));
        const __m256i iRG = _mm256_set1_epi16(static_cast<short>((60 & 0xFF) | (-28 & 0xFF) << 8));
        const __m256i qRG = _mm256_set1_epi16(static_cast<short>((21 & 0xFF) | (-53 & 0xFF) << 8));
        const __m256i eRG = _mm256_set1_epi16(static_cast<short>((11 & 0xFF) | (-48 & 0xFF) << 8));
        const __m256i tenth = _mm256_set1_epi16(6554), hundredth = _mm256_set1_epi16(5243);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i b32 = _mm256_slli_epi16(b16, 5);
        const __m256i y = _mm256_add_epi16(_mm256_maddubs_epi16(rg, yRG), b16);
        const __m256i i = _mm256_max_epi16(_mm256_sub_epi16(_mm256_maddubs_epi16(rg, iRG), b32), zero);
        const __m256i q = _mm256_max_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rg, qRG), b32), zero);
        const __m256i e = _mm256_add_epi16(_mm256_maddubs_epi16(rg, eRG), _mm256_mullo_epi16(b16, _mm256_set1_epi16(12)));
        const __m256i wholeQ = _mm256_srli_epi16(_mm256_mulhi_epu16(q, hundredth), 3);
        const __m256i below = _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_mullo_epi16(wholeQ, _mm256_set1_epi16(100)), q),
                                               _mm256_cmpgt_epi16(e, zero));
        out[0] = _mm256_mulhi_epu16(y, tenth);
        out[1] = _mm256_srli_epi16(_mm256_mulhi_epu16(i, hundredth), 3);
        out[2] = _mm256_add_epi16(wholeQ, below);  // below is -1 where the value lies just under
    }

    VR_TINCTOR_AVX512_CODE_BEGIN
    // The packed rows of bytes in 512-bit lanes (see ExactRows::HasPackedAVX512), 64 pixels a
    // step: two-source byte permutes take each group of 32 pixels apart into R and G byte pairs and
    // B words (see ExactRows::ThreeByteLanes), the components are computed in 16-bit lanes as the
    // AVX2 rows do, packed to bytes, and put back at their positions by two permutes for each of
    // the three vectors. The row's last pixels are read and written by masks.
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(SrcT) == 1 && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static void exactPackedAVX512(const ChunkPositions<3, 3>& at, D* dst,
                                                                                 const SrcT* src, std::ptrdiff_t count)
    {
        const ExactRows::ThreeByteLanes& lanes = ExactRows::threeByteLanes;
        const __m512i later = _mm512_set1_epi8(32);
        const __m512i rgFirst = _mm512_loadu_si512(lanes.pairs[at.source[0]][at.source[1]]), rgSecond = _mm512_add_epi8(rgFirst, later);
        const __m512i bFirst = _mm512_loadu_si512(lanes.singles[at.source[2]]), bSecond = _mm512_add_epi8(bFirst, later);
        const ExactRows::ThreeByteLanes::Interleave& to = lanes.interleave[at.destination[0]][at.destination[1]];
        constexpr __mmask64 lowBytes = 0x5555555555555555ull;
        for (std::ptrdiff_t n = 0; n < count; n += 64) {
            const std::ptrdiff_t pixels = std::min<std::ptrdiff_t>(count - n, 64);
            __m512i in[3];
            ExactRows::loadThreeBytePixelsAVX512(src + 3 * n, pixels, in);
            __m512i first[3], second[3];
            componentsAVX512(_mm512_permutex2var_epi8(in[0], rgFirst, in[1]),
                             _mm512_maskz_permutex2var_epi8(lowBytes, in[0], bFirst, in[1]), first);
            componentsAVX512(_mm512_permutex2var_epi8(in[1], rgSecond, in[2]),
                             _mm512_maskz_permutex2var_epi8(lowBytes, in[1], bSecond, in[2]), second);
            __m512i yiq[3], out[3];
            for (int c = 0; c < 3; ++c)
                yiq[c] = _mm512_packus_epi16(first[c], second[c]);
            for (int k = 0; k < 3; ++k)
                out[k] = ExactRows::interleavedAVX512(to, yiq, k);
            ExactRows::storeThreeBytePixelsAVX512(dst + 3 * n, pixels, out);
        }
    }

    // componentsAVX2 in 512-bit lanes (12 B by shifts, the tie by masks).
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void componentsAVX512(__m512i rg, __m512i b16,
                                                                                                     __m512i (&out)[3])
    {
        const __m512i yRG = _mm512_set1_epi16(static_cast<short>(3 | 6 << 8));
        const __m512i iRG = _mm512_set1_epi16(static_cast<short>((60 & 0xFF) | (-28 & 0xFF) << 8));
        const __m512i qRG = _mm512_set1_epi16(static_cast<short>((21 & 0xFF) | (-53 & 0xFF) << 8));
        const __m512i eRG = _mm512_set1_epi16(static_cast<short>((11 & 0xFF) | (-48 & 0xFF) << 8));
        const __m512i tenth = _mm512_set1_epi16(6554), hundredth = _mm512_set1_epi16(5243);
        const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi16(1), hundred = _mm512_set1_epi16(100);
        const __m512i b32 = _mm512_slli_epi16(b16, 5);
        const __m512i y = _mm512_add_epi16(_mm512_maddubs_epi16(rg, yRG), b16);
        const __m512i i = _mm512_max_epi16(_mm512_sub_epi16(_mm512_maddubs_epi16(rg, iRG), b32), zero);
        const __m512i q = _mm512_max_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(rg, qRG), b32), zero);
        const __m512i e = _mm512_add_epi16(_mm512_maddubs_epi16(rg, eRG), _mm512_add_epi16(_mm512_slli_epi16(b16, 3), _mm512_slli_epi16(b16, 2)));
        const __m512i wholeQ = _mm512_srli_epi16(_mm512_mulhi_epu16(q, hundredth), 3);
        const __mmask32 below = _mm512_cmpeq_epi16_mask(_mm512_mullo_epi16(wholeQ, hundred), q) & _mm512_cmpgt_epi16_mask(e, zero);
        out[0] = _mm512_mulhi_epu16(y, tenth);
        out[1] = _mm512_srli_epi16(_mm512_mulhi_epu16(i, hundredth), 3);
        out[2] = _mm512_mask_sub_epi16(wholeQ, below, wholeQ, one);  // -1 for a Q of 0, packed to 0
    }

    // The packed rows of 16-bit samples in 512-bit lanes, 32 pixels a step: each pixel's offset R
    // and G words in one 32-bit lane and its B in another (ExactRows::wordLanesAVX512), the AVX2
    // rows' arithmetic in 32-bit lanes (the tie by masks), the components packed to words with
    // saturation and put back at their positions by two permutes for each of the three vectors
    // (see ExactRows::ThreeWordLanes). Returns how many pixels were converted (the AVX2 rows take
    // the rest, fewer than a step).
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(SrcT) == 2 && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static std::ptrdiff_t exactPackedAVX512(const ChunkPositions<3, 3>& at, D* dst,
                                                                                           const SrcT* src, std::ptrdiff_t count)
    {
        const ExactRows::ThreeByteLanes::Interleave& to = ExactRows::threeWordLanes.interleave[at.destination[0]][at.destination[1]];
        const __m512i offset = _mm512_set1_epi32(static_cast<int>(0x80008000u));
        std::ptrdiff_t n = 0;
        for (; n + 32 <= count; n += 32) {
            __m512i rg[2], b[2];
            ExactRows::wordLanesAVX512(src + 3 * n, at.source[0], at.source[1], at.source[2], rg, b);
            __m512i first[3], second[3];
            componentWordsAVX512(_mm512_xor_si512(rg[0], offset), b[0], first);
            componentWordsAVX512(_mm512_xor_si512(rg[1], offset), b[1], second);
            __m512i yiq[3];
            for (int c = 0; c < 3; ++c)
                yiq[c] = _mm512_packus_epi32(first[c], second[c]);
            for (int k = 0; k < 3; ++k)
                _mm512_storeu_si512(dst + 3 * n + 32 * k, ExactRows::interleavedAVX512(to, yiq, k));
        }
        return n;
    }

    // componentWordsAVX2 in 512-bit lanes (12 B by shifts, the tie by masks).
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void componentWordsAVX512(__m512i rg, __m512i b,
                                                                                                         __m512i (&out)[3])
    {
        const __m512i zero = _mm512_setzero_si512();
        const __m512i b32 = _mm512_slli_epi32(b, 5);
        const __m512i y = _mm512_add_epi32(offsetTermsAVX512(rg, 3, 6), b);
        const __m512i i = _mm512_sub_epi32(offsetTermsAVX512(rg, 60, -28), b32);
        const __m512i q = _mm512_add_epi32(offsetTermsAVX512(rg, 21, -53), b32);
        const __m512i e = _mm512_add_epi32(offsetTermsAVX512(rg, 11, -48), _mm512_add_epi32(_mm512_slli_epi32(b, 3), _mm512_slli_epi32(b, 2)));
        const __m512i positiveQ = _mm512_max_epi32(q, zero);
        const __m512i wholeQ = quotientAVX512(positiveQ, hundredth);
        const __mmask16 below =
            _mm512_cmpeq_epi32_mask(_mm512_mullo_epi32(wholeQ, _mm512_set1_epi32(100)), positiveQ) & _mm512_cmpgt_epi32_mask(e, zero);
        out[0] = quotientAVX512(y, tenth);
        out[1] = quotientAVX512(_mm512_max_epi32(i, zero), hundredth);
        out[2] = _mm512_mask_sub_epi32(wholeQ, below, wholeQ, _mm512_set1_epi32(1));  // -1 for a Q of 0, packed to 0
    }
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline __m512i offsetTermsAVX512(__m512i rg, int red, int green)
    {
        const int pair = static_cast<int>((static_cast<unsigned>(red) & 0xFFFFu) | static_cast<unsigned>(green) << 16);
        return _mm512_add_epi32(_mm512_madd_epi16(rg, _mm512_set1_epi32(pair)), _mm512_set1_epi32(32768 * (red + green)));
    }
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline __m512i quotientAVX512(__m512i v, float factor)
    {
        return _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(factor)));
    }
    VR_TINCTOR_AVX512_CODE_END
#endif

    int rgbPositions[3] = {0, 1, 2};
    int yiqPositions[3] = {0, 1, 2};

    using Widened = WidenedRowsFor<RGBtoYIQPixelTransformer, DstT, SrcT, 3, 3>;
    Widened widened;
};

}  // namespace Vantrel

#endif
