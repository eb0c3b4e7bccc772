#ifndef VR_TINCTOR_FRAMEWORK_TABLEROWS_H
#define VR_TINCTOR_FRAMEWORK_TABLEROWS_H

// Table row kernels: fast rows for families that map every sample on its own through one
// convertSample (the copier, grayscale to RGB).
//
// An 8-bit source sample has 256 possible values and a 16-bit one 65,536, so the family's whole
// mapping fits in a table of convertSample over every source value, built once per transform by
// calling convertSample itself: a row converted by lookups in it is exact by construction. Where
// the table is the identity and the sample types are equal, a row is a plain reordering of
// samples, done as a copy or a byte shuffle. Where every entry is its index times the entry of 1
// (as an 8-bit sample widened onto 16 bits, or any integer sample onto float's default scale),
// which build() checks entry by entry in the arithmetic the kernel uses, a row that keeps each
// pixel's samples in order is a multiplication, which the compiler turns into vector code. Where
// a 16-bit source's table into 8-bit samples holds the quotients (v * m) >> 24 of one multiplier
// (the default scale narrowing 16 bits to 8, checked entry by entry too), rows compute them as
// products as well, without touching the 64 KB table.
//
// A family describes its mapping as up to ImageBufferInfo::maxSamples outputs, output c being
//     dst[destination[c]] = convertSample(src[source[c]])
// written in the order of c (so the last of several outputs at one position is the one that
// stays), keeps a SampleTable<DstT, SrcT> member named sampleTable, and from selectRowKernel
// returns sampleTable.select<PT>(...). The kernels write exactly the positions the outputs name,
// never a padding sample, and read only samples of the pixels they convert.
//
// Like the chunked kernels, the kernels are compiled for the baseline of the build and, on x86,
// for AVX2 as well (the pure reordering then uses pshufb); the variant is chosen once per
// transform. VR_TINCTOR_ROW_KERNELS=0 leaves every family on its reference row.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <vr_common/ImageBufferInfo.h>

#include "framework/ChunkedRows.h"
#include "framework/ExactRows.h"
#include "framework/Range.h"
#include "framework/RasterTransformer.h"
#include "framework/StreamingStores.h"

#if VR_TINCTOR_AVX2_VARIANT
#include <immintrin.h>
#endif

namespace Vantrel {

// A table of a 16-bit source pays from this many pixels per transform; an 8-bit source's from
// this many.
constexpr std::ptrdiff_t wideTableMinimumPixels = 65536;
constexpr std::ptrdiff_t narrowTableMinimumPixels = 64;

namespace TableRows {

// The storage of the table: a fixed array for 8-bit sources, a vector filled by the first
// transform that needs it for 16-bit sources, nothing for float sources. Both copy by value, so a
// copied operator owns its own table.
template <typename DstT, typename SrcT>
struct Storage {
    static constexpr std::size_t entries = 0;
    const DstT* data() const { return nullptr; }
    DstT* prepare() { return nullptr; }
};
template <typename DstT>
struct Storage<DstT, unsigned char> {
    static constexpr std::size_t entries = 256;
    std::array<DstT, 256> values{};
    const DstT* data() const { return values.data(); }
    DstT* prepare() { return values.data(); }
};
template <typename DstT>
struct Storage<DstT, unsigned short> {
    static constexpr std::size_t entries = 65536;
    std::vector<DstT> values;
    const DstT* data() const { return values.data(); }
    DstT* prepare()
    {
        values.resize(entries);
        return values.data();
    }
};

}  // namespace TableRows

// The outputs of a family and, once select() has built it, the table of its mapping.
template <typename DstT, typename SrcT>
class SampleTable {
public:
    static constexpr int maxOutputs = ImageBufferInfo::maxSamples;
    static constexpr std::size_t entries = TableRows::Storage<DstT, SrcT>::entries;

    int outputs = 0;
    int source[maxOutputs] = {};
    int destination[maxOutputs] = {};
    // Set by select(): every entry equals its index (only with DstT == SrcT).
    bool identity = false;
    // Set by select(): every entry v is scaled(v), v times `factor` in DstT's arithmetic (an
    // integer product for integer samples, a float product for float ones). Never with the
    // identity.
    bool linear = false;
    DstT factor = DstT(0);

    // Set by select() for 16-bit sources into 8-bit samples: every entry v is quotientOf(v),
    // (v * m) >> 24 for one multiplier m of at most 2^16 (the default scale onto fewer bits, whose
    // truncated products are such quotients). Never with a linear table. It is held as the form
    // the kernels compute, a 16-bit multiplier and a shift: (v * halfMultiplier) >> (16 +
    // halfShift), m halved and the shift one less where m is even (useMultiplier).
    bool quotient = false;
    std::uint16_t halfMultiplier = 0;
    int halfShift = 0;
    static constexpr bool quotientTypes = std::is_same_v<DstT, std::uint8_t> && std::is_same_v<SrcT, std::uint16_t>;
    DstT quotientOf(SrcT v) const
    {
        const auto high = static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) * halfMultiplier) >> 16);
        return static_cast<DstT>(high >> halfShift);
    }
    void useMultiplier(std::uint32_t m)
    {
        const bool even = m % 2 == 0;
        halfMultiplier = static_cast<std::uint16_t>(even ? m / 2 : m);
        halfShift = even ? 7 : 8;
    }

    // The product a linear table holds for source value v.
    DstT scaled(SrcT v) const { return sampleProduct(v, factor); }
    // Set by select() where the outputs write whole destination pixels of dstStep samples from a
    // source pixel of srcStep samples: destination sample j of a pixel is source sample from[j]
    // of its pixel. Otherwise dense is false.
    bool dense = false;
    int from[maxOutputs] = {};
    int sourceReach = 0;  // 1 + the highest source position read
    // Set with `dense` (planLayout), where both sides' samples are of one type: the byte shuffle
    // that reorders one block of the whole pixels 16 bytes hold (see shuffleRowPshufb), made once
    // here (built in each row, it cost a short row a fifth of its time).
    unsigned char shuffleMask[16] = {};

    TableRows::Storage<DstT, SrcT> storage;
    const DstT* table() const { return storage.data(); }

    // What convertSample reads for a whole-number source, as the table was last built for it
    // (compared bit for bit: a scale of -0 maps onto other float samples than +0).
    struct Mapping {
        double sourceMin, scale, destinationMin, destinationMax;
        template <typename Op>
        static Mapping of(const Op& op)
        {
            return {static_cast<double>(op.sourceRange.min), static_cast<double>(op.scale),
                    static_cast<double>(op.destinationRange.min), static_cast<double>(op.destinationRange.max)};
        }
    };
    static_assert(sizeof(Mapping) == 4 * sizeof(double), "compared with memcmp: no padding");
    bool built = false;
    Mapping builtFor{};

    // Whether op.convertSample gives every value of a sample of this type back unchanged, read
    // off the mapping rather than a table: equal integer types, both range minimums 0, the
    // destination range reaching the type's top and a scale of exactly 1, so that (v - 0) × 1 + 0
    // is v, exact in doubles, and the clamp keeps it.
    template <typename Op>
    static bool mapsEveryValueToItself(const Op& op)
    {
        if constexpr (std::is_same_v<DstT, SrcT> && std::is_integral_v<DstT>)
            return op.sourceRange.min == SrcT(0) && op.destinationRange.min == DstT(0) &&
                   op.destinationRange.max == _range<DstT>::limit && op.scale == 1.0f;
        else
            return false;
    }

    // Fills the table with op.convertSample of every source value and notes whether it is the
    // identity (and linear, or a quotient). A table built for the same mapping is kept as it is:
    // the transforms of a run of images, or of the bands of one, build it once (for 16-bit
    // sources, 65,536 entries, which cost a small image more than its conversion).
    template <typename Op>
    void build(const Op& op)
    {
        const Mapping mapping = Mapping::of(op);
        if (built && std::memcmp(&mapping, &builtFor, sizeof(Mapping)) == 0)
            return;
        built = false;
        DstT* values = storage.prepare();
        bool same = std::is_same_v<DstT, SrcT>;
        for (std::size_t v = 0; v < entries; ++v) {
            values[v] = op.convertSample(static_cast<double>(v));
            if constexpr (std::is_same_v<DstT, SrcT>)
                same = same && values[v] == static_cast<DstT>(v);
        }
        identity = same;
        // Linear: checked for every entry, bit for bit (a float table must not hold NaN or -0 where
        // the product has other bits). An integer product above the type's top would wrap in the
        // kernel: such a table is never taken as linear, since its entries never wrap.
        factor = values[1];
        bool proportional = !identity;
        for (std::size_t v = 0; proportional && v < entries; ++v) {
            const DstT product = scaled(static_cast<SrcT>(v));
            if constexpr (std::is_integral_v<DstT>)
                proportional = static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(factor) <= _range<DstT>::limit &&
                               product == values[v];
            else
                proportional = std::memcmp(&product, &values[v], sizeof(DstT)) == 0;
        }
        linear = proportional;
        // Quotient: tried with the multipliers next to scale * 2^24, each checked on every entry.
        quotient = false;
        if constexpr (quotientTypes) {
            const double base = std::floor(static_cast<double>(op.scale) * 16777216.0);
            for (double m = base - 1.0; !linear && !identity && !quotient && m <= base + 2.0; m += 1.0) {
                if (!(m >= 1.0 && m <= 65536.0))
                    continue;
                useMultiplier(static_cast<std::uint32_t>(m));
                bool all = true;
                for (std::size_t v = 0; all && v < entries; ++v)
                    all = quotientOf(static_cast<SrcT>(v)) == values[v];
                quotient = all;
            }
        }
        builtFor = mapping;
        built = true;
    }

    // The table kernel for these outputs and steps, with the table built; null for a float source,
    // for a transform too small for the table to pay, or in a build without fast rows.
    template <typename PT>
    RowKernel<PT> select(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep, std::ptrdiff_t pixelCount);

    // Set by planLayout for 8-bit samples on both sides, where the outputs' positions lie inside
    // the pixels and the source samples of a run of 64 / dstStep pixels (the destination pixels
    // one 64-byte vector holds) lie within 128 bytes: the byte permute that takes byte t of such
    // a run's destination pixels from byte spreadBytes[t] of its source pixels, and the bytes the
    // outputs write (spreadWritten). The last of several outputs at one position is the one taken.
    bool spreads = false;
    unsigned char spreadBytes[64] = {};
    std::uint64_t spreadWritten = 0;

    // Works out `dense`, `from`, `sourceReach` and `spreads` for the steps.
    void planLayout(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
    {
        planSpreads(dstStep, srcStep);
        dense = false;
        sourceReach = 0;
        for (int c = 0; c < outputs; ++c)
            sourceReach = std::max(sourceReach, source[c] + 1);
        if (dstStep < 1 || dstStep > maxOutputs || srcStep < 1 || sourceReach > srcStep)
            return;
        bool named[maxOutputs] = {};
        for (int c = 0; c < outputs; ++c) {
            if (destination[c] < 0 || destination[c] >= dstStep)
                return;
            named[destination[c]] = true;
            from[destination[c]] = source[c];  // the last output at a position wins
        }
        for (std::ptrdiff_t j = 0; j < dstStep; ++j)
            if (!named[j])
                return;
        dense = true;
        if constexpr (std::is_same_v<DstT, SrcT>) {
            constexpr int size = static_cast<int>(sizeof(DstT)), lane = 16 / size;
            const int d = static_cast<int>(dstStep), pixels = std::min(lane / d, lane / static_cast<int>(srcStep));
            for (int b = 0; b < 16; ++b) {
                const int k = b / size, byte = b % size;
                const auto at = ((k / d) * srcStep + from[k % d]) * size + byte;
                shuffleMask[b] = k < pixels * d ? static_cast<unsigned char>(at) : 0x80;
            }
        }
    }

private:
    void planSpreads(std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
    {
        spreads = false;
        if constexpr (sizeof(DstT) == 1 && sizeof(SrcT) == 1) {
            if (dstStep < 1 || dstStep > 64 || srcStep < 1 || (64 / dstStep) * srcStep > 128)
                return;
            for (int c = 0; c < outputs; ++c)
                if (destination[c] < 0 || destination[c] >= dstStep || source[c] < 0 || source[c] >= srcStep)
                    return;
            std::fill(std::begin(spreadBytes), std::end(spreadBytes), static_cast<unsigned char>(0));
            spreadWritten = 0;
            for (std::ptrdiff_t pixel = 0; pixel < 64 / dstStep; ++pixel)
                for (int c = 0; c < outputs; ++c) {
                    const std::ptrdiff_t t = pixel * dstStep + destination[c];
                    spreadBytes[t] = static_cast<unsigned char>(pixel * srcStep + source[c]);
                    spreadWritten |= std::uint64_t{1} << t;
                }
            spreads = true;
        }
    }
};

namespace TableRows {

// The general lookup row: N outputs (0: t.outputs), pixel steps S and D (0: the given ones).
template <int N, int S, int D, typename DstT, typename SrcT>
VR_TINCTOR_LANE_INLINE void lookupRow(const SampleTable<DstT, SrcT>& t, DstT* dst, std::ptrdiff_t dstStep, const SrcT* src,
                                      std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    constexpr int slots = N == 0 ? SampleTable<DstT, SrcT>::maxOutputs : N;
    const std::ptrdiff_t ss = S == 0 ? srcStep : S, ds = D == 0 ? dstStep : D;
    const int n = N == 0 ? t.outputs : N;
    const DstT* table = t.table();
    std::ptrdiff_t sp[slots], dp[slots];
    for (int c = 0; c < n; ++c) {
        sp[c] = t.source[c];
        dp[c] = t.destination[c];
    }
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const SrcT* s = src + i * ss;
        DstT* d = dst + i * ds;
        for (int c = 0; c < n; ++c)
            d[dp[c]] = table[s[sp[c]]];
    }
}

// Bytes bytes moved from src to dst in pieces of 8, 4, 2 and 1 bytes, every piece read before
// any is written (the two may share memory).
template <std::size_t Bytes>
VR_TINCTOR_LANE_INLINE void copyRun(void* dst, const void* src)
{
    static_assert(Bytes <= 16, "a run of at most 16 bytes");
    const auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<unsigned char*>(dst);
    constexpr std::size_t eights = Bytes / 8, four = Bytes % 8 / 4, two = Bytes % 4 / 2, one = Bytes % 2;
    std::uint64_t e[eights > 0 ? eights : 1];
    std::uint32_t f;
    std::uint16_t t;
    unsigned char o;
    for (std::size_t k = 0; k < eights; ++k)
        std::memcpy(&e[k], s + 8 * k, 8);
    if constexpr (four != 0)
        std::memcpy(&f, s + 8 * eights, 4);
    if constexpr (two != 0)
        std::memcpy(&t, s + 8 * eights + 4 * four, 2);
    if constexpr (one != 0)
        o = s[Bytes - 1];
    for (std::size_t k = 0; k < eights; ++k)
        std::memcpy(d + 8 * k, &e[k], 8);
    if constexpr (four != 0)
        std::memcpy(d + 8 * eights, &f, 4);
    if constexpr (two != 0)
        std::memcpy(d + 8 * eights + 4 * four, &t, 2);
    if constexpr (one != 0)
        d[Bytes - 1] = o;
}

// N copies of v stored from d on, in pieces of 8, 4, 2 and 1 bytes cut from one repeating word.
template <int N, typename T>
VR_TINCTOR_LANE_INLINE void storeRepeated(T* d, T v)
{
    using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t, std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint32_t>>;
    static_assert(sizeof(T) == sizeof(Bits), "samples of 1, 2 or 4 bytes");
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    // One in every sample's lowest byte: the product repeats the sample across the word.
    constexpr std::uint64_t ones = sizeof(T) == 1 ? 0x0101010101010101u : sizeof(T) == 2 ? 0x0001000100010001u : 0x0000000100000001u;
    const std::uint64_t word = static_cast<std::uint64_t>(bits) * ones;
    auto* out = reinterpret_cast<unsigned char*>(d);
    constexpr std::size_t bytes = N * sizeof(T);
    std::size_t at = 0;
    for (; at + 8 <= bytes; at += 8)
        std::memcpy(out + at, &word, 8);
    // Each piece starts at a multiple of the sample size, where the word's pattern starts too.
    if constexpr (bytes % 8 >= 4) {
        const auto piece = static_cast<std::uint32_t>(word);
        std::memcpy(out + at, &piece, 4);
        at += 4;
    }
    if constexpr (bytes % 4 >= 2) {
        const auto piece = static_cast<std::uint16_t>(word);
        std::memcpy(out + at, &piece, 2);
        at += 2;
    }
    if constexpr (bytes % 2 != 0)
        out[at] = static_cast<unsigned char>(word);
}

// N outputs between the constant pixel steps S and D (padded pixels: the samples no output names
// are never written). Where the outputs write a run of adjacent samples in their order, each
// pixel's run is stored at once; through the identity table between samples of one type the
// samples are copied, a run of adjacent ones at once.
template <int N, int S, int D, typename DstT, typename SrcT>
VR_TINCTOR_LANE_INLINE void stridedRow(const SampleTable<DstT, SrcT>& t, DstT* dst, const SrcT* src, std::ptrdiff_t count)
{
    std::ptrdiff_t sp[N], dp[N];
    bool sourceRun = true, destinationRun = true;
    for (int c = 0; c < N; ++c) {
        sp[c] = t.source[c];
        dp[c] = t.destination[c];
        sourceRun = sourceRun && sp[c] == sp[0] + c;
        destinationRun = destinationRun && dp[c] == dp[0] + c;
    }
    bool oneSource = true;
    for (int c = 1; c < N; ++c)
        oneSource = oneSource && sp[c] == sp[0];
    constexpr bool sameType = std::is_same_v<DstT, SrcT>;
    const bool copies = sameType && t.identity;
    if constexpr (sameType) {
        if (copies && sourceRun && destinationRun) {
            for (std::ptrdiff_t i = 0; i < count; ++i)
                copyRun<N * sizeof(DstT)>(dst + i * D + dp[0], src + i * S + sp[0]);
            return;
        }
    }
    if constexpr (N > 1 && sizeof(DstT) * N <= 16) {
        if (oneSource && destinationRun) {
            // One sample repeated into a run (grey into padded RGB): one lookup, the run stored at once.
            const DstT* table = t.table();
            if (copies) {
                for (std::ptrdiff_t i = 0; i < count; ++i)
                    storeRepeated<N>(dst + i * D + dp[0], static_cast<DstT>(src[i * S + sp[0]]));
            } else {
                for (std::ptrdiff_t i = 0; i < count; ++i)
                    storeRepeated<N>(dst + i * D + dp[0], table[src[i * S + sp[0]]]);
            }
            return;
        }
    }
    if constexpr (sameType) {
        if (copies) {
            for (std::ptrdiff_t i = 0; i < count; ++i)
                for (int c = 0; c < N; ++c)
                    dst[i * D + dp[c]] = src[i * S + sp[c]];
            return;
        }
    }
    lookupRow<N, S, D>(t, dst, D, src, S, count);
}

// The general dense row: destination sample j of each pixel is source sample from[j] of its pixel,
// passed through map (a table lookup, or nothing for a plain reordering).
template <int S, int D, typename DstT, typename SrcT, typename Map>
VR_TINCTOR_LANE_INLINE void reorderDenseRow(const int (&from)[ImageBufferInfo::maxSamples], DstT* dst, const SrcT* src, std::ptrdiff_t count,
                                            Map map)
{
    std::ptrdiff_t q[D];
    for (int j = 0; j < D; ++j)
        q[j] = from[j];
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const SrcT* s = src + i * S;
        DstT* d = dst + i * D;
        SrcT v[D];
        for (int j = 0; j < D; ++j)
            v[j] = s[q[j]];
        for (int j = 0; j < D; ++j)
            d[j] = map(v[j]);
    }
}

// The lookup row of a dense layout of D samples per destination pixel and S per source pixel.
// When every destination sample is the same sample of its source pixel (a copy in the same order,
// S == D), the row is one flat run of lookups.
template <int S, int D, typename DstT, typename SrcT>
VR_TINCTOR_LANE_INLINE void denseLookupRow(const SampleTable<DstT, SrcT>& t, DstT* dst, const SrcT* src, std::ptrdiff_t count)
{
    const DstT* table = t.table();
    bool straight = S == D;
    for (int j = 0; j < D; ++j)
        straight = straight && t.from[j] == j;
    if (straight) {
        const std::ptrdiff_t samples = count * D;
        std::ptrdiff_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Eight bytes of source samples read at once; the lookups' results stored at once.
        constexpr int lanes = 8 / static_cast<int>(sizeof(SrcT));
        for (; k + lanes <= samples; k += lanes) {
            std::uint64_t word;
            std::memcpy(&word, src + k, 8);
            DstT v[lanes];
            for (int j = 0; j < lanes; ++j)
                v[j] = table[(word >> (j * 8 * sizeof(SrcT))) & static_cast<std::uint64_t>(_range<SrcT>::limit)];
            std::memcpy(dst + k, v, sizeof v);
        }
#endif
        for (; k < samples; ++k)
            dst[k] = table[src[k]];
        return;
    }
    if constexpr (S == 1 && sizeof(DstT) * D <= 16) {
        // One source sample per pixel (every from[j] is 0): one lookup, its D copies stored at once.
        for (std::ptrdiff_t i = 0; i < count; ++i)
            storeRepeated<D>(dst + i * D, table[src[i]]);
        return;
    }
    reorderDenseRow<S, D>(t.from, dst, src, count, [table](SrcT v) VR_TINCTOR_LANE_LAMBDA { return table[v]; });
}

// The reordering row of a dense layout with the identity table (DstT == SrcT): destination
// sample j of a pixel is source sample from[j], copied.
template <int S, int D, typename T>
VR_TINCTOR_LANE_INLINE void denseShuffleRow(const SampleTable<T, T>& t, T* dst, const T* src, std::ptrdiff_t count)
{
    if constexpr (S == 1) {
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            const T v = src[i];
            for (int j = 0; j < D; ++j)
                dst[i * D + j] = v;
        }
        return;
    }
    reorderDenseRow<S, D>(t.from, dst, src, count, [](T v) VR_TINCTOR_LANE_LAMBDA { return v; });
}

// Whether a dense layout takes each pixel whole and in order, between equal steps (a copy through
// the identity table, products through a linear one).
template <typename DstT, typename SrcT>
bool straightCopy(const SampleTable<DstT, SrcT>& t, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    if (!t.dense || dstStep != srcStep)
        return false;
    for (std::ptrdiff_t j = 0; j < dstStep; ++j)
        if (t.from[j] != j)
            return false;
    return true;
}

// Which compiled layout a row takes.
enum class Kind {
    General,       // lookupRow<0, 0, 0>
    Copy,          // pixels copied whole: one memmove per row
    Lookup,        // denseLookupRow<S, D>
    Shuffle,       // denseShuffleRow<S, D> (or pshufb)
    Outputs,       // lookupRow<N, 0, 0>: N outputs, any steps and positions
    Strided,       // stridedRow<N, S, D>: N outputs between the padded steps S and D
    Scale,         // pixels in order between equal steps, through a linear table: products
    Quotient,      // the same through a quotient table: multiply-shifts
    Planes,        // steps of one sample on both sides (planes): planeRows
};

// Rows whose steps are one sample on both sides (planar layouts): output by output, each a run of
// contiguous samples (copied whole through an identity table), where the row's destination
// samples lie apart from its source samples; else pixel by pixel as the reference writes them, so
// that a transform in place (planes that overlap) gives the reference's result.
template <typename DstT, typename SrcT>
VR_TINCTOR_LANE_INLINE void planeRows(const SampleTable<DstT, SrcT>& t, DstT* dst, const SrcT* src, std::ptrdiff_t count)
{
    if (count <= 0)
        return;
    int srcLow = t.source[0], srcHigh = t.source[0], dstLow = t.destination[0], dstHigh = t.destination[0];
    for (int c = 1; c < t.outputs; ++c) {
        srcLow = std::min(srcLow, t.source[c]);
        srcHigh = std::max(srcHigh, t.source[c]);
        dstLow = std::min(dstLow, t.destination[c]);
        dstHigh = std::max(dstHigh, t.destination[c]);
    }
    const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const bool apart = address(dst + dstHigh + count) <= address(src + srcLow) ||
                       address(src + srcHigh + count) <= address(dst + dstLow);
    if (!apart)
        return lookupRow<0, 0, 0>(t, dst, 1, src, 1, count);
    const DstT* table = t.table();
    for (int c = 0; c < t.outputs; ++c) {
        const SrcT* s = src + t.source[c];
        DstT* d = dst + t.destination[c];
        if constexpr (std::is_same_v<DstT, SrcT>) {
            if (t.identity) {
                std::memcpy(d, s, static_cast<std::size_t>(count) * sizeof(DstT));
                continue;
            }
        }
        for (std::ptrdiff_t i = 0; i < count; ++i)
            d[i] = table[s[i]];
    }
}

#if VR_TINCTOR_AVX2_VARIANT
// The dense reordering with pshufb: blocks of P pixels, each read from one 16-byte load and
// written by one 16-byte store. The store's bytes past the block's P pixels fall on samples of
// the next pixels, which the next block (or the scalar tail) writes again with their values; the
// loop stops before a load or store would reach past the row. The blocks are counted before the
// loop, which takes two a step (one bound check per 32 bytes instead of three per 16).
template <int S, int D, typename T>
__attribute__((target("avx2"))) void shuffleRowPshufb(const SampleTable<T, T>& t, T* dst, const T* src, std::ptrdiff_t count)
{
    constexpr int lane = 16 / static_cast<int>(sizeof(T));
    constexpr int P = std::min(lane / D, lane / S);
    static_assert(P >= 1, "a pixel must fit in 16 bytes");
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.shuffleMask));
    // Source samples a row may be read to, destination samples it may be written to; the blocks
    // whose pixels, load and store all stay inside them, counted once.
    const std::ptrdiff_t srcEnd = count == 0 ? 0 : (count - 1) * S + t.sourceReach, dstEnd = count * D;
    std::ptrdiff_t blocks = 0;
    if (count >= P && srcEnd >= lane && dstEnd >= lane) {
        const std::ptrdiff_t last = std::min({count - P, (srcEnd - lane) / S, (dstEnd - lane) / D});  // the last block's first pixel, at most
        blocks = last / P + 1;
    }
    const T* s = src;
    T* d = dst;
    std::ptrdiff_t b = 0;
    for (; b + 2 <= blocks; b += 2, s += 2 * P * S, d += 2 * P * D) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + P * S));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v0, m));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + P * D), _mm_shuffle_epi8(v1, m));
    }
    if (b < blocks)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), m));
    const std::ptrdiff_t i = blocks * P;
    denseShuffleRow<S, D>(t, dst + i * D, src + i * S, count - i);
}


// The byte shuffles that spread one vector of values of Size bytes into D vectors holding D copies
// of each value in turn: output vector k, value j of it, is input value (k * lanes + j) / D.
// (Constants of the build, so that a row only loads them.)
template <int D, std::size_t Size>
struct RepeatMaskBytes {
    alignas(16) unsigned char mask[D][16];
};
template <int D, std::size_t Size>
constexpr RepeatMaskBytes<D, Size> makeRepeatMasks()
{
    constexpr int size = static_cast<int>(Size), lanes = 16 / size;
    RepeatMaskBytes<D, Size> bytes{};
    for (int k = 0; k < D; ++k)
        for (int b = 0; b < 16; ++b)
            bytes.mask[k][b] = static_cast<unsigned char>((k * lanes + b / size) / D * size + b % size);
    return bytes;
}
template <int D, std::size_t Size>
inline constexpr RepeatMaskBytes<D, Size> repeatMaskBytes = makeRepeatMasks<D, Size>();

template <int D, std::size_t Size>
__attribute__((target("avx2"))) inline void repeatMasks(__m128i (&spread)[D])
{
    for (int k = 0; k < D; ++k)
        spread[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(repeatMaskBytes<D, Size>.mask[k]));
}

// One sample a pixel into D copies through a linear table (grey widened into RGB), for 16-bit and
// float destinations: blocks of the products one 16-byte vector holds, each the scalar product
// (an integer product that fits its type, or the float product, rounded once), each block spread
// into its D copies by D byte shuffles and stored. A block's loads and stores stay inside its
// pixels; the last pixels go one by one. (Through a table of any other entries the lookups stored
// by storeRepeated measured faster than vectors assembled from them.)
//
// Streamed: the blocks take non-temporal stores (StreamingStores.h), once the pixels before the
// first aligned block have gone one by one. A block's D vectors fill D × 16 bytes, so every later
// block is aligned too. (Pixels of three samples reach that alignment within a block's pixels
// from any sample-aligned address; a destination that does not keeps the plain stores.) The row
// ends with a store fence.
template <int D, bool Streamed, typename DstT, typename SrcT>
__attribute__((target("avx2"))) void repeatScaledRowAVX2(const SampleTable<DstT, SrcT>& t, DstT* dst, const SrcT* src,
                                                         std::ptrdiff_t count)
{
    static_assert(vectorScaled<DstT, SrcT>, "16-bit or float products of 8-bit or 16-bit samples");
    constexpr int lanes = 16 / static_cast<int>(sizeof(DstT));
    __m128i spread[D];
    repeatMasks<D, sizeof(DstT)>(spread);
    std::ptrdiff_t i = 0;
    if constexpr (Streamed)
        for (; i < lanes && i < count && !alignedTo(dst + i * D, 16); ++i)
            storeRepeated<D>(dst + i * D, t.scaled(src[i]));
    const bool streams = Streamed && alignedTo(dst + i * D, 16);
    for (; i + lanes <= count; i += lanes) {
        const SrcT* s = src + i;
        __m128i products;
        if constexpr (std::is_same_v<DstT, std::uint16_t>) {
            const __m128i v = std::is_same_v<SrcT, std::uint8_t>
                                  ? _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)))
                                  : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            products = _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(t.factor)));
        } else {
            __m128i v;
            if constexpr (std::is_same_v<SrcT, std::uint8_t>) {
                std::int32_t four;
                std::memcpy(&four, s, sizeof four);
                v = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
            } else {
                v = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
            }
            products = _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(t.factor)));
        }
        for (int k = 0; k < D; ++k) {
            __m128i* out = reinterpret_cast<__m128i*>(dst + i * D + k * lanes);
            const __m128i copies = _mm_shuffle_epi8(products, spread[k]);
            if (streams)
                _mm_stream_si128(out, copies);
            else
                _mm_storeu_si128(out, copies);
        }
    }
    if (streams)
        _mm_sfence();
    for (; i < count; ++i)
        storeRepeated<D>(dst + i * D, t.scaled(src[i]));
}

// One 16-bit sample a pixel into D 8-bit copies through a quotient table (16-bit grey narrowed
// into RGB): 16 pixels a step, each quotient the high half of the 16-bit product by
// halfMultiplier shifted by halfShift, packed to bytes and spread into the D copies by byte
// shuffles.
template <int D>
__attribute__((target("avx2"))) void repeatQuotientRowAVX2(const SampleTable<std::uint8_t, std::uint16_t>& t, std::uint8_t* dst,
                                                           const std::uint16_t* src, std::ptrdiff_t count)
{
    __m128i spread[D];
    repeatMasks<D, 1>(spread);
    const __m128i m = _mm_set1_epi16(static_cast<short>(t.halfMultiplier));
    const __m128i shift = _mm_cvtsi32_si128(t.halfShift);
    std::ptrdiff_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i low = _mm_srl_epi16(_mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), m), shift);
        const __m128i high = _mm_srl_epi16(_mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)), m), shift);
        const __m128i bytes = _mm_packus_epi16(low, high);
        for (int k = 0; k < D; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * D + k * 16), _mm_shuffle_epi8(bytes, spread[k]));
    }
    for (; i < count; ++i)
        storeRepeated<D>(dst + i * D, t.quotientOf(src[i]));
}
#endif

// The row of one layout, inlined into each compiled variant.
template <Kind K, int S, int D, int N, typename PT>
VR_TINCTOR_LANE_INLINE void tableRowBody(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                                         const typename PT::SourceSample* src, std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    const SampleTable<DstT, SrcT>& t = op.sampleTable;
    if constexpr (K == Kind::Copy) {
        // memmove: rows in the same memory (unspecified samples) must still be a defined copy.
        if (count > 0)
            std::memmove(dst, src, static_cast<std::size_t>(count * dstStep) * sizeof(DstT));
        (void)srcStep;
    } else if constexpr (K == Kind::Scale) {
        // One flat run of products (the loop the compiler vectorises: widen, multiply, store).
        const std::ptrdiff_t samples = count * dstStep;
        for (std::ptrdiff_t k = 0; k < samples; ++k)
            dst[k] = t.scaled(src[k]);
        (void)srcStep;
    } else if constexpr (K == Kind::Quotient) {
        // One flat run of multiply-shifts (vectorised like the products).
        if constexpr (SampleTable<DstT, SrcT>::quotientTypes) {
            // The high half of a 16-bit product, which vectorises as such.
            const std::ptrdiff_t samples = count * dstStep;
            for (std::ptrdiff_t k = 0; k < samples; ++k)
                dst[k] = t.quotientOf(src[k]);
        }
        (void)srcStep;
    } else if constexpr (K == Kind::Lookup) {
        denseLookupRow<S, D>(t, dst, src, count);
    } else if constexpr (K == Kind::Shuffle) {
        if constexpr (std::is_same_v<DstT, SrcT>)
            denseShuffleRow<S, D>(t, dst, src, count);
    } else if constexpr (K == Kind::Planes) {
        planeRows(t, dst, src, count);
        (void)dstStep, (void)srcStep;
    } else if constexpr (K == Kind::Outputs) {
        lookupRow<N, 0, 0>(t, dst, dstStep, src, srcStep, count);
    } else if constexpr (K == Kind::Strided) {
        stridedRow<N, S, D>(t, dst, src, count);
        (void)dstStep, (void)srcStep;
    } else {
        lookupRow<0, 0, 0>(t, dst, dstStep, src, srcStep, count);
    }
}

template <Kind K, int S, int D, int N, typename PT>
void tableRow(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep, const typename PT::SourceSample* src,
              std::ptrdiff_t srcStep, std::ptrdiff_t count)
{
    tableRowBody<K, S, D, N>(op, dst, dstStep, src, srcStep, count);
}

#if VR_TINCTOR_AVX2_VARIANT
template <Kind K, int S, int D, int N, typename PT>
__attribute__((target("avx2"))) void tableRowAVX2(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                                                  const typename PT::SourceSample* src, std::ptrdiff_t srcStep,
                                                  std::ptrdiff_t count)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    if constexpr (K == Kind::Shuffle && std::is_same_v<DstT, SrcT>) {
        shuffleRowPshufb<S, D>(op.sampleTable, dst, src, count);
    } else if constexpr (K == Kind::Lookup && S == 1 && D > 1 && vectorScaled<DstT, SrcT>) {
        if (op.sampleTable.linear)
            repeatScaledRowAVX2<D, false>(op.sampleTable, dst, src, count);
        else
            tableRowBody<K, S, D, N>(op, dst, dstStep, src, srcStep, count);
    } else if constexpr (K == Kind::Lookup && S == 1 && D > 1 && SampleTable<DstT, SrcT>::quotientTypes) {
        if (op.sampleTable.quotient)
            repeatQuotientRowAVX2<D>(op.sampleTable, dst, src, count);
        else
            tableRowBody<K, S, D, N>(op, dst, dstStep, src, srcStep, count);
    } else {
        tableRowBody<K, S, D, N>(op, dst, dstStep, src, srcStep, count);
    }
}

// The rows above whose work is mostly their stores, with non-temporal stores (see
// StreamingStores.h): the flat runs of products and grey repeated through a linear table. Chosen
// by streamedVariant only, and only for a linear table.
template <Kind K, int S, int D, typename PT>
__attribute__((target("avx2"))) void tableRowStreamedAVX2(PT& op, typename PT::DestinationSample* dst, std::ptrdiff_t dstStep,
                                                          const typename PT::SourceSample* src, std::ptrdiff_t, std::ptrdiff_t count)
{
    static_assert(vectorScaled<typename PT::DestinationSample, typename PT::SourceSample>, "rows of vector products");
    if constexpr (K == Kind::Scale) {
        streamProductsAVX2(dst, src, count * dstStep, op.sampleTable.factor);
        _mm_sfence();
    } else {
        static_assert(K == Kind::Lookup && S == 1 && D > 1, "grey repeated into whole pixels");
        repeatScaledRowAVX2<D, true>(op.sampleTable, dst, src, count);
    }
}
#endif

#if VR_TINCTOR_EXACT_AVX2
VR_TINCTOR_AVX512_CODE_BEGIN
// The 256 entries of an 8-bit table, held in four vectors, looked up for 64 bytes: two two-source
// permutes take the entries of either half by the low seven bits, and the top bit chooses.
__attribute__((always_inline, target(VR_TINCTOR_AVX512_BYTES))) inline __m512i lookUpBytesAVX512(__m512i v, const __m512i (&table)[4])
{
    const __m512i low = _mm512_permutex2var_epi8(table[0], v, table[1]), high = _mm512_permutex2var_epi8(table[2], v, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// Rows of 8-bit samples on both sides whose outputs write part of each destination pixel (padded
// pixels, grey into RGBX), in 512-bit lanes: for each run of 64 / D destination pixels, the source
// pixels' bytes in one or two vectors (whole loads where the row holds them, else masked ones
// reaching no further than its last pixel's last sample read), looked up through the table
// unless it is the identity, and spread into the destination bytes by one byte permute
// (SampleTable::spreadBytes), stored under a mask of the bytes the outputs write. Samples no
// output names are never written.
template <int S, int D, typename PT>
__attribute__((target(VR_TINCTOR_AVX512_BYTES))) void spreadBytesRowAVX512(PT& op, std::uint8_t* dst, std::ptrdiff_t,
                                                                         const std::uint8_t* src, std::ptrdiff_t, std::ptrdiff_t count)
{
    const auto& t = op.sampleTable;
    constexpr std::ptrdiff_t run = 64 / D;
    constexpr bool twoVectors = run * S > 64;
    const __m512i spread = _mm512_loadu_si512(t.spreadBytes);
    __m512i table[4];
    for (int k = 0; k < 4; ++k)
        table[k] = _mm512_loadu_si512(t.table() + 64 * k);
    const bool lookUp = !t.identity;
    for (std::ptrdiff_t i = 0; i < count; i += run) {
        // The row's bytes from s on, up to its last pixel's last sample read (its unread padding
        // may lie past the row's memory): whole loads where they hold a vector, else masked ones.
        const std::ptrdiff_t n = count - i < run ? count - i : run, bytes = (count - 1 - i) * S + t.sourceReach;
        const std::uint8_t* s = src + i * S;
        __m512i in = bytes >= 64 ? _mm512_loadu_si512(s) : _mm512_maskz_loadu_epi8(ExactRows::leadingBytes(bytes), s);
        if (lookUp)
            in = lookUpBytesAVX512(in, table);
        __m512i out;
        if constexpr (twoVectors) {
            __m512i next = bytes >= 128 ? _mm512_loadu_si512(s + 64) : _mm512_maskz_loadu_epi8(ExactRows::leadingBytes(bytes - 64), s + 64);
            if (lookUp)
                next = lookUpBytesAVX512(next, table);
            out = _mm512_permutex2var_epi8(in, spread, next);
        } else {
            out = _mm512_permutexvar_epi8(spread, in);
        }
        _mm512_mask_storeu_epi8(dst + i * D, t.spreadWritten & ExactRows::leadingBytes(n * D), out);
    }
}
VR_TINCTOR_AVX512_CODE_END
#endif

// The variants of one layout this CPU runs.
template <Kind K, int S, int D, typename PT, int N = 0>
RowKernelVariants<PT> variantsOf()
{
#if VR_TINCTOR_AVX2_VARIANT
    return runnableVariants<PT>(&tableRow<K, S, D, N, PT>, &tableRowAVX2<K, S, D, N, PT>);
#else
    return runnableVariants<PT>(&tableRow<K, S, D, N, PT>, nullptr);
#endif
}

// The compiled layouts: a dense layout of S source and D destination samples per pixel among
// the common packed ones (1 to 4 samples, one sample into 3 or 4, and a padding sample dropped
// from 4 into 3, as RGBX to RGB, or from 2 into 3, as grey and alpha to RGB), else the general
// row (or none, where generalRow is false).
template <Kind K, typename PT>
RowKernelVariants<PT> denseVariants(std::ptrdiff_t srcStep, std::ptrdiff_t dstStep, bool generalRow = true)
{
#define VR_TINCTOR_TABLE_LAYOUT(s, d) \
    if (srcStep == s && dstStep == d) \
        return variantsOf<K, s, d, PT>();
    VR_TINCTOR_TABLE_LAYOUT(1, 1)
    VR_TINCTOR_TABLE_LAYOUT(2, 2)
    VR_TINCTOR_TABLE_LAYOUT(3, 3)
    VR_TINCTOR_TABLE_LAYOUT(4, 4)
    VR_TINCTOR_TABLE_LAYOUT(1, 3)
    VR_TINCTOR_TABLE_LAYOUT(1, 4)
    VR_TINCTOR_TABLE_LAYOUT(4, 3)
    VR_TINCTOR_TABLE_LAYOUT(2, 3)
#undef VR_TINCTOR_TABLE_LAYOUT
    if (!generalRow)
        return RowKernelVariants<PT>{{nullptr, nullptr}, 0};
    return variantsOf<Kind::General, 0, 0, PT>();
}

// The rows of N outputs: compiled with their steps for the padded layouts (a pixel of one sample
// more than the outputs name, on either side or both, and one or two source samples into such a
// pixel), else with the steps given.
template <int N, typename PT>
RowKernelVariants<PT> outputVariants(std::ptrdiff_t srcStep, std::ptrdiff_t dstStep)
{
#define VR_TINCTOR_STRIDED_LAYOUT(s, d) \
    if (srcStep == s && dstStep == d) \
        return variantsOf<Kind::Strided, s, d, PT, N>();
    VR_TINCTOR_STRIDED_LAYOUT(N + 1, N + 1)
    VR_TINCTOR_STRIDED_LAYOUT(N, N + 1)
    VR_TINCTOR_STRIDED_LAYOUT(N + 1, N)
    if constexpr (N > 2) {
        VR_TINCTOR_STRIDED_LAYOUT(1, N + 1)
        VR_TINCTOR_STRIDED_LAYOUT(2, N + 1)
        VR_TINCTOR_STRIDED_LAYOUT(2, N)
    }
#undef VR_TINCTOR_STRIDED_LAYOUT
    return variantsOf<Kind::Outputs, 0, 0, PT, N>();
}

// Every variant for the operator's outputs and steps; the table must already be built (build())
// and the layout planned (planLayout()).
template <typename PT>
RowKernelVariants<PT> availableVariants(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    const SampleTable<DstT, SrcT>& t = op.sampleTable;
    if (t.dense) {
        if (t.identity && straightCopy(t, dstStep, srcStep))
            return variantsOf<Kind::Copy, 0, 0, PT>();
        if (t.linear && straightCopy(t, dstStep, srcStep))
            return variantsOf<Kind::Scale, 0, 0, PT>();
        if (t.quotient && straightCopy(t, dstStep, srcStep))
            return variantsOf<Kind::Quotient, 0, 0, PT>();
        const RowKernelVariants<PT> v = t.identity ? denseVariants<Kind::Shuffle, PT>(srcStep, dstStep)
                                          : denseVariants<Kind::Lookup, PT>(srcStep, dstStep);
        return v;
    }
    if (dstStep == 1 && srcStep == 1)
        return variantsOf<Kind::Planes, 0, 0, PT>();
    // Padded layouts, a planar side beside an interleaved one, and repeated positions, write
    // output by output.
    RowKernelVariants<PT> v;
    switch (t.outputs) {
    case 1: v = outputVariants<1, PT>(srcStep, dstStep); break;
    case 2: v = outputVariants<2, PT>(srcStep, dstStep); break;
    case 3: v = outputVariants<3, PT>(srcStep, dstStep); break;
    case 4: v = outputVariants<4, PT>(srcStep, dstStep); break;
    default: v = variantsOf<Kind::General, 0, 0, PT>(); break;
    }
    // Between 8-bit samples, the padded layouts of pixels of up to five samples spread in
    // 512-bit lanes too, where the CPU runs them.
#if VR_TINCTOR_EXACT_AVX2
    if constexpr (sizeof(DstT) == 1 && sizeof(SrcT) == 1) {
        if (t.spreads && ExactRows::runsAVX2() && ExactRows::runsAVX512Bytes()) {
#define VR_TINCTOR_SPREAD_LAYOUT(s, d) \
    if (srcStep == s && dstStep == d)  \
        v.variants[v.count++] = &spreadBytesRowAVX512<s, d, PT>;
            VR_TINCTOR_SPREAD_LAYOUT(2, 2)
            VR_TINCTOR_SPREAD_LAYOUT(2, 3)
            VR_TINCTOR_SPREAD_LAYOUT(2, 4)
            VR_TINCTOR_SPREAD_LAYOUT(3, 3)
            VR_TINCTOR_SPREAD_LAYOUT(3, 4)
            VR_TINCTOR_SPREAD_LAYOUT(4, 4)
            VR_TINCTOR_SPREAD_LAYOUT(4, 5)
            VR_TINCTOR_SPREAD_LAYOUT(5, 5)
            VR_TINCTOR_SPREAD_LAYOUT(1, 2)
            VR_TINCTOR_SPREAD_LAYOUT(1, 4)
            VR_TINCTOR_SPREAD_LAYOUT(1, 5)
            VR_TINCTOR_SPREAD_LAYOUT(4, 3)
            VR_TINCTOR_SPREAD_LAYOUT(5, 4)
#undef VR_TINCTOR_SPREAD_LAYOUT
        }
    }
#endif
    return v;
}

// The best row of an identity table that never reads the table: the copy, or the reordering of
// a compiled dense layout; else null. The layout must be planned.
template <typename PT>
RowKernel<PT> tableFreeIdentityRow(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    const auto& t = op.sampleTable;
    if (!t.dense || !t.identity)
        return nullptr;
    if (straightCopy(t, dstStep, srcStep))
        return variantsOf<Kind::Copy, 0, 0, PT>().best();
    const RowKernelVariants<PT> v = denseVariants<Kind::Shuffle, PT>(srcStep, dstStep, false);
    return v.count > 0 ? v.best() : nullptr;
}

// The layout's row with non-temporal stores, where it has one that this CPU runs (see
// tableRowStreamedAVX2), else null; the table must already be built and the layout planned.
template <typename PT>
RowKernel<PT> streamedVariant(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
#if VR_TINCTOR_AVX2_VARIANT
    using DstT = typename PT::DestinationSample;
    using SrcT = typename PT::SourceSample;
    const SampleTable<DstT, SrcT>& t = op.sampleTable;
    if constexpr (vectorScaled<DstT, SrcT>) {
        if (!cpuHasAVX2() || !t.dense || !t.linear)
            return nullptr;
        if (straightCopy(t, dstStep, srcStep))
            return &tableRowStreamedAVX2<Kind::Scale, 0, 0, PT>;
        if (srcStep == 1 && dstStep == 3)
            return &tableRowStreamedAVX2<Kind::Lookup, 1, 3, PT>;
    }
#endif
    (void)op, (void)dstStep, (void)srcStep;
    return nullptr;
}

}  // namespace TableRows

template <typename DstT, typename SrcT>
template <typename PT>
RowKernel<PT> SampleTable<DstT, SrcT>::select(const PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep,
                                              std::ptrdiff_t pixelCount)
{
#if VR_TINCTOR_ROW_KERNELS
    if constexpr (entries == 0) {
        return nullptr;
    } else {
        const std::ptrdiff_t minimum = entries == 256 ? narrowTableMinimumPixels : wideTableMinimumPixels;
        if (outputs < 1 || outputs > maxOutputs)
            return nullptr;
        if (pixelCount < minimum) {
            // Too few pixels to build a 16-bit table, unless the row needs none: an identity
            // mapping read off the ranges copies or reorders the samples as they are.
            if (entries != 65536 || !mapsEveryValueToItself(op))
                return nullptr;
            const Mapping mapping = Mapping::of(op);
            if (!(built && std::memcmp(&builtFor, &mapping, sizeof(Mapping)) == 0)) {
                built = false;  // the table is not filled; the next build() fills it
                identity = true;
                linear = quotient = false;
            }
            planLayout(dstStep, srcStep);
            return TableRows::tableFreeIdentityRow(op, dstStep, srcStep);
        }
        build(op);
        planLayout(dstStep, srcStep);
        if (streamsRows<DstT>(pixelCount, dstStep))
            if (const RowKernel<PT> streamed = TableRows::streamedVariant(op, dstStep, srcStep))
                return streamed;
        return TableRows::availableVariants(op, dstStep, srcStep).best();
    }
#else
    (void)op, (void)dstStep, (void)srcStep, (void)pixelCount;
    return nullptr;
#endif
}

}  // namespace Vantrel

#endif
