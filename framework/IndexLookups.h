#ifndef VR_TINCTOR_FRAMEWORK_INDEXLOOKUPS_H
#define VR_TINCTOR_FRAMEWORK_INDEXLOOKUPS_H

// Rows of index lookups: each index of a row replaced by its result, a run of 1 to 16 bytes from a
// table (the result of index v at table + v * Bytes), the results stored one after another. They
// serve the rows of a source lookup table whose entries were converted ahead (each pixel copies
// its converted entry) and those answered ahead onto a destination table (each pixel copies its
// index sample).
//
// The plain row moves each result as one word. On CPUs with AVX-512's byte permutes, rows of 8-bit
// indexes with results of 1 to 8 bytes take 64 indexes a step instead: the table is held as one
// plane of 256 bytes per result byte (BytePlanes), each plane is looked up for the 64 indexes by
// two two-source byte permutes (the entries of either half, by the low seven bits) and a blend on
// the top bit, and the planes' bytes are interleaved into the results, for each 64 bytes stored,
// by one two-source permute per pair of planes (one permute for an odd last plane) and a blend
// for each pair after the first. The step's last indexes are read and its results stored under
// masks, so a row needs no margin on either side. Both rows copy the same bytes; the tests
// compare them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/Avx512Code.h"

// VR_TINCTOR_ROW_KERNELS=0 builds the plain row alone (see RasterTransformer.h).
#ifndef VR_TINCTOR_ROW_KERNELS
#define VR_TINCTOR_ROW_KERNELS 1
#endif

#if VR_TINCTOR_ROW_KERNELS && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VR_TINCTOR_INDEX_LOOKUPS_AVX512 1
#include <immintrin.h>
#else
#define VR_TINCTOR_INDEX_LOOKUPS_AVX512 0
#endif

namespace Vantrel {

namespace IndexLookups {

// An index sample's value, truncated toward zero for float samples.
template <typename SrcT>
int indexOf(SrcT sample)
{
    return static_cast<int>(sample);
}

// The plain row: count indexes at s, their results stored one after another at dst. Single bytes
// go eight to one store, and the indexes of 8-bit sources are read eight to a load. Any other size
// is moved as a word of a whole power of two bytes, loaded and stored at once: a word longer than
// the result spills onto the next pixel's bytes, which are stored after it, and the last pixel is
// stored by its own Bytes bytes. (The table needs room after its last entry for such a word.)
template <std::size_t Bytes, typename SrcT>
void lookUpPlain(unsigned char* dst, const SrcT* s, std::ptrdiff_t count, const unsigned char* table)
{
    static_assert(Bytes >= 1 && Bytes <= 16, "results of 1 to 16 bytes");
    constexpr std::size_t word = Bytes <= 1 ? 1 : Bytes <= 2 ? 2 : Bytes <= 4 ? 4 : Bytes <= 8 ? 8 : 16;
    std::ptrdiff_t i = 0;
    if constexpr (Bytes == 1) {
        for (; i + 8 <= count; i += 8) {
            std::uint64_t results = 0;
            if constexpr (sizeof(SrcT) == 1) {
                std::uint64_t indexes;
                std::memcpy(&indexes, s + i, 8);
                for (int j = 0; j < 8; ++j)
                    results |= static_cast<std::uint64_t>(table[(indexes >> (8 * j)) & 0xFFu]) << (8 * j);
            } else {
                for (int j = 0; j < 8; ++j)
                    results |= static_cast<std::uint64_t>(table[indexOf(s[i + j])]) << (8 * j);
            }
            std::memcpy(dst + i, &results, 8);
        }
    } else if constexpr (word != Bytes) {
        for (; i + 1 < count; ++i) {
            unsigned char result[word];
            std::memcpy(result, table + static_cast<std::size_t>(indexOf(s[i])) * Bytes, word);
            std::memcpy(dst + static_cast<std::size_t>(i) * Bytes, result, word);
        }
    }
    for (; i < count; ++i)
        std::memcpy(dst + static_cast<std::size_t>(i) * Bytes, table + static_cast<std::size_t>(indexOf(s[i])) * Bytes, Bytes);
}

// The longest results the rows of 8-bit indexes take through byte planes.
constexpr std::size_t planedBytes = 8;

// A table of results of up to planedBytes bytes for 8-bit indexes, as byte planes: byte b of index
// v's result at planes[b][v]. Indexes past the table's entries (which a checked row never holds)
// have results of zero bytes.
struct BytePlanes {
    alignas(64) std::uint8_t planes[planedBytes][256];

    BytePlanes(const unsigned char* table, std::size_t bytes, std::ptrdiff_t entries)
    {
        std::memset(planes, 0, sizeof planes);
        for (std::ptrdiff_t v = 0; v < entries && v < 256; ++v)
            for (std::size_t b = 0; b < bytes && b < planedBytes; ++b)
                planes[b][v] = table[static_cast<std::size_t>(v) * bytes + b];
    }
};

#if VR_TINCTOR_INDEX_LOOKUPS_AVX512
#define VR_TINCTOR_INDEX_LOOKUPS_TARGET "avx512f,avx512bw,avx512vbmi"

// Whether this CPU runs the row in 512-bit lanes (and the system saves their registers).
inline bool runsAVX512()
{
    static const bool runs =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return runs;
}

// Where the bytes of vector j of a step's Bytes * 64 result bytes come from: byte t = 64 j + p
// is byte t % Bytes of index t / Bytes's result. pick[j][p] is that index's place among the 64
// (in bits 0 to 5), plus 64 where the byte is an odd one (the second of the two planes a
// two-source permute takes); pair[q][j] marks the bytes of planes 2q and 2q + 1.
template <std::size_t Bytes>
struct Interleave {
    static constexpr std::size_t pairs = (Bytes + 1) / 2;
    std::uint8_t pick[Bytes][64];
    std::uint64_t pair[pairs][Bytes];
};
template <std::size_t Bytes>
inline constexpr Interleave<Bytes> interleaveOf = [] {
    Interleave<Bytes> at{};
    for (std::size_t j = 0; j < Bytes; ++j)
        for (std::size_t p = 0; p < 64; ++p) {
            const std::size_t t = 64 * j + p, byte = t % Bytes;
            at.pick[j][p] = static_cast<std::uint8_t>((byte & 1) * 64 + t / Bytes);
            at.pair[byte / 2][j] |= std::uint64_t{1} << p;
        }
    return at;
}();

VR_TINCTOR_AVX512_CODE_BEGIN
// The row of 8-bit indexes in 512-bit lanes (see the top of this file).
template <std::size_t Bytes>
__attribute__((target(VR_TINCTOR_INDEX_LOOKUPS_TARGET))) void lookUpAVX512(unsigned char* dst, const std::uint8_t* s,
                                                                         std::ptrdiff_t count, const BytePlanes& table)
{
    static_assert(Bytes >= 1 && Bytes <= planedBytes, "results of 1 to planedBytes bytes");
    __m512i planes[Bytes][4];
    for (std::size_t b = 0; b < Bytes; ++b)
        for (int k = 0; k < 4; ++k)
            planes[b][k] = _mm512_load_si512(table.planes[b] + 64 * k);
    const Interleave<Bytes>& at = interleaveOf<Bytes>;
    __m512i pick[Bytes];
    for (std::size_t j = 0; j < Bytes; ++j)
        pick[j] = _mm512_loadu_si512(at.pick[j]);
    for (std::ptrdiff_t i = 0; i < count; i += 64) {
        const std::ptrdiff_t left = count - i;
        const __m512i indexes = left >= 64 ? _mm512_loadu_si512(s + i) : _mm512_maskz_loadu_epi8(leadingBytes(left), s + i);
        const __mmask64 high = _mm512_movepi8_mask(indexes);
        __m512i looked[Bytes];
        for (std::size_t b = 0; b < Bytes; ++b)
            looked[b] = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(planes[b][0], indexes, planes[b][1]),
                                               _mm512_permutex2var_epi8(planes[b][2], indexes, planes[b][3]));
        unsigned char* d = dst + i * static_cast<std::ptrdiff_t>(Bytes);
        for (std::size_t j = 0; j < Bytes; ++j) {
            __m512i out = looked[0];
            if constexpr (Bytes >= 2)
                out = _mm512_permutex2var_epi8(looked[0], pick[j], looked[1]);
            for (std::size_t q = 1; q < Interleave<Bytes>::pairs; ++q) {
                if (2 * q + 1 < Bytes)
                    out = _mm512_mask_blend_epi8(at.pair[q][j], out, _mm512_permutex2var_epi8(looked[2 * q], pick[j], looked[2 * q + 1]));
                else
                    out = _mm512_mask_permutexvar_epi8(out, at.pair[q][j], pick[j], looked[2 * q]);
            }
            const std::ptrdiff_t bytesLeft = left * static_cast<std::ptrdiff_t>(Bytes) - 64 * static_cast<std::ptrdiff_t>(j);
            if (bytesLeft >= 64)
                _mm512_storeu_si512(d + 64 * j, out);
            else if (bytesLeft > 0)
                _mm512_mask_storeu_epi8(d + 64 * j, leadingBytes(bytesLeft), out);
        }
    }
}
VR_TINCTOR_AVX512_CODE_END
#endif

// Whether rows of results of `bytes` bytes from indexes of type SrcT take byte planes on this CPU
// (the caller then builds them once for its table and passes them to lookUp).
template <typename SrcT>
bool takesBytePlanes(std::size_t bytes)
{
#if VR_TINCTOR_INDEX_LOOKUPS_AVX512
    if constexpr (std::is_integral_v<SrcT> && sizeof(SrcT) == 1)
        return bytes >= 1 && bytes <= planedBytes && runsAVX512();
#endif
    (void)bytes;
    return false;
}

// A row of lookups: through planes (built where takesBytePlanes holds) in 512-bit lanes, else the
// plain row from table.
template <std::size_t Bytes, typename SrcT>
void lookUp(unsigned char* dst, const SrcT* s, std::ptrdiff_t count, const unsigned char* table, const BytePlanes* planes)
{
#if VR_TINCTOR_INDEX_LOOKUPS_AVX512
    if constexpr (std::is_integral_v<SrcT> && sizeof(SrcT) == 1 && Bytes >= 1 && Bytes <= planedBytes) {
        if (planes != nullptr)
            return lookUpAVX512<Bytes>(dst, reinterpret_cast<const std::uint8_t*>(s), count, *planes);
    }
#endif
    (void)planes;
    lookUpPlain<Bytes>(dst, s, count, table);
}

}  // namespace IndexLookups

}  // namespace Vantrel

#endif
