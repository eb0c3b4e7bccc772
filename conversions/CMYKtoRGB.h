
#ifndef VR_TINCTOR_CONVERSIONS_CMYKTORGB_H
#define VR_TINCTOR_CONVERSIONS_CMYKTORGB_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <vr_common/Exception.h>

#include "conversions/InkScale.h"
#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PairTableRows.h"
#include "framework/RescaledSources.h"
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
        makePackedMasks();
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
    // Two forms of the same arithmetic: the channels as samples, and as doubles bounded into the
    // destination range that the kernel stores with its widest conversions (ChunkedRows.h says
    // which form a kernel runs).
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[3][chunkPixels], const SrcT (&in)[4][chunkPixels]) const
    {
        if constexpr (InkScale<DstT, SrcT>::bothInteger) {
            if (integerChunk(out, in))
                return;
        }
        chunkChannels(in, [&](int channel, int i, double v) VR_TINCTOR_LANE_LAMBDA { out[channel][i] = Lanes::Range<DstT>::sample(v); });
    }
    // (Between integer samples the kernel runs the sample form above, whose integer lanes
    // measured faster than the doubles.)
    template <typename D = DstT, std::enable_if_t<!InkScale<D, SrcT>::bothInteger, int> = 0>
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[3][chunkPixels], const double (&samples)[4][chunkPixels]) const
    {
        chunkChannels(samples, [&](int channel, int i, double v) VR_TINCTOR_LANE_LAMBDA { bounded[channel][i] = v; });
    }
    // Each channel of a chunk bounded into the destination range, handed to put(channel, pixel, value).
    template <typename In, typename Put>
    VR_TINCTOR_LANE_INLINE void chunkChannels(const In (&in)[4][chunkPixels], Put&& put) const
    {
        double scaled[4][chunkPixels];
        const auto& x = inkScale.rescaledChunk(scaled, in);
        const bool whole = inkScale.same ? std::is_integral_v<SrcT> : InkScale<DstT, SrcT>::bothInteger;
        const double a = static_cast<double>(this->destinationRange.max);
        if (whole) {
            const bool small = wholeValuesSmall(a);
            if (a != 0.0)
                small ? channelsChunk<true, true, true>(put, x, a) : channelsChunk<true, true, false>(put, x, a);
            else
                small ? channelsChunk<true, false, true>(put, x, a) : channelsChunk<true, false, false>(put, x, a);
        } else {
            if (a != 0.0)
                channelsChunk<false, true, false>(put, x, a);
            else
                channelsChunk<false, false, false>(put, x, a);
        }
    }
    RowKernel<CMYKtoRGBPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        // 16-bit inks into 8-bit samples: rescaled onto 8 bits and through the 8-bit exact row
        // (see RescaledSources.h).
        if constexpr (RescaledSourcesType::enabled) {
            if (const auto kernel = rescaledSources.select(*this, dstStep, srcStep, pixelCount, inkScale.sourceTop,
                                                           inkScale.destinationTop))
                return kernel;
        }
        // 8-bit inks into 16-bit samples of the default scale, packed: in whole numbers, by hand
        // in 512-bit lanes (see convertRowBytesIntoWordsAVX512).
        if constexpr (std::is_same_v<SrcT, unsigned char> && std::is_same_v<DstT, std::uint16_t>) {
            if (const auto kernel = bytesIntoWordsRowKernel(dstStep, srcStep))
                return kernel;
        }
        const RowKernel<CMYKtoRGBPixelTransformer> row = ownRowKernel(dstStep, srcStep);
        // From 8-bit inks into wider samples, each channel a function of its ink and the black:
        // a table of its 65,536 values, built by that row (see PairTableRows.h).
        if constexpr (PairTable::enabled) {
            if (pairTablePays(row))
                if (const auto kernel = pairTable.select(*this, dstStep, srcStep, pixelCount, row))
                    return kernel;
        }
        (void)pixelCount;
        return row;
    }
    // The row of 8-bit inks into 16-bit samples in 512-bit lanes where it holds and this CPU runs
    // it: packed pixels of four inks into packed RGB, each side's channels in any order, inks
    // rescaled from 255 onto 65535 and the destination range [0, 65535]. Null elsewhere.
    RowKernel<CMYKtoRGBPixelTransformer> bytesIntoWordsRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep) const
    {
#if VR_TINCTOR_ROW_KERNELS && VR_TINCTOR_EXACT_AVX2
        if constexpr (std::is_same_v<SrcT, unsigned char> && std::is_same_v<DstT, std::uint16_t>) {
            ChunkPositions<4, 3> at;
            chunkPositions(at);
            if (dstStep == 3 && srcStep == 4 && ExactRows::permuted(at) && inkScale.sourceTop == 255.0 &&
                inkScale.destinationTop == 65535.0 && this->destinationRange.min == 0 && this->destinationRange.max == 65535 &&
                ExactRows::runsAVX2() && ExactRows::runsAVX512Bytes())
                return &convertRowBytesIntoWordsAVX512<>;
        }
#endif
        (void)dstStep, (void)srcStep;
        return nullptr;
    }
    // Whether the pair table pays against the row a transform takes otherwise: into float samples
    // the chunked row in 512-bit lanes runs as fast in the cache and faster beyond it (1,088
    // against 847 Mpx/s on 4097 × 1024), with no table to build, so the table is for the other
    // rows.
    static bool pairTablePays(RowKernel<CMYKtoRGBPixelTransformer> row)
    {
        return !std::is_same_v<DstT, float> || !(cpuHasAVX512Doubles() && row == chunkedRowKernel<CMYKtoRGBPixelTransformer, 4, 3>());
    }
    RowKernel<CMYKtoRGBPixelTransformer> ownRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep) const
    {
        (void)dstStep, (void)srcStep;
        // The exact form pays where it runs in AVX2 lanes: pixels of four samples into pixels of
        // three (by hand where each side's channels are a reordering of its samples, gathered
        // otherwise), pixels with a padding sample after their channels (staged through the
        // packed rows), and planes (8-bit ones staged through the packed rows). The chunked form is
        // kept elsewhere. 16-bit samples take it only by hand (packed or staged).
        if constexpr (exactTypes) {
            constexpr bool bytes = sizeof(SrcT) == 1;
            const bool packed = dstStep == 3 && srcStep == 4, planes = dstStep == 1 && srcStep == 1 && bytes;
            if (exactFormHolds())
                if (const auto kernel = avx2ExactRowKernelWhere<CMYKtoRGBPixelTransformer, 4, 3>(
                        *this, [packed, planes, dstStep, srcStep](const ChunkPositions<4, 3>& at) {
                            return (packed && (bytes || ExactRows::permuted(at))) || planes ||
                                   ExactRows::stagesPadded(at, dstStep, srcStep);
                        }))
                    return kernel;
        }
        return chunkedRowKernel<CMYKtoRGBPixelTransformer, 4, 3>();
    }

    // The exact row (see ExactRows.h), from 8-bit inks on the full scale into 8-bit samples of the
    // default range [0, 255] (A = 255). Each channel is a function of its ink X and K alone, in
    // whole numbers:
    //     t1 = A - (K + X·d) is, but for rounding, (A - K)(A - X) / A, of distance at least 1/A
    //        from a whole number unless it is one, far more than the few units in the last place
    //        its doubles can be off; so t1 = floor((A - K)(A - X) / A), except where the quotient
    //        is whole and the doubles land below it. That happens at one black only: for K = 85,
    //        K/A is 1/3 rounded down, d lies just above 2/3, and for the multiples of 3 from 195
    //        to 252 the sum K + X·d rounds to the double above the whole number, so t1 is one
    //        less. (At X = 255 the doubles give -0, truncated to 0, which is the quotient.)
    //     h = floor((X + K) / 2), and v = floor((t1 + A - h) / 2) with t1 + A - h in [0, 510],
    //        so v lies in [0, 255] and the clamp has nothing to do.
    // floor(p / 255) for p <= 65025 is (p + 1 + (p >> 8)) >> 8, all in 16 bits. The tests compare
    // the form with convertPixel for every (X, K).
    //
    // Between 16-bit samples (A = 65535) the same holds but for the exception: where the product
    // (A - K)(A - X) is a multiple of A the doubles may land below the quotient, at 7,591 of the
    // 892,876 such pairs, with no pattern as simple as one black. There t1 is taken from the
    // doubles themselves (wholeT1), which is exact whatever they give; it is never needed where K
    // or X is 0 or A (the product is 0, or d is 1 and the doubles are exact). The tests compare the
    // form with convertPixel at every pair whose product is a multiple of A, and at random pairs.
    static constexpr bool exactTypes = std::is_integral_v<DstT> && std::is_same_v<DstT, SrcT>;
    bool exactFormHolds() const
    {
        return exactTypes && inkScale.same && this->destinationRange.min == DstT(0) &&
               this->destinationRange.max == _range<DstT>::limit;
    }
    VR_TINCTOR_LANE_INLINE static void exactPixel(DstT (&out)[3], const SrcT (&in)[4])
    {
        static_assert(exactTypes, "the exact form is for 8-bit or 16-bit samples on both sides");
        if constexpr (sizeof(SrcT) == 2) {
            using u32 = std::uint32_t;
            const u32 k = in[3], keep = 65535u - k;
            for (int c = 0; c < 3; ++c) {
                const u32 x = in[c], n = 65535u - x, p = keep * n;
                u32 t1 = p / 65535u;
                if (t1 * 65535u == p && p != 0 && keep != 65535u && n != 65535u)
                    t1 = wholeT1(x, k);
                out[c] = static_cast<DstT>((t1 + 65535u - ((x + k) >> 1)) >> 1);
            }
            return;
        }
        using u16 = std::uint16_t;
        const u16 k = in[3];
        const u16 keep = static_cast<u16>(255 - k);
        for (int c = 0; c < 3; ++c) {
            const u16 x = in[c];
            const u16 p = static_cast<u16>(keep * static_cast<u16>(255 - x));
            const u16 q = static_cast<u16>((p + 1 + (p >> 8)) >> 8);
            const u16 below = static_cast<u16>(k == 85 && x >= 195 && x != 255 && static_cast<u16>(q * 255) == p ? 1 : 0);
            const u16 t1 = static_cast<u16>(q - below);
            const u16 h = static_cast<u16>((x + k) >> 1);
            out[c] = static_cast<DstT>((t1 + 255 - h) >> 1);
        }
    }
    // t1 for 16-bit inks X and K as convertPixel's doubles give it (A = 65535).
    static std::uint32_t wholeT1(std::uint32_t x, std::uint32_t k)
    {
        const double a = 65535.0, kd = static_cast<double>(k);
        const double d = 1.0 - kd / a;
        return static_cast<std::uint32_t>(truncateTowardZero(a - (kd + static_cast<double>(x) * d)));
    }

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand, sixteen pixels a step: the form above in 16-bit lanes, four pixels
    // (their four inks as four words each, in the pixel's order) to a vector with the black spread
    // over its pixel's words. The bytes are complemented first (255 - X and 255 - K, the factors of
    // the product), and A - h is then the rounded-up mean of the two complements, one instruction.
    // The black words' results are dropped when the channels are packed back to bytes and
    // compacted to R, G, B, each at its position.
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedAVX2(const ChunkPositions<4, 3>& at, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        if constexpr (sizeof(SrcT) == 2)
            return exactPackedWordsAVX2(at, dst, src, count);
        else
            return exactPackedBytesAVX2(dst, src, count);
    }
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedBytesAVX2(D* dst, const SrcT* src, std::ptrdiff_t count) const
    {
        const __m256i spreadBlack = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.blackWords));
        const __m256i blackOnly = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.blackBytes));
        const __m256i compact = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.compact));
        // The 24 bytes of the two halves' 12 side by side.
        const __m256i joined = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
        const __m256i full = _mm256_set1_epi16(255), reciprocal = _mm256_set1_epi16(static_cast<short>(0x8081));
        const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(-1);
        const __m256i keep85 = _mm256_set1_epi16(170), keep61 = _mm256_set1_epi16(61);
        const __m256i black85 = _mm256_set1_epi8(static_cast<char>(170));
        // Four pixels' complements n = 255 - x, with the black's n spread over each pixel's words;
        // q = floor(p / 255) as (p * 0x8081) >> 23, equal for every p <= 65025. Where some black is
        // 85 the correction is applied (for the lanes that need it: 195 <= x < 255 and the
        // quotient whole), else it is known to be nothing.
        const auto four = [&](__m256i n, bool correct) __attribute__((always_inline, target("avx2"))) {
            const __m256i keep = _mm256_shuffle_epi8(n, spreadBlack);
            const __m256i p = _mm256_mullo_epi16(keep, n);
            __m256i t1 = _mm256_srli_epi16(_mm256_mulhi_epu16(p, reciprocal), 7);
            if (correct) {
                const __m256i below = _mm256_and_si256(
                    _mm256_and_si256(_mm256_cmpeq_epi16(keep, keep85), _mm256_cmpgt_epi16(keep61, n)),
                    _mm256_and_si256(_mm256_cmpgt_epi16(n, zero), _mm256_cmpeq_epi16(_mm256_mullo_epi16(t1, full), p)));
                t1 = _mm256_add_epi16(t1, below);  // below: -1 where set
            }
            return _mm256_srli_epi16(_mm256_add_epi16(t1, _mm256_avg_epu16(n, keep)), 1);
        };
        std::ptrdiff_t i = 0;
        for (; i + 16 <= count; i += 16) {
            const SrcT* s = src + 4 * i;
            const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), ones);
            const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)), ones);
            const __m256i any85 =
                _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, black85), _mm256_cmpeq_epi8(b, black85)), blackOnly);
            // Pixels (0, 1 | 4, 5), (2, 3 | 6, 7) of a and the same of b: packed back, each vector's
            // halves are pixels 0 to 3 and 4 to 7 of its 8, in order.
            const __m256i n[4] = {_mm256_unpacklo_epi8(a, zero), _mm256_unpackhi_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                                  _mm256_unpackhi_epi8(b, zero)};
            __m256i v[4];
            if (_mm256_testz_si256(any85, any85)) {
                for (int j = 0; j < 4; ++j)
                    v[j] = four(n[j], false);
            } else {
                for (int j = 0; j < 4; ++j)
                    v[j] = four(n[j], true);
            }
            const auto rgb = [&](__m256i low, __m256i high) __attribute__((always_inline, target("avx2"))) {
                return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_packus_epi16(low, high), compact), joined);
            };
            const __m256i first = rgb(v[0], v[1]), second = rgb(v[2], v[3]);
            D* d = dst + 3 * i;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), first);  // 24 bytes and 8 rewritten next
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_castsi256_si128(second));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(second, 1));
        }
        return i;
    }

    // The 16-bit packed rows, eight pixels a step: each pixel's four inks are four words, so a
    // vector holds four pixels as they lie, complemented (n = 65535 - X, keep = 65535 - K spread
    // over its pixel's words). The product p = keep × n is its high and low halves; floor(p /
    // 65535) is the high half plus one where low + high + 1 carries (low >= 65535 - high), and p
    // is a multiple of 65535 exactly where low + high is 65535 (65536 = 1 modulo 65535). Steps with
    // such a lane (K and X neither 0 nor 65535) are converted again pixel by pixel by exactPixel,
    // which takes those t1 from the doubles. v = floor((t1 + ceil((n + keep) / 2)) / 2), whose sum
    // may pass 16 bits, is the rounded-up mean less the low bit the rounding added. The black
    // words' results are dropped when R, G and B are compacted to their positions.
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedWordsAVX2(const ChunkPositions<4, 3>& at, D* dst, const SrcT* src,
                                                                       std::ptrdiff_t count) const
    {
        const __m256i spreadBlack = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.blackWords));
        const __m256i compact = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.compact));
        const __m256i joined = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
        const __m256i ones = _mm256_set1_epi8(-1), one = _mm256_set1_epi16(1);
        const auto four = [&](__m256i n, __m256i& corrected) __attribute__((always_inline, target("avx2"))) {
            const __m256i keep = _mm256_shuffle_epi8(n, spreadBlack);
            const __m256i low = _mm256_mullo_epi16(keep, n), high = _mm256_mulhi_epu16(keep, n);
            const __m256i notHigh = _mm256_xor_si256(high, ones);
            const __m256i t1 = _mm256_sub_epi16(high, _mm256_cmpeq_epi16(_mm256_max_epu16(low, notHigh), low));
            const __m256i whole = _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi16(keep, ones), _mm256_cmpeq_epi16(n, ones)),
                                                      _mm256_cmpeq_epi16(low, notHigh));
            corrected = _mm256_or_si256(corrected, whole);
            const __m256i m = _mm256_avg_epu16(n, keep);
            return _mm256_sub_epi16(_mm256_avg_epu16(t1, m), _mm256_and_si256(_mm256_xor_si256(t1, m), one));
        };
        std::ptrdiff_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const SrcT* s = src + 4 * i;
            __m256i corrected = _mm256_setzero_si256();
            const __m256i a = four(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), ones), corrected);
            const __m256i b = four(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16)), ones), corrected);
            // Each lane's two pixels compacted to 12 bytes, the lanes' 12 joined: 24 bytes.
            const __m256i first = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(a, compact), joined);
            const __m256i second = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(b, compact), joined);
            D* d = dst + 3 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(first));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 8), _mm256_extracti128_si256(first, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_castsi256_si128(second));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 20), _mm256_extracti128_si256(second, 1));
            if (!_mm256_testz_si256(corrected, corrected))
                for (std::ptrdiff_t j = i; j < i + 8; ++j)
                    ExactRows::convertOnePixel(*this, at, dst + 3 * j, src + 4 * j);
        }
        return i;
    }

    VR_TINCTOR_AVX512_CODE_BEGIN
    // The 8-bit packed rows in 512-bit lanes (see ExactRows::HasPackedAVX512), 32 pixels a step:
    // the AVX2 rows' arithmetic without the correction at black 85, on the channels alone. The
    // 32 pixels' complemented inks are permuted into three vectors of words in the order of the
    // destination's 96 bytes (each R, G or B at its position), and their blacks into three more
    // beside them, so that no lane works for a black that is dropped; the results' low bytes are
    // then the destination's bytes, taken out by one two-source permute and one permute. Each
    // vector of words is permuted from one vector of 16 pixels, loaded where they start (pixels
    // 0, 8 and 16; two-source permutes, or a shuffle of two vectors, measured far slower than a
    // third load). The pixels whose black is 85 (one in 256 of random colours) are marked, a bit
    // each, and converted again by exactPixel, so that no step branches on them. The row's last
    // pixels are read and written by masks.
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(SrcT) == 1 && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) void exactPackedAVX512(const ChunkPositions<4, 3>& at, D* dst, const SrcT* src,
                                                                         std::ptrdiff_t count) const
    {
        channelBlocksAVX512(channelLanesAVX512(at), at, dst, src, count);
    }

    // The permutes and constants of the rows above, made from the positions once per row.
    struct ChannelLanes {
        __m512i inks[3], blacks[3], lowOfWords, ones, black85, reciprocal;
        std::uint64_t blackBytes;
    };
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline ChannelLanes channelLanesAVX512(const ChunkPositions<4, 3>& at) const
    {
        ChannelLanes lanes;
        for (int t = 0; t < 3; ++t) {
            lanes.inks[t] = _mm512_loadu_si512(packedMasks.inks[t]);
            lanes.blacks[t] = _mm512_loadu_si512(packedMasks.blacks[t]);
        }
        // Byte j of 64 taken from byte 2j of two vectors (of one for j < 32).
        lanes.lowOfWords = _mm512_loadu_si512(ExactRows::stridedBytes<2, 0>.bytes);
        lanes.ones = _mm512_set1_epi8(-1);
        // Hidden from the compiler, or it complements each load by a ternary-logic instruction
        // that reads the memory and depends on whatever its destination register last held: in
        // the steps' loop, a result of the step before, which chains the steps one after another.
        __asm__("" : "+v"(lanes.ones));
        lanes.black85 = _mm512_set1_epi8(static_cast<char>(170));
        lanes.reciprocal = _mm512_set1_epi16(static_cast<short>(0x8081));
        // The black bytes of 16 pixels: 85 (170 complemented) at one of them marks its pixel's
        // bit, taken out by pext.
        lanes.blackBytes = 0x1111111111111111ull << at.source[3];
        return lanes;
    }

    // The 32 pixels at s (the first `pixels` of them, the rest read as 0), complemented, as the
    // 16 pixels from pixel 8k in from[k]: pixels 0 to 10 are in from[0], 10 to 21 among pixels 8
    // to 23, 21 to 31 in from[2]. Bytes past the row are complemented zeros.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void complementedStepAVX512(const ChannelLanes& lanes,
                                                                                                           const SrcT* s,
                                                                                                           std::ptrdiff_t pixels,
                                                                                                           __m512i (&from)[3])
    {
        for (int k = 0; k < 3; ++k) {
            const SrcT* at = s + 32 * k;
            from[k] = _mm512_xor_si512(
                pixels == 32 ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi8(ExactRows::leadingBytes(4 * pixels - 32 * k), at),
                lanes.ones);
        }
    }
    // The complemented ink n and black keep of each of the destination's samples 32t to 32t + 31,
    // each in the low byte of a word.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void inkAndBlackWordsAVX512(
        const ChannelLanes& lanes, const __m512i (&from)[3], int t, __m512i& n, __m512i& keep)
    {
        constexpr __mmask64 lowBytes = 0x5555555555555555ull;
        n = _mm512_maskz_permutexvar_epi8(lowBytes, lanes.inks[t], from[t]);
        keep = _mm512_maskz_permutexvar_epi8(lowBytes, lanes.blacks[t], from[t]);
    }

    // The 32 pixels at s (the first `pixels` of them, the rest read as 0): the words of their
    // destination bytes in v, and their marks returned.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline std::uint32_t channelStepAVX512(
        const ChannelLanes& lanes, const SrcT* s, std::ptrdiff_t pixels, __m512i (&v)[3])
    {
        __m512i from[3];
        complementedStepAVX512(lanes, s, pixels, from);
        const __m512i a = from[0], b = from[2];
        for (int t = 0; t < 3; ++t) {
            __m512i n, keep;
            inkAndBlackWordsAVX512(lanes, from, t, n, keep);
            const __m512i p = _mm512_mullo_epi16(keep, n);
            const __m512i t1 = _mm512_srli_epi16(_mm512_mulhi_epu16(p, lanes.reciprocal), 7);
            v[t] = _mm512_srli_epi16(_mm512_add_epi16(t1, _mm512_avg_epu16(n, keep)), 1);
        }
        // (Bytes past the row are complemented zeros, never 170.)
        const auto markedA = static_cast<__mmask16>(_pext_u64(_mm512_cmpeq_epi8_mask(a, lanes.black85), lanes.blackBytes));
        const auto markedB = static_cast<__mmask16>(_pext_u64(_mm512_cmpeq_epi8_mask(b, lanes.black85), lanes.blackBytes));
        return markedA | static_cast<std::uint32_t>(markedB) << 16;
    }

    // count pixels, 32 a step, the marked ones converted again after each block of 256.
    template <typename D>
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline void channelBlocksAVX512(const ChannelLanes& lanes,
                                                                                                    const ChunkPositions<4, 3>& at,
                                                                                                    D* dst, const SrcT* src,
                                                                                                    std::ptrdiff_t count) const
    {
        constexpr std::ptrdiff_t block = 256;
        std::uint32_t marked[block / 32];
        // One step at pixel i, of `pixels` pixels: whole steps take it with the constant 32, so
        // that their loads and stores are plain.
        const auto step = [&](std::ptrdiff_t i, std::ptrdiff_t pixels) __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) {
            __m512i v[3];
            const std::uint32_t marks = channelStepAVX512(lanes, src + 4 * i, pixels, v);
            D* d = dst + 3 * i;
            const __m512i head = _mm512_permutex2var_epi8(v[0], lanes.lowOfWords, v[1]);
            const __m256i tail = _mm512_castsi512_si256(_mm512_permutexvar_epi8(lanes.lowOfWords, v[2]));
            if (pixels == 32) {
                _mm512_storeu_si512(d, head);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), tail);
            } else {
                _mm512_mask_storeu_epi8(d, ExactRows::leadingBytes(3 * pixels), head);
                _mm256_mask_storeu_epi8(d + 64, static_cast<__mmask32>(ExactRows::leadingBytes(3 * pixels - 64)), tail);
            }
            return marks;
        };
        for (std::ptrdiff_t start = 0; start < count; start += block) {
            const std::ptrdiff_t end = std::min(count, start + block), whole = start + (end - start) / 32 * 32;
            int steps = 0;
            for (std::ptrdiff_t i = start; i < whole; i += 32)
                marked[steps++] = step(i, 32);
            if (whole < end)
                marked[steps++] = step(whole, end - whole);
            for (int k = 0; k < steps; ++k) {
                for (std::uint32_t m = marked[k]; m != 0; m &= m - 1) {
                    const std::ptrdiff_t j = start + 32 * k + __builtin_ctz(m);
                    ExactRows::convertOnePixel(*this, at, dst + 3 * j, src + 4 * j);
                }
            }
        }
    }


    // 8-bit inks into 16-bit samples of the default scale (source top 255, destination range
    // [0, 65535]) in 512-bit lanes, 32 packed pixels a step, their channels in any order. The inks
    // are rescaled to X' = 257 X and K' = 257 K, and the 16-bit arithmetic above then holds on
    // them with n = 255 - X and keep = 255 - K, P = keep n <= 65025 = 255 q + r:
    //     t1 = floor(257 P / 255) = P + 2q + (1 where r >= 128), since 257 P / 255 = 257 q + r + 2r / 255,
    //        but for 22 pairs, where the quotient is whole and the doubles land one below it: at
    //        K = 85 the 21 multiples of 3 from X = 192 to 252, and K = 68 with X = 240 (the tests
    //        check every pair);
    //     A - h = ceil(257 (n + keep) / 2), the rounded-up mean of 257 n and 257 keep, and
    //     v = floor((t1 + A - h) / 2), within [0, 65535].
    // The words are permuted into place as in the 8-bit rows (channelStepAVX512), and stored as
    // they are. Steps holding a black of 85 or 68 take the correction in their lanes; the others
    // skip it. The row's last pixels are read and written by masks.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, std::uint16_t> && std::is_same_v<SrcT, unsigned char>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static void convertRowBytesIntoWordsAVX512(CMYKtoRGBPixelTransformer& op,
                                                                                             D* dst, std::ptrdiff_t, const SrcT* src,
                                                                                             std::ptrdiff_t, std::ptrdiff_t count)
    {
        ChunkPositions<4, 3> at;
        op.chunkPositions(at);
        const ChannelLanes lanes = op.channelLanesAVX512(at);
        const __m512i rare = _mm512_set1_epi8(static_cast<char>(187));  // a black of 68, complemented
        const __m512i c257 = _mm512_set1_epi16(257), one = _mm512_set1_epi16(1), c63 = _mm512_set1_epi16(63);
        const __m512i keep85 = _mm512_set1_epi16(170), keep68 = _mm512_set1_epi16(187), n240 = _mm512_set1_epi16(15);
        const __m512i zero = _mm512_setzero_si512();
        const auto channel = [&](__m512i n, __m512i keep, bool correct) __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) {
            const __m512i p = _mm512_mullo_epi16(keep, n);
            const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(p, lanes.reciprocal), 7);
            const __m512i r = _mm512_sub_epi16(p, _mm512_sub_epi16(_mm512_slli_epi16(q, 8), q));
            __m512i t1 = _mm512_add_epi16(_mm512_add_epi16(p, _mm512_add_epi16(q, q)), _mm512_srli_epi16(r, 7));
            if (correct) {
                const __mmask32 at85 = _mm512_mask_cmpneq_epi16_mask(
                    _mm512_mask_cmple_epu16_mask(_mm512_mask_cmpeq_epi16_mask(_mm512_cmpeq_epi16_mask(keep, keep85), r, zero), n, c63), n,
                    zero);
                const __mmask32 at68 = _mm512_mask_cmpeq_epi16_mask(_mm512_cmpeq_epi16_mask(keep, keep68), n, n240);
                t1 = _mm512_mask_sub_epi16(t1, at85 | at68, t1, one);
            }
            const __m512i m = _mm512_avg_epu16(_mm512_mullo_epi16(n, c257), _mm512_mullo_epi16(keep, c257));
            return _mm512_sub_epi16(_mm512_avg_epu16(t1, m), _mm512_and_si512(_mm512_xor_si512(t1, m), one));
        };
        for (std::ptrdiff_t i = 0; i < count; i += 32) {
            const std::ptrdiff_t pixels = std::min<std::ptrdiff_t>(count - i, 32);
            __m512i from[3];
            complementedStepAVX512(lanes, src + 4 * i, pixels, from);
            // (Bytes past the row, complemented zeros, are neither black.)
            const std::uint64_t blacks = (_mm512_cmpeq_epi8_mask(from[0], lanes.black85) | _mm512_cmpeq_epi8_mask(from[0], rare) |
                                          _mm512_cmpeq_epi8_mask(from[2], lanes.black85) | _mm512_cmpeq_epi8_mask(from[2], rare)) &
                                         lanes.blackBytes;
            __m512i n[3], keep[3], v[3];
            for (int t = 0; t < 3; ++t)
                inkAndBlackWordsAVX512(lanes, from, t, n[t], keep[t]);
            if (blacks == 0) {
                for (int t = 0; t < 3; ++t)
                    v[t] = channel(n[t], keep[t], false);
            } else {
                for (int t = 0; t < 3; ++t)
                    v[t] = channel(n[t], keep[t], true);
            }
            D* d = dst + 3 * i;
            for (int t = 0; t < 3; ++t) {
                if (pixels == 32)
                    _mm512_storeu_si512(d + 32 * t, v[t]);
                else
                    _mm512_mask_storeu_epi16(d + 32 * t, static_cast<__mmask32>(ExactRows::leadingBytes(3 * pixels - 32 * t)), v[t]);
            }
        }
    }
    VR_TINCTOR_AVX512_CODE_END
#endif

    int redIndex = 0, greenIndex = 1, blueIndex = 2;
    int cyanIndex = 0, magentaIndex = 1, yellowIndex = 2, blackIndex = 3;

    using PairTable = PairTableRowsFor<DstT, SrcT, 4, 3>;
    PairTable pairTable;
    using RescaledSourcesType = RescaledSourcesFor<CMYKtoRGBPixelTransformer, DstT, SrcT, 4, 3, false>;
    RescaledSourcesType rescaledSources;

private:
    // The packed rows' byte shuffles, made from the positions when prepare finds them changed
    // (built per row, they cost a short row as much as its conversion; built per transform, 6 %
    // of a transform of 16,000 pixels): blackWords spreads each pixel's black word over its four
    // words, blackBytes marks the black bytes of eight pixels, compact takes R, G and B of four
    // pixels of four bytes to their positions in 12. Made from the positions where they are a
    // reordering of each side's samples, else for channels in order (the packed pixels planes are
    // staged through).
    struct PackedMasks {
        std::int8_t blackWords[32];
        std::int8_t blackBytes[32];
        std::int8_t compact[32];
        // For the rows in 512-bit lanes: the byte of 32 pixels of four bytes (two vectors) that
        // gives each of the destination's 96 bytes, in the low byte of a word: the ink of the
        // channel at that position, and its pixel's black.
        std::uint8_t inks[3][64];
        std::uint8_t blacks[3][64];
    };
    PackedMasks packedMasks{};
    // The positions packedMasks were made for (none at first).
    ChunkPositions<4, 3> maskedPositions{{-1, -1, -1, -1}, {-1, -1, -1}};
    void makePackedMasks()
    {
        ChunkPositions<4, 3> at;
        chunkPositions(at);
        if (!ExactRows::permuted(at))
            at = ExactRows::packedInOrder<4, 3>();  // planes, staged through packed pixels in order
        if (std::equal(at.source, at.source + 4, maskedPositions.source) &&
            std::equal(at.destination, at.destination + 3, maskedPositions.destination))
            return;
        maskedPositions = at;
        if constexpr (sizeof(SrcT) == 2) {
            // Two pixels of four words to a lane: the black word over its pixel's four, and R, G
            // and B of both into the lane's first 12 bytes.
            for (int b = 0; b < 32; ++b) {
                packedMasks.blackWords[b] = static_cast<std::int8_t>(8 * ((b % 16) / 8) + 2 * at.source[3] + b % 2);
                packedMasks.compact[b] = std::int8_t(-128);
            }
            for (int half = 0; half < 32; half += 16)
                for (int j = 0; j < 2; ++j)
                    for (int c = 0; c < 3; ++c)
                        for (int h = 0; h < 2; ++h)
                            packedMasks.compact[half + 6 * j + 2 * at.destination[c] + h] =
                                static_cast<std::int8_t>(8 * j + 2 * at.source[c] + h);
            return;
        }
        for (int b = 0; b < 32; ++b) {
            packedMasks.blackWords[b] = static_cast<std::int8_t>(8 * ((b % 16) / 8) + 2 * at.source[3] + b % 2);
            packedMasks.blackBytes[b] = b % 4 == at.source[3] ? std::int8_t(-1) : std::int8_t(0);
            packedMasks.compact[b] = std::int8_t(-128);
        }
        for (int half = 0; half < 32; half += 16)
            for (int j = 0; j < 4; ++j)
                for (int c = 0; c < 3; ++c)
                    packedMasks.compact[half + 3 * j + at.destination[c]] = static_cast<std::int8_t>(4 * j + at.source[c]);
        for (int pixel = 0; pixel < 32; ++pixel)
            for (int c = 0; c < 3; ++c) {
                const int t = 3 * pixel + at.destination[c];
                // (Vector t / 32 takes from the 16 pixels from 8 (t / 32).)
                const int from = 4 * (pixel - 8 * (t / 32));
                packedMasks.inks[t / 32][2 * (t % 32)] = static_cast<std::uint8_t>(from + at.source[c]);
                packedMasks.blacks[t / 32][2 * (t % 32)] = static_cast<std::uint8_t>(from + at.source[3]);
            }
    }

    // The chunk between integer samples in 32-bit integer lanes where every whole value stays
    // below Lanes::smallMagnitude (false, and nothing written, elsewhere). Only t1 needs the
    // doubles, d = 1 - K/A and the product rounding as convertPixel rounds them; its truncation
    // toward zero is the conversion to a 32-bit integer. The rest is whole numbers, exact in
    // either: h = floor((X + K) / 2) with X + K >= 0 is a shift, v = (t1 + (A - h)) / 2 truncated
    // toward zero is C++'s integer division by 2, and the clamp into the destination range is a
    // minimum and a maximum.
    template <typename D = DstT, std::enable_if_t<InkScale<D, SrcT>::bothInteger, int> = 0>
    VR_TINCTOR_LANE_INLINE bool integerChunk(D (&out)[3][chunkPixels], const SrcT (&in)[4][chunkPixels]) const
    {
        const double a = static_cast<double>(this->destinationRange.max);
        if (!wholeValuesSmall(a))
            return false;
        if (inkScale.same) {
            // The samples themselves: widened where the doubles need them, whole as they are.
            const auto ink = [&](int c, int i) VR_TINCTOR_LANE_LAMBDA { return static_cast<double>(in[c][i]); };
            const auto wholeInk = [&](int c, int i) VR_TINCTOR_LANE_LAMBDA { return static_cast<std::int32_t>(in[c][i]); };
            a != 0.0 ? integerChannels<true>(out, ink, wholeInk, a) : integerChannels<false>(out, ink, wholeInk, a);
        } else {
            double scaled[4][chunkPixels];
            inkScale.rescaleChunk(scaled, in);
            const auto ink = [&](int c, int i) VR_TINCTOR_LANE_LAMBDA { return scaled[c][i]; };
            const auto wholeInk = [&](int c, int i) VR_TINCTOR_LANE_LAMBDA { return static_cast<std::int32_t>(scaled[c][i]); };
            a != 0.0 ? integerChannels<true>(out, ink, wholeInk, a) : integerChannels<false>(out, ink, wholeInk, a);
        }
        return true;
    }
    // Whether every whole value of the integer arithmetic stays below Lanes::smallMagnitude, for
    // inks of at most X (inkBound) and destination maximum a: |t1| <= |a| + X + X |d| with
    // |d| <= 1 + X / |a|, and |t1 + (a - h)| <= |t1| + |a| + X. (A float destination's range
    // settings may leave a negative, or huge.)
    bool wholeValuesSmall(double a) const
    {
        const double inks = inkScale.inkBound();
        const double size = std::fabs(a);
        const double t1 = size + inks + inks * (a != 0.0 ? 1.0 + inks / size : 0.0);
        return t1 + size + inks < Lanes::smallMagnitude;
    }
    // Over inks on the destination's scale given as ink(channel, pixel) (a double) and
    // wholeInk(channel, pixel) (the same whole number as a 32-bit integer).
    template <bool NonZero, typename D, typename Ink, typename WholeInk>
    VR_TINCTOR_LANE_INLINE void integerChannels(D (&out)[3][chunkPixels], const Ink& ink, const WholeInk& wholeInk, double a) const
    {
        const std::int32_t whole = static_cast<std::int32_t>(a);
        const std::int32_t lowest = this->destinationRange.min, highest = this->destinationRange.max;
        const auto channel = [&](double v, std::int32_t vw, double k, double d, std::int32_t kw) VR_TINCTOR_LANE_LAMBDA {
            const std::int32_t t1 = static_cast<std::int32_t>(a - (k + v * d));
            const std::int32_t h = (vw + kw) >> 1;
            const std::int32_t w = (t1 + (whole - h)) / 2;
            return static_cast<D>(std::min(std::max(w, lowest), highest));
        };
        for (int i = 0; i < chunkPixels; ++i) {
            const double k = ink(3, i);
            const double d = NonZero ? 1.0 - k / a : 0.0;
            const std::int32_t kw = wholeInk(3, i);
            out[0][i] = channel(ink(0, i), wholeInk(0, i), k, d, kw);
            out[1][i] = channel(ink(1, i), wholeInk(1, i), k, d, kw);
            out[2][i] = channel(ink(2, i), wholeInk(2, i), k, d, kw);
        }
    }

    // convert and channel over a chunk of inks already on the destination's scale, each channel
    // bounded into the destination range and handed to put. NonZero: the destination maximum a is
    // not 0 (else d is 0). Small: every whole value stays below Lanes::smallMagnitude.
    template <bool Whole, bool NonZero, bool Small, typename Put>
    VR_TINCTOR_LANE_INLINE void channelsChunk(Put& put, const double (&x)[4][chunkPixels], double a) const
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
                return range.boundWhole(w);
            } else {
                const double t1 = a - (k + v * d);
                const double t2 = a - (v + k) / 2.0;
                return range.bound((t1 + t2) * 0.5);
            }
        };
        // The three channels written out, so that the pixel loop is innermost at any optimisation level.
        for (int i = 0; i < chunkPixels; ++i) {
            const double k = x[3][i];
            const double d = NonZero ? 1.0 - k / a : 0.0;
            put(0, i, channel(x[0][i], k, d));
            put(1, i, channel(x[1][i], k, d));
            put(2, i, channel(x[2][i], k, d));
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
