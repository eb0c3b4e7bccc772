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

}  // namespace Vantrel

#endif
