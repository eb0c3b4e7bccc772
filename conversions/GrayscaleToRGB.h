#ifndef VR_TINCTOR_CONVERSIONS_GRAYSCALETORGB_H
#define VR_TINCTOR_CONVERSIONS_GRAYSCALETORGB_H

#include <cstddef>
#include <type_traits>

#include "framework/ChunkedRows.h"
#include "framework/PixelOperator.h"
#include "framework/TableRows.h"

namespace Vantrel {

// One-sample grayscale to RGB: the grey sample at position 0, mapped onto the destination range
// by convertSample, is stored in each of R, G and B.
//
// No colour space is checked; the destination's first three map positions are taken as R, G, B.
// The positions must exist and lie inside the pixel.
template <typename DstT, typename SrcT>
class GrayscaleToRGBPixelTransformer final : public PixelOperator<DstT, SrcT> {
public:
    using Base = PixelOperator<DstT, SrcT>;

    void prepare(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        Base::prepare(dstInfo, srcInfo);
        const int red = Base::samplePosition(this->destinationInfo, 0, Side::Destination);
        const int green = Base::samplePosition(this->destinationInfo, 1, Side::Destination);
        const int blue = Base::samplePosition(this->destinationInfo, 2, Side::Destination);
        Base::requireChannels(this->sourceInfo, 1, Side::Source);
        Base::requireInsidePixel(this->sourceInfo, 0, Side::Source);
        redIndex = red;
        greenIndex = green;
        blueIndex = blue;
    }

    void convertPixel(DstT* dst, const SrcT* src) const
    {
        const DstT grey = this->convertSample(src[0]);
        dst[redIndex] = grey;
        dst[greenIndex] = grey;
        dst[blueIndex] = grey;
    }

    // The fast row: convertPixel's arithmetic over a chunk of pixels (see ChunkedRows.h), the grey
    // sample mapped once and stored in all three channels.
    void chunkPositions(ChunkPositions<1, 3>& at) const { at = {{0}, {redIndex, greenIndex, blueIndex}}; }
    VR_TINCTOR_LANE_INLINE void convertChunk(DstT (&out)[3][chunkPixels], const SrcT (&in)[1][chunkPixels]) const
    {
        Lanes::withSampleMapping(*this, Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
            for (int i = 0; i < chunkPixels; ++i) {
                const DstT grey = map(in[0][i]);
                out[0][i] = grey;
                out[1][i] = grey;
                out[2][i] = grey;
            }
        });
    }

    // The fastest row: for 8-bit and 16-bit sources, lookups in a table of convertSample over
    // every source value (see TableRows.h) where the transform is large enough for it to pay;
    // otherwise the chunked row.
    RowKernel<GrayscaleToRGBPixelTransformer> selectRowKernel(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep,
                                                              std::ptrdiff_t pixelCount)
    {
        sampleTable.outputs = 3;
        const int positions[3] = {redIndex, greenIndex, blueIndex};
        for (int c = 0; c < 3; ++c) {
            sampleTable.source[c] = 0;
            sampleTable.destination[c] = positions[c];
        }
        if (RowKernel<GrayscaleToRGBPixelTransformer> kernel = sampleTable.select(*this, dstStep, srcStep, pixelCount))
            return kernel;
        if constexpr (std::is_same_v<SrcT, float>) {
#if VR_TINCTOR_ROW_KERNELS
            // R, G and B at positions 0 to 2 in some order (positions are never negative).
            const bool everySample =
                redIndex < 3 && greenIndex < 3 && blueIndex < 3 && (1 << redIndex | 1 << greenIndex | 1 << blueIndex) == 7;
            if (srcStep == 1 && dstStep == 3 && everySample)
                return availableRepeatedRowKernels().best();
#endif
        }
        return chunkedRowKernel<GrayscaleToRGBPixelTransformer, 1, 3>();
    }

    // Float grey into packed RGB (the three channels at positions 0 to 2 in any order): a block of
    // grey samples mapped as convertChunk maps them, into samples of the destination's type, then
    // each stored three times: by three byte shuffles of a 16-byte vector of them in the AVX2
    // variant, one by one in the baseline one. (The chunked row's stores of three channels from
    // lane arrays took twice as long.) The baseline variant and, where compiled and the CPU runs
    // it, the AVX2 one.
    static RowKernelVariants<GrayscaleToRGBPixelTransformer> availableRepeatedRowKernels()
    {
#if VR_TINCTOR_AVX2_VARIANT
        return runnableVariants<GrayscaleToRGBPixelTransformer>(&convertRowRepeated<false>, &convertRowRepeatedAVX2);
#else
        return runnableVariants<GrayscaleToRGBPixelTransformer>(&convertRowRepeated<false>, nullptr);
#endif
    }

private:
    template <bool Shuffles>
    VR_TINCTOR_LANE_INLINE static void repeatedRowBody(const GrayscaleToRGBPixelTransformer& op, DstT* dst, const SrcT* src,
                                                       std::ptrdiff_t count)
    {
        constexpr std::ptrdiff_t block = 256;
        alignas(16) DstT grey[block];
        for (std::ptrdiff_t done = 0; done < count; done += block) {
            const std::ptrdiff_t n = count - done < block ? count - done : block;
            const SrcT* s = src + done;
            DstT* d = dst + 3 * done;
            Lanes::withSampleMapping(op, Lanes::sampleMagnitude<SrcT>, [&](const auto& map) VR_TINCTOR_LANE_LAMBDA {
                for (std::ptrdiff_t i = 0; i < n; ++i)
                    grey[i] = map(s[i]);
            });
            std::ptrdiff_t i = 0;
#if VR_TINCTOR_AVX2_VARIANT
            if constexpr (Shuffles)
                i = repeatShuffledAVX2(d, grey, n);
#endif
            for (; i < n; ++i)
                TableRows::storeRepeated<3>(d + 3 * i, grey[i]);
        }
    }
#if VR_TINCTOR_AVX2_VARIANT
    // Three copies of each of the first samples of grey (whole vectors of them) into d; returns
    // how many were stored.
    __attribute__((target("avx2"))) static std::ptrdiff_t repeatShuffledAVX2(DstT* d, const DstT* grey, std::ptrdiff_t n)
    {
        constexpr int lanes = 16 / static_cast<int>(sizeof(DstT));
        __m128i spread[3];
        TableRows::repeatMasks<3, sizeof(DstT)>(spread);
        std::ptrdiff_t i = 0;
        for (; i + lanes <= n; i += lanes) {
            const __m128i values = _mm_load_si128(reinterpret_cast<const __m128i*>(grey + i));
            for (int k = 0; k < 3; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i + k * lanes), _mm_shuffle_epi8(values, spread[k]));
        }
        return i;
    }
#endif
    template <bool Shuffles>
    static void convertRowRepeated(GrayscaleToRGBPixelTransformer& op, DstT* dst, std::ptrdiff_t, const SrcT* src, std::ptrdiff_t,
                                   std::ptrdiff_t count)
    {
        repeatedRowBody<Shuffles>(op, dst, src, count);
    }
#if VR_TINCTOR_AVX2_VARIANT
    __attribute__((target("avx2"))) static void convertRowRepeatedAVX2(GrayscaleToRGBPixelTransformer& op, DstT* dst, std::ptrdiff_t,
                                                                      const SrcT* src, std::ptrdiff_t, std::ptrdiff_t count)
    {
        repeatedRowBody<true>(op, dst, src, count);
    }
#endif

public:
    int redIndex = 0;
    int greenIndex = 1;
    int blueIndex = 2;
    // The table kernel's outputs, set by every selectRowKernel, and its table, built there unless
    // it holds the mapping already.
    SampleTable<DstT, SrcT> sampleTable;
};

}  // namespace Vantrel

#endif
