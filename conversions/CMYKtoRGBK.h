#ifndef VR_TINCTOR_CONVERSIONS_CMYKTORGBK_H
#define VR_TINCTOR_CONVERSIONS_CMYKTORGBK_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <vr_common/Exception.h>

#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PixelOperator.h"
#include "framework/WidenedRows.h"

namespace Vantrel {

// CMYK to four-sample RGBK. Each colour is its ink averaged with the black ink, taken from the
// full scale A: red = A - (C + K)/2, green = A - (M + K)/2, blue = A - (Y + K)/2, in double
// precision; the fourth sample is the grey component of the three inks, min(C, M, Y) (not the
// source's K). The estimates are truncated toward zero at full magnitude for 8-bit and 16-bit
// sources and unrounded for float sources, and every output passes through convertSample.
//
// The estimates are formed on the source's scale, so that convertSample maps them onto the
// destination once. Where the prepared full scales of both sides are equal, A is the destination
// range's maximum (range settings included); where they differ (8-bit CMYK into 16-bit RGBK, say),
// A is the source's full scale.
template <typename DstT, typename SrcT>
class CMYKtoRGBKPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        // The message is the one CMYK to RGB uses.
        if (this->sourceInfo.colorSpace.scheme != ColorSpace::CMYK ||
            this->destinationInfo.colorSpace.scheme != ColorSpace::RGBK)
            throw Exception("CMYKtoRGBPixelTransformer: invalid colorspace provided");
        const int red = Base::samplePosition(this->destinationInfo, 0, Side::Destination);
        const int green = Base::samplePosition(this->destinationInfo, 1, Side::Destination);
        const int blue = Base::samplePosition(this->destinationInfo, 2, Side::Destination);
        const int grey = Base::samplePosition(this->destinationInfo, 3, Side::Destination);
        const int cyan = Base::samplePosition(this->sourceInfo, 0, Side::Source);
        const int magenta = Base::samplePosition(this->sourceInfo, 1, Side::Source);
        const int yellow = Base::samplePosition(this->sourceInfo, 2, Side::Source);
        const int black = Base::samplePosition(this->sourceInfo, 3, Side::Source);
        redIndex = red, greenIndex = green, blueIndex = blue, destinationBlackIndex = grey;
        cyanIndex = cyan, magentaIndex = magenta, yellowIndex = yellow, blackIndex = black;
        sameScale = static_cast<double>(this->sourceRange.max) == static_cast<double>(this->destinationRange.max);
        sourceTop = this->sourceRange.max;
        makePackedMasks();
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const SrcT c = src[cyanIndex], m = src[magentaIndex], y = src[yellowIndex], k = src[blackIndex];
        const SrcT grey = std::min(std::min(c, m), y);
        const double a = sameScale ? static_cast<double>(this->destinationRange.max) : sourceTop;
        const double K = k;
        dst[redIndex] = this->convertSample(Base::sourceValue(a - (c + K) * 0.5));
        dst[greenIndex] = this->convertSample(Base::sourceValue(a - (m + K) * 0.5));
        dst[blueIndex] = this->convertSample(Base::sourceValue(a - (y + K) * 0.5));
        dst[destinationBlackIndex] = this->convertSample(grey);
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h). For 8-bit
    // and 16-bit sources the estimates lie within |A| plus the source type's top, so they take the
    // small truncation unless range settings have made A huge. std::min(u, v) is v < u ? v : u,
    // whose choice among the doubles of two samples is the choice among the samples, NaN included.
    void chunkPositions(ChunkPositions<4, 4>& at) const
    {
        at = {{cyanIndex, magentaIndex, yellowIndex, blackIndex}, {redIndex, greenIndex, blueIndex, destinationBlackIndex}};
    }
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[4][chunkPixels], const double (&x)[4][chunkPixels]) const
    {
        const double a = sameScale ? static_cast<double>(this->destinationRange.max) : sourceTop;
        const double bound = std::fabs(a) + Lanes::sampleMagnitude<SrcT>;
        if (bound < Lanes::smallMagnitude)
            convertChunkInDoubles<true>(bounded, x, a, bound);
        else
            convertChunkInDoubles<false>(bounded, x, a, bound);
    }
    RowKernel<CMYKtoRGBKPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount)
    {
        (void)dstStep, (void)srcStep, (void)pixelCount;
        // From 8-bit inks into wider samples, and from 16-bit inks into float ones, through the exact
        // row of the narrow samples (see WidenedRows.h), where A is the narrow top T (the source's
        // full scale): the estimates and the grey lie in [0, T].
        if constexpr (Widened::enabled) {
            if ((sameScale ? static_cast<double>(this->destinationRange.max) : sourceTop) == static_cast<double>(Widened::top))
                if (const auto kernel = widened.select(*this, dstStep, srcStep, pixelCount, 0, Widened::top))
                    return kernel;
        }
        // The exact form, in whole numbers, pays in every layout (its gathered lanes are bytes or
        // words where the chunked row's are doubles).
        if constexpr (exactTypes) {
            if (exactFormHolds())
                if (const auto kernel = exactRowKernel<CMYKtoRGBKPixelTransformer, 4, 4>())
                    return kernel;
        }
        return chunkedRowKernel<CMYKtoRGBKPixelTransformer, 4, 4>();
    }

    // The exact row (see ExactRows.h), between integer samples of one type on the identity mapping
    // (both ranges start at 0, scale 1, the destination range is the type's whole one, and so A is
    // its top T). Each estimate T - (X + K)/2 is a whole number or a whole number and a half, in
    // [0, T], so its truncation is floor((2T - X - K) / 2) = T - ceil((X + K) / 2), and
    // convertSample leaves it, and the grey min(C, M, Y), as they are. For bytes: the complement
    // of the rounded-up mean of X and K.
    static constexpr bool exactTypes =
        std::is_same_v<DstT, SrcT> && (std::is_same_v<SrcT, unsigned char> || std::is_same_v<SrcT, std::uint16_t>);
    bool exactFormHolds() const
    {
        const double a = sameScale ? static_cast<double>(this->destinationRange.max) : sourceTop;
        return exactTypes && mapsUnchanged(*this) && a == static_cast<double>(_range<DstT>::limit);
    }
    VR_TINCTOR_LANE_INLINE static void exactPixel(DstT (&out)[4], const SrcT (&in)[4])
    {
        static_assert(exactTypes, "the exact form is for integer samples of one type");
        constexpr unsigned top = _range<DstT>::limit;
        const unsigned k = in[3];
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<DstT>(top - ((in[c] + k + 1u) >> 1));
        out[3] = std::min(std::min(in[0], in[1]), in[2]);
    }

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand, one vector of pixels a step (eight of bytes, four of words): byte
    // shuffles spread each pixel's black and each of its inks over the pixel's four samples, so
    // that the complemented means land at the inks' positions and the grey (the least of the three
    // spread inks) is put at the black's; one more shuffle takes the four results to the
    // destination's positions.
    template <typename D = DstT, std::enable_if_t<exactTypes && std::is_same_v<D, DstT>, int> = 0>
    __attribute__((target("avx2"))) std::ptrdiff_t exactPackedAVX2(const ChunkPositions<4, 4>&, D* dst, const SrcT* src,
                                                                  std::ptrdiff_t count) const
    {
        constexpr std::ptrdiff_t step = 32 / (4 * sizeof(SrcT));
        __m256i spread[4];
        for (int c = 0; c < 4; ++c)
            spread[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.spread[c]));
        const __m256i cyan = spread[0], magenta = spread[1], yellow = spread[2], black = spread[3];
        const __m256i blackBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.blackBytes));
        const __m256i place = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packedMasks.place));
        const __m256i ones = _mm256_set1_epi8(-1);
        std::ptrdiff_t i = 0;
        for (; i + step <= count; i += step) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
            const __m256i k = _mm256_shuffle_epi8(v, black), c = _mm256_shuffle_epi8(v, cyan);
            const __m256i m = _mm256_shuffle_epi8(v, magenta), y = _mm256_shuffle_epi8(v, yellow);
            __m256i means, grey;
            if constexpr (sizeof(SrcT) == 1) {
                means = _mm256_avg_epu8(v, k);
                grey = _mm256_min_epu8(_mm256_min_epu8(c, m), y);
            } else {
                means = _mm256_avg_epu16(v, k);
                grey = _mm256_min_epu16(_mm256_min_epu16(c, m), y);
            }
            const __m256i results = _mm256_blendv_epi8(_mm256_xor_si256(means, ones), grey, blackBytes);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_shuffle_epi8(results, place));
        }
        return i;
    }
#endif

    int redIndex = 0, greenIndex = 1, blueIndex = 2, destinationBlackIndex = 3;
    int cyanIndex = 0, magentaIndex = 1, yellowIndex = 2, blackIndex = 3;

    using Widened = WidenedRowsFor<CMYKtoRGBKPixelTransformer, DstT, SrcT, 4, 4>;
    Widened widened;

private:
    // The packed rows' byte shuffles, made from the positions once per transform: spread[c] puts
    // source channel c of each pixel in all its four samples, blackBytes marks the black's bytes,
    // and place takes the results (at the source's positions) to the destination's. Made from the
    // positions where they are a reordering of each side's samples, else for channels in order
    // (the packed pixels planes are staged through).
    struct PackedMasks {
        std::int8_t spread[4][32];
        std::int8_t blackBytes[32];
        std::int8_t place[32];
    };
    PackedMasks packedMasks{};
    void makePackedMasks()
    {
        ChunkPositions<4, 4> at;
        chunkPositions(at);
        if (!ExactRows::permuted(at))
            at = ExactRows::packedInOrder<4, 4>();  // planes, staged through packed pixels in order
        constexpr int bytes = sizeof(SrcT), pixelBytes = 4 * bytes;
        for (int b = 0; b < 32; ++b) {
            const int pixel = b % 16 - b % pixelBytes, within = b % bytes;
            for (int c = 0; c < 4; ++c)
                packedMasks.spread[c][b] = static_cast<std::int8_t>(pixel + bytes * at.source[c] + within);
            packedMasks.blackBytes[b] = (b % pixelBytes) / bytes == at.source[3] ? std::int8_t(-1) : std::int8_t(0);
        }
        for (int b = 0; b < 32; b += pixelBytes)
            for (int c = 0; c < 4; ++c)
                for (int h = 0; h < bytes; ++h)
                    packedMasks.place[b + bytes * at.destination[c] + h] = static_cast<std::int8_t>(b % 16 + bytes * at.source[c] + h);
    }

    // Small: every estimate of 8-bit or 16-bit samples stays below Lanes::smallMagnitude.
    template <bool Small>
    VR_TINCTOR_LANE_INLINE void convertChunkInDoubles(double (&bounded)[4][chunkPixels], const double (&x)[4][chunkPixels],
                                                      double a, double bound) const
    {
        const auto estimate = [](double raw) VR_TINCTOR_LANE_LAMBDA {
            if constexpr (!std::is_integral_v<SrcT>)
                return raw;
            else if constexpr (Small)
                return Lanes::truncateSmall(raw);
            else
                return Lanes::truncate(raw);
        };
        Lanes::withSampleMapping(*this, bound, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int n = 0; n < chunkPixels; ++n) {
                const double c = x[0][n], m = x[1][n], y = x[2][n], k = x[3][n];
                const double cm = m < c ? m : c;
                const double grey = y < cm ? y : cm;
                bounded[0][n] = map.bounded(estimate(a - (c + k) * 0.5));
                bounded[1][n] = map.bounded(estimate(a - (m + k) * 0.5));
                bounded[2][n] = map.bounded(estimate(a - (y + k) * 0.5));
                bounded[3][n] = map.bounded(grey);
            }
        });
    }

    bool sameScale = true;
    double sourceTop = 0.0;
};

}  // namespace Vantrel

#endif
