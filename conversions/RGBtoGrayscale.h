#ifndef VR_TINCTOR_CONVERSIONS_RGBTOGRAYSCALE_H
#define VR_TINCTOR_CONVERSIONS_RGBTOGRAYSCALE_H

#include <cstdint>
#include <type_traits>

#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/PixelOperator.h"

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
    RowKernel<RGBtoGrayscalePixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t) const
    {
        (void)dstStep, (void)srcStep;
        // The exact form pays where its packed rows run by hand in AVX2 lanes (pixels of three
        // samples, in any order, into single samples); elsewhere the chunked form is kept.
        if constexpr (exactTypes) {
            if (exactFormHolds())
                if (const auto kernel = handPackedExactRowKernel<RGBtoGrayscalePixelTransformer, 3, 1>(*this, dstStep, srcStep))
                    return kernel;
        }
        return chunkedRowKernel<RGBtoGrayscalePixelTransformer, 3, 1>();
    }

    // The exact row (see ExactRows.h), between 8-bit samples on the identity mapping (both ranges
    // start at 0, scale 1, the destination range is [0, 255]): convertPixel's double sum, whose
    // truncation lies in [0, 255], is then the sample itself. The sum has no whole-number form
    // (where the decimal weights give a whole number, the doubles fall just below it for one
    // triple in twelve), so the form keeps the doubles and drops only the mapping.
    static constexpr bool exactTypes = std::is_same_v<DstT, unsigned char> && std::is_same_v<SrcT, unsigned char>;
    bool exactFormHolds() const
    {
        return exactTypes && mapsUnchanged(*this);
    }
    VR_TINCTOR_LANE_INLINE static void exactPixel(DstT (&out)[1], const SrcT (&in)[3])
    {
        static_assert(exactTypes, "the exact form is for 8-bit samples on both sides");
        const double y = (0.1 * in[2] + 0.6 * in[1]) + 0.3 * in[0];
        out[0] = static_cast<DstT>(static_cast<int>(y));
    }

#if VR_TINCTOR_EXACT_AVX2
    // The packed rows by hand, 16 pixels a step: four 16-byte loads 12 bytes apart, each broadcast
    // to both 128-bit lanes and spread by byte shuffles into the R, G and B of four pixels (from
    // wherever the pixel holds them) as doubles (ExactRows::spreadBytesAsDoubles). The sum runs as
    // exactPixel's (no fused multiply-add), is truncated, and the bytes are packed back. The last
    // load reads 4 bytes past the step's pixels, so steps stop 2 pixels before the end.
    template <typename D = DstT, std::enable_if_t<std::is_same_v<D, unsigned char>, int> = 0>
    __attribute__((target("avx2"))) static std::ptrdiff_t exactPackedAVX2(const ChunkPositions<3, 1>& at, D* dst, const SrcT* src,
                                                                         std::ptrdiff_t count)
    {
        const __m256i red = _mm256_load_si256(reinterpret_cast<const __m256i*>(ExactRows::threeSampleMasks.spread[at.source[0]]));
        const __m256i green = _mm256_load_si256(reinterpret_cast<const __m256i*>(ExactRows::threeSampleMasks.spread[at.source[1]]));
        const __m256i blue = _mm256_load_si256(reinterpret_cast<const __m256i*>(ExactRows::threeSampleMasks.spread[at.source[2]]));
        const __m256d wr = _mm256_set1_pd(0.3), wg = _mm256_set1_pd(0.6), wb = _mm256_set1_pd(0.1);
        std::ptrdiff_t n = 0;
        for (; n + 18 <= count; n += 16) {
            const SrcT* s = src + 3 * n;
            __m128i whole[4];
            for (int k = 0; k < 4; ++k) {
                const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12 * k)));
                const __m256d r = ExactRows::spreadBytesAsDoubles(bytes, red);
                const __m256d g = ExactRows::spreadBytesAsDoubles(bytes, green);
                const __m256d b = ExactRows::spreadBytesAsDoubles(bytes, blue);
                const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wb, b), _mm256_mul_pd(wg, g)), _mm256_mul_pd(wr, r));
                whole[k] = _mm256_cvttpd_epi32(y);
            }
            const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(whole[0], whole[1]), _mm_packus_epi32(whole[2], whole[3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n), bytes);
        }
        return n;
    }
#endif

    int redIndex = 0;
    int greenIndex = 1;
    int blueIndex = 2;
};

}  // namespace Vantrel

#endif
