#ifndef VR_TINCTOR_CONVERSIONS_RGBTOCMYK_H
#define VR_TINCTOR_CONVERSIONS_RGBTOCMYK_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <vr_common/Exception.h>

#include "conversions/InkScale.h"
#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PixelOperator.h"
#include "framework/RescaledSources.h"
#include "framework/StreamingStores.h"

namespace Vantrel {

// RGB to CMYK on one scale, A = destinationRange.max: the complements c = A - R, m = A - G,
// y = A - B (negative where a sample exceeds A), K = min(c, m, y), and the inks c - K, m - K,
// y - K and K, each clamped into the destination range (which truncates for an integer
// destination; only a float source gives fractions).
//
// Source samples are taken on the destination's scale; see InkScale for pairs whose full scales
// differ. Neither sourceRange nor scale takes part.
template <typename DstT, typename SrcT>
class RGBtoCMYKPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::RGB ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::CMYK)
            throw Exception("RGBtoCMYKPixelTransformer: invalid colorspace provided");
        const int red = Base::samplePosition(this->sourceInfo, 0, Side::Source);
        const int green = Base::samplePosition(this->sourceInfo, 1, Side::Source);
        const int blue = Base::samplePosition(this->sourceInfo, 2, Side::Source);
        const int cyan = Base::samplePosition(this->destinationInfo, 0, Side::Destination);
        const int magenta = Base::samplePosition(this->destinationInfo, 1, Side::Destination);
        const int yellow = Base::samplePosition(this->destinationInfo, 2, Side::Destination);
        const int black = Base::samplePosition(this->destinationInfo, 3, Side::Destination);
        redIndex = red, greenIndex = green, blueIndex = blue;
        cyanIndex = cyan, magentaIndex = magenta, yellowIndex = yellow, blackIndex = black;
        inkScale.prepare(this->sourceRange.max, this->destinationRange.max);
        makePackedMasks();
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const SrcT r = src[redIndex], g = src[greenIndex], b = src[blueIndex];
        if (inkScale.same)
            convert(dst, r, g, b);
        else
            convert(dst, inkScale.rescale(r), inkScale.rescale(g), inkScale.rescale(b));
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h).
    void chunkPositions(ChunkPositions<3, 4>& at) const
    {
        at = {{redIndex, greenIndex, blueIndex}, {cyanIndex, magentaIndex, yellowIndex, blackIndex}};
    }
    // Two forms of the same arithmetic: the inks as samples, and as doubles bounded into the
    // destination range that the kernel stores with its widest conversions (ChunkedRows.h says
    // which form a kernel runs).
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[4][chunkPixels], const SrcT (&in)[3][chunkPixels]) const
    {
        chunkInks(in, [&](int channel, int i, double v) VR_TINCTOR_LANE_LAMBDA { out[channel][i] = Lanes::Range<DstT>::sample(v); });
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[4][chunkPixels], const double (&samples)[3][chunkPixels]) const
    {
        chunkInks(samples, [&](int channel, int i, double v) VR_TINCTOR_LANE_LAMBDA { bounded[channel][i] = v; });
    }
    // Each ink of a chunk bounded into the destination range, handed to put(channel, pixel, value).
    template <typename In, typename Put>
    VR_TINCTOR_LANE_INLINE void chunkInks(const In (&in)[3][chunkPixels], Put&& put) const
    {
        const double a = static_cast<double>(this->destinationRange.max);
        const Lanes::Range<DstT> range(this->destinationRange);
        double scaled[3][chunkPixels];
        const auto& x = inkScale.rescaledChunk(scaled, in);
        // From integer samples with a finite destination maximum and rescaling factor no value is
        // NaN (nor infinite), and the bounds take their one-instruction form.
        if constexpr (std::is_integral_v<SrcT>) {
            if (std::isfinite(a) && std::isfinite(inkScale.factor)) {
                inks(put, x, a, [&range](double v) VR_TINCTOR_LANE_LAMBDA { return range.boundNumber(v); });
                return;
            }
        }
        inks(put, x, a, [&range](double v) VR_TINCTOR_LANE_LAMBDA { return range.bound(v); });
    }
    template <typename Put, typename Bound>
    VR_TINCTOR_LANE_INLINE static void inks(Put& put, const double (&x)[3][chunkPixels], double a, const Bound& bound)
    {
        for (int i = 0; i < chunkPixels; ++i) {
            const double c = a - x[0][i], m = a - x[1][i], y = a - x[2][i];
            const double cm = m < c ? m : c;  // std::min(c, m)
            const double k = y < cm ? y : cm;
            put(0, i, bound(c - k));
            put(1, i, bound(m - k));
            put(2, i, bound(y - k));
            put(3, i, bound(k));
        }
    }
    RowKernel<RGBtoCMYKPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        // 8-bit samples into 16-bit ones, and 16-bit samples into 8-bit ones: rescaled onto the
        // destination's depth and through its exact row (see RescaledSources.h).
        if constexpr (RescaledSourcesType::enabled) {
            if (const auto kernel = rescaledSources.select(*this, dstStep, srcStep, pixelCount, inkScale.sourceTop,
                                                           inkScale.destinationTop))
                return kernel;
        }
        if constexpr (exactTypes && sizeof(SrcT) == 1)
            streamedRows = dstStep == 4 && srcStep == 3 && streamsRows<DstT>(pixelCount, dstStep, lastLevelCacheBytes() / 4);
        (void)pixelCount;
        (void)dstStep, (void)srcStep;
#if VR_TINCTOR_ROW_KERNELS
        if constexpr (exactTypes) {
            if (exactFormHolds()) {
                // Pixels of four bytes (RGBX, XRGB, BGRA, ...) into packed CMYK.
                if constexpr (std::is_same_v<SrcT, unsigned char>) {
                    if (const auto kernel = fourByteRowKernel<RGBtoCMYKPixelTransformer, 4>(*this, dstStep, srcStep))
                        return kernel;
                }
                return exactRowKernel<RGBtoCMYKPixelTransformer, 3, 4>();
            }
        }
#endif
        return chunkedRowKernel<RGBtoCMYKPixelTransformer, 3, 4>();
    }

    // The exact row (see ExactRows.h), between 8-bit samples or between 16-bit ones, on one full
    // scale (no rescaling) into the destination's default range [0, T]: every sample is then a
    // whole number in [0, T], so with M = max(R, G, B) convertPixel's doubles hold c = T - R, ...,
    // K = T - M and the inks c - K = M - R, M - G, M - B, all exact and inside the range, which
    // leaves the clamps nothing to do.
    static constexpr bool exactTypes = std::is_integral_v<DstT> && std::is_same_v<DstT, SrcT>;
    bool exactFormHolds() const
    {
        return exactTypes && inkScale.same && this->destinationRange.min == DstT(0) &&
               this->destinationRange.max == _range<DstT>::limit;
    }
    VR_TINCTOR_LANE_INLINE static void exactPixel(DstT (&out)[4], const SrcT (&in)[3])
    {
        static_assert(exactTypes, "the exact form is for 8-bit or 16-bit samples on both sides");
        const SrcT rg = in[0] < in[1] ? in[1] : in[0];
        const SrcT top = rg < in[2] ? in[2] : rg;
        out[0] = static_cast<DstT>(top - in[0]);
        out[1] = static_cast<DstT>(top - in[1]);
        out[2] = static_cast<DstT>(top - in[2]);
        out[3] = static_cast<DstT>(_range<DstT>::limit - top);
    }

#if VR_TINCTOR_EXACT_AVX2
    // The packed 8-bit rows by hand, eight pixels a step: each 128-bit lane spreads four pixels into
    // 32-bit words (R, G, B, 0), wherever the pixel holds them, takes M = max(R, G, B) in each
    // word's low byte and spreads it over the word, computes M - (R, G, B, 0) = (M - R, M - G,
    // M - B, M) with the top byte flipped to 255 - M, and moves the four inks to their positions.
    // The two 16-byte loads of a step read 28 bytes, so steps stop 10 pixels before the end.
    //
    // Where streamedRows is set, rows of 512 pixels or more into a destination at a 4-byte
    // boundary store with non-temporal stores (see StreamingStores.h) from the first pixel at a
    // 32-byte boundary, the pixels before it converted one by one. The row is bound by memory: a
    // quarter of the last-level cache is where they measured faster on one thread (17 MB of
    // destination: 9,830 -> 10,450 Mpx/s; at 4 MB the cached stores were faster, 11,580 against
    // 10,620), and the bands of an image converted on every core are each that large (15 threads:
    // 19,000-20,000 -> 21,400-26,300 Mpx/s, a bound of 26,400-28,300).
    //
    // 16-bit samples the same way in 64-bit words, four pixels a step (two to a lane): R, G, B and
    // 0 as its four 16-bit words, M taken in the low word and spread over the four, the inks
    // M - (R, G, B, 0) with the top word flipped to 65535 - M. A lane's 16-byte load reads 4 bytes
    // past its two pixels, so steps stop 5 pixels before the end.
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedAVX2(const ChunkPositions<3, 4>& at, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        if constexpr (sizeof(SrcT) == 1) {
            if (streamedRows && count >= 512 && reinterpret_cast<std::uintptr_t>(dst) % 4 == 0) {
                const std::ptrdiff_t lead = static_cast<std::ptrdiff_t>((32 - reinterpret_cast<std::uintptr_t>(dst) % 32) % 32 / 4);
                for (std::ptrdiff_t i = 0; i < lead; ++i)
                    ExactRows::convertOnePixel(*this, at, dst + 4 * i, src + 3 * i);
                const std::ptrdiff_t done = lead + packedStepsAVX2<3, true>(packedMasks, dst + 4 * lead, src + 3 * lead, count - lead);
                _mm_sfence();
                return done;
            }
            return packedStepsAVX2<3>(packedMasks, dst, src, count);
        } else {
            const __m256i spread = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.spread));
            const __m256i place = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.place));
            const __m256i low = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9,  //
                                                 0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9);
            const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull));
            std::ptrdiff_t i = 0;
            for (; i + 5 <= count; i += 4) {
                const SrcT* s = src + 3 * i;
                const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 6));
                const __m256i x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1), spread);
                const __m256i m = _mm256_max_epu16(_mm256_max_epu16(x, _mm256_srli_epi64(x, 16)), _mm256_srli_epi64(x, 32));
                const __m256i inks =
                    _mm256_shuffle_epi8(_mm256_xor_si256(_mm256_sub_epi16(_mm256_shuffle_epi8(m, low), x), flip), place);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), inks);
            }
            return i;
        }
    }

    // The steps over pixels of four bytes (see ExactRows::convertFourByteRowAVX2): a pixel's bytes
    // are in its word already (one 32-byte load a step).
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char> && std::is_same_v<SrcT, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t fourByteStepsAVX2(const ChunkPositions<3, 4>&, D* dst, const SrcT* src,
                                                                    std::ptrdiff_t count) const
    {
        return packedStepsAVX2<4>(fourByteMasks, dst, src, count);
    }
#endif

    // Packed 8-bit rows into a destination of more than a quarter of the last-level cache: set by
    // selectRowKernel (see exactPackedAVX2).
    bool streamedRows = false;
    int redIndex = 0, greenIndex = 1, blueIndex = 2;
    int cyanIndex = 0, magentaIndex = 1, yellowIndex = 2, blackIndex = 3;

    using RescaledSourcesType = RescaledSourcesFor<RGBtoCMYKPixelTransformer, DstT, SrcT, 3, 4>;
    RescaledSourcesType rescaledSources;

private:
#if VR_TINCTOR_EXACT_AVX2
    struct PackedMasks;
    // Steps of eight pixels of Step bytes (3 or 4) into packed CMYK, through the masks made for
    // that step; returns how many pixels were converted.
    template <int Step, bool Streamed = false, typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t packedStepsAVX2(const PackedMasks& masks, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        const __m256i spread = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks.spread));
        const __m256i place = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks.place));
        const __m256i low = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12,  //
                                             0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
        const __m256i flip = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        // Three-byte pixels: the second load reaches 4 bytes past the step's 24.
        constexpr std::ptrdiff_t reach = Step == 3 ? 10 : 8;
        std::ptrdiff_t i = 0;
        for (; i + reach <= count; i += 8) {
            const SrcT* s = src + Step * i;
            __m256i bytes;
            if constexpr (Step == 3) {
                const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
                bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
            } else {
                bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
            }
            const __m256i x = _mm256_shuffle_epi8(bytes, spread);
            const __m256i m = _mm256_max_epu8(_mm256_max_epu8(x, _mm256_srli_epi32(x, 8)), _mm256_srli_epi32(x, 16));
            const __m256i inks =
                _mm256_shuffle_epi8(_mm256_xor_si256(_mm256_sub_epi8(_mm256_shuffle_epi8(m, low), x), flip), place);
            if constexpr (Streamed)
                _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 4 * i), inks);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), inks);
        }
        return i;
    }
#endif

    // The packed rows' byte shuffles, made from the positions once per transform (built per row,
    // they cost a short row as much as its conversion): spread takes R, G and B of four pixels
    // into the low bytes of their 32-bit words, place moves each word's inks to their positions.
    // packedMasks serves pixels of three samples, made from the positions where they are a
    // reordering of each side's samples, else for channels in order (planes are staged through
    // such packed pixels); fourByteMasks pixels of four bytes, made where the four-byte row takes
    // the positions (ExactRows::takesFourBytePixels). For 16-bit samples packedMasks spreads two
    // pixels a lane into 64-bit words, and places their inks.
    struct PackedMasks {
        std::int8_t spread[32];
        std::int8_t place[32];
    };
    PackedMasks packedMasks{}, fourByteMasks{};
    void makePackedMasks()
    {
        ChunkPositions<3, 4> at;
        chunkPositions(at);
        const ChunkPositions<3, 4> ordered = ExactRows::permuted(at) ? at : ExactRows::packedInOrder<3, 4>();
        const auto make = [](PackedMasks& masks, int step, const ChunkPositions<3, 4>& at) {
            for (int b = 0; b < 32; ++b) {
                const int word = (b % 16) / 4, c = b % 4;
                masks.spread[b] = c < 3 ? static_cast<std::int8_t>(step * word + at.source[c]) : std::int8_t(-128);
                masks.place[(b / 4) * 4 + at.destination[c]] = static_cast<std::int8_t>(b % 16);
            }
        };
        if constexpr (sizeof(SrcT) == 1) {
            // (Planes are staged through packed pixels in order.)
            make(packedMasks, 3, ordered);
            if (ExactRows::takesFourBytePixels(at))
                make(fourByteMasks, 4, at);
        } else if (ExactRows::permuted(at)) {
            // 16-bit samples: two pixels of 6 bytes to a lane, each into a 64-bit word.
            for (int b = 0; b < 32; ++b) {
                const int pixel = (b % 16) / 8, c = (b % 8) / 2, half = b % 2;
                packedMasks.spread[b] = c < 3 ? static_cast<std::int8_t>(6 * pixel + 2 * at.source[c] + half) : std::int8_t(-128);
                packedMasks.place[(b / 8) * 8 + 2 * at.destination[c] + half] = static_cast<std::int8_t>(b % 16);
            }
        }
    }

    void convert(DstT* dst, double r, double g, double b) const
    {
        const double a = static_cast<double>(this->destinationRange.max);
        const double c = a - r, m = a - g, y = a - b;
        const double k = std::min(std::min(c, m), y);
        const _range<DstT>& range = this->destinationRange;
        dst[cyanIndex] = range.clamp(c - k);
        dst[magentaIndex] = range.clamp(m - k);
        dst[yellowIndex] = range.clamp(y - k);
        dst[blackIndex] = range.clamp(k);
    }

    InkScale<DstT, SrcT> inkScale;
};

}  // namespace Vantrel

#endif
