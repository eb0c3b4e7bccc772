#ifndef VR_TINCTOR_FRAMEWORK_STREAMINGSTORES_H
#define VR_TINCTOR_FRAMEWORK_STREAMINGSTORES_H

// Stores that bypass the cache, for transforms whose destination outgrows the last-level cache.
//
// A plain store first reads the destination line it writes into the cache (to own it) and later
// writes it back, so a row that only writes its destination moves each destination byte twice.
// While the destination fits in the cache that read is cheap and the written pixels stay at hand
// for the caller; once it does not, the read is pure cost, and a non-temporal store, which writes
// whole lines straight to memory, saves it. (It also keeps the source in the cache, which helps a
// caller converting the same source again.) Rows that are bound by memory rather than by their
// arithmetic take such stores where a transform's destination bytes exceed the last-level cache
// one core sees; the choice is made once per transform, from its size, never per row.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/ChunkedRows.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace Vantrel {

// The last-level cache size used where the CPU does not describe its caches.
constexpr std::size_t fallbackLastLevelCacheBytes = std::size_t(32) << 20;

// The size of the largest data cache this core reaches, as the CPU describes it (the cache
// descriptions of CPUID leaf 0x8000001D on AMD and leaf 4 on Intel: ways × partitions × line size
// × sets). On processors whose last-level cache is split among core complexes this is one
// complex's share, the cache a single thread can fill, not the socket's sum that some operating
// system interfaces report. Read once.
inline std::size_t lastLevelCacheBytes()
{
    static const std::size_t bytes = [] {
        std::size_t largest = 0;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        const unsigned leaves[] = {0x8000001Du, 4u};
        for (const unsigned leaf : leaves) {
            const unsigned highest = __get_cpuid_max(leaf & 0x80000000u, nullptr);
            if (highest < leaf)
                continue;
            for (unsigned index = 0; index < 16; ++index) {
                unsigned a = 0, b = 0, c = 0, d = 0;
                __cpuid_count(leaf, index, a, b, c, d);
                const unsigned type = a & 31u;  // 0: no more caches; 1 data, 2 instruction, 3 unified
                if (type == 0)
                    break;
                if (type == 2)
                    continue;
                const std::size_t ways = (b >> 22) + 1, partitions = ((b >> 12) & 0x3FFu) + 1, line = (b & 0xFFFu) + 1;
                largest = std::max(largest, ways * partitions * line * (std::size_t(c) + 1));
            }
            if (largest != 0)
                break;
        }
#endif
        return largest != 0 ? largest : fallbackLastLevelCacheBytes;
    }();
    return bytes;
}

// Whether a transform writing `destinationBytes` in all takes the non-temporal stores: only where
// its destination is larger than the last-level cache (cacheBytes).
inline bool streamsDestination(double destinationBytes, std::size_t cacheBytes = lastLevelCacheBytes())
{
    return destinationBytes > static_cast<double>(cacheBytes);
}

// The same for a transform of pixelCount pixels of step samples of type T (beyond cacheBytes).
template <typename T>
bool streamsRows(std::ptrdiff_t pixelCount, std::ptrdiff_t step, std::size_t cacheBytes = lastLevelCacheBytes())
{
    return streamsDestination(static_cast<double>(pixelCount) * static_cast<double>(step) * sizeof(T), cacheBytes);
}

// ---- Rows of products --------------------------------------------------------------------------

// The product of a sample and a factor as the product rows compute it (the widening of a sample
// whose mapping is linear): the integer product kept to DstT's 16 bits, or the float product,
// rounded once.
template <typename DstT, typename SrcT>
inline DstT sampleProduct(SrcT v, DstT factor)
{
    if constexpr (std::is_integral_v<DstT>)
        return static_cast<DstT>(static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(factor));
    else
        return static_cast<DstT>(v) * factor;
}

// Whether the vector product rows serve a pair: 16-bit products (vpmullw) of 8-bit or 16-bit
// samples, float products of either.
template <typename DstT, typename SrcT>
constexpr bool vectorScaled = std::is_integral_v<SrcT> && sizeof(SrcT) <= 2 &&
                              (std::is_same_v<DstT, std::uint16_t> || std::is_same_v<DstT, float>) &&
                              sizeof(DstT) >= sizeof(SrcT);

// Whether a destination address is aligned for the non-temporal stores of `bytes`-byte vectors.
template <typename T>
bool alignedTo(const T* p, std::size_t bytes)
{
    return reinterpret_cast<std::uintptr_t>(p) % bytes == 0;
}

#if VR_TINCTOR_AVX2_VARIANT
// dst[k] = sampleProduct(src[k], factor) for k < samples, with non-temporal stores: the samples
// before the first 32-byte aligned one go one by one, then whole vectors of products, then the
// last samples one by one. Loads stay inside the samples. The caller fences (_mm_sfence) once its
// row is done.
template <typename DstT, typename SrcT>
__attribute__((target("avx2"))) void streamProductsAVX2(DstT* dst, const SrcT* src, std::ptrdiff_t samples, DstT factor)
{
    static_assert(vectorScaled<DstT, SrcT>, "16-bit or float products of 8-bit or 16-bit samples");
    constexpr int lanes = 32 / static_cast<int>(sizeof(DstT));
    std::ptrdiff_t k = 0;
    for (; k < samples && !alignedTo(dst + k, 32); ++k)
        dst[k] = sampleProduct(src[k], factor);
    for (; k + lanes <= samples; k += lanes) {
        const SrcT* s = src + k;
        __m256i products;
        if constexpr (std::is_same_v<DstT, std::uint16_t>) {
            const __m256i v = std::is_same_v<SrcT, std::uint8_t>
                                  ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)))
                                  : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
            products = _mm256_mullo_epi16(v, _mm256_set1_epi16(static_cast<short>(factor)));
        } else {
            const __m256i v = std::is_same_v<SrcT, std::uint8_t>
                                  ? _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)))
                                  : _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
            products = _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(factor)));
        }
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + k), products);
    }
    for (; k < samples; ++k)
        dst[k] = sampleProduct(src[k], factor);
}
#endif

}  // namespace Vantrel

#endif
