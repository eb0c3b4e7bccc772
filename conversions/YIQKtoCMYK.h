#ifndef VR_TINCTOR_CONVERSIONS_YIQKTOCMYK_H
#define VR_TINCTOR_CONVERSIONS_YIQKTOCMYK_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <vr_common/Exception.h>

#include "conversions/YIQMatrix.h"
#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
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

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h), with
    // inkAverage and the two std::min as selects (std::min(u, v) is v < u ? v : u). For 8-bit and
    // 16-bit sources every value is finite, k lies in [0, 510] and the outputs in [-510, 1020], so
    // the truncations are the small ones. (That needs the matrix's coefficients to be ordinary ones,
    // of at most 2 in magnitude, or else the averages might not be finite: the row is taken only
    // then.)
    void chunkPositions(ChunkPositions<4, 4>& at) const
    {
        at = {{yiqkPositions[0], yiqkPositions[1], yiqkPositions[2], yiqkPositions[3]},
              {cmykPositions[0], cmykPositions[1], cmykPositions[2], cmykPositions[3]}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[4][chunkPixels], const double (&x)[4][chunkPixels]) const
    {
        const double m0 = inverseMatrix[0], m1 = inverseMatrix[1], m2 = inverseMatrix[2];
        const double m3 = inverseMatrix[3], m4 = inverseMatrix[4], m5 = inverseMatrix[5];
        // The averages brought into [-1, 256] first, in a loop of their own: in one loop with the
        // conversions to float the compiler would split the selects into branches.
        alignas(32) double average[3][chunkPixels];
        const double over = Lanes::opaque(256.0), under = Lanes::opaque(-1.0);
        for (int n = 0; n < chunkPixels; ++n) {
            const double yl = x[0][n], i = x[1][n], q = x[2][n];
            average[0][n] = inkAverageBounds(255.0 - (m0 * i + m1 * q + yl), over, under);
            average[1][n] = inkAverageBounds(255.0 - (m2 * i + m3 * q + yl), over, under);
            average[2][n] = inkAverageBounds(255.0 - (m4 * i + m5 * q + yl), over, under);
        }
        const double zero = Lanes::opaque(0.0), full = Lanes::opaque(255.0);
        Lanes::withSampleMapping(*this, 1020.0, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double c = inkAverageRounded(average[0][n], zero, full);
                const double m = inkAverageRounded(average[1][n], zero, full);
                const double y = inkAverageRounded(average[2][n], zero, full);
                const double kg = x[3][n];
                const double cm = m < c ? m : c;
                const double h = y < cm ? y : cm;
                const double ink = kg > zero ? kg : zero;
                const double twice = 2.0 * h;
                double k = twice < ink ? twice : ink;
                if constexpr (std::is_integral_v<SrcT>)
                    k = Lanes::truncateSmall(k);
                const double d = twice - k;
                bounded[0][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(2.0 * c - d));
                bounded[1][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(2.0 * m - d));
                bounded[2][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(2.0 * y - d));
                bounded[3][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(d));
            }
        });
    }
    RowKernel<YIQKtoCMYKPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t) const
    {
        if (!hasOrdinaryMatrix())
            return nullptr;
        // The exact form pays where its packed rows run by hand in AVX2 lanes (four samples a
        // pixel on both sides, in any order, or a padding sample after them, staged through the
        // packed rows); elsewhere the chunked form is kept.
        if constexpr (exactTypes) {
            if (exactFormHolds())
                if (const auto kernel = handPackedExactRowKernel<YIQKtoCMYKPixelTransformer, 4, 4>(*this, dstStep, srcStep))
                    return kernel;
        }
        // From 8-bit samples into 16-bit ones on a whole product, packed: by hand in 512-bit lanes
        // (see convertRowBytesIntoWordsAVX512).
        if (const auto kernel = bytesIntoWordsRowKernel(dstStep, srcStep))
            return kernel;
        return chunkedRowKernel<YIQKtoCMYKPixelTransformer, 4, 4>();
    }

    // The row of 8-bit samples into 16-bit ones on a whole product in 512-bit lanes, where it holds
    // and this CPU runs it: packed pixels of four samples on both sides, each side's channels in
    // any order, the coefficients of at most 2 in magnitude (as selectRowKernel checks first).
    // Null elsewhere.
    RowKernel<YIQKtoCMYKPixelTransformer> bytesIntoWordsRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep) const
    {
#if VR_TINCTOR_EXACT_AVX2
        if constexpr (std::is_same_v<SrcT, unsigned char> && std::is_same_v<DstT, std::uint16_t>) {
            if (takesWordsFromBytes<4>(*this, dstStep, srcStep))
                return &convertRowBytesIntoWordsAVX512<>;
        }
#endif
        (void)dstStep, (void)srcStep;
        return nullptr;
    }

    // The exact row (see ExactRows.h), between 8-bit samples on the identity mapping (both ranges
    // start at 0, scale 1, the destination range is [0, 255]): convertPixel's doubles, each
    // output truncated and clamped into [0, 255], which is all its mapping then does. The form
    // keeps the doubles (the matrix is a member a caller may change) and drops only the mapping;
    // with 8-bit samples every value is finite, kg is never negative, and where std::min and the
    // clamps would choose between +0 and -0 either serves, since every output is truncated to a
    // whole number.
    static constexpr bool exactTypes = std::is_same_v<DstT, unsigned char> && std::is_same_v<SrcT, unsigned char>;
    bool exactFormHolds() const
    {
        return exactTypes && mapsUnchanged(*this) && hasOrdinaryMatrix();
    }
    VR_TINCTOR_LANE_INLINE void exactPixel(DstT (&out)[4], const SrcT (&in)[4]) const
    {
        static_assert(exactTypes, "the exact form is for 8-bit samples on both sides");
        const float* mat = inverseMatrix;
        const double yl = in[0], i = in[1], q = in[2], kg = in[3];
        const double c = inkAverage(255.0 - (double(mat[0]) * i + double(mat[1]) * q + yl));
        const double m = inkAverage(255.0 - (double(mat[2]) * i + double(mat[3]) * q + yl));
        const double y = inkAverage(255.0 - (double(mat[4]) * i + double(mat[5]) * q + yl));
        const double h = std::min(std::min(c, m), y);
        const double k = truncateTowardZero(std::min(kg, 2.0 * h));
        const double d = 2.0 * h - k;
        const double results[4] = {2.0 * c - d, 2.0 * m - d, 2.0 * y - d, d};
        for (int n = 0; n < 4; ++n) {
            // Clamping before the truncation gives the same sample as after it.
            const double v = results[n] < 0.0 ? 0.0 : results[n] > 255.0 ? 255.0 : results[n];
            out[n] = static_cast<DstT>(static_cast<int>(v));
        }
    }

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand, 8 pixels a step: two 16-byte loads of four pixels, each broadcast
    // to both 128-bit lanes and spread by byte shuffles into the Yl, I, Q and Kg of its four
    // pixels as doubles (ExactRows::spreadBytesAsDoubles); exactPixel's arithmetic in double lanes
    // (no fused multiply-add; the averages rounded to float and back); the four outputs truncated,
    // packed into bytes with saturation (the clamp) and put at the destination's positions by one
    // byte shuffle.
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedAVX2(const ChunkPositions<4, 4>& at, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        __m256i spread[4];
        for (int c = 0; c < 4; ++c)
            spread[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(ExactRows::fourSampleMasks.spread[at.source[c]]));
        const __m128i place = placeShuffle(at);
        __m256d mat[6];
        for (int c = 0; c < 6; ++c)
            mat[c] = _mm256_set1_pd(static_cast<double>(inverseMatrix[c]));
        const __m256d full = _mm256_set1_pd(255.0), zero = _mm256_setzero_pd();
        const __m256d over = _mm256_set1_pd(256.0), under = _mm256_set1_pd(-1.0);
        // inkAverage of the value: brought into [-1, 256], rounded to float, clamped into [0, 255].
        const auto average = [&](__m256d value) __attribute__((always_inline, target("avx2"))) {
            const __m256d bounded = _mm256_max_pd(_mm256_min_pd(value, over), under);
            const __m256d rounded = _mm256_cvtps_pd(_mm256_cvtpd_ps(bounded));
            return _mm256_min_pd(_mm256_max_pd(rounded, zero), full);
        };
        std::ptrdiff_t n = 0;
        for (; n + 8 <= count; n += 8) {
            __m128i words[2];
            for (int half = 0; half < 2; ++half) {
                const __m256i bytes =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * n + 16 * half)));
                const __m256d yl = ExactRows::spreadBytesAsDoubles(bytes, spread[0]);
                const __m256d i = ExactRows::spreadBytesAsDoubles(bytes, spread[1]);
                const __m256d q = ExactRows::spreadBytesAsDoubles(bytes, spread[2]);
                const __m256d kg = ExactRows::spreadBytesAsDoubles(bytes, spread[3]);
                __m256d ink[3];
                for (int c = 0; c < 3; ++c)
                    ink[c] = average(_mm256_sub_pd(
                        full, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(mat[2 * c], i), _mm256_mul_pd(mat[2 * c + 1], q)), yl)));
                const __m256d twice = _mm256_add_pd(_mm256_min_pd(_mm256_min_pd(ink[0], ink[1]), ink[2]),
                                                    _mm256_min_pd(_mm256_min_pd(ink[0], ink[1]), ink[2]));
                const __m256d k = _mm256_round_pd(_mm256_min_pd(kg, twice), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                const __m256d d = _mm256_sub_pd(twice, k);
                __m128i whole[4];
                for (int c = 0; c < 3; ++c)
                    whole[c] = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(ink[c], ink[c]), d));
                whole[3] = _mm256_cvttpd_epi32(d);
                words[half] = _mm_packus_epi16(_mm_packs_epi32(whole[0], whole[1]), _mm_packs_epi32(whole[2], whole[3]));
            }
            for (int half = 0; half < 2; ++half)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * n + 16 * half), _mm_shuffle_epi8(words[half], place));
        }
        return n;
    }

    // The byte shuffle that puts the packed results of four pixels (C of the four, then M, Y and
    // K) at the destination's positions: output byte b is pixel b / 4's sample at position b % 4.
    __attribute__((always_inline, target("avx2"))) static inline __m128i placeShuffle(const ChunkPositions<4, 4>& at)
    {
        alignas(16) std::int8_t placeBytes[16];
        for (int b = 0; b < 16; ++b) {
            int component = 0;
            while (at.destination[component] != b % 4)
                ++component;
            placeBytes[b] = static_cast<std::int8_t>(4 * component + b / 4);
        }
        return _mm_load_si128(reinterpret_cast<const __m128i*>(placeBytes));
    }

    VR_TINCTOR_AVX512_CODE_BEGIN
    // The packed rows in 512-bit lanes (see ExactRows::HasPackedAVX512), 16 pixels a step: the
    // four outputs of each (truncatedOutputsAVX512), packed with saturation, each 128-bit lane
    // holding the C, M, Y and K of its four pixels, then put at the destination's positions by one
    // byte shuffle. Returns how many pixels were converted (the AVX2 rows take the rest, fewer
    // than a step).
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) std::ptrdiff_t exactPackedAVX512(const ChunkPositions<4, 4>& at, D* dst,
                                                                                   const SrcT* src, std::ptrdiff_t count) const
    {
        const Lanes512 lanes = lanes512(at);
        const __m512i place = _mm512_broadcast_i32x4(placeShuffle(at));
        std::ptrdiff_t n = 0;
        for (; n + 16 <= count; n += 16) {
            __m512i out[4];
            truncatedOutputsAVX512(lanes, _mm512_loadu_si512(src + 4 * n), out);
            const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(out[0], out[1]), _mm512_packs_epi32(out[2], out[3]));
            _mm512_storeu_si512(dst + 4 * n, _mm512_shuffle_epi8(bytes, place));
        }
        return n;
    }

    // 8-bit samples into 16-bit ones whose mapping is a whole product (source and destination
    // minimum 0, destination maximum 65535, scale a whole number S from 1 to 65535: S = 256 on the
    // default ranges), packed on both sides, in 512-bit lanes, 16 pixels a step. Each output y is
    // exactPixel's before its clamp (truncatedOutputsAVX512), and its sample the product y S
    // clamped into [0, 65535] (y S stays within 32 bits): products in 32-bit lanes, packed to
    // words with saturation (the clamp), C with M and Y with K, and put at the destination's
    // positions by one two-source word permute for each 8 pixels. The row's last pixels are read
    // and written by masks.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, std::uint16_t> && std::is_same_v<SrcT, unsigned char>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static void convertRowBytesIntoWordsAVX512(YIQKtoCMYKPixelTransformer& op,
                                                                                             D* dst, std::ptrdiff_t, const SrcT* src,
                                                                                             std::ptrdiff_t, std::ptrdiff_t count)
    {
        ChunkPositions<4, 4> at;
        op.chunkPositions(at);
        const Lanes512 lanes = op.lanes512(at);
        // Word w of the 8 pixels from 8h: pixel p = 8h + w / 4 at position w % 4, taken from the
        // packs, whose 128-bit lane l holds C (or Y) of pixels 4l to 4l + 3, then M (or K).
        alignas(64) std::uint16_t placeWords[2][32];
        for (int h = 0; h < 2; ++h)
            for (int w = 0; w < 32; ++w) {
                const int p = 8 * h + w / 4;
                int c = 0;
                while (at.destination[c] != w % 4)
                    ++c;
                placeWords[h][w] = static_cast<std::uint16_t>(32 * (c / 2) + 8 * (p / 4) + 4 * (c % 2) + p % 4);
            }
        const __m512i place[2] = {_mm512_load_si512(placeWords[0]), _mm512_load_si512(placeWords[1])};
        const __m512i factor = _mm512_set1_epi32(static_cast<int>(op.scale));
        for (std::ptrdiff_t n = 0; n < count; n += 16) {
            const std::ptrdiff_t pixels = std::min<std::ptrdiff_t>(count - n, 16);
            const SrcT* s = src + 4 * n;
            __m512i out[4];
            truncatedOutputsAVX512(lanes, pixels == 16 ? _mm512_loadu_si512(s) : _mm512_maskz_loadu_epi8(ExactRows::leadingBytes(4 * pixels), s),
                                   out);
            for (int c = 0; c < 4; ++c)
                out[c] = _mm512_mullo_epi32(out[c], factor);
            const __m512i cm = _mm512_packus_epi32(out[0], out[1]), yk = _mm512_packus_epi32(out[2], out[3]);
            D* d = dst + 4 * n;
            for (int h = 0; h < 2; ++h) {
                const __m512i words = _mm512_permutex2var_epi16(cm, place[h], yk);
                if (pixels == 16)
                    _mm512_storeu_si512(d + 32 * h, words);
                else
                    _mm512_mask_storeu_epi16(d + 32 * h, static_cast<__mmask32>(ExactRows::leadingBytes(4 * pixels - 32 * h)), words);
            }
        }
    }

    // The constants of the rows in 512-bit lanes: one byte shuffle a channel that brings its byte of
    // each pixel (the pixel's four bytes in a 32-bit lane) to the lane's low byte, the rest zeroed,
    // and the matrix.
    struct Lanes512 {
        __m512i take[4];
        __m512d mat[6];
    };
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline Lanes512 lanes512(const ChunkPositions<4, 4>& at) const
    {
        // Input byte b of a lane's four pixels: the channel's byte of pixel b / 4 where b % 4 is
        // 0, else zero.
        alignas(16) std::int8_t takeBytes[4][16];
        for (int b = 0; b < 16; ++b)
            for (int c = 0; c < 4; ++c)
                takeBytes[c][b] = static_cast<std::int8_t>(b % 4 == 0 ? b + at.source[c] : -128);
        Lanes512 lanes;
        for (int c = 0; c < 4; ++c)
            lanes.take[c] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(takeBytes[c])));
        for (int c = 0; c < 6; ++c)
            lanes.mat[c] = _mm512_set1_pd(static_cast<double>(inverseMatrix[c]));
        return lanes;
    }

    // The four outputs of 16 pixels of four bytes, as exactPixel computes them before its clamp,
    // truncated toward zero into 32-bit lanes in pixel order: the AVX2 rows' arithmetic eight
    // doubles at a time, the first sum a fused multiply-add onto the product m1 Q (the same double
    // as product and sum apart: a float coefficient times an 8-bit sample is exact in double
    // precision, so the sum is rounded once either way).
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void truncatedOutputsAVX512(const Lanes512& lanes,
                                                                                                            __m512i pixels,
                                                                                                            __m512i (&out)[4])
    {
        const __m512d full = _mm512_set1_pd(255.0), zero = _mm512_setzero_pd();
        const __m512d over = _mm512_set1_pd(256.0), under = _mm512_set1_pd(-1.0);
        __m512i channel[4];
        for (int c = 0; c < 4; ++c)
            channel[c] = _mm512_shuffle_epi8(pixels, lanes.take[c]);
        __m256i whole[4][2];
        for (int half = 0; half < 2; ++half) {
            __m512d x[4];
            for (int c = 0; c < 4; ++c)
                x[c] = _mm512_cvtepi32_pd(half == 0 ? _mm512_castsi512_si256(channel[c]) : _mm512_extracti64x4_epi64(channel[c], 1));
            // inkAverage of each channel's value: brought into [-1, 256], rounded to float,
            // clamped into [0, 255].
            __m512d ink[3];
            for (int c = 0; c < 3; ++c) {
                const __m512d value = _mm512_sub_pd(
                    full, _mm512_add_pd(_mm512_fmadd_pd(lanes.mat[2 * c], x[1], _mm512_mul_pd(lanes.mat[2 * c + 1], x[2])), x[0]));
                const __m512d bounded = _mm512_max_pd(_mm512_min_pd(value, over), under);
                const __m512d rounded = _mm512_cvtps_pd(_mm512_cvtpd_ps(bounded));
                ink[c] = _mm512_min_pd(_mm512_max_pd(rounded, zero), full);
            }
            const __m512d h = _mm512_min_pd(_mm512_min_pd(ink[0], ink[1]), ink[2]);
            const __m512d twice = _mm512_add_pd(h, h);
            const __m512d k = _mm512_roundscale_pd(_mm512_min_pd(x[3], twice), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m512d d = _mm512_sub_pd(twice, k);
            for (int c = 0; c < 3; ++c)
                whole[c][half] = _mm512_cvttpd_epi32(_mm512_sub_pd(_mm512_add_pd(ink[c], ink[c]), d));
            whole[3][half] = _mm512_cvttpd_epi32(d);
        }
        for (int c = 0; c < 4; ++c)
            out[c] = _mm512_inserti64x4(_mm512_castsi256_si512(whole[c][0]), whole[c][1], 1);
    }
    VR_TINCTOR_AVX512_CODE_END
#endif
    // Whether every coefficient of inverseMatrix lies in [-2, 2], as those of YIQMatrix do.
    bool hasOrdinaryMatrix() const
    {
        for (const float m : inverseMatrix)
            if (!(m >= -2.0f && m <= 2.0f))
                return false;
        return true;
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

    // inkAverage as selects, in two halves: the value brought into [-1, 256], where inkAverage
    // settles it the same way (NaN passes), so that its conversion to float cannot overflow; then
    // rounded to float and clamped into [0, 255] (a value of 255 or more gives 255 either way).
    // Each select is written in the operand order of vminpd or vmaxpd (u < v ? u : v, u > v ? u :
    // v) and its bounds come through Lanes::opaque: with literal bounds, or in other orders, the
    // compiler made each half compares and blends, which took a fifth of the 16-bit and float
    // rows' time. (over and under: 256 and -1.)
    static VR_TINCTOR_LANE_INLINE double inkAverageBounds(double value, double over, double under)
    {
        const double t = over < value ? over : value;
        return under > t ? under : t;
    }
    // (zero and full: 0 and 255, see Lanes::opaque.)
    static VR_TINCTOR_LANE_INLINE double inkAverageRounded(double bounded, double zero, double full)
    {
        const double v = static_cast<double>(static_cast<float>(bounded));
        const double low = zero > v ? zero : v;
        return full < low ? full : low;
    }
};

}  // namespace Vantrel

#endif
