#ifndef VR_TINCTOR_CONVERSIONS_GRAYSCALETORGB_H
#define VR_TINCTOR_CONVERSIONS_GRAYSCALETORGB_H

#include <cstddef>
#include <cstdint>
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
    // lane arrays took twice as long.) The variant in 512-bit lanes maps eight doubles to an
    // instruction and stores 16-bit and float samples by three permutes of a 64-byte vector of
    // them (8-bit ones by the AVX2 shuffles). The baseline variant and, where compiled and the CPU
    // runs them, the AVX2 one and the one in 512-bit lanes.
    static RowKernelVariants<GrayscaleToRGBPixelTransformer> availableRepeatedRowKernels()
    {
#if VR_TINCTOR_AVX2_VARIANT
        RowKernelVariants<GrayscaleToRGBPixelTransformer> v =
            runnableVariants<GrayscaleToRGBPixelTransformer>(&convertRowRepeated<Stores::OneByOne>, &convertRowRepeatedAVX2);
        if (cpuHasAVX512Doubles())
            v.variants[v.count++] = &convertRowRepeatedAVX512;
        return v;
#else
        return runnableVariants<GrayscaleToRGBPixelTransformer>(&convertRowRepeated<Stores::OneByOne>, nullptr);
#endif
    }

private:
    // How a repeated row stores its mapped samples three times (see availableRepeatedRowKernels).
    enum class Stores { OneByOne, Shuffled, Permuted };

    template <Stores How>
    VR_TINCTOR_LANE_INLINE static void repeatedRowBody(const GrayscaleToRGBPixelTransformer& op, DstT* dst, const SrcT* src,
                                                       std::ptrdiff_t count)
    {
        constexpr std::ptrdiff_t block = 256;
        alignas(64) DstT grey[block];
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
            if constexpr (How == Stores::Permuted && sizeof(DstT) > 1)
                i = repeatPermutedAVX512(d, grey, n);
            else if constexpr (How != Stores::OneByOne)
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

    // Sample k of stored vector j (of three) of a run of 64 bytes of 16-bit or float samples:
    // sample (Lanes j + k) / 3 of the run.
    template <int Lanes, typename Index>
    struct RepeatPicks {
        Index index[3][Lanes];
    };
    template <int Lanes, typename Index>
    static constexpr RepeatPicks<Lanes, Index> repeatPicks = [] {
        RepeatPicks<Lanes, Index> picks{};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < Lanes; ++k)
                picks.index[j][k] = static_cast<Index>((Lanes * j + k) / 3);
        return picks;
    }();

    VR_TINCTOR_AVX512_CODE_BEGIN
    // Three copies of each of the first samples of grey (whole 64-byte vectors of them, 16-bit or
    // float) into d, by three word or doubleword permutes, each stored as two 32-byte halves (whole
    // 64-byte stores measured half as fast from float into float on large rasters); returns how
    // many were stored.
    __attribute__((target(VR_TINCTOR_AVX512_DOUBLES))) static std::ptrdiff_t repeatPermutedAVX512(DstT* d, const DstT* grey,
                                                                                                std::ptrdiff_t n)
    {
        static_assert(sizeof(DstT) == 2 || sizeof(DstT) == 4, "16-bit or float samples");
        constexpr int lanes = 64 / static_cast<int>(sizeof(DstT));
        using Index = std::conditional_t<sizeof(DstT) == 2, std::uint16_t, std::uint32_t>;
        __m512i pick[3];
        for (int j = 0; j < 3; ++j)
            pick[j] = _mm512_loadu_si512(repeatPicks<lanes, Index>.index[j]);
        std::ptrdiff_t i = 0;
        for (; i + lanes <= n; i += lanes) {
            const __m512i values = _mm512_load_si512(grey + i);
            for (int j = 0; j < 3; ++j) {
                const __m512i out = sizeof(DstT) == 2 ? _mm512_permutexvar_epi16(pick[j], values) : _mm512_permutexvar_epi32(pick[j], values);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * i + j * lanes), _mm512_castsi512_si256(out));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * i + j * lanes + lanes / 2), _mm512_extracti64x4_epi64(out, 1));
            }
        }
        return i;
    }
    VR_TINCTOR_AVX512_CODE_END
#endif
    template <Stores How>
    static void convertRowRepeated(GrayscaleToRGBPixelTransformer& op, DstT* dst, std::ptrdiff_t, const SrcT* src, std::ptrdiff_t,
                                   std::ptrdiff_t count)
    {
        repeatedRowBody<How>(op, dst, src, count);
    }
#if VR_TINCTOR_AVX2_VARIANT
    __attribute__((target("avx2"))) static void convertRowRepeatedAVX2(GrayscaleToRGBPixelTransformer& op, DstT* dst, std::ptrdiff_t,
                                                                      const SrcT* src, std::ptrdiff_t, std::ptrdiff_t count)
    {
        repeatedRowBody<Stores::Shuffled>(op, dst, src, count);
    }
    __attribute__((target(VR_TINCTOR_AVX512_DOUBLES))) static void convertRowRepeatedAVX512(GrayscaleToRGBPixelTransformer& op, DstT* dst,
                                                                                         std::ptrdiff_t, const SrcT* src, std::ptrdiff_t,
                                                                                         std::ptrdiff_t count)
    {
        repeatedRowBody<Stores::Permuted>(op, dst, src, count);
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
