#ifndef VR_TINCTOR_CONVERSIONS_YIQTORGB_H
#define VR_TINCTOR_CONVERSIONS_YIQTORGB_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include <vr_common/Exception.h>

#include "conversions/YIQMatrix.h"
#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PixelOperator.h"
#include "framework/WidenedRows.h"

namespace Vantrel {

// YIQ to RGB through the inverse matrix: R = m0·I + m1·Q + Y (the two products added first, Y
// last), and likewise G and B, in double precision. I and Q are taken as stored, so 8-bit and
// 16-bit chrominance is never negative. Each component is truncated toward zero at full magnitude
// for 8-bit and 16-bit sources and kept unrounded for float sources, then mapped onto the
// destination range by convertSample.
//
// Only the three mapped samples of each pixel are read and written.
template <typename DstT, typename SrcT>
class YIQtoRGBPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::YIQ ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::RGB)
            throw Exception("YIQtoRGBPixelTransformer: invalid colorspace provided");
        int rgb[3], yiq[3];
        for (int i = 0; i < 3; ++i) {
            rgb[i] = Base::samplePosition(this->destinationInfo, i, Side::Destination);
            yiq[i] = Base::samplePosition(this->sourceInfo, i, Side::Source);
        }
        for (int i = 0; i < 3; ++i) {
            rgbPositions[i] = rgb[i];
            yiqPositions[i] = yiq[i];
        }
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const float* m = inverseMatrix;
        const double y = src[yiqPositions[0]], i = src[yiqPositions[1]], q = src[yiqPositions[2]];
        const double r = double(m[0]) * i + double(m[1]) * q + y;
        const double g = double(m[2]) * i + double(m[3]) * q + y;
        const double b = double(m[4]) * i + double(m[5]) * q + y;
        dst[rgbPositions[0]] = this->convertSample(Base::sourceValue(r));
        dst[rgbPositions[1]] = this->convertSample(Base::sourceValue(g));
        dst[rgbPositions[2]] = this->convertSample(Base::sourceValue(b));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). With
    // coefficients of at most 2 in magnitude (the row is taken only then), each component of 8-bit
    // or 16-bit samples stays below 5 times the type's top, so its truncation is the small one.
    void chunkPositions(ChunkPositions<3, 3>& at) const
    {
        at = {{yiqPositions[0], yiqPositions[1], yiqPositions[2]}, {rgbPositions[0], rgbPositions[1], rgbPositions[2]}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[3][chunkPixels], const double (&x)[3][chunkPixels]) const
    {
        const double m0 = inverseMatrix[0], m1 = inverseMatrix[1], m2 = inverseMatrix[2];
        const double m3 = inverseMatrix[3], m4 = inverseMatrix[4], m5 = inverseMatrix[5];
        Lanes::withSampleMapping(*this, 5.0 * Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double y = x[0][n], i = x[1][n], q = x[2][n];
                const double r = m0 * i + m1 * q + y;
                const double g = m2 * i + m3 * q + y;
                const double b = m4 * i + m5 * q + y;
                bounded[0][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(r));
                bounded[1][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(g));
                bounded[2][n] = map.bounded(Lanes::sourceValueSmall<SrcT>(b));
            }
        });
    }
    RowKernel<YIQtoRGBPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        (void)dstStep, (void)srcStep, (void)pixelCount;
        for (const float m : inverseMatrix)
            if (!(m >= -2.0f && m <= 2.0f))
                return nullptr;
        // From 8-bit samples into 16-bit ones on a whole product, packed: by hand in 512-bit lanes
        // (see convertRowBytesIntoWordsAVX512).
        if (const auto kernel = bytesIntoWordsRowKernel(dstStep, srcStep))
            return kernel;
        // From 16-bit samples into 8-bit ones, through the 16-bit exact row with this operator's
        // matrix (see WidenedRows.h); componentBounds holds every component.
        if constexpr (Widened::enabled) {
            std::copy(std::begin(inverseMatrix), std::end(inverseMatrix), std::begin(widened.narrow.inverseMatrix));
            const auto [low, high] = componentBounds(Widened::top);
            if (const auto kernel = widened.select(*this, dstStep, srcStep, pixelCount, low, high))
                return kernel;
        }
        // The exact form pays where its packed rows run by hand in AVX2 or 512-bit lanes (three
        // samples a pixel on both sides, in any order; 8-bit pixels of four bytes into packed RGB,
        // or staged into padded pixels; 8-bit planes); elsewhere the chunked form is kept, pixels
        // of three samples into padded ones included (staged through the AVX2 packed rows they
        // measured 0.7 to 0.85 times as fast).
        if constexpr (exactTypes) {
            if (exactFormHolds()) {
                if constexpr (sizeof(SrcT) == 1)
                    if (const auto kernel = fourByteRowKernel<YIQtoRGBPixelTransformer, 3>(*this, dstStep, srcStep))
                        return kernel;
                if (const auto kernel = avx2ExactRowKernelWhere<YIQtoRGBPixelTransformer, 3, 3>(
                        *this, [dstStep, srcStep](const ChunkPositions<3, 3>& at) {
                            return (dstStep == 3 && srcStep == 3 && ExactRows::permuted(at)) ||
                                   (sizeof(SrcT) == 1 && srcStep == 4 && ExactRows::stagesPadded(at, dstStep, srcStep)) ||
                                   ExactRows::stagesPlanes<YIQtoRGBPixelTransformer, 3, 3>(dstStep, srcStep);
                        }))
                    return kernel;
            }
        }
        return chunkedRowKernel<YIQtoRGBPixelTransformer, 3, 3>();
    }

    // The row of 8-bit samples into 16-bit ones on a whole product in 512-bit lanes, where it holds
    // and this CPU runs it: packed pixels on both sides, each side's channels in any order, the
    // coefficients of at most 2 in magnitude (as selectRowKernel checks first). Null elsewhere.
    RowKernel<YIQtoRGBPixelTransformer> bytesIntoWordsRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep) const
    {
#if VR_TINCTOR_EXACT_AVX2
        if constexpr (std::is_same_v<SrcT, unsigned char> && std::is_same_v<DstT, std::uint16_t>) {
            if (takesWordsFromBytes<3>(*this, dstStep, srcStep))
                return &convertRowBytesIntoWordsAVX512<>;
        }
#endif
        (void)dstStep, (void)srcStep;
        return nullptr;
    }

    // The exact row (see ExactRows.h), between 8-bit or between 16-bit samples on the identity
    // mapping (both ranges start at 0, scale 1, the destination range is [0, T]): convertPixel's
    // doubles, truncated and clamped into [0, T], which is all its mapping then does. The form
    // keeps the doubles (the matrix is a member a caller may change) and drops only the mapping.
    static constexpr bool exactTypes = std::is_integral_v<DstT> && std::is_same_v<DstT, SrcT>;
    bool exactFormHolds() const
    {
        return exactTypes && mapsUnchanged(*this);
    }
    VR_TINCTOR_LANE_INLINE void exactPixel(DstT (&out)[3], const SrcT (&in)[3]) const
    {
        static_assert(exactTypes, "the exact form is for 8-bit or 16-bit samples on both sides");
        constexpr double top = _range<DstT>::limit;
        const float* m = inverseMatrix;
        const double y = in[0], i = in[1], q = in[2];
        const double rgb[3] = {double(m[0]) * i + double(m[1]) * q + y, double(m[2]) * i + double(m[3]) * q + y,
                               double(m[4]) * i + double(m[5]) * q + y};
        for (int c = 0; c < 3; ++c) {
            // Clamping before the truncation gives the same sample as after it.
            const double v = rgb[c] < 0.0 ? 0.0 : rgb[c] > top ? top : rgb[c];
            out[c] = static_cast<DstT>(static_cast<int>(v));
        }
    }

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand, 16 pixels a step: four 16-byte loads 12 bytes apart, each broadcast
    // to both 128-bit lanes and spread by byte shuffles into the Y, I and Q of four pixels (from
    // wherever the pixel holds them) as doubles (ExactRows::spreadBytesAsDoubles). The sums run as
    // exactPixel's (no fused multiply-add), are truncated, packed into bytes with saturation (the
    // clamp), and put back together into pixels, each channel at its position. The last load reads
    // 4 bytes past the step's pixels, so steps stop 2 pixels before the end.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        return packedBytesAVX2<3>(at, dst, src, count);
    }

    // The steps over pixels of four bytes (see ExactRows::convertFourByteRowAVX2): the same, the
    // loads 16 bytes apart, spread from the four-byte pixels' positions, and none past the step's
    // pixels.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t fourByteStepsAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                    std::ptrdiff_t count) const
    {
        return packedBytesAVX2<4>(at, dst, src, count);
    }

    // Steps of 16 pixels of Step bytes (3 or 4) into packed RGB; returns how many pixels were
    // converted.
    template <int Step, typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t packedBytesAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        const auto& masks = ExactRows::threeSampleMasks;
        __m256i spread[3];
        ExactRows::loadSpreads<Step>(at.source, spread);
        __m128i to[3][3];
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k)
                to[k][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.to[k][at.destination[c]]));
        }
        __m256d m[6];
        for (int c = 0; c < 6; ++c)
            m[c] = _mm256_set1_pd(static_cast<double>(inverseMatrix[c]));
        constexpr std::ptrdiff_t margin = Step == 3 ? 2 : 0;
        std::ptrdiff_t n = 0;
        for (; n + 16 + margin <= count; n += 16) {
            const SrcT* s = src + Step * n;
            __m128i whole[3][4];
            for (int k = 0; k < 4; ++k) {
                const __m256i bytes =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * Step * k)));
                __m256d x[3];
                for (int c = 0; c < 3; ++c)
                    x[c] = ExactRows::spreadBytesAsDoubles(bytes, spread[c]);
                for (int c = 0; c < 3; ++c) {
                    const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m[2 * c], x[1]), _mm256_mul_pd(m[2 * c + 1], x[2])), x[0]);
                    whole[c][k] = _mm256_cvttpd_epi32(v);
                }
            }
            __m128i channel[3];
            for (int c = 0; c < 3; ++c)
                channel[c] = _mm_packus_epi16(_mm_packus_epi32(whole[c][0], whole[c][1]), _mm_packus_epi32(whole[c][2], whole[c][3]));
            D* d = dst + 3 * n;
            for (int k = 0; k < 3; ++k) {
                const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(channel[0], to[k][0]), _mm_shuffle_epi8(channel[1], to[k][1])),
                                                   _mm_shuffle_epi8(channel[2], to[k][2]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), bytes);
            }
        }
        return n;
    }

    // The same for 16-bit samples, 16 pixels a step: the pixels taken apart into Y, I and Q words
    // (ExactRows::channelsAVX2), widened to 32-bit lanes and converted four to a vector;
    // the sums truncated, packed into words with saturation (the clamp) and put back at their
    // positions. Loads and stores stay inside the step's pixels.
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(D) == 2, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedAVX2(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        __m256i from[3][3], to[3][3];
        ExactRows::loadShuffles(ExactRows::threeWordMasks.from, at.source, from);
        ExactRows::loadShuffles(ExactRows::threeWordMasks.to, at.destination, to);
        __m256d m[6];
        for (int c = 0; c < 6; ++c)
            m[c] = _mm256_set1_pd(static_cast<double>(inverseMatrix[c]));
        const __m256i zero = _mm256_setzero_si256();
        std::ptrdiff_t n = 0;
        for (; n + 16 <= count; n += 16) {
            __m256i channel[3];
            ExactRows::channelsAVX2(src + 3 * n, from, channel);
            // Per half h of each channel's unpacked words: quarter 0 holds pixels 4h to 4h + 3,
            // quarter 1 pixels 8 + 4h to 11 + 4h.
            __m256i whole[3][2];
            for (int h = 0; h < 2; ++h) {
                __m256i wide[3];
                for (int c = 0; c < 3; ++c)
                    wide[c] = h == 0 ? _mm256_unpacklo_epi16(channel[c], zero) : _mm256_unpackhi_epi16(channel[c], zero);
                __m128i sums[3][2];
                for (int quarter = 0; quarter < 2; ++quarter) {
                    __m256d x[3];
                    for (int c = 0; c < 3; ++c)
                        x[c] = _mm256_cvtepi32_pd(quarter == 0 ? _mm256_castsi256_si128(wide[c]) : _mm256_extracti128_si256(wide[c], 1));
                    for (int c = 0; c < 3; ++c) {
                        const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m[2 * c], x[1]), _mm256_mul_pd(m[2 * c + 1], x[2])), x[0]);
                        sums[c][quarter] = _mm256_cvttpd_epi32(v);
                    }
                }
                for (int c = 0; c < 3; ++c)
                    whole[c][h] = _mm256_inserti128_si256(_mm256_castsi128_si256(sums[c][0]), sums[c][1], 1);
            }
            __m256i rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = _mm256_packus_epi32(whole[c][0], whole[c][1]);
            ExactRows::storeThreeChannelsAVX2(dst + 3 * n, rgb, to);
        }
        return n;
    }

    VR_TINCTOR_AVX512_CODE_BEGIN
    // The 8-bit packed rows in 512-bit lanes (see ExactRows::HasPackedAVX512), 64 pixels a step,
    // in two groups of 32: for each group, two-source byte permutes spread the Y, I and Q of 16
    // pixels into 32-bit lanes (yiqLanes), which become doubles eight at a time. The sums are
    // exactPixel's: m0 I + m1 Q is one fused multiply-add onto the product m1 Q, the same double
    // as the product and sum apart, since a float coefficient times an 8-bit sample (24 and 8
    // significant bits) is exact in double precision, so that the sum is rounded once either way.
    // The sums are truncated, packed to words and then to bytes with saturation (the clamp), and
    // put back at their positions as RGB to YIQ does (ExactRows::ThreeByteLanes). The pixels of
    // each 16 are taken in the order the packs put back in sequence. The row's last pixels are
    // read and written by masks.
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(SrcT) == 1 && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) void exactPackedAVX512(const ChunkPositions<3, 3>& at, D* dst, const SrcT* src,
                                                                         std::ptrdiff_t count) const
    {
        // spread[p][h]: the byte at position p of pixels 4k + 4h + (0 to 3) of 8k to 8k + 7, for
        // k = 0 to 3, into 32-bit lanes 4k to 4k + 3 (their low bytes; the rest is zeroed).
        struct YiqLanes {
            std::uint8_t spread[3][2][64];
        };
        static constexpr YiqLanes yiqLanes = [] {
            YiqLanes lanes{};
            for (int p = 0; p < 3; ++p)
                for (int h = 0; h < 2; ++h)
                    for (int j = 0; j < 16; ++j)
                        lanes.spread[p][h][4 * j] = static_cast<std::uint8_t>(3 * (8 * (j / 4) + 4 * h + j % 4) + p);
            return lanes;
        }();
        constexpr __mmask64 lowBytes = 0x1111111111111111ull;
        // (Group 1's bytes start 32 bytes into its first vector. Its indexes are added in each
        // step: held as six more vectors, they measured 10 % slower.)
        const __m512i later = _mm512_set1_epi8(32);
        __m512i spread[2][3];  // half, channel
        for (int h = 0; h < 2; ++h)
            for (int c = 0; c < 3; ++c)
                spread[h][c] = _mm512_loadu_si512(yiqLanes.spread[at.source[c]][h]);
        __m512d m[6];
        for (int c = 0; c < 6; ++c)
            m[c] = _mm512_set1_pd(static_cast<double>(inverseMatrix[c]));
        const ExactRows::ThreeByteLanes::Interleave& to = ExactRows::threeByteLanes.interleave[at.destination[0]][at.destination[1]];
        for (std::ptrdiff_t n = 0; n < count; n += 64) {
            const std::ptrdiff_t pixels = std::min<std::ptrdiff_t>(count - n, 64);
            __m512i in[3];
            ExactRows::loadThreeBytePixelsAVX512(src + 3 * n, pixels, in);
            __m512i words[2][3];
            for (int g = 0; g < 2; ++g) {
                __m512i whole[2][3];
                for (int h = 0; h < 2; ++h) {
                    __m512i lanes[3];
                    for (int c = 0; c < 3; ++c)
                        lanes[c] = _mm512_maskz_permutex2var_epi8(lowBytes, in[g], g == 0 ? spread[h][c] : _mm512_add_epi8(spread[h][c], later),
                                                                  in[g + 1]);
                    truncatedSumsAVX512(m, lanes, whole[h]);
                }
                for (int c = 0; c < 3; ++c)
                    words[g][c] = _mm512_packs_epi32(whole[0][c], whole[1][c]);
            }
            __m512i rgb[3], out[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = _mm512_packus_epi16(words[0][c], words[1][c]);
            for (int k = 0; k < 3; ++k)
                out[k] = ExactRows::interleavedAVX512(to, rgb, k);
            ExactRows::storeThreeBytePixelsAVX512(dst + 3 * n, pixels, out);
        }
    }

    // The packed rows of 16-bit samples in 512-bit lanes, 32 pixels a step in two groups of 16:
    // each group's Y, I and Q words spread into 32-bit lanes by two-source permutes (the singles
    // of ExactRows::ThreeWordLanes), the sums as in the 8-bit rows above (a float coefficient times
    // a 16-bit sample needs 40 bits, still exact in double precision), truncated, packed to words
    // with saturation and put back at their positions by two permutes for each of the three
    // vectors. Returns how many pixels were converted (the AVX2 rows take the rest, fewer than a
    // step).
    template <typename D = DstT, std::enable_if_t<exactTypes && sizeof(SrcT) == 2 && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) std::ptrdiff_t exactPackedAVX512(const ChunkPositions<3, 3>& at, D* dst,
                                                                                   const SrcT* src, std::ptrdiff_t count) const
    {
        const ExactRows::ThreeWordLanes& lanes = ExactRows::threeWordLanes;
        const ExactRows::ThreeByteLanes::Interleave& to = lanes.interleave[at.destination[0]][at.destination[1]];
        const __m512i later = _mm512_set1_epi8(32);
        __m512i singles[3][2];
        for (int c = 0; c < 3; ++c) {
            singles[c][0] = _mm512_loadu_si512(lanes.singles[at.source[c]]);
            singles[c][1] = _mm512_add_epi8(singles[c][0], later);
        }
        __m512d m[6];
        for (int c = 0; c < 6; ++c)
            m[c] = _mm512_set1_pd(static_cast<double>(inverseMatrix[c]));
        std::ptrdiff_t n = 0;
        for (; n + 32 <= count; n += 32) {
            const SrcT* s = src + 3 * n;
            const __m512i in[3] = {_mm512_loadu_si512(s), _mm512_loadu_si512(s + 32), _mm512_loadu_si512(s + 64)};
            __m512i whole[2][3];
            for (int g = 0; g < 2; ++g) {
                __m512i words[3];
                for (int c = 0; c < 3; ++c)
                    words[c] = _mm512_maskz_permutex2var_epi8(ExactRows::singlesMask, in[g], singles[c][g], in[g + 1]);
                truncatedSumsAVX512(m, words, whole[g]);
            }
            __m512i rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = _mm512_packus_epi32(whole[0][c], whole[1][c]);
            for (int k = 0; k < 3; ++k)
                _mm512_storeu_si512(dst + 3 * n + 32 * k, ExactRows::interleavedAVX512(to, rgb, k));
        }
        return n;
    }

    // 8-bit samples into 16-bit ones whose mapping is a whole product (source and destination
    // minimum 0, destination maximum 65535, scale a whole number S from 1 to 65535: S = 256 on the
    // default ranges), in 512-bit lanes, 32 packed pixels a step in two groups of 16. Each
    // component y is convertPixel's truncated sum, and its sample the product y S clamped into
    // [0, 65535] (y S stays within 32 bits). A two-source byte permute spreads each channel's
    // bytes of a group into 32-bit lanes; the sums are the 8-bit rows' (truncatedSumsAVX512),
    // multiplied by S in 32-bit lanes, packed to words with saturation (the clamp), and put back
    // at their positions as the 16-bit rows put theirs. The row's last pixels are read and written
    // by masks.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, std::uint16_t> && std::is_same_v<SrcT, unsigned char>, int> = 0>
    __attribute__((target(VR_TINCTOR_AVX512_BYTES))) static void convertRowBytesIntoWordsAVX512(YIQtoRGBPixelTransformer& op,
                                                                                             D* dst, std::ptrdiff_t, const SrcT* src,
                                                                                             std::ptrdiff_t, std::ptrdiff_t count)
    {
        // spread[p][g]: the byte at position p of pixel 16g + j into the low byte of lane j.
        struct ByteSpreads {
            std::uint8_t spread[3][2][64];
        };
        static constexpr ByteSpreads spreads = [] {
            ByteSpreads table{};
            for (int p = 0; p < 3; ++p)
                for (int g = 0; g < 2; ++g)
                    for (int j = 0; j < 16; ++j)
                        table.spread[p][g][4 * j] = static_cast<std::uint8_t>(3 * (16 * g + j) + p);
            return table;
        }();
        constexpr __mmask64 lowBytes = 0x1111111111111111ull;
        ChunkPositions<3, 3> at;
        op.chunkPositions(at);
        __m512i spread[3][2];
        for (int c = 0; c < 3; ++c)
            for (int g = 0; g < 2; ++g)
                spread[c][g] = _mm512_loadu_si512(spreads.spread[at.source[c]][g]);
        __m512d m[6];
        for (int c = 0; c < 6; ++c)
            m[c] = _mm512_set1_pd(static_cast<double>(op.inverseMatrix[c]));
        const __m512i factor = _mm512_set1_epi32(static_cast<int>(op.scale));
        const ExactRows::ThreeByteLanes::Interleave& to = ExactRows::threeWordLanes.interleave[at.destination[0]][at.destination[1]];
        for (std::ptrdiff_t n = 0; n < count; n += 32) {
            const std::ptrdiff_t pixels = std::min<std::ptrdiff_t>(count - n, 32);
            const SrcT* s = src + 3 * n;
            const __m512i in0 = pixels == 32 ? _mm512_loadu_si512(s) : _mm512_maskz_loadu_epi8(ExactRows::leadingBytes(3 * pixels), s);
            const __m512i in1 = _mm512_castsi256_si512(
                pixels == 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64))
                             : _mm256_maskz_loadu_epi8(static_cast<__mmask32>(ExactRows::leadingBytes(3 * pixels - 64)), s + 64));
            __m512i whole[2][3];
            for (int g = 0; g < 2; ++g) {
                __m512i yiq[3];
                for (int c = 0; c < 3; ++c)
                    yiq[c] = _mm512_maskz_permutex2var_epi8(lowBytes, in0, spread[c][g], in1);
                truncatedSumsAVX512(m, yiq, whole[g]);
            }
            __m512i rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = _mm512_packus_epi32(_mm512_mullo_epi32(whole[0][c], factor), _mm512_mullo_epi32(whole[1][c], factor));
            D* d = dst + 3 * n;
            for (int k = 0; k < 3; ++k) {
                const __m512i out = ExactRows::interleavedAVX512(to, rgb, k);
                if (pixels == 32)
                    _mm512_storeu_si512(d + 32 * k, out);
                else
                    _mm512_mask_storeu_epi16(d + 32 * k, static_cast<__mmask32>(ExactRows::leadingBytes(3 * pixels - 32 * k)), out);
            }
        }
    }

    // The truncated sums R, G and B of 16 pixels whose Y, I and Q are in the 32-bit lanes of yiq,
    // as exactPixel computes them before its clamp, in 32-bit lanes: eight doubles at a time, the
    // first sum one fused multiply-add onto the product m1 Q.
    __attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) static inline void truncatedSumsAVX512(const __m512d (&m)[6],
                                                                                                        const __m512i (&yiq)[3],
                                                                                                        __m512i (&sums)[3])
    {
        __m256i halves[3][2];
        for (int half = 0; half < 2; ++half) {
            __m512d x[3];
            for (int c = 0; c < 3; ++c)
                x[c] = _mm512_cvtepi32_pd(half == 0 ? _mm512_castsi512_si256(yiq[c]) : _mm512_extracti64x4_epi64(yiq[c], 1));
            for (int c = 0; c < 3; ++c)
                halves[c][half] = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_fmadd_pd(m[2 * c], x[1], _mm512_mul_pd(m[2 * c + 1], x[2])), x[0]));
        }
        for (int c = 0; c < 3; ++c)
            sums[c] = _mm512_inserti64x4(_mm512_castsi256_si512(halves[c][0]), halves[c][1], 1);
    }
    VR_TINCTOR_AVX512_CODE_END
#endif

    // Whole numbers below and above every component of samples in [0, top] truncates to, from the
    // matrix: a row's two products reach from top times the sum of its negative coefficients to
    // top times the sum of its positive ones, and Y adds [0, top] (one more on each side for the
    // rounding of these bounds). With coefficients of at most 2 in magnitude, [-4 top - 1, 5 top + 1].
    std::pair<int, int> componentBounds(int top) const
    {
        double low = 0.0, high = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double a = inverseMatrix[2 * c], b = inverseMatrix[2 * c + 1];
            low = std::min(low, top * (std::min(a, 0.0) + std::min(b, 0.0)));
            high = std::max(high, top * (std::max(a, 0.0) + std::max(b, 0.0) + 1.0));
        }
        return {static_cast<int>(std::floor(low)) - 1, static_cast<int>(std::ceil(high)) + 1};
    }

    int rgbPositions[3] = {0, 1, 2};
    int yiqPositions[3] = {0, 1, 2};
    float inverseMatrix[6] = {YIQMatrix::inverse[0], YIQMatrix::inverse[1], YIQMatrix::inverse[2],
                                    YIQMatrix::inverse[3], YIQMatrix::inverse[4], YIQMatrix::inverse[5]};

    // The components reach past [0, T] (R up to 2.58 T, B from -1.1 T), where a mapping that
    // widens the samples (8 bits onto 16, or onto float's unit range) goes on past the value of
    // T, so the exact row's clamp would lose them; narrowing 16 bits onto 8 saturates there, and
    // is the pair the widened row serves.
    using Widened = std::conditional_t<std::is_same_v<SrcT, std::uint16_t> && std::is_same_v<DstT, unsigned char>,
                                       WidenedRowsFor<YIQtoRGBPixelTransformer, DstT, SrcT, 3, 3>, NoWidenedRows>;
    Widened widened;
};

}  // namespace Vantrel

#endif
