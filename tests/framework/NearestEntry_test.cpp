#include "framework/NearestEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "conversions/CMYKtoRGB.h"
#include "conversions/PixelCopier.h"
#include "framework/RasterTransformer.h"
#include "registration/FactoryImps.h"
#include "support/SampleTypes.h"
#include "vr_common/Clut.h"
#include "vr_common/ImageBufferInfo.h"

namespace {

using namespace Vantrel;
using namespace test_support;

// The exhaustive sweeps visit every 8-bit colour in optimised builds; under the sanitizers, which
// slow each query many times over, they visit every 13th.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kSweepStride = 13;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uint32_t kSweepStride = 13;
#else
constexpr std::uint32_t kSweepStride = 1;
#endif
#else
constexpr std::uint32_t kSweepStride = 1;
#endif

// How often a sweep also asks getIndex itself: about every 4099th colour in full sweeps, as often
// in colours visited in the sanitizers' sparser ones.
constexpr std::uint32_t kCheckPeriod = 4099 / kSweepStride;

// A table of samples-sample entries of type T (any sample count from 1 to 16).
template <typename T>
Clut tableOf(int samples, const std::vector<T>& entries)
{
    ImageBufferInfo info(samples == 1 ? ColorSpace::GRAYSCALE : samples == 3 ? ColorSpace::RGB : ColorSpace::CMYK,
                         dataTypeOf<T>(), fullBits<T>());
    info.numSamples = samples;
    info.pixelStride = samples;
    return Clut(info, static_cast<int>(entries.size()) / samples, entries.data());
}

// The forms of the search this binary runs here: the baseline, and the AVX2 form where there is one.
template <typename T>
std::vector<typename NearestEntry<T>::Form> searchForms()
{
    using Form = typename NearestEntry<T>::Form;
    if (NearestEntry<T>::avx2FormAvailable())
        return {Form::Baseline, Form::Best};
    return {Form::Baseline};
}

template <typename T>
std::string formName(typename NearestEntry<T>::Form form)
{
    return form == NearestEntry<T>::Form::Baseline ? "baseline form" : "best form";
}

template <typename T>
std::vector<T> randomSamples(std::size_t count, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<T> v(count);
    for (T& s : v)
        s = static_cast<T>(rng());
    return v;
}

// 256 entries on the cube {0, 84, 168, 252}^3, each of its 64 colours four times in a shuffled
// order: every colour in the table has lower and higher duplicates, and the planes halfway
// between two levels (42, 126, 210) hold pixels equidistant from several entries.
std::vector<unsigned char> duplicatedCube()
{
    std::vector<int> order(256);
    for (int e = 0; e < 256; ++e)
        order[e] = e % 64;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::vector<unsigned char> entries;
    for (int colour : order)
        for (int c = 0, rest = colour; c < 3; ++c, rest /= 4)
            entries.push_back(static_cast<unsigned char>(rest % 4 * 84));
    return entries;
}

// An exact nearest-entry search written independently of the grid: the entries sorted by their
// first sample, scanned outwards from the pixel's first sample until the first-sample distance
// alone exceeds the best distance. Same sums, ties to the lowest index.
class SortedScan {
public:
    explicit SortedScan(const std::vector<unsigned char>& entries) : entries_(entries)
    {
        // A colour met again at a higher index can never win: only its first entry is kept.
        std::vector<bool> seen(1u << 24, false);
        for (int e = 0; e * 3 < static_cast<int>(entries.size()); ++e) {
            const std::uint32_t colour = entries[e * 3] << 16 | entries[e * 3 + 1] << 8 | entries[e * 3 + 2];
            if (!seen[colour])
                order_.push_back(e);
            seen[colour] = true;
        }
        std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return entries[a * 3] < entries[b * 3]; });
        for (int e : order_)
            firsts_.push_back(entries[e * 3]);
    }

    int find(const unsigned char* p) const
    {
        const auto start = std::lower_bound(firsts_.begin(), firsts_.end(), p[0]) - firsts_.begin();
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        int index = -1;
        auto consider = [&](std::ptrdiff_t k) {
            const int e = order_[static_cast<std::size_t>(k)];
            std::uint32_t d = 0;
            for (int c = 0; c < 3; ++c) {
                const int diff = entries_[e * 3 + c] - p[c];
                d += static_cast<std::uint32_t>(diff * diff);
            }
            if (d < best || (d == best && e < index)) {
                best = d;
                index = e;
            }
        };
        auto reach = [&](std::ptrdiff_t k) {
            const int diff = firsts_[static_cast<std::size_t>(k)] - p[0];
            return static_cast<std::uint32_t>(diff * diff) <= best;
        };
        for (std::ptrdiff_t k = start; k < static_cast<std::ptrdiff_t>(firsts_.size()) && reach(k); ++k)
            consider(k);
        for (std::ptrdiff_t k = start - 1; k >= 0 && reach(k); --k)
            consider(k);
        return index;
    }

private:
    const std::vector<unsigned char>& entries_;
    std::vector<int> order_;
    std::vector<unsigned char> firsts_;
};

// ---- 8-bit RGB, every colour ---------------------------------------------------------------------

struct CubeCase {
    const char* name;
    std::vector<unsigned char> (*entries)();
};

class NearestEntryEveryColour : public ::testing::TestWithParam<CubeCase> {};

// Every 8-bit colour gets Clut::getIndex's answer. The independent sorted scan is the reference
// for the whole cube; it is itself held to getIndex on a strided subset.
TEST_P(NearestEntryEveryColour, MatchesGetIndex)
{
    const std::vector<unsigned char> entries = GetParam().entries();
    const Clut clut = tableOf<unsigned char>(3, entries);
    const SortedScan scan(entries);
    for (const auto form : searchForms<unsigned char>()) {
        SCOPED_TRACE(formName<unsigned char>(form));
        NearestEntry<unsigned char> search(clut, std::ptrdiff_t(1) << 24, form);
        std::uint32_t mismatches = 0, checked = 0;
        for (std::uint32_t v = 0; v < (1u << 24); v += kSweepStride) {
            const unsigned char p[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v)};
            const int expected = scan.find(p);
            if ((v / kSweepStride) % kCheckPeriod == 0) {
                ASSERT_EQ(expected, clut.getIndex(p)) << "reference at " << v;
                ++checked;
            }
            if (search.find(p) != expected && ++mismatches <= 5)
                ADD_FAILURE() << "colour " << (v >> 16) << "," << ((v >> 8) & 255) << "," << (v & 255) << ": "
                              << search.find(p) << " instead of " << expected;
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_GT(checked, 1000u);
    }
}

std::vector<unsigned char> randomPalette() { return randomSamples<unsigned char>(256 * 3, 11); }

INSTANTIATE_TEST_SUITE_P(Palettes, NearestEntryEveryColour,
                         ::testing::Values(CubeCase{"Random", &randomPalette}, CubeCase{"DuplicatedCube", &duplicatedCube}),
                         [](const ::testing::TestParamInfo<CubeCase>& info) { return std::string(info.param.name); });

// Where several entries share a colour or lie at the same distance the lowest index wins.
TEST(NearestEntryTies, LowestIndexWins)
{
    const std::vector<unsigned char> entries = duplicatedCube();
    const Clut clut = tableOf<unsigned char>(3, entries);
    // The first entry of each cube colour.
    std::vector<int> first(64, -1);
    for (int e = 255; e >= 0; --e)
        first[entries[e * 3] / 84 + entries[e * 3 + 1] / 84 * 4 + entries[e * 3 + 2] / 84 * 16] = e;
    for (const auto form : searchForms<unsigned char>()) {
        SCOPED_TRACE(formName<unsigned char>(form));
        NearestEntry<unsigned char> search(clut, 1 << 20, form);
        for (int colour = 0; colour < 64; ++colour) {
            const unsigned char p[3] = {static_cast<unsigned char>(colour % 4 * 84), static_cast<unsigned char>(colour / 4 % 4 * 84),
                                        static_cast<unsigned char>(colour / 16 * 84)};
            EXPECT_EQ(search.find(p), first[colour]);
        }
        // (42, 0, 0) is as near to (0, 0, 0) as to (84, 0, 0); (42, 42, 42) to eight colours.
        const unsigned char half[3] = {42, 0, 0}, centre[3] = {42, 42, 42};
        EXPECT_EQ(search.find(half), std::min(first[0], first[1]));
        EXPECT_EQ(search.find(centre),
                  std::min({first[0], first[1], first[4], first[5], first[16], first[17], first[20], first[21]}));
    }
}

// ---- Other shapes of table, against getIndex ---------------------------------------------------

struct TableCase {
    const char* name;
    int samples;
    int entries;
    bool wide;  // 16-bit samples
    std::uint32_t pixels;
};

class NearestEntryTables : public ::testing::TestWithParam<TableCase> {};

template <typename T>
void expectSameAsGetIndex(const TableCase& c)
{
    const std::vector<T> entries = randomSamples<T>(static_cast<std::size_t>(c.entries * c.samples), 21);
    const Clut clut = tableOf<T>(c.samples, entries);
    ASSERT_TRUE(NearestEntry<T>::serves(clut));
    // Random pixels, the first entries themselves, and pixels a step away from them.
    std::vector<T> pixels = randomSamples<T>(static_cast<std::size_t>(c.pixels) * c.samples, 22);
    const std::size_t near = std::min<std::size_t>(entries.size(), 300u * static_cast<std::size_t>(c.samples));
    pixels.insert(pixels.end(), entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(near));
    for (std::size_t e = 0; e < near; ++e)
        pixels.push_back(static_cast<T>(entries[e] + (e % 3 == 0 ? 1 : e % 3 == 1 ? -1 : 0)));
    pixels.resize(pixels.size() / c.samples * c.samples);
    for (const auto form : searchForms<T>()) {
        SCOPED_TRACE(formName<T>(form));
        NearestEntry<T> search(clut, c.pixels, form);
        int mismatches = 0;
        for (std::size_t i = 0; i < pixels.size(); i += c.samples)
            if (search.find(&pixels[i]) != clut.getIndex(&pixels[i]) && ++mismatches <= 5)
                ADD_FAILURE() << "pixel " << i / c.samples << ": " << search.find(&pixels[i]) << " instead of "
                              << clut.getIndex(&pixels[i]);
        EXPECT_EQ(mismatches, 0);
        // The same pixels as one block, as transforms ask (a fresh searcher builds its cells there).
        NearestEntry<T> blocks(clut, c.pixels, form);
        const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(pixels.size()) / c.samples;
        std::vector<int> found(static_cast<std::size_t>(count), -1);
        blocks.findBlock(pixels.data(), c.samples, count, found.data());
        for (std::ptrdiff_t k = 0; k < count; ++k)
            if (found[static_cast<std::size_t>(k)] != clut.getIndex(&pixels[static_cast<std::size_t>(k * c.samples)]) &&
                ++mismatches <= 5)
                ADD_FAILURE() << "pixel " << k << " of the block: " << found[static_cast<std::size_t>(k)];
        EXPECT_EQ(mismatches, 0);
    }
}

// A searcher runs the form it is asked for: the baseline, or the best this CPU runs.
TEST(NearestEntryForms, EachSearcherRunsTheFormAskedFor)
{
    const Clut clut = tableOf<unsigned char>(3, randomSamples<unsigned char>(256 * 3, 41));
    using Search = NearestEntry<unsigned char>;
    EXPECT_FALSE(Search(clut, 1000, Search::Form::Baseline).runsAVX2());
    EXPECT_EQ(Search(clut, 1000).runsAVX2(), Search::avx2FormAvailable());
}

TEST_P(NearestEntryTables, MatchesGetIndex)
{
    if (GetParam().wide)
        expectSameAsGetIndex<unsigned short>(GetParam());
    else
        expectSameAsGetIndex<unsigned char>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NearestEntryTables,
    ::testing::Values(TableCase{"Grey256", 1, 256, false, 5000}, TableCase{"Grey17", 1, 17, false, 5000},
                      TableCase{"TwoSamples", 2, 100, false, 20000}, TableCase{"Rgb1000", 3, 1000, false, 40000},
                      TableCase{"Cmyk256", 4, 256, false, 100000}, TableCase{"Cmyk256Small", 4, 256, false, 300},
                      TableCase{"OneEntry", 3, 1, false, 2000}, TableCase{"TwoEntries", 4, 2, false, 2000},
                      TableCase{"Rgb65536", 3, 65536, false, 200}, TableCase{"Wide256", 3, 256, true, 100000},
                      TableCase{"WideGrey", 1, 300, true, 20000}, TableCase{"WideCmyk", 4, 700, true, 50000},
                      TableCase{"Wide65536", 2, 65536, true, 300}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// Runs of one colour reuse the last answer; a change of colour after a run does not.
TEST(NearestEntryRuns, RepeatedAndAlternatingPixels)
{
    const std::vector<unsigned char> entries = randomSamples<unsigned char>(64 * 3, 31);
    const Clut clut = tableOf<unsigned char>(3, entries);
    NearestEntry<unsigned char> search(clut, 10000);
    const std::vector<unsigned char> pixels = randomSamples<unsigned char>(3 * 50, 32);
    for (int run = 0; run < 50; ++run)
        for (int repeat = 0; repeat < 3; ++repeat)
            ASSERT_EQ(search.find(&pixels[run * 3]), clut.getIndex(&pixels[run * 3]));
}

// The search serves 8-bit and 16-bit tables of 1 to 4 samples and of at most 65,536 entries whose
// description matches them; other tables keep the plain scan.
TEST(NearestEntryServes, OnlyTablesItSearchesExactly)
{
    EXPECT_TRUE(NearestEntry<unsigned char>::serves(tableOf<unsigned char>(3, std::vector<unsigned char>(30))));
    EXPECT_FALSE(NearestEntry<unsigned char>::serves(tableOf<unsigned short>(3, std::vector<unsigned short>(30))));
    EXPECT_FALSE(NearestEntry<unsigned short>::serves(tableOf<unsigned char>(3, std::vector<unsigned char>(30))));
    EXPECT_FALSE(NearestEntry<unsigned char>::serves(tableOf<unsigned char>(5, std::vector<unsigned char>(50))));
    EXPECT_FALSE(NearestEntry<unsigned char>::serves(tableOf<unsigned char>(1, std::vector<unsigned char>(65537))));
    EXPECT_FALSE(NearestEntry<float>::serves(tableOf<float>(3, std::vector<float>(30))));
    Clut changed = tableOf<unsigned char>(3, std::vector<unsigned char>(30));
    changed.entryInfo.numSamples = 2;
    EXPECT_FALSE(NearestEntry<unsigned char>::serves(changed));
    // A one-pixel transform with a large table scans rather than builds.
    const Clut large = tableOf<unsigned char>(3, randomSamples<unsigned char>(3 * 65536, 3));
    EXPECT_FALSE(NearestEntry<unsigned char>::pays(large, 1));
    EXPECT_TRUE(NearestEntry<unsigned char>::pays(large, 4096));
}

// A searcher answers for the table it was built from and no other: any changed entry, a reordered
// table, another size or sample count; and only for transforms its grid is fine enough for.
TEST(NearestEntryBuiltFor, TheSameTableOnly)
{
    const std::vector<unsigned char> entries = randomSamples<unsigned char>(256 * 3, 51);
    const NearestEntry<unsigned char> search(tableOf<unsigned char>(3, entries), 1 << 20);
    EXPECT_TRUE(search.builtFor(tableOf<unsigned char>(3, entries), 1 << 20));
    EXPECT_TRUE(search.builtFor(tableOf<unsigned char>(3, entries), 100));

    std::vector<unsigned char> changed = entries;
    changed.back() ^= 1;
    EXPECT_FALSE(search.builtFor(tableOf<unsigned char>(3, changed), 1 << 20));
    std::vector<unsigned char> swapped = entries;
    std::swap_ranges(swapped.begin(), swapped.begin() + 3, swapped.begin() + 3);
    EXPECT_FALSE(search.builtFor(tableOf<unsigned char>(3, swapped), 1 << 20));
    EXPECT_FALSE(search.builtFor(tableOf<unsigned char>(3, std::vector<unsigned char>(entries.begin(), entries.end() - 3)), 1 << 20));
    EXPECT_FALSE(search.builtFor(tableOf<unsigned char>(4, std::vector<unsigned char>(entries.begin(), entries.begin() + 4 * 192)), 1 << 20));
    EXPECT_FALSE(search.builtFor(tableOf<unsigned char>(1, entries), 1 << 20));
    Clut invalid = tableOf<unsigned char>(3, entries);
    invalid.entryInfo.numSamples = 2;
    EXPECT_FALSE(search.builtFor(invalid, 1 << 20));

    // Built for few pixels, the grid is coarser than a large transform wants.
    const NearestEntry<unsigned char> coarse(tableOf<unsigned char>(3, entries), 5000);
    EXPECT_TRUE(coarse.builtFor(tableOf<unsigned char>(3, entries), 5000));
    EXPECT_FALSE(coarse.builtFor(tableOf<unsigned char>(3, entries), 1 << 20));
}

// ---- Through a transform ------------------------------------------------------------------------

// A destination-indexed transform writes, for every pixel, getIndex of the converted pixel. The
// reference converts each pixel alone: a one-pixel transform, which always scans.
template <typename T, typename PT = PixelCopier<T, T>>
void expectTransformMatchesPerPixel(int samples, const std::vector<T>& table, const std::vector<T>& src, int w, int h,
                                    ColorSpace::Scheme sourceScheme = ColorSpace::UNSPECIFIED)
{
    const ColorSpace::Scheme scheme = samples == 1 ? ColorSpace::GRAYSCALE : samples == 3 ? ColorSpace::RGB : ColorSpace::CMYK;
    const ImageBufferInfo entryInfo(scheme, dataTypeOf<T>(), fullBits<T>());
    const ImageBufferInfo pixelInfo(sourceScheme == ColorSpace::UNSPECIFIED ? scheme : sourceScheme, dataTypeOf<T>(),
                                    fullBits<T>());
    const int srcSamples = pixelInfo.numSamples;
    const Clut clut(entryInfo, static_cast<int>(table.size()) / samples, table.data());
    // The index raster is read and written in T; its description names the integer type of T's size.
    ImageBufferInfo indexInfo(scheme,
                              sizeof(T) == 1 ? ImageBufferInfo::UINT8 : sizeof(T) == 2 ? ImageBufferInfo::UINT16 : ImageBufferInfo::UINT32, 8);
    indexInfo.numSamples = 1;
    indexInfo.pixelStride = 1;

    ColorSpaceTransformer<PT> whole;
    std::vector<T> dst(static_cast<std::size_t>(w) * h, T(0));
    whole.setDestinationClut(clut);
    whole.setDestination(dst.data(), _dimension<int>(w, h), static_cast<int>(w * sizeof(T)), indexInfo);
    whole.setSource(const_cast<T*>(src.data()), _dimension<int>(w, h), static_cast<int>(w * srcSamples * sizeof(T)), pixelInfo);
    whole.transform();

    ColorSpaceTransformer<PT> single;
    single.setDestinationClut(clut);
    int mismatches = 0;
    for (int i = 0; i < w * h; ++i) {
        T index = T(0);
        single.setDestination(&index, _dimension<int>(1, 1), static_cast<int>(sizeof(T)), indexInfo);
        single.setSource(const_cast<T*>(&src[static_cast<std::size_t>(i) * srcSamples]), _dimension<int>(1, 1),
                         static_cast<int>(srcSamples * sizeof(T)), pixelInfo);
        single.transform();
        if (!(dst[static_cast<std::size_t>(i)] == index) && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << i << ": " << +dst[static_cast<std::size_t>(i)] << " instead of " << +index;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NearestEntryTransform, IndexedDestinationMatchesPerPixelLookup)
{
    // Random and smooth 8-bit RGB, 256 random entries.
    const std::vector<unsigned char> table = randomSamples<unsigned char>(256 * 3, 41);
    std::vector<unsigned char> src = randomSamples<unsigned char>(128 * 64 * 3, 42);
    for (int i = 0; i < 64 * 64; ++i)
        for (int c = 0; c < 3; ++c)
            src[static_cast<std::size_t>(i) * 3 + c] = static_cast<unsigned char>((i % 64) * (c + 1) + (i / 64) * 2);
    expectTransformMatchesPerPixel<unsigned char>(3, table, src, 128, 64);
    // 16-bit CMYK entries; 8-bit grey with duplicated entries.
    expectTransformMatchesPerPixel<unsigned short>(4, randomSamples<unsigned short>(300 * 4, 43),
                                                   randomSamples<unsigned short>(96 * 40 * 4, 44), 96, 40);
    std::vector<unsigned char> greys = randomSamples<unsigned char>(200, 45);
    for (std::size_t e = 100; e < 200; ++e)
        greys[e] = greys[e - 100];
    expectTransformMatchesPerPixel<unsigned char>(1, greys, randomSamples<unsigned char>(70 * 30, 46), 70, 30);
    // A conversion with arithmetic: CMYK pixels onto an RGB table, 8 and 16 bits.
    expectTransformMatchesPerPixel<unsigned char, CMYKtoRGBPixelTransformer<unsigned char, unsigned char>>(
        3, table, randomSamples<unsigned char>(100 * 50 * 4, 47), 100, 50, ColorSpace::CMYK);
    expectTransformMatchesPerPixel<unsigned short, CMYKtoRGBPixelTransformer<unsigned short, unsigned short>>(
        3, randomSamples<unsigned short>(256 * 3, 48), randomSamples<unsigned short>(100 * 50 * 4, 49), 100, 50,
        ColorSpace::CMYK);
}

// One transformer driven through several transforms keeps its search while the table stays the
// same and drops it when the table changes, by the setter or through the public member: every
// transform's indexes are getIndex's for the table it ran with. Large transforms (a fine grid),
// small ones (a coarse grid, or none), and back.
TEST(NearestEntryTransform, ReusedTransformerFollowsItsTable)
{
    const std::vector<unsigned char> first = randomSamples<unsigned char>(256 * 3, 61);
    std::vector<unsigned char> reordered = first;  // the same colours, entries 0 to 127 swapped with 128 to 255
    std::swap_ranges(reordered.begin(), reordered.begin() + 128 * 3, reordered.begin() + 128 * 3);
    std::vector<unsigned char> nudged = first;  // one entry moved by one step
    nudged[3 * 77 + 1] = static_cast<unsigned char>(nudged[3 * 77 + 1] + 1);
    const std::vector<unsigned char> other = randomSamples<unsigned char>(200 * 3, 62);

    ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>> t;
    ImageBufferInfo indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    indexInfo.numSamples = 1;
    indexInfo.pixelStride = 1;
    const ImageBufferInfo pixelInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    // The images' colours: at and one step from the nudged entry, and random ones; each image
    // picks its pixels among them, so that getIndex is asked once a colour.
    constexpr int colours = 4096;
    std::vector<unsigned char> palette = randomSamples<unsigned char>(colours * 3, 63);
    for (int k = 0; k < 64; ++k)
        for (int c = 0; c < 3; ++c)
            palette[static_cast<std::size_t>(k) * 3 + c] = static_cast<unsigned char>(first[3 * 77 + c] + (k % 3) - 1);

    std::mt19937 rng(64);
    auto expectMatches = [&](const Clut& table, int w, int h, const char* step) {
        SCOPED_TRACE(step);
        std::vector<int> expected(colours);
        for (int k = 0; k < colours; ++k)
            expected[static_cast<std::size_t>(k)] = table.getIndex(&palette[static_cast<std::size_t>(k) * 3]);
        std::vector<int> picked(static_cast<std::size_t>(w) * h);
        std::vector<unsigned char> in(static_cast<std::size_t>(w) * h * 3), dst(static_cast<std::size_t>(w) * h, 0xEE);
        for (std::size_t i = 0; i < picked.size(); ++i) {
            picked[i] = static_cast<int>(rng() % colours);
            std::copy_n(&palette[static_cast<std::size_t>(picked[i]) * 3], 3, &in[i * 3]);
        }
        t.setDestination(dst.data(), _dimension<int>(w, h), w, indexInfo);
        t.setSource(in.data(), _dimension<int>(w, h), 3 * w, pixelInfo);
        t.transform();
        int mismatches = 0;
        for (std::size_t i = 0; i < picked.size(); ++i)
            if (dst[i] != expected[static_cast<std::size_t>(picked[i])] && ++mismatches <= 5)
                ADD_FAILURE() << "pixel " << i << ": " << +dst[i] << " instead of " << expected[static_cast<std::size_t>(picked[i])];
        EXPECT_EQ(mismatches, 0);
    };
    const Clut a = tableOf<unsigned char>(3, first), b = tableOf<unsigned char>(3, reordered),
               c = tableOf<unsigned char>(3, nudged), d = tableOf<unsigned char>(3, other);
    t.setDestinationClut(a);
    expectMatches(a, 640, 420, "first table, large (the finest grid)");
    expectMatches(a, 640, 420, "first table again, other pixels");
    expectMatches(a, 100, 3, "first table, small");
    t.setDestinationClut(b);
    expectMatches(b, 640, 420, "reordered table");
    t.destinationClut = c;
    expectMatches(c, 640, 420, "nudged table, set through the member");
    t.setDestinationClut(d);
    expectMatches(d, 8, 2, "another table, too few pixels for a search");
    expectMatches(d, 640, 420, "another table, large");
    t.setDestinationClut(a);
    expectMatches(a, 64, 40, "first table again, a coarse grid");
    expectMatches(a, 640, 420, "first table, large after the coarse grid");
}

// An entry description whose map sends both channels to position 0 leaves position 1 of the
// converted pixels unwritten: it stays 0 in the block the row kernel converts into, so the entry
// with 0 there wins, as with the scratch pixel of the plain scan.
TEST(NearestEntryTransform, SamplesTheConversionDoesNotWriteAreZero)
{
    ImageBufferInfo entryInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    entryInfo.numSamples = 2;
    const int map[] = {0, 0};
    entryInfo.setSampleMap(map);
    const unsigned char entries[] = {100, 1, 100, 0, 100, 255, 0, 0};
    ImageBufferInfo srcInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    srcInfo.numSamples = 2;
    srcInfo.pixelStride = 2;
    ImageBufferInfo indexInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    indexInfo.pixelStride = 1;
    constexpr int w = 300, h = 60;  // enough pixels for the search to pay
    std::vector<unsigned char> src;
    for (int i = 0; i < w * h; ++i)
        src.insert(src.end(), {static_cast<unsigned char>(i), 100});
    std::vector<unsigned char> dst(w * h, 0xEE);

    ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>> t;
    t.setDestinationClut(Clut(entryInfo, 4, entries));
    t.setDestination(dst.data(), _dimension<int>(w, h), w, indexInfo);
    t.setSource(src.data(), _dimension<int>(w, h), 2 * w, srcInfo);
    t.transform();
    EXPECT_EQ(dst, std::vector<unsigned char>(w * h, 1));
}

// Float tables keep the plain scan, NaN and infinities included, in pixels and in entries.
TEST(NearestEntryTransform, FloatTablesWithNaNAndInfinities)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> table = {nan, 0.f, 0.f, 0.2f, 0.4f, 0.6f, inf, 0.f, 0.f, 0.9f, 0.1f, 0.5f, -inf, 1.f, 1.f, 0.2f, 0.4f, 0.6f};
    std::vector<float> src;
    const float values[] = {0.f, 0.2f, 0.5f, 1.f, nan, inf, -inf, 0.45f};
    for (float a : values)
        for (float b : values)
            for (float c : {0.f, 0.6f, nan})
                src.insert(src.end(), {a, b, c});
    expectTransformMatchesPerPixel<float>(3, table, src, static_cast<int>(src.size() / 3), 1);
}

}  // namespace
