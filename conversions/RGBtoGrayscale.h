#ifndef VR_TINCTOR_CONVERSIONS_RGBTOGRAYSCALE_H
#define VR_TINCTOR_CONVERSIONS_RGBTOGRAYSCALE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PixelOperator.h"
#include "framework/WidenedRows.h"

namespace Vantrel {

// RGB to one-sample grayscale: the luminance y = (0.1·B + 0.6·G) + 0.3·R, with double-precision
// weights whose decimal values sum to one, accumulated in that order. It is truncated toward zero
// for 8-bit and 16-bit sources (so (3, 3, 3) gives 2: the double sum is just below 3) and kept
// unrounded for float sources, then mapped onto the destination range by convertSample.
//
// No colour space is checked: any description that passes the base checks is read as R, G, B at
// its map's first three positions, and the grey sample is written at position 0. The positions
// must exist and lie inside the pixel.
template <typename DstT, typename SrcT>
class RGBtoGrayscalePixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        const int red = Base::samplePosition(this->sourceInfo, 0, Side::Source);
        const int green = Base::samplePosition(this->sourceInfo, 1, Side::Source);
        const int blue = Base::samplePosition(this->sourceInfo, 2, Side::Source);
        Base::requireChannels(this->destinationInfo, 1, Side::Destination);
        Base::requireInsidePixel(this->destinationInfo, 0, Side::Destination);
        redIndex = red;
        greenIndex = green;
        blueIndex = blue;
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const double y = (0.1 * src[blueIndex] + 0.6 * src[greenIndex]) + 0.3 * src[redIndex];
        dst[0] = this->convertSample(Base::sourceValue(y));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). The
    // weighted sum of 8-bit or 16-bit samples stays below 2^31, so its truncation is the small one.
    void chunkPositions(ChunkPositions<3, 1>& at) const { at = {{redIndex, greenIndex, blueIndex}, {0}}; }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[1][chunkPixels], const double (&x)[3][chunkPixels]) const
    {
        Lanes::withSampleMapping(*this, 2.0 * Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int i = 0; i < chunkPixels; ++i) {
                const double y = (0.1 * x[2][i] + 0.6 * x[1][i]) + 0.3 * x[0][i];
                bounded[0][i] = map.bounded(Lanes::sourceValueSmall<SrcT>(y));
            }
        });
    }
    RowKernel<RGBtoGrayscalePixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        (void)dstStep, (void)srcStep, (void)pixelCount;
        // From 8-bit samples into wider ones, and from 16-bit samples into float ones, through the
        // exact row of the narrow samples (see WidenedRows.h): the truncated mean of three samples
        // lies in [0, T].
        if constexpr (Widened::enabled) {
            if (const auto kernel = widened.select(*this, dstStep, srcStep, pixelCount, 0, Widened::top))
                return kernel;
        }
        // The exact form pays where its packed rows run by hand in AVX2 lanes (pixels of three
        // samples, in any order, into single samples; pixels of four bytes into packed grey on a
        // row of their own; a padding sample after the channels staged through the packed rows);
        // elsewhere the chunked form is kept.
        if constexpr (exactTypes) {
            if (exactFormHolds()) {
                // Pixels of four bytes (RGBX, XRGB, BGRA, ...) into packed grey samples.
                if constexpr (sizeof(SrcT) == 1)
                    if (const auto kernel = fourByteRowKernel<RGBtoGrayscalePixelTransformer, 1>(*this, dstStep, srcStep))
                        return kernel;
                if (const auto kernel = handPackedExactRowKernel<RGBtoGrayscalePixelTransformer, 3, 1>(*this, dstStep, srcStep))
                    return kernel;
            }
        }
        return chunkedRowKernel<RGBtoGrayscalePixelTransformer, 3, 1>();
    }

    // The exact row (see ExactRows.h), between 8-bit samples on the identity mapping (both ranges
    // start at 0, scale 1, the destination range is [0, 255]): convertPixel's double sum, whose
    // truncation lies in [0, 255], is then the sample itself. The sum has no whole-number form
    // everywhere (where the decimal weights give a whole number, the doubles fall just below it
    // for one triple in twelve), so the form keeps the doubles and drops only the mapping; the
    // packed rows below take the whole-number form where it holds.
    //
    // Between 16-bit samples the same holds (the doubles miss S / 10 by less than 2^-30, S is at
    // most 655,350), and the form is the same.
    static constexpr bool exactTypes = std::is_integral_v<DstT> && std::is_same_v<DstT, SrcT>;
    bool exactFormHolds() const
    {
        return exactTypes && mapsUnchanged(*this);
    }
    VR_TINCTOR_LANE_INLINE static void exactPixel(DstT (&out)[1], const SrcT (&in)[3])
    {
        static_assert(exactTypes, "the exact form is for 8-bit or 16-bit samples on both sides");
        const double y = (0.1 * in[2] + 0.6 * in[1]) + 0.3 * in[0];
        out[0] = static_cast<DstT>(static_cast<int>(y));
    }

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand. With S = B + 6G + 3R the sum's decimal value is S / 10, which the
    // double sum misses by less than 2^-40; where S is not a multiple of 10 that value lies at
    // least 0.1 from a whole number, so the truncated sum is floor(S / 10). Only where S is a
    // multiple of 10 (one pixel in ten of random colours) may the double sum land just below it,
    // and there the sum itself is evaluated, as exactPixel does. A row runs in blocks of up to 256
    // pixels: the whole numbers of every pixel in 16-bit lanes, 16 pixels a step (S by two
    // multiply-adds of the bytes, floor(S / 10) as the high half of S * 6554, which is exact for
    // S <= 2550), stored, and the block's multiples of 10 listed; then the listed pixels are
    // converted one by one. A block where more than a quarter are listed (grey and near-grey
    // areas: every (v, v, v) is one) is converted in double lanes instead (doublesAVX2), and so
    // are the next 7 blocks before the sums are tried again, so that an image of such pixels
    // costs little more than the double lanes alone. The steps' last loads read 4 bytes past
    // their pixels, so the blocks stop 2 pixels before the end of the row.
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t exactPackedAVX2(const ChunkPositions<3, 1>& at, D* dst, const SrcT* src,
                                                                         std::ptrdiff_t count)
    {
        return packedAVX2<3>(at, dst, src, count);
    }

    // The steps over pixels of four bytes (see ExactRows::convertFourByteRowAVX2): the whole sums
    // with the pixels' bytes already in their 32-bit lanes.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t fourByteStepsAVX2(const ChunkPositions<3, 1>& at, D* dst, const SrcT* src,
                                                                           std::ptrdiff_t count)
    {
        return packedAVX2<4>(at, dst, src, count);
    }

    // The blocks of a row of pixels Step samples apart (3 or 4 bytes, 3 words), as described
    // above; returns how many pixels were converted.
    template <int Step, typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t packedAVX2(const ChunkPositions<3, 1>& at, D* dst, const SrcT* src,
                                                                    std::ptrdiff_t count)
    {
        constexpr int blockSteps = 16, denseRun = 7;
        std::uint8_t listed[16 * blockSteps + 8];
        std::ptrdiff_t n = 0;
        int doubleBlocks = 0;
        // (Words are loaded exactly: their steps need no margin.)
        constexpr std::ptrdiff_t margin = sizeof(SrcT) == 1 ? 2 : 0;
        while (count - n >= 16 + margin) {
            const int steps = static_cast<int>(std::min<std::ptrdiff_t>((count - n - margin) / 16, blockSteps));
            D* d = dst + n;
            const SrcT* s = src + Step * n;
            n += 16 * steps;
            if (doubleBlocks > 0) {
                --doubleBlocks;
                inDoublesAVX2<Step>(at, d, s, steps);
                continue;
            }
            int found;
            if constexpr (sizeof(SrcT) == 1)
                found = wholeSumsAVX2<Step>(at, d, s, steps, listed);
            else
                found = wholeSumWordsAVX2(at, d, s, steps, listed);
            if (found > 4 * steps) {
                inDoublesAVX2<Step>(at, d, s, steps);
                doubleBlocks = denseRun;
                continue;
            }
            for (int j = 0; j < found; ++j) {
                const SrcT* pixel = s + Step * listed[j];
                const SrcT in[3] = {pixel[at.source[0]], pixel[at.source[1]], pixel[at.source[2]]};
                DstT out[1];
                exactPixel(out, in);
                d[listed[j]] = out[0];
            }
        }
        return n;
    }

    // A block in double lanes: doublesAVX2 for bytes, doubleWordsAVX2 for words.
    template <int Step>
    __attribute__((always_inline, target("avx2"))) static inline void inDoublesAVX2(const ChunkPositions<3, 1>& at, DstT* d,
                                                                                   const SrcT* s, int steps)
    {
        if constexpr (sizeof(SrcT) == 1)
            doublesAVX2<Step>(at, d, s, steps);
        else
            doubleWordsAVX2(at, d, s, steps);
    }

    // floor(S / 10) of 16 * steps pixels into d, and the positions of those whose S is a multiple
    // of 10 but not 0 (black is exact) into listed; returns how many were listed. The pixels of a
    // step are taken as two sets of eight, four from each 128-bit half (pixels 0-3 and 8-11, then
    // 4-7 and 12-15), each pixel's bytes shuffled into a 32-bit lane (pixels of four bytes are in
    // theirs already, the byte at no position weighted 0), so that packing the two sets' sums
    // leaves the 16 in order.
    template <int Step, typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) static int wholeSumsAVX2(const ChunkPositions<3, 1>& at, D* d, const SrcT* s, int steps,
                                                            std::uint8_t* listed)
    {
        const __m256i lanes = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7,
                                               8, -1, 9, 10, 11, -1);
        std::uint32_t weights = 0;
        weights |= 3u << (8 * at.source[0]);
        weights |= 6u << (8 * at.source[1]);
        weights |= 1u << (8 * at.source[2]);
        const __m256i weight = _mm256_set1_epi32(static_cast<int>(weights));
        const __m256i ones = _mm256_set1_epi16(1), tenth = _mm256_set1_epi16(6554), ten = _mm256_set1_epi16(10);
        const __m256i zero = _mm256_setzero_si256(), flag = _mm256_set1_epi16(0x80);
        const auto load = [&](const SrcT* at0, const SrcT* at1) __attribute__((always_inline, target("avx2"))) {
            return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at0))),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(at1)), 1);
        };
        int found = 0;
        for (int j = 0; j < steps; ++j) {
            const SrcT* p = s + 16 * Step * j;
            __m256i low = load(p, p + 8 * Step), high = load(p + 4 * Step, p + 12 * Step);
            if constexpr (Step == 3) {
                low = _mm256_shuffle_epi8(low, lanes);
                high = _mm256_shuffle_epi8(high, lanes);
            }
            const __m256i sums = _mm256_packus_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(low, weight), ones),
                                                     _mm256_madd_epi16(_mm256_maddubs_epi16(high, weight), ones));
            const __m256i whole = _mm256_mulhi_epu16(sums, tenth);
            const __m256i multiple =
                _mm256_andnot_si256(_mm256_cmpeq_epi16(sums, zero), _mm256_cmpeq_epi16(sums, _mm256_mullo_epi16(whole, ten)));
            // The 16 whole numbers in the low half, the 16 flags (0x80) in the high half.
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(whole, _mm256_and_si256(multiple, flag)), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * j), _mm256_castsi256_si128(bytes));
            const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)) >> 16;
            found = ExactRows::listSetLanes(listed, found, mask & 0xFF, mask >> 8, 16 * j);
        }
        return found;
    }

    // convertPixel's double sum for 16 * steps pixels, 16 a step: four 16-byte loads four pixels
    // apart, each broadcast to both 128-bit lanes and spread by byte shuffles into the R, G and B
    // of four pixels (from wherever the pixel holds them) as doubles
    // (ExactRows::spreadBytesAsDoubles). The sum runs as exactPixel's (no fused multiply-add), is
    // truncated, and the bytes are packed back.
    template <int Step, typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) static void doublesAVX2(const ChunkPositions<3, 1>& at, D* d, const SrcT* s, int steps)
    {
        __m256i spread[3];
        ExactRows::loadSpreads<Step>(at.source, spread);
        const __m256i red = spread[0], green = spread[1], blue = spread[2];
        const __m256d wr = _mm256_set1_pd(0.3), wg = _mm256_set1_pd(0.6), wb = _mm256_set1_pd(0.1);
        for (int j = 0; j < steps; ++j) {
            const SrcT* p = s + 16 * Step * j;
            __m128i whole[4];
            for (int k = 0; k < 4; ++k) {
                const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * Step * k)));
                const __m256d r = ExactRows::spreadBytesAsDoubles(bytes, red);
                const __m256d g = ExactRows::spreadBytesAsDoubles(bytes, green);
                const __m256d b = ExactRows::spreadBytesAsDoubles(bytes, blue);
                const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wb, b), _mm256_mul_pd(wg, g)), _mm256_mul_pd(wr, r));
                whole[k] = _mm256_cvttpd_epi32(y);
            }
            const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(whole[0], whole[1]), _mm_packus_epi32(whole[2], whole[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * j), bytes);
        }
    }

    // The same for 16-bit samples, 16 pixels a step: the pixels taken apart into R, G and B words
    // (ExactRows::channelsAVX2), S formed in 32-bit lanes (R and G offset by -32768 into
    // signed words and interleaved, one multiply-add of word pairs, then B and the offsets' share
    // added), floor(S / 10) as a single-precision product (as RGB to YIQ's 16-bit form takes it,
    // exact for S <= 655,350), stored, and the multiples of 10 but 0 listed.
    __attribute__((target("avx2"))) static int wholeSumWordsAVX2(const ChunkPositions<3, 1>& at, DstT* d, const SrcT* s, int steps,
                                                                std::uint8_t* listed)
    {
        __m256i from[3][3];
        ExactRows::loadShuffles(ExactRows::threeWordMasks.from, at.source, from);
        const __m256i offset = _mm256_set1_epi16(static_cast<short>(0x8000)), zero = _mm256_setzero_si256();
        const __m256i weights = _mm256_set1_epi32(3 | 6 << 16), share = _mm256_set1_epi32(32768 * 9), ten = _mm256_set1_epi32(10);
        const __m256 tenth = _mm256_set1_ps(0x1.99999ap-4f);
        int found = 0;
        for (int j = 0; j < steps; ++j) {
            __m256i channel[3];
            ExactRows::channelsAVX2(s + 48 * j, from, channel);
            const __m256i red = _mm256_xor_si256(channel[0], offset), green = _mm256_xor_si256(channel[1], offset);
            __m256i whole[2], multiple[2];
            for (int h = 0; h < 2; ++h) {
                const __m256i rg = h == 0 ? _mm256_unpacklo_epi16(red, green) : _mm256_unpackhi_epi16(red, green);
                const __m256i b = h == 0 ? _mm256_unpacklo_epi16(channel[2], zero) : _mm256_unpackhi_epi16(channel[2], zero);
                const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, weights), b), share);
                whole[h] = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), tenth));
                multiple[h] =
                    _mm256_andnot_si256(_mm256_cmpeq_epi32(sum, zero), _mm256_cmpeq_epi32(sum, _mm256_mullo_epi32(whole[h], ten)));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16 * j), _mm256_packus_epi32(whole[0], whole[1]));
            // The flags as bytes, pixels 0-7 in the low half's first 8 bytes, 8-15 in the high's.
            const auto mask = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_packs_epi16(_mm256_packs_epi32(multiple[0], multiple[1]), zero)));
            found = ExactRows::listSetLanes(listed, found, mask & 0xFF, (mask >> 16) & 0xFF, 16 * j);
        }
        return found;
    }

    // convertPixel's double sum for 16 * steps pixels of 16-bit samples, 16 a step: the R, G and
    // B words widened to 32-bit lanes and converted four to a vector, summed as exactPixel sums
    // them, truncated and packed back.
    __attribute__((target("avx2"))) static void doubleWordsAVX2(const ChunkPositions<3, 1>& at, DstT* d, const SrcT* s, int steps)
    {
        __m256i from[3][3];
        ExactRows::loadShuffles(ExactRows::threeWordMasks.from, at.source, from);
        const __m256i zero = _mm256_setzero_si256();
        const __m256d wr = _mm256_set1_pd(0.3), wg = _mm256_set1_pd(0.6), wb = _mm256_set1_pd(0.1);
        for (int j = 0; j < steps; ++j) {
            __m256i channel[3];
            ExactRows::channelsAVX2(s + 48 * j, from, channel);
            __m256i whole[2];
            for (int h = 0; h < 2; ++h) {
                __m256i wide[3];
                for (int c = 0; c < 3; ++c)
                    wide[c] = h == 0 ? _mm256_unpacklo_epi16(channel[c], zero) : _mm256_unpackhi_epi16(channel[c], zero);
                __m128i sums[2];
                for (int q = 0; q < 2; ++q) {
                    const auto part = [&wide, q](int c) __attribute__((always_inline, target("avx2"))) {
                        return _mm256_cvtepi32_pd(q == 0 ? _mm256_castsi256_si128(wide[c]) : _mm256_extracti128_si256(wide[c], 1));
                    };
                    const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wb, part(2)), _mm256_mul_pd(wg, part(1))),
                                                    _mm256_mul_pd(wr, part(0)));
                    sums[q] = _mm256_cvttpd_epi32(y);
                }
                whole[h] = _mm256_inserti128_si256(_mm256_castsi128_si256(sums[0]), sums[1], 1);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16 * j), _mm256_packus_epi32(whole[0], whole[1]));
        }
    }

    VR_TINCTOR_AVX512_CODE_BEGIN
    // The packed rows of bytes in 512-bit lanes (see ExactRows::HasPackedAVX512), 64 pixels a
    // step, read as three vectors: for each 16 of them one byte permute spreads the pixels into
    // 32-bit lanes, with each pixel's place in its block of 256 in the fourth byte, one byte dot
    // product gives S, and S * 6554 both floor(S / 10) (its high half) and whether S is a
    // multiple of 10: for S = 10k + r up to 2550 its low half is 4k + 6554r, below 1024 exactly
    // for the multiples, so one test of its bits 10 to 15 tells them. The whole numbers are
    // stored; the multiples but 0 are compressed into a list, each pixel's lane as it stands. A
    // block's list is checked after the next block's steps (its stores are then long done): eight
    // at a time, exactPixel's double sum in double lanes, and those that fall below their whole
    // number (one in twelve) are listed again by their place in the row and lowered by one when
    // that list fills and at the end. The row's last pixels are read and written by masks, so it
    // needs no margin; rows are taken in segments of 2^24 pixels so that places fit 32 bits.
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(SrcT) == 1 && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static void exactPackedAVX512(const ChunkPositions<3, 1>& at, D* dst,
                                                                                 const SrcT* src, std::ptrdiff_t count)
    {
        constexpr std::ptrdiff_t segment = std::ptrdiff_t{1} << 24;
        for (std::ptrdiff_t done = 0; done < count; done += segment)
            packedSegmentAVX512(at, dst + done, src + 3 * done, std::min(count - done, segment));
    }

    static constexpr int byteLaneBlock = 256;

    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static void packedSegmentAVX512(const ChunkPositions<3, 1>& at, D* d,
                                                                                   const SrcT* s, std::ptrdiff_t n)
    {
        const __m512i weight = _mm512_set1_epi32(static_cast<int>(sumWeights(at)));
        const __m512i tenth = _mm512_set1_epi32(6554), aboveMultiples = _mm512_set1_epi32(0xFC00);
        alignas(64) std::uint32_t listed[2][byteLaneBlock + 16];
        alignas(64) std::uint32_t below[2 * byteLaneBlock + 8];
        int pending = 0, fallen = 0, current = 0, doubleBlocks = 0;
        std::ptrdiff_t pendingStart = 0;
        for (std::ptrdiff_t start = 0; start < n; start += byteLaneBlock) {
            const std::ptrdiff_t end = std::min(n, start + byteLaneBlock);
            if (doubleBlocks > 0) {
                --doubleBlocks;
                doubleSumBlockAVX512(at, d, s, start, end);
                continue;
            }
            std::uint32_t* list = listed[current];
            int found = 0;
            for (std::ptrdiff_t i = start; i < end; i += 64) {
                __m512i pixels[4], products[4];
                spreadPixelsAVX512(s + 3 * i, end - i, (i - start) / 64, pixels);
                for (int g = 0; g < 4; ++g) {
                    const __m512i sums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), pixels[g], weight);
                    const __m512i product = products[g] = _mm512_madd_epi16(sums, tenth);
                    // (Lanes past the row hold S = 0 and are never listed.)
                    const __mmask16 multiple =
                        _mm512_mask_testn_epi32_mask(_mm512_test_epi32_mask(sums, sums), product, aboveMultiples);
                    _mm512_storeu_si512(list + found, _mm512_maskz_compress_epi32(multiple, pixels[g]));
                    found += __builtin_popcount(multiple);
                }
                storeBytesAVX512(d + i, laneBytesAVX512<2>(products), end - i);
            }
            fallen = listFallenAVX512(at, listed[current ^ 1], pending, pendingStart, below, fallen);
            if (fallen > byteLaneBlock) {
                lowerFallen(d, below, fallen);
                fallen = 0;
            }
            pending = found, pendingStart = start, current ^= 1;
            // A block with more than a quarter listed (grey areas) is converted in double lanes
            // instead, and so are the next 7 blocks.
            if (found > byteLaneBlock / 4) {
                doubleSumBlockAVX512(at, d, s, start, end);
                pending = 0;
                doubleBlocks = 7;
            }
        }
        fallen = listFallenAVX512(at, listed[current ^ 1], pending, pendingStart, below, fallen);
        lowerFallen(d, below, fallen);
    }

    // The weights of S = 3R + 6G + B at the pixel bytes' positions (the fourth byte weighs 0).
    static std::uint32_t sumWeights(const ChunkPositions<3, 1>& at)
    {
        return 3u << (8 * at.source[0]) | 6u << (8 * at.source[1]) | 1u << (8 * at.source[2]);
    }

    // The byte shuffles that bring R, G and B of each pixel in a 32-bit lane to its low byte,
    // zeroing the rest of the lane.
    struct ByteLaneSpreads {
        __m256i red, green, blue;
    };
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline ByteLaneSpreads byteLaneSpreads(
        const ChunkPositions<3, 1>& at)
    {
        const __m256i lanes = _mm256_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12), rest = _mm256_set1_epi32(static_cast<int>(0x80808000u));
        return {_mm256_add_epi32(_mm256_or_si256(rest, _mm256_set1_epi32(at.source[0])), lanes),
                _mm256_add_epi32(_mm256_or_si256(rest, _mm256_set1_epi32(at.source[1])), lanes),
                _mm256_add_epi32(_mm256_or_si256(rest, _mm256_set1_epi32(at.source[2])), lanes)};
    }
    // exactPixel's double sum, before its truncation, of eight pixels' R, G and B in double lanes.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline __m512d doubleSumAVX512(__m512d r, __m512d g, __m512d b)
    {
        return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.1), b), _mm512_mul_pd(_mm512_set1_pd(0.6), g)),
                             _mm512_mul_pd(_mm512_set1_pd(0.3), r));
    }
    // The same of eight pixels whose bytes are in 32-bit lanes.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline __m512d doubleSumsAVX512(__m256i pixels,
                                                                                                        const ByteLaneSpreads& spread)
    {
        return doubleSumAVX512(_mm512_cvtepi32_pd(_mm256_shuffle_epi8(pixels, spread.red)),
                               _mm512_cvtepi32_pd(_mm256_shuffle_epi8(pixels, spread.green)),
                               _mm512_cvtepi32_pd(_mm256_shuffle_epi8(pixels, spread.blue)));
    }

    // Pixels start to end of a segment in double lanes, 64 a step.
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static void doubleSumBlockAVX512(const ChunkPositions<3, 1>& at, DstT* d,
                                                                                    const SrcT* s, std::ptrdiff_t start,
                                                                                    std::ptrdiff_t end)
    {
        const ByteLaneSpreads spread = byteLaneSpreads(at);
        const auto truncated = [&spread](__m256i pixels) __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) {
            return _mm512_cvttpd_epi32(doubleSumsAVX512(pixels, spread));
        };
        for (std::ptrdiff_t i = start; i < end; i += 64) {
            __m512i pixels[4], sums[4];
            spreadPixelsAVX512(s + 3 * i, end - i, 0, pixels);
            for (int g = 0; g < 4; ++g)
                sums[g] = _mm512_inserti64x4(_mm512_castsi256_si512(truncated(_mm512_castsi512_si256(pixels[g]))),
                                             truncated(_mm512_extracti64x4_epi64(pixels[g], 1)), 1);
            storeBytesAVX512(d + i, laneBytesAVX512<0>(sums), end - i);
        }
    }

    // The 64 pixels at s (or the first left of them, their bytes 0 past those), in four vectors
    // of 16, each pixel in a 32-bit lane with its place in its block (step 64 * step + 16g + j
    // for lane j of vector g) in the fourth byte: the three vectors of their bytes spread by one
    // byte permute each, of one or two of them, whose index vector holds the places in the bytes
    // it does not permute into.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void spreadPixelsAVX512(const SrcT* s,
                                                                                                       std::ptrdiff_t left,
                                                                                                       std::ptrdiff_t step,
                                                                                                       __m512i (&pixels)[4])
    {
        // Byte k < 3 of lane j of vector g takes byte 48g + 3j + k of the 192, counted from the
        // first vector it is permuted from.
        struct Spread {
            std::uint8_t bytes[byteLaneBlock / 64][4][64];
        };
        static constexpr Spread spread = [] {
            Spread table{};
            const int from[4] = {0, 48, 32, 16};
            for (int i = 0; i < byteLaneBlock / 64; ++i)
                for (int g = 0; g < 4; ++g)
                    for (int j = 0; j < 16; ++j) {
                        for (int k = 0; k < 3; ++k)
                            table.bytes[i][g][4 * j + k] = static_cast<std::uint8_t>(from[g] + 3 * j + k);
                        table.bytes[i][g][4 * j + 3] = static_cast<std::uint8_t>(64 * i + 16 * g + j);
                    }
            return table;
        }();
        constexpr __mmask64 samples = 0x7777777777777777ull;
        const auto& bytes = spread.bytes[step];
        __m512i in[3];
        ExactRows::loadThreeBytePixelsAVX512(s, std::min<std::ptrdiff_t>(left, 64), in);
        const __m512i first = _mm512_loadu_si512(bytes[0]), last = _mm512_loadu_si512(bytes[3]);
        pixels[0] = _mm512_mask_permutexvar_epi8(first, samples, first, in[0]);
        pixels[1] = _mm512_mask2_permutex2var_epi8(in[0], _mm512_loadu_si512(bytes[1]), samples, in[1]);
        pixels[2] = _mm512_mask2_permutex2var_epi8(in[1], _mm512_loadu_si512(bytes[2]), samples, in[2]);
        pixels[3] = _mm512_mask_permutexvar_epi8(last, samples, last, in[2]);
    }

    // Byte Byte of every 32-bit lane of four vectors, in order: 64 bytes by two two-source
    // permutes (one conversion to bytes each measured slower).
    template <int Byte>
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline __m512i laneBytesAVX512(const __m512i (&lanes)[4])
    {
        const __m512i pick = _mm512_loadu_si512(ExactRows::stridedBytes<4, Byte>.bytes);
        const __m512i low = _mm512_permutex2var_epi8(lanes[0], pick, lanes[1]), high = _mm512_permutex2var_epi8(lanes[2], pick, lanes[3]);
        return _mm512_inserti64x4(low, _mm512_castsi512_si256(high), 1);
    }

    // 64 bytes at d, or the first left of them.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void storeBytesAVX512(DstT* d, __m512i bytes,
                                                                                                     std::ptrdiff_t left)
    {
        if (left >= 64)
            _mm512_storeu_si512(d, bytes);
        else
            _mm512_mask_storeu_epi8(d, ExactRows::leadingBytes(left), bytes);
    }

    // Checks count listed pixels of the block from start (see packedSegmentAVX512), appending the
    // places of those whose double sum falls below S / 10 to below from entry fallen; returns the
    // new count. The lanes past count are masked off. The double sum lies within 2^-40 of the
    // whole number S / 10, which is therefore its nearest, so it falls below S / 10 exactly where
    // it is below its own rounding to the nearest whole number.
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static int listFallenAVX512(const ChunkPositions<3, 1>& at,
                                                                               const std::uint32_t* list, int count,
                                                                               std::ptrdiff_t start, std::uint32_t* below,
                                                                               int fallen)
    {
        const __m256i from = _mm256_set1_epi32(static_cast<int>(start));
        const ByteLaneSpreads spread = byteLaneSpreads(at);
        for (int k = 0; k < count; k += 8) {
            const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + k));
            const __m512d sum = doubleSumsAVX512(pixels, spread);
            const auto valid = static_cast<__mmask8>(ExactRows::leadingBytes(count - k));
            const __mmask8 falls =
                _mm512_mask_cmp_pd_mask(valid, sum, _mm512_roundscale_pd(sum, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), _CMP_LT_OQ);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(below + fallen),
                                _mm256_maskz_compress_epi32(falls, _mm256_add_epi32(_mm256_srli_epi32(pixels, 24), from)));
            fallen += __builtin_popcount(falls);
        }
        return fallen;
    }

    static void lowerFallen(DstT* d, const std::uint32_t* below, int fallen)
    {
        for (int q = 0; q < fallen; ++q)
            d[below[q]] = static_cast<DstT>(d[below[q]] - 1);
    }

    // The packed rows of 16-bit samples in 512-bit lanes, 32 pixels a step: each pixel's R and G
    // put into one 32-bit lane and its B into another (ExactRows::wordLanesAVX512), R and G offset
    // into signed words for one multiply-add, floor(S / 10) as the single-precision product (the
    // tens as shifts). For each 16 pixels the multiples of 10 but 0 (one in ten of random colours)
    // are compressed into the low lanes of two vectors, their R, G and B, and exactPixel's double
    // sum is evaluated for the first eight of them in double lanes (the next eight too where there
    // are more), truncated and expanded back into the lanes they came from. The check runs for
    // every 16 pixels, multiples or not: skipping it where there are none (one time in five)
    // mispredicted enough to run large rasters 22 % slower. Returns how many pixels were converted
    // (the AVX2 rows take the rest, fewer than a step). (Listing the multiples and converting
    // them one by one measured 5 to 8 % slower on the large raster; lists checked in double lanes,
    // slower still.)
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(SrcT) == 2 && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static std::ptrdiff_t exactPackedAVX512(const ChunkPositions<3, 1>& at, D* dst,
                                                                                           const SrcT* src, std::ptrdiff_t count)
    {
        const __m512i offset = _mm512_set1_epi32(static_cast<int>(0x80008000u)), weights = _mm512_set1_epi32(3 | 6 << 16);
        const __m512i share = _mm512_set1_epi32(32768 * 9);
        const __m512 tenth = _mm512_set1_ps(0x1.99999ap-4f);
        const __m256i lowWords = _mm256_set1_epi32(0xFFFF);
        // exactPixel's truncated double sum of eight pixels, R and G in one 32-bit lane, B in another.
        const auto exactSums = [&](__m256i rg, __m256i b) __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) {
            return _mm512_cvttpd_epi32(doubleSumAVX512(_mm512_cvtepi32_pd(_mm256_and_si256(rg, lowWords)),
                                                       _mm512_cvtepi32_pd(_mm256_srli_epi32(rg, 16)), _mm512_cvtepi32_pd(b)));
        };
        std::ptrdiff_t n = 0;
        for (; count - n >= 32; n += 32) {
            __m512i rg[2], b[2];
            ExactRows::wordLanesAVX512(src + 3 * n, at.source[0], at.source[1], at.source[2], rg, b);
            for (int h = 0; h < 2; ++h) {
                const __m512i sum =
                    _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_xor_si512(rg[h], offset), weights), b[h]), share);
                __m512i whole = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(sum), tenth));
                const __m512i tens = _mm512_add_epi32(_mm512_slli_epi32(whole, 3), _mm512_slli_epi32(whole, 1));
                const __mmask16 multiple = _mm512_mask_cmpeq_epi32_mask(_mm512_test_epi32_mask(sum, sum), sum, tens);
                const __m512i listedRG = _mm512_maskz_compress_epi32(multiple, rg[h]);
                const __m512i listedB = _mm512_maskz_compress_epi32(multiple, b[h]);
                __m512i exact = _mm512_castsi256_si512(exactSums(_mm512_castsi512_si256(listedRG), _mm512_castsi512_si256(listedB)));
                if (__builtin_popcount(multiple) > 8)
                    exact = _mm512_inserti64x4(exact, exactSums(_mm512_extracti64x4_epi64(listedRG, 1), _mm512_extracti64x4_epi64(listedB, 1)),
                                               1);
                whole = _mm512_mask_expand_epi32(whole, multiple, exact);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n + 16 * h), _mm512_cvtepi32_epi16(whole));
            }
        }
        return n;
    }

    VR_TINCTOR_AVX512_CODE_END
#endif

    int redIndex = 0;
    int greenIndex = 1;
    int blueIndex = 2;

    using Widened = WidenedRowsFor<RGBtoGrayscalePixelTransformer, DstT, SrcT, 3, 1>;
    Widened widened;
};

}  // namespace Vantrel

#endif
