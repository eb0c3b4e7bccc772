#ifndef VR_TINCTOR_FRAMEWORK_NEARESTENTRY_H
#define VR_TINCTOR_FRAMEWORK_NEARESTENTRY_H

// The nearest entry of a lookup table, found fast and exactly.
//
// Clut::getIndex scans every entry for each pixel. NearestEntry gives the same answer, the entry
// with the least sum of squared differences over its samples with ties to the lowest index, for
// tables of 8-bit or 16-bit samples with 1 to 4 samples an entry, from a grid over the sample
// cube whose cells each keep the few entries that can be nearest to some point of the cell:
//
// - Entries of the same colour as a lower entry are dropped first: they can never win.
// - An entry e cannot be nearest to any point of a cell when its least distance to the cell is
//   greater than the greatest distance to the cell of some other entry f, since f is then
//   strictly nearer to every point of the cell. A cell keeps every entry whose least distance is
//   at most the smallest such greatest distance (ties are kept, so equidistant entries stay).
// - The grid has two levels: coarse cells pruned from the whole table, fine cells pruned from
//   their coarse cell's list. Both are built lazily, when a pixel first falls into them, so a
//   transform pays only for the part of the cube its pixels visit; the fine grid is made coarser
//   for transforms of few pixels, where a cell would serve too few pixels to pay for itself.
// - A pixel is then compared with its fine cell's candidates four at a time without branches,
//   by the key (distance, position in table order): the same integer sums as getIndex, and the
//   least key is the lowest index among the nearest. Each cell's list is padded to whole fours
//   with copies of its last candidate. 8-bit tables of at most 256 distinct entries use SSE2
//   where the target has it (every x86-64), 16-bit lanes summed by pmaddwd; a cell holds its
//   candidates' samples and positions themselves, so that four are one load: one 32-bit word
//   each with up to three samples an entry, and with four, four words of samples followed by a
//   word of their four positions. The search is compiled a second time for AVX2 (the same code:
//   three-operand instructions, and pminsd for the lesser of two keys), which runs where the CPU
//   has it.
// - The last pixel and its index are remembered: runs of one colour cost one comparison.
// - findBlock looks up a block's cells before it searches any of them: pixels scattered over the
//   cube then wait for memory together rather than one after another.
//
// The searcher holds state that grows as it serves pixels (the lazily built cells and the
// remembered pixel), all of it a function of the table alone: a transformer keeps its searcher
// from one transform to the next while the table stays the same (builtFor), so the bands of one
// image, or a run of images onto one palette, build each cell once. It allocates while it builds
// cells, never per pixel once the cells a pixel needs exist.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include <vr_common/Clut.h>
#include <vr_common/ImageBufferInfo.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VR_TINCTOR_SEARCH_SSE2 1
#else
#define VR_TINCTOR_SEARCH_SSE2 0
#endif
// The AVX2 form of the search, beside the baseline's (a build for AVX2 compiles one form only).
#if VR_TINCTOR_SEARCH_SSE2 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
#define VR_TINCTOR_SEARCH_AVX2 1
#else
#define VR_TINCTOR_SEARCH_AVX2 0
#endif

#if defined(__GNUC__)
#define VR_TINCTOR_SEARCH_INLINE inline __attribute__((always_inline))
#define VR_TINCTOR_SEARCH_NOINLINE __attribute__((noinline))
#define VR_TINCTOR_SEARCH_UNROLL _Pragma("GCC unroll 4")
#else
#define VR_TINCTOR_SEARCH_INLINE inline
#define VR_TINCTOR_SEARCH_NOINLINE
#define VR_TINCTOR_SEARCH_UNROLL
#endif

namespace Vantrel {

// The sample types the search serves: the 8-bit and 16-bit integer samples.
template <typename T>
constexpr bool nearestEntrySearchable = std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>;

template <typename T>
class NearestEntry {
public:
    static constexpr int maxSamples = 4;
    static constexpr int maxEntries = 1 << 16;

    // Whether the search serves the table: entries of samples T (UINT8 for unsigned char, UINT16
    // for unsigned short), 1 to maxSamples samples an entry, at most maxEntries entries, and a
    // description that still matches the entries.
    static bool serves(const Clut& clut)
    {
        if (!nearestEntrySearchable<T> || !clut.isValid())
            return false;
        const int type = std::is_same_v<T, unsigned char> ? ImageBufferInfo::UINT8 : ImageBufferInfo::UINT16;
        return clut.entryInfo.dataType == type && clut.entryInfo.numSamples >= 1 &&
               clut.entryInfo.numSamples <= maxSamples && clut.numEntries() <= maxEntries;
    }

    // Whether building the search pays for a transform of pixelCount pixels: with few pixels, or
    // a small table and not many pixels, the plain scan is cheaper than any building.
    static bool pays(const Clut& clut, std::ptrdiff_t pixelCount)
    {
        return serves(clut) && pixelCount >= 64 &&
               static_cast<double>(pixelCount) * static_cast<double>(clut.numEntries()) >= 65536.0;
    }

    // Which compiled form of the search runs: the best this CPU runs (the build's baseline, or on
    // x86 the same code compiled for AVX2 where the CPU has it), or the baseline alone. The tests
    // hold each to getIndex.
    enum class Form { Best, Baseline };

    // Reads the table's entries; the table must be one the search serves. pixelCount, the number
    // of pixels the search is expected to serve, sets how fine the grid is: a cell is worth
    // building when several pixels may fall into it.
    NearestEntry(const Clut& clut, std::ptrdiff_t pixelCount, Form form = Form::Best)
        : samples_(clut.entryInfo.numSamples), fineBits_(fineBitsFor(samples_, pixelCount)),
          fineShift_(sampleBits - fineBits_), wide_(form == Form::Best && avx2FormAvailable())
    {
        const int entries = clut.numEntries();
        const T* first = entry(clut, 0);
        table_.assign(first, first + static_cast<std::size_t>(entries) * static_cast<std::size_t>(samples_));
        // Sort the entries by colour (then index) to keep the lowest index of each colour.
        std::vector<std::uint64_t> keyed(static_cast<std::size_t>(entries));
        for (int e = 0; e < entries; ++e)
            keyed[static_cast<std::size_t>(e)] = packed(entry(clut, e));
        std::vector<std::uint32_t> order(static_cast<std::size_t>(entries));
        for (int e = 0; e < entries; ++e)
            order[static_cast<std::size_t>(e)] = static_cast<std::uint32_t>(e);
        std::sort(order.begin(), order.end(), [&keyed](std::uint32_t a, std::uint32_t b) {
            return keyed[a] < keyed[b] || (keyed[a] == keyed[b] && a < b);
        });
        std::vector<char> keep(static_cast<std::size_t>(entries), 0);
        for (std::size_t i = 0; i < order.size(); ++i)
            if (i == 0 || keyed[order[i]] != keyed[order[i - 1]])
                keep[order[i]] = 1;
        for (int e = 0; e < entries; ++e) {
            if (!keep[static_cast<std::size_t>(e)])
                continue;
            std::array<std::int32_t, maxSamples> at{};
            const T* samples = entry(clut, e);
            for (int a = 0; a < samples_; ++a)
                at[static_cast<std::size_t>(a)] = static_cast<std::int32_t>(samples[a]);
            at_.push_back(at);
            index_.push_back(static_cast<std::uint32_t>(e));
            if constexpr (std::is_same_v<T, unsigned char>) {
                std::uint32_t word = 0;
                for (int a = 0; a < samples_; ++a)
                    word |= static_cast<std::uint32_t>(samples[a]) << (8 * a);
                packed_.push_back(word);
            }
        }
        everyEntry_.resize(at_.size());
        for (std::size_t i = 0; i < at_.size(); ++i)
            everyEntry_[i] = static_cast<std::uint32_t>(i);

        coarse_.assign(std::size_t(1) << (samples_ * coarseBits(samples_)), Cell{0, 0});
        fine_.assign(std::size_t(1) << (samples_ * fineBits_), 0u);
        // Offset 0 marks a fine cell not built yet.
        smallPool_.assign(1, 0);
        largePool_.assign(1, 0);
        wordPool_.assign(1, 0);
    }

    // Whether this searcher answers for the table as it is now (the same entries, samples and
    // sample type as it was built from), with a grid at least as fine as a searcher built for
    // pixelCount pixels would have: then it may serve a transform in place of a new one.
    bool builtFor(const Clut& clut, std::ptrdiff_t pixelCount) const
    {
        if (!serves(clut) || clut.entryInfo.numSamples != samples_ ||
            static_cast<std::size_t>(clut.numEntries()) * static_cast<std::size_t>(samples_) != table_.size() ||
            fineBits_ < fineBitsFor(samples_, pixelCount))
            return false;
        return std::equal(table_.begin(), table_.end(), entry(clut, 0));
    }

    // Whether this build compiles the AVX2 form beside the baseline and this CPU runs it (a build
    // for AVX2 has its baseline only, which is that code), and whether this searcher runs it.
    static bool avx2FormAvailable()
    {
#if VR_TINCTOR_SEARCH_AVX2
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    bool runsAVX2() const { return wide_; }

    // The index Clut::getIndex gives for the pixel: samples_ samples in the entry layout.
    int find(const T* pixel)
    {
        int index = 0;
        findBlock(pixel, 0, 1, &index);
        return index;
    }

    // find() for count pixels, pixel k at pixels + k * step, into indexes[k]. The cells of a
    // batch of pixels are looked up before any of them is searched, so that a block of pixels
    // scattered over the cube waits for memory once rather than pixel by pixel.
    void findBlock(const T* pixels, std::ptrdiff_t step, std::ptrdiff_t count, int* indexes)
    {
        const bool small = at_.size() <= 256;
        switch (samples_ * 2 + (small ? 1 : 0)) {
        case 3: return findBlockIn<1, std::uint8_t>(pixels, step, count, indexes);
        case 2: return findBlockIn<1, std::uint16_t>(pixels, step, count, indexes);
        case 5: return findBlockIn<2, std::uint8_t>(pixels, step, count, indexes);
        case 4: return findBlockIn<2, std::uint16_t>(pixels, step, count, indexes);
        case 7: return findBlockIn<3, std::uint8_t>(pixels, step, count, indexes);
        case 6: return findBlockIn<3, std::uint16_t>(pixels, step, count, indexes);
        case 9: return findBlockIn<4, std::uint8_t>(pixels, step, count, indexes);
        default: return findBlockIn<4, std::uint16_t>(pixels, step, count, indexes);
        }
    }

private:
    // A coarse cell's entries are coarsePool_[begin .. begin + count - 1]; count 0: not built yet.
    struct Cell {
        std::uint32_t begin;
        std::uint32_t count;
    };

    static constexpr int sampleBits = 8 * static_cast<int>(sizeof(T));
    // Bits of each sample that select the fine cell and the coarse cell.
    static constexpr int mostFineBits(int samples) { return samples == 1 ? 8 : samples == 2 ? 6 : samples == 3 ? 5 : 4; }
    static constexpr int coarseBits(int samples) { return samples == 1 ? 4 : samples == 2 ? 3 : samples == 3 ? 3 : 2; }
    // The fine grid for pixelCount pixels: as fine as mostFineBits, made coarser (down to one bit
    // finer than the coarse grid) until there are at least 8 pixels a cell.
    static int fineBitsFor(int samples, std::ptrdiff_t pixelCount)
    {
        int bits = mostFineBits(samples);
        while (bits > coarseBits(samples) + 1 &&
               static_cast<double>(std::size_t(1) << (samples * bits)) * 8.0 > static_cast<double>(pixelCount))
            --bits;
        return bits;
    }

    // Candidates are compared lanes at a time, without branches.
    static constexpr int lanes = 4;
    // A comparison key is distance << positionBits | position (in at_, whose order is the
    // table's): the least key is the least distance, ties to the lowest index. Distances stay
    // below 2^35 (four 16-bit samples).
    static constexpr int positionBits = 16;

    // Squared distances: exact in 32 bits for 8-bit samples, in 64 bits for 16-bit ones.
    using Distance = std::conditional_t<std::is_same_v<T, unsigned char>, std::uint32_t, std::uint64_t>;

    static const T* entry(const Clut& clut, int index)
    {
        if constexpr (std::is_same_v<T, unsigned char>) {
            const unsigned char* p = nullptr;
            clut.getEntry(index, p);
            return p;
        } else if constexpr (std::is_same_v<T, unsigned short>) {
            const unsigned short* p = nullptr;
            clut.getEntry(index, p);
            return p;
        } else {
            return nullptr;
        }
    }

    std::uint64_t packed(const T* samples) const
    {
        std::uint64_t key = 0;
        for (int a = 0; a < samples_; ++a)
            key = (key << sampleBits) | static_cast<std::uint64_t>(samples[a]);
        return key;
    }

    template <typename P>
    std::vector<P>& pool()
    {
        if constexpr (std::is_same_v<P, std::uint8_t>)
            return smallPool_;
        else
            return largePool_;
    }

    // The fine cell of a pixel.
    template <int N>
    VR_TINCTOR_SEARCH_INLINE std::uint32_t cellOf(const T* pixel) const
    {
        const int bits = fineBits_;
        const int shift = fineShift_;
        std::uint32_t cellIndex = 0;
        VR_TINCTOR_SEARCH_UNROLL
        for (int a = 0; a < N; ++a)
            cellIndex = (cellIndex << bits) | (static_cast<std::uint32_t>(pixel[a]) >> shift);
        return cellIndex;
    }

    // Where a built fine cell's data starts, for prefetching.
    template <int N, typename P>
    const void* cellData(std::uint32_t at) const
    {
        if constexpr (inlineWords<N, P>())
            return wordPool_.data() + at;
        else if constexpr (std::is_same_v<P, std::uint8_t>)
            return smallPool_.data() + at;
        else
            return largePool_.data() + at;
    }

    // The nearest entry to a pixel among the candidates of the built fine cell at pool offset at.
    template <int N, typename P>
    VR_TINCTOR_SEARCH_INLINE int nearestInCell(std::uint32_t at, const T* pixel)
    {
#if VR_TINCTOR_SEARCH_SSE2
        if constexpr (inlineWords<N, P>()) {
            const std::uint32_t* w = wordPool_.data() + at;
            return nearestOfWordsSse2<N>(w + 1, w[0] + 1u, pixel);
        }
#endif
        // The cell: its candidate count less one, then its candidates, padded to whole lanes.
        const P* c = pool<P>().data() + at;
        const std::uint32_t count = static_cast<std::uint32_t>(c[0]) + 1u;
#if VR_TINCTOR_SEARCH_SSE2
        if constexpr (std::is_same_v<T, unsigned char> && std::is_same_v<P, std::uint8_t>)
            return nearestOfCellSse2<N>(c + 1, count, pixel);
#endif
        std::uint64_t best = nearestOfLanes<N>(c + 1, pixel);
        for (std::uint32_t k = lanes; k < count; k += lanes)
            best = std::min(best, nearestOfLanes<N>(c + 1 + k, pixel));
        return static_cast<int>(index_[static_cast<std::size_t>(best & ((1u << positionBits) - 1u))]);
    }

    // Pixels whose cells are looked up together by findBlock.
    static constexpr std::ptrdiff_t batch = 64;

    // findBlock for one shape of table, in the form the searcher runs: the same body, compiled for
    // the baseline and for AVX2 (three-operand instructions, pminsd for the lesser keys).
    template <int N, typename P>
    void findBlockIn(const T* pixels, std::ptrdiff_t step, std::ptrdiff_t count, int* indexes)
    {
#if VR_TINCTOR_SEARCH_AVX2
        if (wide_)
            return findBlockInAVX2<N, P>(pixels, step, count, indexes);
#endif
        findBlockBody<N, P>(pixels, step, count, indexes);
    }
#if VR_TINCTOR_SEARCH_AVX2
    template <int N, typename P>
    __attribute__((target("avx2"), noinline)) void findBlockInAVX2(const T* pixels, std::ptrdiff_t step, std::ptrdiff_t count,
                                                                  int* indexes)
    {
        findBlockBody<N, P>(pixels, step, count, indexes);
    }
#endif
    template <int N, typename P>
    VR_TINCTOR_SEARCH_INLINE void findBlockBody(const T* pixels, std::ptrdiff_t step, std::ptrdiff_t count, int* indexes)
    {
        std::uint32_t at[batch];
        for (std::ptrdiff_t done = 0; done < count; done += batch) {
            const std::ptrdiff_t n = std::min(batch, count - done);
            const T* p = pixels + done * step;
            // The cells' pool offsets, then the cells (built where need be): each pass's loads are
            // independent of one another, so the memory system fetches them in parallel.
            for (std::ptrdiff_t k = 0; k < n; ++k) {
                at[k] = cellOf<N>(p + k * step);
                prefetch(fine_.data() + at[k]);
            }
            for (std::ptrdiff_t k = 0; k < n; ++k) {
                std::uint32_t a = fine_[at[k]];
                if (a == 0)
                    a = buildFine<N, P>(at[k]);
                at[k] = a;
                prefetch(cellData<N, P>(a));
            }
            // The remembered pixel in locals: stores of indexes cannot then disturb it.
            std::uint64_t lastKey = lastKey_;
            int lastIndex = lastIndex_;
            bool haveLast = haveLast_;
            for (std::ptrdiff_t k = 0; k < n; ++k) {
                const T* pixel = p + k * step;
                std::uint64_t key = 0;
                VR_TINCTOR_SEARCH_UNROLL
                for (int a = 0; a < N; ++a)
                    key = (key << sampleBits) | static_cast<std::uint64_t>(pixel[a]);
                if (!(key == lastKey && haveLast)) {
                    lastIndex = nearestInCell<N, P>(at[k], pixel);
                    lastKey = key;
                    haveLast = true;
                }
                indexes[done + k] = lastIndex;
            }
            lastKey_ = lastKey;
            lastIndex_ = lastIndex;
            haveLast_ = haveLast;
        }
    }

    static VR_TINCTOR_SEARCH_INLINE void prefetch(const void* address)
    {
#if defined(__GNUC__)
        __builtin_prefetch(address);
#else
        (void)address;
#endif
    }

    // Whether a cell holds its candidates' samples themselves: 8-bit entries of up to 4 samples,
    // at most 256 of them, with SSE2. With up to 3 samples each candidate is one 32-bit word,
    // sample a in byte a and its position in at_ in byte 3; with 4, each four candidates are four
    // words of samples and a fifth of their positions (groupWords). Four candidates are then
    // loaded at once, without gathers.
    template <int N, typename P>
    static constexpr bool inlineWords()
    {
        return VR_TINCTOR_SEARCH_SSE2 && std::is_same_v<T, unsigned char> && std::is_same_v<P, std::uint8_t> && N <= 4;
    }
    // The words of a cell's four candidates.
    template <int N>
    static constexpr std::uint32_t groupWords = N == 4 ? 5 : 4;

#if VR_TINCTOR_SEARCH_SSE2
    // A cell of inline words (see inlineWords): four candidates a step, as nearestOfCellSse2.
    template <int N>
    VR_TINCTOR_SEARCH_INLINE int nearestOfWordsSse2(const std::uint32_t* words, std::uint32_t count, const T* pixel) const
    {
        std::uint32_t p = 0;
        VR_TINCTOR_SEARCH_UNROLL
        for (int a = 0; a < N; ++a)
            p |= static_cast<std::uint32_t>(pixel[a]) << (8 * a);
        const __m128i pixel16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(p)), _mm_setzero_si128());
        __m128i best = keysOfWords<N>(words, pixel16);
        for (std::uint32_t k = lanes; k < count; k += lanes)
            best = lesser(best, keysOfWords<N>(words + k / lanes * groupWords<N>, pixel16));
        best = lesser(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
        best = lesser(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<int>(index_[static_cast<std::uint32_t>(_mm_cvtsi128_si32(best)) & 0xFFu]);
    }

    // The lesser of each pair of keys (signed 32-bit lanes), written as a vector select so that
    // the AVX2 variant takes one pminsd where SSE2 needs a compare and three logical operations.
    static VR_TINCTOR_SEARCH_INLINE __m128i lesser(__m128i a, __m128i b)
    {
        using Keys = std::int32_t __attribute__((vector_size(16)));
        const Keys x = reinterpret_cast<Keys>(a), y = reinterpret_cast<Keys>(b);
        return reinterpret_cast<__m128i>(x > y ? y : x);
    }

    template <int N>
    static VR_TINCTOR_SEARCH_INLINE __m128i keysOfWords(const std::uint32_t* words, __m128i pixel16)
    {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
        if constexpr (N == 4) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i positions =
                _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(words[4])), zero), zero);
            return keysOf(w, positions, pixel16);
        } else {
            const __m128i samples = _mm_and_si128(w, _mm_set1_epi32(0x00FFFFFF));
            return keysOf(samples, _mm_srli_epi32(w, 24), pixel16);
        }
    }

    // The keys distance << 8 | position of four packed entries.
    static VR_TINCTOR_SEARCH_INLINE __m128i keysOf(__m128i entries, __m128i positions, __m128i pixel16)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(entries, zero), pixel16);
        const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(entries, zero), pixel16);
        const __m128 squaresLow = _mm_castsi128_ps(_mm_madd_epi16(low, low));
        const __m128 squaresHigh = _mm_castsi128_ps(_mm_madd_epi16(high, high));
        const __m128i distances =
            _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm_castps_si128(_mm_shuffle_ps(squaresLow, squaresHigh, _MM_SHUFFLE(3, 1, 3, 1))));
        return _mm_or_si128(_mm_slli_epi32(distances, 8), positions);
    }

    // 8-bit entries, at most 256 of them: four candidates a step in 16-bit lanes. An entry is
    // packed into one 32-bit word (packed_, sample a in byte a, unused bytes 0), as is the pixel;
    // pmaddwd gives the sums of two squares, two of which make a candidate's distance (below
    // 2^18), and the key distance << 8 | position fits a signed 32-bit lane.
    template <int N>
    VR_TINCTOR_SEARCH_INLINE int nearestOfCellSse2(const std::uint8_t* candidates, std::uint32_t count,
                                                   const T* pixel) const
    {
        std::uint32_t p = 0;
        VR_TINCTOR_SEARCH_UNROLL
        for (int a = 0; a < N; ++a)
            p |= static_cast<std::uint32_t>(pixel[a]) << (8 * a);
        const __m128i zero = _mm_setzero_si128();
        const __m128i pixel16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(p)), zero);
        const std::uint32_t* packed = packed_.data();
        __m128i best = keysOfFour(candidates, packed, pixel16);
        for (std::uint32_t k = lanes; k < count; k += lanes)
            best = lesser(best, keysOfFour(candidates + k, packed, pixel16));
        best = lesser(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
        best = lesser(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<int>(index_[static_cast<std::uint32_t>(_mm_cvtsi128_si32(best)) & 0xFFu]);
    }

    static VR_TINCTOR_SEARCH_INLINE __m128i keysOfFour(const std::uint8_t* candidates, const std::uint32_t* packed,
                                                      __m128i pixel16)
    {
        const __m128i entries = _mm_set_epi32(static_cast<int>(packed[candidates[3]]), static_cast<int>(packed[candidates[2]]),
                                              static_cast<int>(packed[candidates[1]]), static_cast<int>(packed[candidates[0]]));
        const __m128i positions = _mm_set_epi32(candidates[3], candidates[2], candidates[1], candidates[0]);
        return keysOf(entries, positions, pixel16);
    }
#endif

    // The least key of lanes candidates.
    template <int N, typename P>
    VR_TINCTOR_SEARCH_INLINE std::uint64_t nearestOfLanes(const P* candidates, const T* pixel) const
    {
        std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
        VR_TINCTOR_SEARCH_UNROLL
        for (int l = 0; l < lanes; ++l) {
            const std::uint32_t u = candidates[l];
            const std::int32_t* e = at_[u].data();
            Distance sum = 0;
            VR_TINCTOR_SEARCH_UNROLL
            for (int a = 0; a < N; ++a)
                sum += square(e[a] - static_cast<std::int32_t>(pixel[a]));
            best = std::min(best, (static_cast<std::uint64_t>(sum) << positionBits) | u);
        }
        return best;
    }

    static VR_TINCTOR_SEARCH_INLINE Distance square(std::int32_t d)
    {
        if constexpr (std::is_same_v<Distance, std::uint32_t>)
            return static_cast<std::uint32_t>(d * d);
        else
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(d) * d);
    }

    // Builds fine cell cellIndex (and its coarse cell, if need be); returns its pool offset.
    // (Out of line, and the same for both forms of the search: the cell builds' loops are
    // vectorised for the baseline, and inlined into the AVX2 form they measured slower.)
    template <int N, typename P>
    VR_TINCTOR_SEARCH_NOINLINE std::uint32_t buildFine(std::uint32_t cellIndex)
    {
        constexpr int cbits = coarseBits(N);
        const int bits = fineBits_;
        const int shift = fineShift_;
        std::int32_t lo[maxSamples], hi[maxSamples];
        std::uint32_t coarseIndex = 0;
        for (int a = 0; a < N; ++a) {
            const std::uint32_t f = (cellIndex >> ((N - 1 - a) * bits)) & ((1u << bits) - 1u);
            coarseIndex = (coarseIndex << cbits) | (f >> (bits - cbits));
            lo[a] = static_cast<std::int32_t>(f << shift);
            hi[a] = lo[a] + ((std::int32_t(1) << shift) - 1);
        }
        Cell& coarse = coarse_[coarseIndex];
        if (coarse.count == 0)
            buildCoarse<N>(coarseIndex, coarse);

        pruned_.clear();
        prune<N>(coarsePool_.data() + coarse.begin, coarse.count, lo, hi, pruned_);
        if constexpr (inlineWords<N, P>()) {
            const std::size_t count = pruned_.size();
            const std::uint32_t at = static_cast<std::uint32_t>(wordPool_.size());
            wordPool_.push_back(static_cast<std::uint32_t>(count - 1));
            for (std::size_t g = 0; g < count; g += lanes) {
                std::uint32_t positions = 0;
                for (std::size_t k = g; k < g + lanes; ++k) {
                    const std::uint32_t u = pruned_[std::min(k, count - 1)];
                    if constexpr (N == 4) {
                        wordPool_.push_back(packed_[u]);
                        positions |= u << (8 * (k - g));
                    } else {
                        wordPool_.push_back(packed_[u] | u << 24);
                    }
                }
                if constexpr (N == 4)
                    wordPool_.push_back(positions);
            }
            fine_[cellIndex] = at;
            return at;
        }
        std::vector<P>& cells = pool<P>();
        const std::uint32_t at = static_cast<std::uint32_t>(cells.size());
        const std::size_t count = pruned_.size();
        cells.push_back(static_cast<P>(count - 1));
        for (std::size_t k = 0; k < (count + lanes - 1) / lanes * lanes; ++k)
            cells.push_back(static_cast<P>(pruned_[std::min(k, count - 1)]));
        fine_[cellIndex] = at;
        return at;
    }

    template <int N>
    void buildCoarse(std::uint32_t coarseIndex, Cell& coarse)
    {
        constexpr int bits = coarseBits(N);
        constexpr int shift = sampleBits - bits;
        std::int32_t lo[maxSamples], hi[maxSamples];
        for (int a = 0; a < N; ++a) {
            const std::uint32_t c = (coarseIndex >> ((N - 1 - a) * bits)) & ((1u << bits) - 1u);
            lo[a] = static_cast<std::int32_t>(c << shift);
            hi[a] = lo[a] + ((std::int32_t(1) << shift) - 1);
        }
        const std::size_t begin = coarsePool_.size();
        prune<N>(everyEntry_.data(), everyEntry_.size(), lo, hi, coarsePool_);
        coarse = Cell{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(coarsePool_.size() - begin)};
    }

    // Appends to out, in the order of list, the entries of list that can be nearest to some point
    // of the box lo .. hi (inclusive bounds on each sample). The listed entries' samples are first
    // gathered into one array per sample, so that both passes over them (the bound, then the
    // entries within it) are plain loops over arrays, which the compiler vectorises.
    template <int N>
    VR_TINCTOR_SEARCH_INLINE void prune(const std::uint32_t* list, std::size_t count, const std::int32_t* lo,
                                        const std::int32_t* hi, std::vector<std::uint32_t>& out)
    {
        // Sums of squares of differences of samples: below 2^18 for 8-bit samples, so 32-bit
        // arithmetic serves them.
        using Wide = std::conditional_t<std::is_same_v<T, unsigned char>, std::int32_t, std::int64_t>;
        for (int a = 0; a < N; ++a)
            listed_[static_cast<std::size_t>(a)].resize(count);
        distances_.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::int32_t* e = at_[list[k]].data();
            for (int a = 0; a < N; ++a)
                listed_[static_cast<std::size_t>(a)][k] = e[a];
        }
        // The least greatest distance of a listed entry to the box: no point of the box is
        // farther than this from that entry.
        Wide bound = std::numeric_limits<Wide>::max();
        for (std::size_t k = 0; k < count; ++k) {
            Wide farthest = 0;
            VR_TINCTOR_SEARCH_UNROLL
            for (int a = 0; a < N; ++a) {
                const std::int32_t e = listed_[static_cast<std::size_t>(a)][k];
                const Wide d = std::max(e - lo[a], hi[a] - e);
                farthest += d * d;
            }
            bound = std::min(bound, farthest);
        }
        // Each entry's least distance to the box, then the entries within the bound.
        for (std::size_t k = 0; k < count; ++k) {
            Wide nearest = 0;
            VR_TINCTOR_SEARCH_UNROLL
            for (int a = 0; a < N; ++a) {
                const std::int32_t e = listed_[static_cast<std::size_t>(a)][k];
                const Wide d = std::max(0, std::max(lo[a] - e, e - hi[a]));
                nearest += d * d;
            }
            distances_[k] = nearest;
        }
        const std::size_t begin = out.size();
        out.resize(begin + count);
        std::uint32_t* kept = out.data() + begin;
        std::size_t n = 0;
        for (std::size_t k = 0; k < count; ++k) {
            kept[n] = list[k];
            n += distances_[k] <= bound ? 1 : 0;
        }
        out.resize(begin + n);
    }

    int samples_;
    int fineBits_;           // bits of each sample that select the fine cell
    int fineShift_;          // sampleBits - fineBits_
    bool wide_;              // the AVX2 form runs
    std::vector<T> table_;   // the table's entries as built from, for builtFor
    std::vector<std::array<std::int32_t, maxSamples>> at_;  // the lowest entry of each colour, in table order
    std::vector<std::uint32_t> index_;                      // the table index of each of them
    std::vector<std::uint32_t> packed_;                     // 8-bit entries: at_ packed, sample a in byte a
    std::vector<std::uint32_t> everyEntry_;                 // 0 .. at_.size() - 1: the whole table's list
    std::vector<Cell> coarse_;
    std::vector<std::uint32_t> fine_;                       // pool offsets of the fine cells
    std::vector<std::uint32_t> coarsePool_;                 // positions in at_, by coarse cell
    std::vector<std::uint8_t> smallPool_;                   // fine cells, for at most 256 entries
    std::vector<std::uint16_t> largePool_;                  // fine cells, for more
    std::vector<std::uint32_t> wordPool_;                   // fine cells of inline words (inlineWords)
    std::vector<std::uint32_t> pruned_;                     // scratch for building a fine cell
    std::array<std::vector<std::int32_t>, maxSamples> listed_;  // scratch for prune: samples by sample
    std::vector<std::conditional_t<std::is_same_v<T, unsigned char>, std::int32_t, std::int64_t>> distances_;  // and distances
    std::uint64_t lastKey_ = 0;
    int lastIndex_ = 0;
    bool haveLast_ = false;
};

}  // namespace Vantrel

#endif
