#ifndef VR_TINCTOR_FRAMEWORK_AVX512CODE_H
#define VR_TINCTOR_FRAMEWORK_AVX512CODE_H

// What the kernels in 512-bit lanes share, whichever header they sit in.

#include <cstddef>
#include <cstdint>

// Code using AVX-512 intrinsics sits between these: GCC 12's AVX-512 intrinsics start from
// undefined vectors, which its warnings take for uninitialised values.
#if defined(__clang__)
#define VR_TINCTOR_AVX512_CODE_BEGIN
#define VR_TINCTOR_AVX512_CODE_END
#else
#define VR_TINCTOR_AVX512_CODE_BEGIN                                                                                       \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")                              \
        _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define VR_TINCTOR_AVX512_CODE_END _Pragma("GCC diagnostic pop")
#endif

namespace Vantrel {

// The leading n bits of a 64-bit mask (none for n <= 0, all for n >= 64): the bytes of a masked
// load or store that a row's last, partial vector takes.
constexpr std::uint64_t leadingBytes(std::ptrdiff_t n)
{
    return n >= 64 ? ~std::uint64_t{0} : n <= 0 ? 0 : (std::uint64_t{1} << n) - 1;
}

}  // namespace Vantrel

#endif
