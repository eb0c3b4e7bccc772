#ifndef VR_TINCTOR_FRAMEWORK_EXACTROWS_H
#define VR_TINCTOR_FRAMEWORK_EXACTROWS_H

// The exact row kernel: a fast row for a family whose arithmetic, in a case it knows (an 8-bit or
// 16-bit pair on default ranges, say), has a simpler form that gives convertPixel's samples bit
// for bit. Mostly the form is an integer one that works on the samples themselves, in integer
// lanes, with no double in sight, so the compiler vectorises it several times wider than a chunk
// form; where no integer form exists, it may keep convertPixel's doubles and drop only what the
// case makes idle (the mapping onto an identical range).
//
// A family opts in with
//     void chunkPositions(ChunkPositions<In, Out>& at) const;   // the sample positions, by channel
//     void exactPixel(DstT (&out)[Out], const SrcT (&in)[In]) const;   // the exact form
// (static where the form needs no member; VR_TINCTOR_LANE_INLINE, so that it is inlined into both
// variants) and returns
// exactRowKernel<PT, In, Out>() from its selectRowKernel where the form holds. The tests prove each
// form equal to convertRowReference.
//
// Rows whose channels sit at positions 0, 1, ... of pixels In or In + 1 samples apart on the
// source side and Out or Out + 1 apart on the destination side (packed, or with one padding
// sample) are converted straight from the pixels with constant steps, which the compiler turns
// into shuffles; any other layout (reordered maps, wider padding, planar) is gathered into one
// array per channel, chunkPixels pixels at a time, converted, and scattered channel by channel in
// the order convertPixel writes them. Samples at no mapped position are never written.
//
// Like the chunked kernel, each kernel is compiled for the build's baseline and, on x86, for AVX2,
// and the variant is chosen once per transform. A family may add a hand-vectorised AVX2 form of
// its packed rows, channels in any order within the pixel (see convertRowBody).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "framework/ChunkedRows.h"

// Whether the families compile their hand-vectorised AVX2 forms.
#if VR_TINCTOR_ROW_KERNELS && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VR_TINCTOR_EXACT_AVX2 1
#include <immintrin.h>
#else
#define VR_TINCTOR_EXACT_AVX2 0
#endif

namespace Vantrel {

namespace ExactRows {

// A row whose channel positions are 0, 1, ... with constant pixel steps.
template <typename PT, int In, int Out, int SrcStep, int DstStep>
VR_TINCTOR_LANE_INLINE void convertStraight(const PT& op, typename PT::DestinationSample* dst, const typename PT::SourceSample* src,
                                            std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        SrcT in[In];
        for (int c = 0; c < In; ++c)
            in[c] = src[i * SrcStep + c];
        DstT out[Out];
        op.exactPixel(out, in);
        for (int c = 0; c < Out; ++c)
            dst[i * DstStep + c] = out[c];
    }
}

// One pixel through exactPixel: its channel samples read at the positions from s, written at the
// positions into d.
template <typename PT, int In, int Out>
VR_TINCTOR_LANE_INLINE void convertOnePixel(const PT& op, const ChunkPositions<In, Out>& at, typename PT::DestinationSample* d,
                                            const typename PT::SourceSample* s)
{
    typename PT::SourceSample in[In];
    for (int c = 0; c < In; ++c)
        in[c] = s[at.source[c]];
    typename PT::DestinationSample out[Out];
    op.exactPixel(out, in);
    for (int c = 0; c < Out; ++c)
        d[at.destination[c]] = out[c];
}

// A last chunk of fewer pixels than this (what a hand-vectorised loop leaves of a row is always
// one) is converted pixel by pixel: exactPixel on its own costs less than a whole chunk of lanes,
// most of them dropped. (A chunked row keeps its whole chunks: convertPixel costs more than a
// chunk of lanes already for a few pixels.)
constexpr std::ptrdiff_t shortChunk = 24;

// Any row: gathered, converted and scattered a chunk at a time (a short last chunk pixel by
// pixel; see shortChunk).
template <typename PT, int In, int Out>
VR_TINCTOR_LANE_INLINE void convertGathered(const PT& op, const ChunkPositions<In, Out>& at, typename PT::DestinationSample* dst,
                                            std::ptrdiff_t dstStep, const typename PT::SourceSample* src,
                                            std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    alignas(32) SrcT in[In][chunkPixels];
    alignas(32) DstT out[Out][chunkPixels];
    for (std::ptrdiff_t done = 0; done < count; done += chunkPixels) {
        const std::ptrdiff_t n = count - done < chunkPixels ? count - done : chunkPixels;
        const SrcT* s = src + done * srcStep;
        DstT* d = dst + done * dstStep;
        if (n < shortChunk) {
            for (std::ptrdiff_t i = 0; i < n; ++i)
                convertOnePixel(op, at, d + i * dstStep, s + i * srcStep);
            continue;
        }
        for (std::ptrdiff_t i = 0; i < n; ++i)
            for (int c = 0; c < In; ++c)
                in[c][i] = s[i * srcStep + at.source[c]];
        // The lanes past the row's end are computed and dropped; zeros keep them defined.
        for (std::ptrdiff_t i = n; i < chunkPixels; ++i)
            for (int c = 0; c < In; ++c)
                in[c][i] = SrcT(0);
        for (int i = 0; i < chunkPixels; ++i) {
            SrcT pixelIn[In];
            for (int c = 0; c < In; ++c)
                pixelIn[c] = in[c][i];
            DstT pixelOut[Out];
            op.exactPixel(pixelOut, pixelIn);
            for (int c = 0; c < Out; ++c)
                out[c][i] = pixelOut[c];
        }
        for (std::ptrdiff_t i = 0; i < n; ++i)
            for (int c = 0; c < Out; ++c)
                d[i * dstStep + at.destination[c]] = out[c][i];
    }
}

// Whether the positions are 0, 1, ... on both sides.
template <int In, int Out>
inline bool inOrder(const ChunkPositions<In, Out>& at)
{
    for (int c = 0; c < In; ++c)
        if (at.source[c] != c)
            return false;
    for (int c = 0; c < Out; ++c)
        if (at.destination[c] != c)
            return false;
    return true;
}

// Byte shuffle masks for rows of pixels of three 8-bit samples, both 128-bit halves alike:
//   from[k][p] takes the samples at position p of 16 pixels out of 16-byte block k of their 48
//     bytes: byte j takes byte 3j + p - 16k where that lies in the block, else zero (-128);
//   to[k][p] is the inverse: byte j of output block k takes byte (16k + j) / 3 of the samples for
//     position p where (16k + j) % 3 == p;
//   spread[p] puts position p of four pixels (12 bytes, broadcast to both halves) in the low byte
//     of four 64-bit lanes, pixels 0 and 1 from the low half, 2 and 3 from the high one.
struct ThreeSampleMasks {
    alignas(32) std::int8_t from[3][3][32];
    alignas(32) std::int8_t to[3][3][32];
    alignas(32) std::int8_t spread[3][32];
};
constexpr ThreeSampleMasks makeThreeSampleMasks()
{
    ThreeSampleMasks masks{};
    for (int p = 0; p < 3; ++p) {
        for (int b = 0; b < 32; ++b) {
            const int j = b % 16;
            for (int k = 0; k < 3; ++k) {
                const int taken = 3 * j + p - 16 * k, placed = 16 * k + j;
                masks.from[k][p][b] = taken >= 0 && taken < 16 ? static_cast<std::int8_t>(taken) : std::int8_t(-128);
                masks.to[k][p][b] = placed % 3 == p ? static_cast<std::int8_t>(placed / 3) : std::int8_t(-128);
            }
            masks.spread[p][b] = b % 8 == 0 ? static_cast<std::int8_t>(3 * (b / 8) + p) : std::int8_t(-128);
        }
    }
    return masks;
}
inline constexpr ThreeSampleMasks threeSampleMasks = makeThreeSampleMasks();

// The same for pixels of three 16-bit samples, eight pixels (48 bytes) to a 128-bit half:
//   from[k][p] takes the samples at position p of 8 pixels out of 16-byte block k of their 48
//     bytes: word j takes word 3j + p - 8k where that lies in the block, else zero;
//   to[k][p] is the inverse: word j of output block k takes word (8k + j) / 3 of the samples for
//     position p where (8k + j) % 3 == p.
struct ThreeWordMasks {
    alignas(32) std::int8_t from[3][3][32];
    alignas(32) std::int8_t to[3][3][32];
};
constexpr ThreeWordMasks makeThreeWordMasks()
{
    ThreeWordMasks masks{};
    for (int p = 0; p < 3; ++p) {
        for (int b = 0; b < 32; ++b) {
            const int j = (b % 16) / 2, half = b % 2;
            for (int k = 0; k < 3; ++k) {
                const int taken = 3 * j + p - 8 * k, placed = 8 * k + j;
                masks.from[k][p][b] = taken >= 0 && taken < 8 ? static_cast<std::int8_t>(2 * taken + half) : std::int8_t(-128);
                masks.to[k][p][b] = placed % 3 == p ? static_cast<std::int8_t>(2 * (placed / 3) + half) : std::int8_t(-128);
            }
        }
    }
    return masks;
}
inline constexpr ThreeWordMasks threeWordMasks = makeThreeWordMasks();

#if VR_TINCTOR_EXACT_AVX2
// Pixels taken apart by position: Blocks 16-byte blocks to each 128-bit half, the low half's from
// p and the high half's from p + 16 Blocks bytes (16 pixels of 3 or 4 bytes, or of three 16-bit
// samples; exactly the pixels' bytes), into one vector per position c of the samples there,
// in pixel order; from[k][c] takes them out of block k (the from shuffles of ThreeSampleMasks,
// FourSampleMasks or ThreeWordMasks).
template <int Blocks>
__attribute__((always_inline, target("avx2"))) inline void channelsAVX2(const void* p, const __m256i (&from)[Blocks][3],
                                                                       __m256i (&channel)[3])
{
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    __m256i block[Blocks];
    for (int k = 0; k < Blocks; ++k)
        block[k] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 16 * Blocks + 16 * k),
                                       reinterpret_cast<const __m128i*>(bytes + 16 * k));
    for (int c = 0; c < 3; ++c) {
        channel[c] = _mm256_shuffle_epi8(block[0], from[0][c]);
        for (int k = 1; k < Blocks; ++k)
            channel[c] = _mm256_or_si256(channel[c], _mm256_shuffle_epi8(block[k], from[k][c]));
    }
}

// The inverse into pixels of three samples, 48 bytes to each half (to[k][c]: the to shuffles of
// ThreeSampleMasks or ThreeWordMasks, placing position c's samples in output block k).
__attribute__((always_inline, target("avx2"))) inline void storeThreeChannelsAVX2(void* p, const __m256i (&channel)[3],
                                                                                 const __m256i (&to)[3][3])
{
    auto* bytes = static_cast<std::uint8_t*>(p);
    for (int k = 0; k < 3; ++k) {
        const __m256i block = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(channel[0], to[k][0]), _mm256_shuffle_epi8(channel[1], to[k][1])),
            _mm256_shuffle_epi8(channel[2], to[k][2]));
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(bytes + 48 + 16 * k), reinterpret_cast<__m128i*>(bytes + 16 * k), block);
    }
}

// The shuffles of a mask table for three positions: out[k][c] = masks[k][positions[c]], one per
// block k (from or to of ThreeSampleMasks, FourSampleMasks or ThreeWordMasks).
template <int Blocks, int Positions>
__attribute__((always_inline, target("avx2"))) inline void loadShuffles(const std::int8_t (&masks)[Blocks][Positions][32],
                                                                       const int (&positions)[3], __m256i (&out)[Blocks][3])
{
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < Blocks; ++k)
            out[k][c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks[k][positions[c]]));
}
#endif

// Byte shuffle masks for rows of pixels of four 8-bit samples, both 128-bit halves alike:
//   from[k][p] takes the samples at position p of 16 pixels out of 16-byte block k of their 64
//     bytes: byte j takes byte 4j + p - 16k where that lies in the block, else zero (-128);
//   spread[p] puts position p of four pixels (16 bytes, broadcast to both halves) in the low byte
//     of four 64-bit lanes, as ThreeSampleMasks::spread does for pixels of three.
struct FourSampleMasks {
    alignas(32) std::int8_t from[4][4][32];
    alignas(32) std::int8_t spread[4][32];
};
constexpr FourSampleMasks makeFourSampleMasks()
{
    FourSampleMasks masks{};
    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 32; ++b) {
            for (int k = 0; k < 4; ++k) {
                const int taken = 4 * (b % 16) + p - 16 * k;
                masks.from[k][p][b] = taken >= 0 && taken < 16 ? static_cast<std::int8_t>(taken) : std::int8_t(-128);
            }
            masks.spread[p][b] = b % 8 == 0 ? static_cast<std::int8_t>(4 * (b / 8) + p) : std::int8_t(-128);
        }
    return masks;
}
inline constexpr FourSampleMasks fourSampleMasks = makeFourSampleMasks();

#if VR_TINCTOR_EXACT_AVX2
// The spread shuffles (see spreadBytesAsDoubles) of three positions in pixels of Step bytes (3 or
// 4): those of ThreeSampleMasks or FourSampleMasks.
template <int Step>
__attribute__((always_inline, target("avx2"))) inline void loadSpreads(const int (&positions)[3], __m256i (&out)[3])
{
    static_assert(Step == 3 || Step == 4, "pixels of three or four bytes");
    for (int c = 0; c < 3; ++c)
        out[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(Step == 3 ? threeSampleMasks.spread[positions[c]]
                                                                              : fourSampleMasks.spread[positions[c]]));
}
#endif

// For each byte value, the positions of its set bits in ascending order, one to a byte of the
// 64-bit word from its low end (the bytes past the count are 0): a mask of flagged lanes becomes
// a list of lanes with one lookup.
struct SetBitPositions {
    std::uint64_t positions[256];
};
constexpr SetBitPositions makeSetBitPositions()
{
    SetBitPositions bits{};
    for (int m = 0; m < 256; ++m) {
        int count = 0;
        for (int b = 0; b < 8; ++b)
            if ((m >> b) & 1)
                bits.positions[m] |= static_cast<std::uint64_t>(b) << (8 * count++);
    }
    return bits;
}
inline constexpr SetBitPositions setBits = makeSetBitPositions();

// Appends to listed (from entry found) the lanes set in two bytes of flags, low's bits for lanes
// first to first + 7 and high's for first + 8 to first + 15, and returns the new count. Each byte's
// positions are stored as eight bytes whole, so listed needs 8 bytes of room past its count.
__attribute__((always_inline)) inline int listSetLanes(std::uint8_t* listed, int found, unsigned low, unsigned high, int first)
{
    const std::uint64_t offset = static_cast<std::uint64_t>(first) * 0x0101010101010101u;
    const std::uint64_t lowLanes = setBits.positions[low] + offset;
    const std::uint64_t highLanes = setBits.positions[high] + offset + 0x0808080808080808u;
    std::memcpy(listed + found, &lowLanes, 8);
    found += __builtin_popcount(low);
    std::memcpy(listed + found, &highLanes, 8);
    return found + __builtin_popcount(high);
}

#if VR_TINCTOR_EXACT_AVX2
// The bytes a spread mask picks into the low byte of each 64-bit lane, as four doubles without an
// int-to-double conversion: such a lane with the exponent bits of 2^52 set is the double 2^52 + v
// exactly, and subtracting 2^52 leaves v. (The conversion unit is then left to the truncations.)
__attribute__((always_inline, target("avx2"))) inline __m256d spreadBytesAsDoubles(__m256i bytes, __m256i spread)
{
    const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000);
    const __m256d offset = _mm256_set1_pd(4503599627370496.0);  // 2^52
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_shuffle_epi8(bytes, spread), exponent)), offset);
}

// The row over RGB pixels of four bytes (the three samples at any positions in them, the fourth
// byte unread) into packed pixels of Out samples, for a family whose hand-vectorised steps take
// such pixels,
//     std::ptrdiff_t fourByteStepsAVX2(const ChunkPositions<3, Out>& at, DstT* dst,
//                                      const SrcT* src, std::ptrdiff_t count) const;   // or static
// (compiled for AVX2; it converts a leading part of the row and returns how many pixels it did):
// the steps, then the rest of the row pixel by pixel through exactPixel. The family selects it
// with fourByteRowKernel.
template <typename PT, int Out>
__attribute__((target("avx2"))) void convertFourByteRowAVX2(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t,
                                                            const typename PT::SourceSample* src, std::ptrdiff_t, std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    ChunkPositions<3, Out> at;
    op.chunkPositions(at);
    for (std::ptrdiff_t i = op.fourByteStepsAVX2(at, dst, src, count); i < count; ++i) {
        const SrcT* pixel = src + 4 * i;
        const SrcT in[3] = {pixel[at.source[0]], pixel[at.source[1]], pixel[at.source[2]]};
        DstT out[Out];
        op.exactPixel(out, in);
        for (int c = 0; c < Out; ++c)
            dst[Out * i + at.destination[c]] = out[c];
    }
}
#endif

// Whether this CPU runs the AVX2 variants (known at compile time in a build for AVX2).
inline bool runsAVX2()
{
#if defined(__AVX2__)
    return true;
#else
    return cpuHasAVX2();
#endif
}

#if VR_TINCTOR_EXACT_AVX2
// The instruction sets of the forms in 512-bit lanes: AVX-512 with byte and word operations,
// 256-bit forms of them, byte permutes and byte dot products, and BMI2's bit extraction.
#define VR_TINCTOR_AVX512_BYTES "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni,bmi2"

// Code using them sits between VR_TINCTOR_AVX512_CODE_BEGIN and _END (see Avx512Code.h).

// Whether this CPU runs them (and the system saves their registers).
inline bool runsAVX512Bytes()
{
    static const bool runs = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                             __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("bmi2");
    return runs;
}

// Byte permutes between 64 pixels of three bytes (192 bytes, three 512-bit vectors) and vectors
// of one channel a pixel, in two groups of 32 pixels:
// - pairs[a][b]: the samples at positions a and b of pixels 0-31 as byte pairs (a first), from
//   the first two vectors (add 32 to each index for pixels 32-63, from the last two);
// - singles[a]: the sample at position a of pixels 0-31 in the low byte of each word (the high
//   bytes are to be zeroed by the permute's mask), the same way;
// - interleave[d0][d1]: three channels' bytes, each packed from its two groups' words by a
//   saturating pack (pixels 8k to 8k + 7 of the first group in bytes 16k to 16k + 7, of the
//   second in the next eight), put back into the three vectors at positions d0, d1 and the
//   remaining one: the first two channels by one two-source permute (firstTwo), then the third
//   one's bytes (thirdMask) by one more (third).
struct ThreeByteLanes {
    std::uint8_t pairs[3][3][64];
    std::uint8_t singles[3][64];
    struct Interleave {
        std::uint8_t firstTwo[3][64];
        std::uint8_t third[3][64];
        std::uint64_t thirdMask[3];
    } interleave[3][3];
};
// Byte t of the three output vectors (0 to 191), of the pixel's sample at position slot, taken
// from byte packed of its channel's packed vector: the channels at positions d0 and d1 by the
// two-source permute (the second's from its second source), the third by the masked one.
constexpr void placeInterleaved(ThreeByteLanes::Interleave& to, int t, int slot, int d0, int d1, std::uint8_t packed)
{
    const int j = t / 64, u = t % 64;
    if (slot == d0) {
        to.firstTwo[j][u] = packed;
    } else if (slot == d1) {
        to.firstTwo[j][u] = static_cast<std::uint8_t>(64 + packed);
    } else {
        to.third[j][u] = packed;
        to.thirdMask[j] |= std::uint64_t{1} << u;
    }
}
constexpr ThreeByteLanes makeThreeByteLanes()
{
    ThreeByteLanes lanes{};
    for (int a = 0; a < 3; ++a) {
        for (int j = 0; j < 32; ++j) {
            lanes.singles[a][2 * j] = static_cast<std::uint8_t>(3 * j + a);
            for (int b = 0; b < 3; ++b) {
                lanes.pairs[a][b][2 * j] = static_cast<std::uint8_t>(3 * j + a);
                lanes.pairs[a][b][2 * j + 1] = static_cast<std::uint8_t>(3 * j + b);
            }
        }
    }
    for (int d0 = 0; d0 < 3; ++d0) {
        for (int d1 = 0; d1 < 3; ++d1) {
            ThreeByteLanes::Interleave& to = lanes.interleave[d0][d1];
            for (int t = 0; t < 192; ++t) {
                const int pixel = t / 3, slot = t % 3;
                const int group = pixel / 32, k = (pixel % 32) / 8, m = pixel % 8;
                placeInterleaved(to, t, slot, d0, d1, static_cast<std::uint8_t>(16 * k + 8 * group + m));
            }
        }
    }
    return lanes;
}
inline constexpr ThreeByteLanes threeByteLanes = makeThreeByteLanes();

// Byte permutes between 32 pixels of three 16-bit samples (96 words, three 512-bit vectors) and
// 32-bit lanes, in two groups of 16 pixels:
// - pairs[a][b]: the words at positions a and b of pixels 0-15 in one lane (a low), from the
//   first two vectors (add 32 to each index for pixels 16-31, from the last two);
// - singles[a]: the word at position a of pixels 0-15 in the low half of each lane (the high
//   half to be zeroed by the permute's mask, singlesMask), the same way;
// - interleave[d0][d1]: three channels' words, each packed from its two groups' lanes by a
//   saturating pack (pixels 4k to 4k + 3 of the first group in words 8k to 8k + 3, of the
//   second in the next four), put back into the three vectors at positions d0, d1 and the
//   remaining one, as ThreeByteLanes does.
struct ThreeWordLanes {
    std::uint8_t pairs[3][3][64];
    std::uint8_t singles[3][64];
    ThreeByteLanes::Interleave interleave[3][3];
};
constexpr std::uint64_t singlesMask = 0x3333333333333333u;
constexpr ThreeWordLanes makeThreeWordLanes()
{
    ThreeWordLanes lanes{};
    for (int a = 0; a < 3; ++a)
        for (int j = 0; j < 16; ++j)
            for (int k = 0; k < 2; ++k) {
                lanes.singles[a][4 * j + k] = static_cast<std::uint8_t>(2 * (3 * j + a) + k);
                for (int b = 0; b < 3; ++b) {
                    lanes.pairs[a][b][4 * j + k] = static_cast<std::uint8_t>(2 * (3 * j + a) + k);
                    lanes.pairs[a][b][4 * j + 2 + k] = static_cast<std::uint8_t>(2 * (3 * j + b) + k);
                }
            }
    for (int d0 = 0; d0 < 3; ++d0) {
        for (int d1 = 0; d1 < 3; ++d1) {
            ThreeByteLanes::Interleave& to = lanes.interleave[d0][d1];
            for (int t = 0; t < 192; ++t) {
                const int word = t / 2, pixel = word / 3, slot = word % 3;
                const int group = pixel / 16, k = (pixel % 16) / 4, m = pixel % 4;
                placeInterleaved(to, t, slot, d0, d1, static_cast<std::uint8_t>(2 * (8 * k + 4 * group + m) + t % 2));
            }
        }
    }
    return lanes;
}
inline constexpr ThreeWordLanes threeWordLanes = makeThreeWordLanes();

// Vector k of three channels' vectors put back into pixels by an Interleave (of ThreeByteLanes or
// ThreeWordLanes): the first two channels by one two-source permute, then the third one's bytes.
__attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline __m512i interleavedAVX512(const ThreeByteLanes::Interleave& to,
                                                                                                 const __m512i (&channels)[3], int k)
{
    return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(channels[0], _mm512_loadu_si512(to.firstTwo[k]), channels[1]),
                                        to.thirdMask[k], _mm512_loadu_si512(to.third[k]), channels[2]);
}

// The words of 32 pixels of three 16-bit samples at s (whole vectors: the 32 pixels must be
// there) in 32-bit lanes: pairs[g] holds the words at positions a and b of group g's pixels,
// singles[g] the word at position c (see ThreeWordLanes).
__attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline void wordLanesAVX512(const std::uint16_t* s, int a, int b,
                                                                                             int c, __m512i (&pairs)[2],
                                                                                             __m512i (&singles)[2])
{
    const __m512i in0 = _mm512_loadu_si512(s), in1 = _mm512_loadu_si512(s + 32), in2 = _mm512_loadu_si512(s + 64);
    const __m512i pairsLow = _mm512_loadu_si512(threeWordLanes.pairs[a][b]), singlesLow = _mm512_loadu_si512(threeWordLanes.singles[c]);
    const __m512i high = _mm512_set1_epi8(32);
    pairs[0] = _mm512_permutex2var_epi8(in0, pairsLow, in1);
    pairs[1] = _mm512_permutex2var_epi8(in1, _mm512_add_epi8(pairsLow, high), in2);
    singles[0] = _mm512_maskz_permutex2var_epi8(singlesMask, in0, singlesLow, in1);
    singles[1] = _mm512_maskz_permutex2var_epi8(singlesMask, in1, _mm512_add_epi8(singlesLow, high), in2);
}

// Indexes for a byte permute taking byte Stride × j + Offset of its sources into byte j (modulo
// the 128 bytes of two vectors): the low byte of each word, or one byte of each 32-bit lane.
struct StridedBytes {
    std::uint8_t bytes[64];
};
template <int Stride, int Offset>
inline constexpr StridedBytes stridedBytes = [] {
    StridedBytes table{};
    for (int j = 0; j < 64; ++j)
        table.bytes[j] = static_cast<std::uint8_t>((Stride * j + Offset) % 128);
    return table;
}();

using Vantrel::leadingBytes;

// Up to 64 pixels of three bytes at s, in three vectors: whole loads for 64 pixels, masked ones
// reading only the pixels' bytes (the rest 0) for fewer; and stored back the same way.
__attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline void loadThreeBytePixelsAVX512(const std::uint8_t* s,
                                                                                                       std::ptrdiff_t pixels,
                                                                                                       __m512i (&in)[3])
{
    for (int k = 0; k < 3; ++k)
        in[k] = pixels == 64 ? _mm512_loadu_si512(s + 64 * k) : _mm512_maskz_loadu_epi8(leadingBytes(3 * pixels - 64 * k), s + 64 * k);
}
__attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline void storeThreeBytePixelsAVX512(std::uint8_t* d,
                                                                                                        std::ptrdiff_t pixels,
                                                                                                        const __m512i (&out)[3])
{
    for (int k = 0; k < 3; ++k) {
        if (pixels == 64)
            _mm512_storeu_si512(d + 64 * k, out[k]);
        else
            _mm512_mask_storeu_epi8(d + 64 * k, leadingBytes(3 * pixels - 64 * k), out[k]);
    }
}

// Two-source byte permutes between P = 64 / Size pixels of their first Narrow samples, packed
// (Narrow vectors), and the same pixels of Wide samples (Wide vectors), samples of Size bytes:
// - spread[k]: wide vector k from the packed vectors spreadFrom[k] and the next, its bytes of
//   the pixels' first Narrow samples (mask samples[k]; the others are left as they are);
// - pack[k]: packed vector k from the wide vectors packFrom[k] and the next.
template <int Narrow, int Wide, std::size_t Size>
struct PaddedPixelLanes {
    std::uint8_t spread[Wide][64];
    int spreadFrom[Wide];
    std::uint64_t samples[Wide];
    std::uint8_t pack[Narrow][64];
    int packFrom[Narrow];
};
// The first of the two vectors that bytes at[0..63] lie in, and each byte's index into them
// (a byte outside both, which a permute cannot reach, makes the table no constant).
constexpr int twoVectorIndexes(const int (&at)[64], const bool (&used)[64], std::uint8_t (&index)[64])
{
    int first = 1 << 20;
    for (int u = 0; u < 64; ++u)
        if (used[u] && at[u] / 64 < first)
            first = at[u] / 64;
    for (int u = 0; u < 64; ++u) {
        if (!used[u])
            continue;
        const int i = at[u] - 64 * first;
        if (i >= 128)
            throw "bytes beyond two vectors";
        index[u] = static_cast<std::uint8_t>(i);
    }
    return first;
}
template <int Narrow, int Wide, std::size_t Size>
inline constexpr PaddedPixelLanes<Narrow, Wide, Size> paddedPixelLanes = [] {
    PaddedPixelLanes<Narrow, Wide, Size> lanes{};
    constexpr int size = static_cast<int>(Size);
    for (int k = 0; k < Wide; ++k) {
        int at[64] = {};
        bool used[64] = {};
        for (int u = 0; u < 64; ++u) {
            const int t = 64 * k + u, pixel = t / (Wide * size), sample = t / size % Wide, byte = t % size;
            if (sample < Narrow) {
                at[u] = (pixel * Narrow + sample) * size + byte;
                used[u] = true;
                lanes.samples[k] |= std::uint64_t{1} << u;
            }
        }
        lanes.spreadFrom[k] = twoVectorIndexes(at, used, lanes.spread[k]);
    }
    for (int k = 0; k < Narrow; ++k) {
        int at[64] = {};
        bool used[64] = {};
        for (int u = 0; u < 64; ++u) {
            const int t = 64 * k + u, pixel = t / (Narrow * size), sample = t / size % Narrow, byte = t % size;
            at[u] = (pixel * Wide + sample) * size + byte;
            used[u] = true;
        }
        lanes.packFrom[k] = twoVectorIndexes(at, used, lanes.pack[k]);
    }
    return lanes;
}();

VR_TINCTOR_AVX512_CODE_BEGIN
// The staging copies of convertStaged in 512-bit lanes, for samples of 1 or 2 bytes: count pixels
// of Wide samples at wide packed into pixels of their first Narrow samples at narrow (packPadded),
// and back (spreadPadded), P pixels a step (see PaddedPixelLanes). The packed pixels are read and
// written in whole vectors from their first byte, as the packed rows write and read them, so that
// each load takes its bytes from one store; the row's last pixels are read and written by masks.
// The wide pixels' samples past their first Narrow are never written.
template <int Narrow, int Wide, typename T>
__attribute__((target(VR_TINCTOR_AVX512_BYTES))) void packPaddedAVX512(T* narrow, const T* wide, std::ptrdiff_t count)
{
    const auto& lanes = paddedPixelLanes<Narrow, Wide, sizeof(T)>;
    constexpr std::ptrdiff_t step = 64 / sizeof(T);
    __m512i pack[Narrow];
    for (int k = 0; k < Narrow; ++k)
        pack[k] = _mm512_loadu_si512(lanes.pack[k]);
    for (std::ptrdiff_t i = 0; i < count; i += step) {
        const std::ptrdiff_t n = count - i < step ? count - i : step;
        const auto* from = reinterpret_cast<const std::uint8_t*>(wide + i * Wide);
        auto* to = reinterpret_cast<std::uint8_t*>(narrow + i * Narrow);
        // The last step reads up to its last pixel's first Narrow samples: that pixel's padding
        // may lie past the row's memory.
        const bool last = i + step >= count;
        const std::ptrdiff_t bytes = ((n - 1) * Wide + Narrow) * std::ptrdiff_t{sizeof(T)};
        __m512i in[Wide];
        for (int k = 0; k < Wide; ++k)
            in[k] = !last ? _mm512_loadu_si512(from + 64 * k) : _mm512_maskz_loadu_epi8(leadingBytes(bytes - 64 * k), from + 64 * k);
        for (int k = 0; k < Narrow; ++k) {
            const int a = lanes.packFrom[k], b = a + 1 < Wide ? a + 1 : a;
            const __m512i out = _mm512_permutex2var_epi8(in[a], pack[k], in[b]);
            if (n == step)
                _mm512_storeu_si512(to + 64 * k, out);
            else
                _mm512_mask_storeu_epi8(to + 64 * k, leadingBytes(n * Narrow * std::ptrdiff_t{sizeof(T)} - 64 * k), out);
        }
    }
}
template <int Narrow, int Wide, typename T>
__attribute__((target(VR_TINCTOR_AVX512_BYTES))) void spreadPaddedAVX512(T* wide, const T* narrow, std::ptrdiff_t count)
{
    const auto& lanes = paddedPixelLanes<Narrow, Wide, sizeof(T)>;
    constexpr std::ptrdiff_t step = 64 / sizeof(T);
    __m512i spread[Wide];
    for (int k = 0; k < Wide; ++k)
        spread[k] = _mm512_loadu_si512(lanes.spread[k]);
    for (std::ptrdiff_t i = 0; i < count; i += step) {
        const std::ptrdiff_t n = count - i < step ? count - i : step;
        const auto* from = reinterpret_cast<const std::uint8_t*>(narrow + i * Narrow);
        auto* to = reinterpret_cast<std::uint8_t*>(wide + i * Wide);
        __m512i in[Narrow];
        for (int k = 0; k < Narrow; ++k)
            in[k] = n == step ? _mm512_loadu_si512(from + 64 * k)
                              : _mm512_maskz_loadu_epi8(leadingBytes(n * Narrow * std::ptrdiff_t{sizeof(T)} - 64 * k), from + 64 * k);
        for (int k = 0; k < Wide; ++k) {
            const int a = lanes.spreadFrom[k], b = a + 1 < Narrow ? a + 1 : a;
            const __mmask64 mask = n == step ? lanes.samples[k]
                                             : lanes.samples[k] & leadingBytes(n * Wide * std::ptrdiff_t{sizeof(T)} - 64 * k);
            _mm512_mask_storeu_epi8(to + 64 * k, mask, _mm512_permutex2var_epi8(in[a], spread[k], in[b]));
        }
    }
}
VR_TINCTOR_AVX512_CODE_END
#endif

// Whether R, G and B lie inside a pixel of four bytes and the destination's positions are 0, 1,
// ... in some order: the pixels convertFourByteRowAVX2 takes.
template <int Out>
inline bool takesFourBytePixels(const ChunkPositions<3, Out>& at)
{
    for (int c = 0; c < 3; ++c)
        if (at.source[c] < 0 || at.source[c] >= 4)
            return false;
    bool seen[Out] = {};
    for (int c = 0; c < Out; ++c) {
        if (at.destination[c] < 0 || at.destination[c] >= Out || seen[at.destination[c]])
            return false;
        seen[at.destination[c]] = true;
    }
    return true;
}

// Whether the positions on each side are 0, 1, ... in some order: every channel inside a pixel of
// just its channels' samples.
template <int In, int Out>
inline bool permuted(const ChunkPositions<In, Out>& at)
{
    bool seenSource[In] = {}, seenDestination[Out] = {};
    for (int c = 0; c < In; ++c) {
        if (at.source[c] < 0 || at.source[c] >= In || seenSource[at.source[c]])
            return false;
        seenSource[at.source[c]] = true;
    }
    for (int c = 0; c < Out; ++c) {
        if (at.destination[c] < 0 || at.destination[c] >= Out || seenDestination[at.destination[c]])
            return false;
        seenDestination[at.destination[c]] = true;
    }
    return true;
}

// The row loop, inlined into each compiled variant. Wide: the variant runs AVX2 code, and a family
// that has a hand-vectorised form of its packed rows,
//     std::ptrdiff_t exactPackedAVX2(const ChunkPositions<In, Out>& at, DstT* dst,
//                                    const SrcT* src, std::ptrdiff_t count) const;   // or static
// (compiled for AVX2, for positions that are permuted(); it converts a leading part of the row and
// returns how many pixels it did), has it run first, the rest of the row following pixel by pixel.
template <typename PT, int In, int Out, typename = void>
struct HasPackedAVX2 : std::false_type {};
template <typename PT, int In, int Out>
struct HasPackedAVX2<PT, In, Out,
                     std::void_t<decltype(std::declval<const PT&>().exactPackedAVX2(std::declval<const ChunkPositions<In, Out>&>(),
                                                              std::declval<typename PT::DestinationSample*>(),
                                                              std::declval<const typename PT::SourceSample*>(),
                                                              std::ptrdiff_t{}))>> : std::true_type {};

// Whether PT has its packed rows by hand in 512-bit lanes as well,
//     void exactPackedAVX512(const ChunkPositions<In, Out>& at, DstT* dst, const SrcT* src,
//                            std::ptrdiff_t count) const;   // or static
// (compiled for VR_TINCTOR_AVX512_BYTES, for positions that are permuted(); it converts all the
// pixels it is given: a row, or a block staged from padded pixels or planes). Rows that take
// whole steps only return std::ptrdiff_t, how many pixels they converted, and the AVX2 rows take
// the rest (see exactPackedBlock).
template <typename PT, int In, int Out, typename = void>
struct HasPackedAVX512 : std::false_type {};
template <typename PT, int In, int Out>
struct HasPackedAVX512<PT, In, Out,
                       std::void_t<decltype(std::declval<const PT&>().exactPackedAVX512(std::declval<const ChunkPositions<In, Out>&>(),
                                                                std::declval<typename PT::DestinationSample*>(),
                                                                std::declval<const typename PT::SourceSample*>(),
                                                                std::ptrdiff_t{}))>> : std::true_type {};

// Whether PT has hand-vectorised steps over RGB pixels of four bytes (see convertFourByteRowAVX2).
template <typename PT, int Out, typename = void>
struct HasFourByteStepsAVX2 : std::false_type {};
template <typename PT, int Out>
struct HasFourByteStepsAVX2<PT, Out,
                            std::void_t<decltype(std::declval<const PT&>().fourByteStepsAVX2(
                                std::declval<const ChunkPositions<3, Out>&>(), std::declval<typename PT::DestinationSample*>(),
                                std::declval<const typename PT::SourceSample*>(), std::ptrdiff_t{}))>> : std::true_type {};

// A block of packed pixels through the family's packed rows: in 512-bit lanes (followed by the
// AVX2 rows where those leave pixels), or AVX2's alone; returns how many were converted (the
// caller converts the last ones by exactPixel).
template <bool Lanes512, typename PT, int In, int Out>
VR_TINCTOR_LANE_INLINE std::ptrdiff_t exactPackedBlock(const PT& op, const ChunkPositions<In, Out>& at,
                                                        typename PT::DestinationSample* dst, const typename PT::SourceSample* src,
                                                        std::ptrdiff_t count)
{
    if constexpr (Lanes512) {
        if constexpr (std::is_void_v<decltype(op.exactPackedAVX512(at, dst, src, count))>) {
            op.exactPackedAVX512(at, dst, src, count);
            return count;
        } else {
            const std::ptrdiff_t done = op.exactPackedAVX512(at, dst, src, count);
            return done + op.exactPackedAVX2(at, dst + done * Out, src + done * In, count - done);
        }
    } else {
        return op.exactPackedAVX2(at, dst, src, count);
    }
}

// Pixels with one padding sample after their channels (RGBX, CMYKX, grey and alpha, ...) on
// either side or both, SrcStep and DstStep samples apart, through the hand-vectorised packed rows:
// a block of pixels at a time, the source pixels' channel samples packed into a block of In
// samples a pixel, converted by exactPackedAVX2 (the pixels it leaves by exactPixel) into a block
// of Out samples a pixel, which is then copied into the destination pixels' channel samples. RGB
// pixels of four bytes go straight to the family's four-byte steps where it has them, with no
// packing. The padding samples are neither read nor written; the positions must be permuted().
// (Lanes512: the packed rows in 512-bit lanes convert each block, as in convertPlanes, and the
// copies are those of packPaddedAVX512 and spreadPaddedAVX512, RGB pixels of four bytes
// included.)
template <typename PT, int In, int Out, int SrcStep, int DstStep, bool Lanes512 = false>
VR_TINCTOR_LANE_INLINE void convertStaged(const PT& op, const ChunkPositions<In, Out>& at, typename PT::DestinationSample* dst,
                                          const typename PT::SourceSample* src, std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    constexpr bool fourBytes = !Lanes512 && In == 3 && SrcStep == 4 && sizeof(SrcT) == 1 && HasFourByteStepsAVX2<PT, Out>::value;
    constexpr bool permutes = Lanes512 && sizeof(SrcT) <= 2 && sizeof(DstT) <= 2;
    constexpr std::ptrdiff_t fromStep = fourBytes ? SrcStep : In;
    constexpr std::ptrdiff_t block = 256;
    SrcT packedIn[fromStep == SrcStep ? 1 : block * In];
    DstT packedOut[DstStep == Out ? 1 : block * Out];
    for (std::ptrdiff_t done = 0; done < count; done += block) {
        const std::ptrdiff_t n = count - done < block ? count - done : block;
        const SrcT* s = src + done * SrcStep;
        DstT* d = dst + done * DstStep;
        const SrcT* from = s;
        DstT* to = d;
        if constexpr (fromStep != SrcStep) {
#if VR_TINCTOR_EXACT_AVX2
            if constexpr (permutes) {
                packPaddedAVX512<In, SrcStep>(packedIn, s, n);
            } else
#endif
            {
                for (std::ptrdiff_t i = 0; i < n; ++i)
                    for (int c = 0; c < In; ++c)
                        packedIn[i * In + c] = s[i * SrcStep + c];
            }
            from = packedIn;
        }
        if constexpr (DstStep != Out)
            to = packedOut;
        std::ptrdiff_t i = 0;
        if constexpr (fourBytes)
            i = op.fourByteStepsAVX2(at, to, from, n);
        else
            i = exactPackedBlock<Lanes512>(op, at, to, from, n);
        for (; i < n; ++i)
            convertOnePixel(op, at, to + i * Out, from + i * fromStep);
        // (Three samples a pixel copy fastest as one small copy each, 2 + 1 bytes say; four measured
        // faster as the loop of samples, which the compiler vectorises.)
#if VR_TINCTOR_EXACT_AVX2
        if constexpr (DstStep != Out && permutes) {
            spreadPaddedAVX512<Out, DstStep>(d, packedOut, n);
        } else
#endif
        if constexpr (DstStep != Out && Out == 3) {
            for (std::ptrdiff_t j = 0; j < n; ++j)
                std::memcpy(d + j * DstStep, packedOut + j * Out, Out * sizeof(DstT));
        } else if constexpr (DstStep != Out) {
            for (std::ptrdiff_t j = 0; j < n; ++j)
                for (int c = 0; c < Out; ++c)
                    d[j * DstStep + c] = packedOut[j * Out + c];
        }
    }
}

// The positions of packed pixels whose channels are in order.
template <int In, int Out>
inline ChunkPositions<In, Out> packedInOrder()
{
    ChunkPositions<In, Out> at;
    for (int c = 0; c < In; ++c)
        at.source[c] = c;
    for (int c = 0; c < Out; ++c)
        at.destination[c] = c;
    return at;
}

// Whether PT's rows of 8-bit planes may be staged through its packed rows (convertPlanes): three
// or four channels in, one, three or four out, bytes on both sides. (Families whose packed rows
// use shuffles made from their positions make them for packedInOrder where the positions are
// not a reordering of the pixel's samples, as planes' are not.)
template <typename PT, int In, int Out>
constexpr bool stagesPlanesOf = VR_TINCTOR_EXACT_AVX2 && (In == 3 || In == 4) && (Out == 1 || Out == 3 || Out == 4) &&
                                sizeof(typename PT::SourceSample) == 1 && sizeof(typename PT::DestinationSample) == 1 &&
                                HasPackedAVX2<PT, In, Out>::value;
// Whether convertPlanes takes rows of these steps: planes on both sides (a single destination
// channel in a plane of its own is a row of packed samples).
template <typename PT, int In, int Out>
inline bool stagesPlanes(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    return stagesPlanesOf<PT, In, Out> && dstStep == 1 && srcStep == 1;
}

#if VR_TINCTOR_EXACT_AVX2

// 32 pixels of N byte planes (N = 3 or 4) interleaved into packed pixels: three by the byte
// shuffles of storeThreeChannelsAVX2, four by unpacking byte and word pairs.
template <int N>
__attribute__((always_inline, target("avx2"))) inline void interleavePlanesAVX2(std::uint8_t* packed, const std::uint8_t* const (&planes)[N],
                                                                               std::ptrdiff_t i, const __m256i (&to)[3][3])
{
    __m256i channel[N];
    for (int c = 0; c < N; ++c)
        channel[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[c] + i));
    if constexpr (N == 3) {
        storeThreeChannelsAVX2(packed, channel, to);
    } else {
        // Each 128-bit half holds pixels 0-15 and 16-31 of its own; the quarters are put back in order.
        const __m256i lowPairs[2] = {_mm256_unpacklo_epi8(channel[0], channel[1]), _mm256_unpacklo_epi8(channel[2], channel[3])};
        const __m256i highPairs[2] = {_mm256_unpackhi_epi8(channel[0], channel[1]), _mm256_unpackhi_epi8(channel[2], channel[3])};
        const __m256i p0 = _mm256_unpacklo_epi16(lowPairs[0], lowPairs[1]), p1 = _mm256_unpackhi_epi16(lowPairs[0], lowPairs[1]);
        const __m256i p2 = _mm256_unpacklo_epi16(highPairs[0], highPairs[1]), p3 = _mm256_unpackhi_epi16(highPairs[0], highPairs[1]);
        auto* out = reinterpret_cast<__m256i*>(packed);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
}

// The inverse: 32 packed pixels of N bytes taken apart into N planes, three by channelsAVX2's
// shuffles, four by gathering each pixel's bytes per channel within the 128-bit halves and
// transposing the 8-byte groups.
template <int N>
__attribute__((always_inline, target("avx2"))) inline void separatePlanesAVX2(std::uint8_t* const (&planes)[N], const std::uint8_t* packed,
                                                                             std::ptrdiff_t i, const __m256i (&from)[3][3])
{
    if constexpr (N == 3) {
        __m256i channel[3];
        channelsAVX2(packed, from, channel);
        for (int c = 0; c < 3; ++c)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c] + i), channel[c]);
    } else {
        const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6,
                                                   10, 14, 3, 7, 11, 15);
        const __m256i groups = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        __m256i v[4];  // eight pixels each: channel c's eight bytes in 64-bit group c
        for (int k = 0; k < 4; ++k)
            v[k] = _mm256_permutevar8x32_epi32(
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + 32 * k)), byChannel), groups);
        const __m256i t0 = _mm256_unpacklo_epi64(v[0], v[1]), t1 = _mm256_unpackhi_epi64(v[0], v[1]);
        const __m256i t2 = _mm256_unpacklo_epi64(v[2], v[3]), t3 = _mm256_unpackhi_epi64(v[2], v[3]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[0] + i), _mm256_permute2x128_si256(t0, t2, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[1] + i), _mm256_permute2x128_si256(t1, t3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[2] + i), _mm256_permute2x128_si256(t0, t2, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[3] + i), _mm256_permute2x128_si256(t1, t3, 0x31));
    }
}

// Rows of 8-bit planes (steps of 1, each channel at its plane's offset) through the
// hand-vectorised packed rows: a block of 256 pixels at a time, the source planes' samples
// interleaved into packed pixels (32 a step), converted by exactPackedAVX2 on packed positions in
// order (the pixels it leaves by exactPixel), and the packed results taken apart into the
// destination planes; a single destination channel is written where it lies, in place. Only the
// planes' samples of the block's pixels are read and written.
template <typename PT, int In, int Out, bool Lanes512 = false>
__attribute__((target("avx2"))) void convertPlanes(const PT& op, const ChunkPositions<In, Out>& at,
                                                   typename PT::DestinationSample* dst, const typename PT::SourceSample* src,
                                                   std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    static_assert(stagesPlanesOf<PT, In, Out>, "planes of bytes");
    constexpr std::ptrdiff_t block = 256;
    const ChunkPositions<In, Out> packed = packedInOrder<In, Out>();
    const int inOrder[3] = {0, 1, 2};
    __m256i to[3][3], from[3][3];
    loadShuffles(threeSampleMasks.to, inOrder, to);
    loadShuffles(threeSampleMasks.from, inOrder, from);
    alignas(32) SrcT packedIn[block * In];
    alignas(32) DstT packedOut[Out == 1 ? 1 : block * Out];
    for (std::ptrdiff_t done = 0; done < count; done += block) {
        const std::ptrdiff_t n = count - done < block ? count - done : block;
        const SrcT* planes[In];
        for (int c = 0; c < In; ++c)
            planes[c] = src + at.source[c] + done;
        std::ptrdiff_t i = 0;
        for (; i + 32 <= n; i += 32)
            interleavePlanesAVX2<In>(packedIn + In * i, planes, i, to);
        for (; i < n; ++i)
            for (int c = 0; c < In; ++c)
                packedIn[In * i + c] = planes[c][i];
        DstT* out = Out == 1 ? dst + at.destination[0] + done : packedOut;
        for (i = exactPackedBlock<Lanes512>(op, packed, out, packedIn, n); i < n; ++i)
            convertOnePixel(op, packed, out + i * Out, packedIn + i * In);
        if constexpr (Out > 1) {
            DstT* planesOut[Out];
            for (int c = 0; c < Out; ++c)
                planesOut[c] = dst + at.destination[c] + done;
            for (i = 0; i + 32 <= n; i += 32)
                separatePlanesAVX2<Out>(planesOut, packedOut + Out * i, i, from);
            for (; i < n; ++i)
                for (int c = 0; c < Out; ++c)
                    planesOut[c][i] = packedOut[Out * i + c];
        }
    }
}
#endif

// Whether convertStaged takes rows of these steps and positions: one padding sample after the
// channels on one side or both, the channels a reordering of the first samples.
template <int In, int Out>
inline bool stagesPadded(const ChunkPositions<In, Out>& at, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    const bool steps = (srcStep == In || srcStep == In + 1) && (dstStep == Out || dstStep == Out + 1);
    return steps && !(srcStep == In && dstStep == Out) && permuted(at);
}

// (Lanes512: the family's packed rows in 512-bit lanes take the packed rows, the padded ones
// staged and the planes.)
template <bool Wide, typename PT, int In, int Out, bool Lanes512 = false>
VR_TINCTOR_LANE_INLINE void convertRowBody(const PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                                           const typename PT::SourceSample* src, std::ptrdiff_t srcStep,
                                           std::ptrdiff_t count)
{
    ChunkPositions<In, Out> at;
    op.chunkPositions(at);
    if constexpr (Wide && HasPackedAVX2<PT, In, Out>::value) {
        if (srcStep == In && dstStep == Out && permuted(at)) {
            const std::ptrdiff_t done = exactPackedBlock<Lanes512>(op, at, dst, src, count);
            dst += done * Out, src += done * In, count -= done;
        } else if (stagesPadded(at, dstStep, srcStep)) {
            if (srcStep == In + 1 && dstStep == Out)
                return convertStaged<PT, In, Out, In + 1, Out, Lanes512>(op, at, dst, src, count);
            if (srcStep == In && dstStep == Out + 1)
                return convertStaged<PT, In, Out, In, Out + 1, Lanes512>(op, at, dst, src, count);
            return convertStaged<PT, In, Out, In + 1, Out + 1, Lanes512>(op, at, dst, src, count);
        }
#if VR_TINCTOR_EXACT_AVX2
        if constexpr (stagesPlanesOf<PT, In, Out>) {
            if (stagesPlanes<PT, In, Out>(dstStep, srcStep))
                return convertPlanes<PT, In, Out, Lanes512>(op, at, dst, src, count);
        }
#endif
    }
    if (inOrder(at)) {
        if (srcStep == In && dstStep == Out)
            return convertStraight<PT, In, Out, In, Out>(op, dst, src, count);
        if (srcStep == In + 1 && dstStep == Out)
            return convertStraight<PT, In, Out, In + 1, Out>(op, dst, src, count);
        if (srcStep == In && dstStep == Out + 1)
            return convertStraight<PT, In, Out, In, Out + 1>(op, dst, src, count);
        if (srcStep == In + 1 && dstStep == Out + 1)
            return convertStraight<PT, In, Out, In + 1, Out + 1>(op, dst, src, count);
    }
    convertGathered<PT, In, Out>(op, at, dst, dstStep, src, srcStep, count);
}

}  // namespace ExactRows

// The exact kernel for the build's baseline instruction set.
template <typename PT, int In, int Out>
void convertRowExact(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                     const typename PT::SourceSample* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
#if defined(__AVX2__)
    ExactRows::convertRowBody<true, PT, In, Out>(op, dst, dstStep, src, srcStep, count);
#else
    ExactRows::convertRowBody<false, PT, In, Out>(op, dst, dstStep, src, srcStep, count);
#endif
}

#if VR_TINCTOR_AVX2_VARIANT
// The same kernel compiled for AVX2.
template <typename PT, int In, int Out>
__attribute__((target("avx2"))) void convertRowExactAVX2(PT& op, typename PT::DestinationSample* dst,
                                                         std::ptrdiff_t dstStep, const typename PT::SourceSample* src,
                                                         std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    ExactRows::convertRowBody<true, PT, In, Out>(op, dst, dstStep, src, srcStep, count);
}
#endif

#if VR_TINCTOR_EXACT_AVX2
// For a family with packed rows in 512-bit lanes (see HasPackedAVX512): the AVX2 kernel with
// those rows in place of its AVX2 ones, for packed pixels, padded ones and planes alike. (Only
// they run AVX-512 code; the rest of the row is compiled for AVX2 as in convertRowExactAVX2.)
template <typename PT, int In, int Out>
__attribute__((target("avx2"))) void convertRowExactAVX512(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                                                           const typename PT::SourceSample* src, std::ptrdiff_t srcStep,
                                                           std::ptrdiff_t count)
{
    ExactRows::convertRowBody<true, PT, In, Out, true>(op, dst, dstStep, src, srcStep, count);
}
#endif

// The exact kernels compiled into this build that this CPU can run (see RowKernelVariants): the
// baseline, AVX2, and 512-bit lanes where the family has them.
template <typename PT, int In, int Out>
RowKernelVariants<PT> availableExactRowKernels()
{
#if VR_TINCTOR_AVX2_VARIANT
    RowKernelVariants<PT> v = runnableVariants<PT>(&convertRowExact<PT, In, Out>, &convertRowExactAVX2<PT, In, Out>);
#else
    RowKernelVariants<PT> v = runnableVariants<PT>(&convertRowExact<PT, In, Out>, nullptr);
#endif
#if VR_TINCTOR_EXACT_AVX2
    if constexpr (ExactRows::HasPackedAVX512<PT, In, Out>::value) {
        if (ExactRows::runsAVX2() && ExactRows::runsAVX512Bytes())
            v.variants[v.count++] = &convertRowExactAVX512<PT, In, Out>;
    }
#endif
    return v;
}

// What a family's selectRowKernel returns for the exact kernel: the best variant this CPU runs, or
// null in a build without fast rows.
template <typename PT, int In, int Out>
RowKernel<PT> exactRowKernel()
{
#if VR_TINCTOR_ROW_KERNELS
    return availableExactRowKernels<PT, In, Out>().best();
#else
    return nullptr;
#endif
}

// The exact kernel where this CPU runs AVX2 code and takes(positions) holds for the positions the
// operator converts; null elsewhere, and in a build without fast rows (the family keeps its
// chunked row).
template <typename PT, int In, int Out, typename Takes>
RowKernel<PT> avx2ExactRowKernelWhere(const PT& op, Takes takes)
{
#if VR_TINCTOR_ROW_KERNELS
    ChunkPositions<In, Out> at;
    op.chunkPositions(at);
    if (ExactRows::runsAVX2() && takes(at))
        return exactRowKernel<PT, In, Out>();
#else
    (void)op, (void)takes;
#endif
    return nullptr;
}

// For a family with hand-vectorised steps over RGB pixels of four bytes: its four-byte row where
// the source step is 4, the destination's is Out, the positions are ones the row takes and this
// CPU runs AVX2 code; null elsewhere, and in a build without hand-vectorised rows. Where the
// family's packed rows in 512-bit lanes run and the padding is the pixel's last byte, null too:
// staged through those rows (convertStaged), such pixels convert faster (grey 1.3 times, YIQ 1.8
// times as fast on a large raster).
template <typename PT, int Out>
RowKernel<PT> fourByteRowKernel(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
#if VR_TINCTOR_EXACT_AVX2
    ChunkPositions<3, Out> at;
    op.chunkPositions(at);
    if constexpr (ExactRows::HasPackedAVX512<PT, 3, Out>::value)
        if (ExactRows::runsAVX512Bytes() && ExactRows::permuted(at))
            return nullptr;
    if (srcStep == 4 && dstStep == Out && ExactRows::runsAVX2() && ExactRows::takesFourBytePixels(at))
        return &ExactRows::convertFourByteRowAVX2<PT, Out>;
#else
    (void)op, (void)dstStep, (void)srcStep;
#endif
    return nullptr;
}

// For a family whose exact form pays only where its packed rows run by hand in AVX2 lanes: the
// exact kernel where both steps are packed (In and Out samples) and each side's positions are a
// reordering of its samples, or where one side or both have a padding sample after those
// (staged through the packed rows: see convertStaged), or over 8-bit planes (see convertPlanes).
template <typename PT, int In, int Out>
RowKernel<PT> handPackedExactRowKernel(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    return avx2ExactRowKernelWhere<PT, In, Out>(op, [dstStep, srcStep](const ChunkPositions<In, Out>& at) {
        return (dstStep == Out && srcStep == In && ExactRows::permuted(at)) || ExactRows::stagesPadded(at, dstStep, srcStep) ||
               ExactRows::stagesPlanes<PT, In, Out>(dstStep, srcStep);
    });
}

// For a family whose exact form also pays, in AVX2 code, over pixels of its channels in order
// with or without one padding sample (In or In + 1 samples a pixel in, Out or Out + 1 out: the
// rows convertRowBody converts straight, with constant steps).
template <typename PT, int In, int Out>
RowKernel<PT> straightExactRowKernel(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    return avx2ExactRowKernelWhere<PT, In, Out>(op, [dstStep, srcStep](const ChunkPositions<In, Out>& at) {
        return (srcStep == In || srcStep == In + 1) && (dstStep == Out || dstStep == Out + 1) && ExactRows::inOrder(at);
    });
}

// Whether an operator maps source values onto the destination unchanged: both ranges start at 0,
// the scale is 1 and the destination range is its type's whole one, so that convertSample only
// clamps a whole number into [0, T].
template <typename Op>
bool mapsUnchanged(const Op& op)
{
    using DstT = typename Op::DestinationSample;
    using SrcT = typename Op::SourceSample;
    return op.sourceRange.min == SrcT(0) && op.destinationRange.min == DstT(0) && op.scale == 1.0f &&
           op.destinationRange.max == _range<DstT>::limit;
}

// Whether an operator from 8-bit samples into 16-bit ones maps source values by a whole product:
// both ranges start at 0, the destination range is [0, 65535] and the scale is a whole number S
// from 1 to 65535 (256 on the default ranges), so that convertSample(y) is y S clamped into
// [0, 65535] (for |y| below 2^15, y S fits 32 bits).
template <typename Op>
bool mapsAsWholeProduct(const Op& op)
{
    const double s = static_cast<double>(op.scale);
    return op.sourceRange.min == 0 && op.destinationRange.min == 0 && op.destinationRange.max == 65535 && s >= 1.0 &&
           s <= 65535.0 && s == std::floor(s);
}

// Whether a row of 8-bit samples into 16-bit ones on a whole product, by hand in 512-bit lanes
// (a family's convertRowBytesIntoWordsAVX512), holds for op's rows and this CPU runs it: packed
// pixels of N samples on both sides, each side's channels in any order, and a whole product
// (mapsAsWholeProduct).
template <int N, typename Op>
bool takesWordsFromBytes(const Op& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
#if VR_TINCTOR_ROW_KERNELS && VR_TINCTOR_EXACT_AVX2
    ChunkPositions<N, N> at;
    op.chunkPositions(at);
    return dstStep == N && srcStep == N && ExactRows::permuted(at) && mapsAsWholeProduct(op) && ExactRows::runsAVX2() &&
           ExactRows::runsAVX512Bytes();
#else
    (void)op, (void)dstStep, (void)srcStep;
    return false;
#endif
}

}  // namespace Vantrel

#endif
