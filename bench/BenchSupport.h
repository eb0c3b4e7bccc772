// What the conversion benchmarks and the peer benchmarks share: the raster sizes, sample types
// and test images, so that a peer runs the same job on the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VantrelBench {

struct Size {
    const char* name;
    int width, height;

    std::size_t pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// A large odd-width raster (memory-bound) and one that stays in cache.
inline constexpr Size kLarge = {"large", 4097, 1024};
inline constexpr Size kCache = {"cache", 257, 64};
inline constexpr Size kSizes[] = {kLarge, kCache};
// The image of the all-core cases: several times the last-level cache, so that the threads share
// the memory bus rather than the cache.
inline constexpr Size kHuge = {"huge", 8193, 4096};

// Random bytes, the same for a seed on every run and every library.
std::vector<unsigned char> randomBytes(std::size_t count, std::uint32_t seed);

// Registers the peer libraries' benchmarks that this build found (none when it found none).
void registerPeers();

}  // namespace VantrelBench
