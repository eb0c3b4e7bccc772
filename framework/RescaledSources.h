#ifndef VR_TINCTOR_FRAMEWORK_RESCALEDSOURCES_H
#define VR_TINCTOR_FRAMEWORK_RESCALEDSOURCES_H

// Rescaled sources: ink families between 8-bit and 16-bit samples through the family's exact row
// of the destination's depth.
//
// The ink families take each source sample onto the destination's full scale before their
// arithmetic (see InkScale), as a whole number between integer types, and what follows is the
// arithmetic of the pair of the destination's type on those values. From 8-bit samples of full
// scale 255 onto 16-bit ones of full scale 65535 the rescaled sample is 257 × x exactly (the byte
// in both halves); from 16-bit samples onto 8-bit ones it is the rounded quotient
// floor((255 x + 32767) / 65535). So a row converts a block of pixels by rescaling its source
// samples so, and hands the block to the target operator's exact row: an instance of the family
// between samples of the destination's type, prepared for the same destination and a description
// of the source at that depth, with the transform's destination range. The rescaled row is taken
// for packed source pixels (just their channels), where the target operator's exact form holds and
// its row is an exact kernel (not the chunked one).
//
// A family opts in with a member `rescaledSources` of type RescaledSourcesFor<Family, DstT, SrcT,
// In, Out> (an empty type for other pairs) and returns rescaledSources.select(*this, ...) from
// selectRowKernel where it is not null. RGB to CMYK does both ways; CMYK to RGB only from 16-bit
// samples into 8-bit ones: its 16-bit row redoes by the doubles each step holding an ink and black
// whose product is a multiple of 65535, and inks of 8-bit origin are such pairs far more often
// than 16-bit ones (wherever the 8-bit product is a multiple of 255: 1,485 of the 65,536 pairs),
// which made the widened row slower than the chunked one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <vr_common/ImageBufferInfo.h>

#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/Range.h"
#include "framework/RasterTransformer.h"

namespace Vantrel {

template <typename Target, typename SrcT, int In, int Out>
class RescaledSources {
public:
    static constexpr bool enabled = true;
    using u8 = unsigned char;
    using u16 = std::uint16_t;
    // The samples of the target operator, both sides.
    using T = typename Target::SourceSample;
    static_assert(std::is_same_v<typename Target::DestinationSample, T> &&
                      ((std::is_same_v<T, u16> && std::is_same_v<SrcT, u8>) || (std::is_same_v<T, u8> && std::is_same_v<SrcT, u16>)),
                  "8-bit samples rescaled onto 16 bits, or 16-bit ones onto 8");

    // A source sample on the target's full scale, as InkScale rounds it. For 16-bit samples,
    // floor((255 x + 32767) / 65535) = floor((x + 32767 / 255) / 257) = floor((x + 128) / 257),
    // since 32767 / 255 lies less than 1/2 above 128; from x = 65407 on that is 255, as is
    // floor(65535 / 257), so the sum may saturate at 65535; and floor(y / 257) for y < 2^16 is
    // (y * 65281) >> 24, 2^24 / 257 rounded up, whose excess stays below 1/257 (checked for every
    // x below). All of it fits 16-bit lanes: a saturating add and the high half of a product.
    static constexpr T rescaled(SrcT x)
    {
        if constexpr (std::is_same_v<T, u16>) {
            return static_cast<T>(x * 257u);
        } else {
            const std::uint32_t y = std::min<std::uint32_t>(x + 128u, 65535u);
            return static_cast<T>((y * 65281u) >> 24);
        }
    }
    static constexpr bool quotientsHold()
    {
        if constexpr (std::is_same_v<SrcT, u16>) {
            for (std::uint32_t x = 0; x <= 65535u; ++x)
                if (rescaled(static_cast<SrcT>(x)) != (255u * x + 32767u) / 65535u)
                    return false;
        }
        return true;
    }
    static_assert(quotientsHold(), "the rounded quotients onto 8 bits");

    // The target operator.
    Target target;

    // The rescaled row for a transform of op (prepared, range settings applied) over rows of the
    // given steps, or null where it does not hold or pay. sourceTop, destinationTop: the full
    // scales op's inks are rescaled between (InkScale).
    template <typename PT>
    RowKernel<PT> select(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount,
                         double sourceTop, double destinationTop)
    {
#if VR_TINCTOR_ROW_KERNELS
        static_assert(std::is_same_v<typename PT::DestinationSample, T> && std::is_same_v<typename PT::SourceSample, SrcT>,
                      "the target converts into the destination's samples");
        if (srcStep != In || sourceTop != _range<SrcT>::limit || destinationTop != _range<T>::limit)
            return nullptr;
        ImageBufferInfo targetSource(op.sourceInfo);
        targetSource.dataType = std::is_same_v<T, u16> ? ImageBufferInfo::UINT16 : ImageBufferInfo::UINT8;
        targetSource.bitsPerSample = 8 * static_cast<int>(sizeof(T));
        target.prepare(op.destinationInfo, targetSource);
        target.destinationRange = op.destinationRange;
        if (!target.exactFormHolds())
            return nullptr;
        kernel_ = chooseRowKernel(target, dstStep, srcStep, pixelCount);
        if (kernel_ == chunkedRowKernel<Target, In, Out>() || kernel_ == &convertRowReference<Target>)
            return nullptr;
        block_.assign(static_cast<std::size_t>(blockPixels * In), T(0));
        return &convert<PT>;
#else
        (void)op, (void)dstStep, (void)srcStep, (void)pixelCount, (void)sourceTop, (void)destinationTop;
        return nullptr;
#endif
    }

private:
    // Pixels rescaled and converted at a time. Onto 16 bits the target's 16-bit rows pay per call,
    // and long blocks measured fastest (8-bit RGB to 16-bit CMYK 2,290 -> 3,960 Mpx/s large with
    // 2048 against 256, its 16-bit block 12 KB); onto 8 bits 256 did (16-bit RGB to 8-bit CMYK
    // 4,680 against 3,730-3,820 with 512 to 2048).
    static constexpr std::ptrdiff_t blockPixels = sizeof(T) > sizeof(SrcT) ? 2048 : 256;

    template <typename PT>
    static void convert(PT& op, T* dst, std::ptrdiff_t dstStep, const SrcT* src, std::ptrdiff_t, std::ptrdiff_t count)
    {
        RescaledSources& r = op.rescaledSources;
        T* block = r.block_.data();
        for (std::ptrdiff_t done = 0; done < count; done += blockPixels) {
            const std::ptrdiff_t n = std::min(blockPixels, count - done);
            rescaleRun(block, src + done * In, n * In);
            r.kernel_(r.target, dst + done * dstStep, dstStep, block, In, n);
        }
    }

    // rescaled over a run of samples: 32 a step in AVX2 lanes (the exact rows behind these rows
    // run only there), the rest one by one.
    static void rescaleRun(T* out, const SrcT* in, std::ptrdiff_t count)
    {
        std::ptrdiff_t k = 0;
#if VR_TINCTOR_EXACT_AVX2
        k = rescaleStepsAVX2(out, in, count);
#endif
        for (; k < count; ++k)
            out[k] = rescaled(in[k]);
    }
#if VR_TINCTOR_EXACT_AVX2
    __attribute__((target("avx2"))) static std::ptrdiff_t rescaleStepsAVX2(T* out, const SrcT* in, std::ptrdiff_t count)
    {
        std::ptrdiff_t k = 0;
        if constexpr (std::is_same_v<T, u16>) {
            for (; k + 32 <= count; k += 32) {
                const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
                // Each byte beside itself is the word 257 × x; the halves' interleaving is undone
                // by taking the 128-bit halves apart first.
                const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0xD8);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_unpacklo_epi8(ordered, ordered));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 16), _mm256_unpackhi_epi8(ordered, ordered));
            }
        } else {
            const __m256i half = _mm256_set1_epi16(128), factor = _mm256_set1_epi16(static_cast<short>(65281));
            const auto quotients = [&](const SrcT* at) __attribute__((always_inline, target("avx2"))) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
                return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_adds_epu16(x, half), factor), 8);
            };
            for (; k + 32 <= count; k += 32) {
                const __m256i bytes = _mm256_packus_epi16(quotients(in + k), quotients(in + k + 16));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permute4x64_epi64(bytes, 0xD8));
            }
        }
        return k;
    }
#endif

    RowKernel<Target> kernel_ = nullptr;
    std::vector<T> block_;
};

// What a family holds where no rescaled source row applies.
struct NoRescaledSources {
    static constexpr bool enabled = false;
};

// The rescaled source rows of Family<DstT, SrcT>: through Family<u16, u16> for 8-bit sources into
// 16-bit samples (where Widening), through Family<u8, u8> for 16-bit sources into 8-bit samples,
// none otherwise.
template <template <typename, typename> class Family, typename DstT, typename SrcT, int In, int Out, bool Widening = true>
using RescaledSourcesFor = std::conditional_t<
    Widening && std::is_same_v<SrcT, unsigned char> && std::is_same_v<DstT, std::uint16_t>,
    RescaledSources<Family<std::uint16_t, std::uint16_t>, SrcT, In, Out>,
    std::conditional_t<std::is_same_v<SrcT, std::uint16_t> && std::is_same_v<DstT, unsigned char>,
                       RescaledSources<Family<unsigned char, unsigned char>, SrcT, In, Out>, NoRescaledSources>>;

}  // namespace Vantrel

#endif
