#include "framework/RasterTransformer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "conversions/CMYKtoRGB.h"
#include "conversions/GrayscaleToRGB.h"
#include "conversions/PixelCopier.h"
#include "conversions/RGBtoCMYK.h"
#include "conversions/RGBtoGrayscale.h"
#include "conversions/YIQKtoRGB.h"
#include "conversions/YIQtoRGB.h"
#include "registration/FactoryImps.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/Clut.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

namespace {

using namespace Vantrel;
using namespace test_support;

// The integer data type an index raster of samples T declares: the index raster test accepts
// only integer types, whatever the instantiation reads.
template <typename T>
constexpr int indexDataTypeOf()
{
    return std::is_same_v<T, unsigned char>    ? ImageBufferInfo::UINT8
           : std::is_same_v<T, unsigned short> ? ImageBufferInfo::UINT16
                                               : ImageBufferInfo::UINT32;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A description of an index raster: one sample per pixel, in the table's colour space.
ImageBufferInfo indexInfo(ColorSpace::Scheme scheme, int dataType)
{
    ImageBufferInfo info(scheme, dataType, 8);
    info.pixelStride = 1;
    return info;
}

template <typename T>
Clut makeTable(ColorSpace::Scheme scheme, int bits, const std::vector<T>& entries)
{
    const ImageBufferInfo info(scheme, dataTypeOf<T>(), bits);
    return Clut(info, static_cast<int>(entries.size()) / info.numSamples, entries.data());
}

// The nearest entry by least sum of squared differences, ties to the lowest index: the reference
// for what a destination index raster receives.
template <typename T>
int nearestEntry(const std::vector<T>& table, int samples, const T* pixel)
{
    int best = 0;
    double bestDistance = 0.0;
    for (int e = 0; e * samples < static_cast<int>(table.size()); ++e) {
        double d = 0.0;
        for (int s = 0; s < samples; ++s) {
            const double diff = static_cast<double>(table[e * samples + s]) - static_cast<double>(pixel[s]);
            d += diff * diff;
        }
        if (e == 0 || d < bestDistance) {
            best = e;
            bestDistance = d;
        }
    }
    return best;
}

template <typename T>
class RowLoopSourceTable : public ::testing::Test {};
TYPED_TEST_SUITE(RowLoopSourceTable, AllSampleTypes);

// Each index selects its entry, which is converted into the destination pixel.
TYPED_TEST(RowLoopSourceTable, EachIndexSelectsItsEntry)
{
    using T = TypeParam;
    constexpr int bits = fullBits<T>();
    const std::vector<T> entries = {T(10), T(20), T(30), T(40), T(50), T(60), T(70), T(80), T(90), T(100), T(110), T(120)};
    constexpr int w = 3, h = 2, rowSamples = w + 1;  // one sample of row padding
    const std::vector<T> indexes = {T(2), T(0), T(3), T(99), T(1), T(1), T(2), T(99)};

    ColorSpaceTransformer<PixelCopier<T, T>> t;
    std::vector<T> dst(w * h * 3, sentinel<T>());
    t.setSourceClut(makeTable<T>(ColorSpace::RGB, bits, entries));
    t.setSource(const_cast<T*>(indexes.data()), _dimension<int>(w, h), static_cast<int>(rowSamples * sizeof(T)),
                indexInfo(ColorSpace::RGB, indexDataTypeOf<T>()));
    t.setDestination(dst.data(), _dimension<int>(w, h), static_cast<int>(w * 3 * sizeof(T)),
                     ImageBufferInfo(ColorSpace::RGB, dataTypeOf<T>(), bits));
    t.transform();

    std::vector<T> expected;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int index = static_cast<int>(indexes[y * rowSamples + x]);
            for (int c = 0; c < 3; ++c)
                expected.push_back(entries[index * 3 + c]);
        }
    EXPECT_EQ(dst, expected);
}

// A float index is truncated toward zero.
TEST(RowLoopSourceTable, FloatIndexesAreTruncatedTowardZero)
{
    const std::vector<float> entries = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    const std::vector<float> indexes = {2.9f, 0.7f, -0.7f, 3.999f, 1.0f, -0.0f, std::nextafter(4.0f, 0.0f)};
    const std::vector<int> selected = {2, 0, 0, 3, 1, 0, 3};
    const int w = static_cast<int>(indexes.size());

    ColorSpaceTransformer<PixelCopier<float, float>> t;
    std::vector<float> dst(w * 3, sentinel<float>());
    t.setSourceClut(makeTable<float>(ColorSpace::RGB, 8, entries));
    t.setSource(const_cast<float*>(indexes.data()), _dimension<int>(w, 1), w * 4,
                indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT32));
    t.setDestination(dst.data(), _dimension<int>(w, 1), w * 12, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::FLOAT32, 8));
    t.transform();
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(dst[x * 3 + c], entries[selected[x] * 3 + c]) << "index " << indexes[x] << ", channel " << c;
}

// The entries are read through the table's own description: its sample map and its bit depth.
TEST(RowLoopSourceTable, EntriesAreConvertedAsTheTableDescribesThem)
{
    ImageBufferInfo entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 4);  // [0, 15]
    const int map[] = {2, 1, 0};
    entryInfo.setSampleMap(map);
    const unsigned char entries[] = {1, 2, 3, 15, 0, 7};
    const Clut table(entryInfo, 2, entries);
    std::vector<unsigned char> indexes = {1, 0};
    std::vector<unsigned short> dst(6, sentinel<unsigned short>());

    ColorSpaceTransformer<PixelCopier<unsigned short, unsigned char>> t;
    t.setSourceClut(table);
    t.setSource(indexes.data(), _dimension<int>(2, 1), 2, indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8));
    t.setDestination(dst.data(), _dimension<int>(2, 1), 12, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT16, 16));
    t.transform();
    // scale 65536 / 16; channel c of an entry sits at position map[c].
    EXPECT_EQ(dst, (std::vector<unsigned short>{7 * 4096, 0, 15 * 4096, 3 * 4096, 2 * 4096, 1 * 4096}));
}

// Every index the walk reads is checked before the first pixel is written; the bad one sits in the
// last pixel of the last row.
TEST(RowLoopSourceTable, IndexOutsideTheTableIsRefusedBeforeAnyWrite)
{
    const char* const message = "Source raster holds an index outside its lookup table";
    const std::vector<unsigned char> entries = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};  // 10 entries
    constexpr int w = 3, h = 2;

    const auto run = [&](auto badIndex, auto goodIndex) {
        using T = decltype(badIndex);
        std::vector<T> table(entries.begin(), entries.end());
        std::vector<T> indexes = {T(0), T(9), T(5), T(1), T(2), badIndex};
        std::vector<T> dst(w * h, sentinel<T>());
        const std::vector<T> before = dst;
        ColorSpaceTransformer<PixelCopier<T, T>> t;
        t.setSourceClut(makeTable<T>(ColorSpace::GRAYSCALE, fullBits<T>(), table));
        t.setSource(indexes.data(), _dimension<int>(w, h), static_cast<int>(w * sizeof(T)),
                    indexInfo(ColorSpace::GRAYSCALE, indexDataTypeOf<T>()));
        t.setDestination(dst.data(), _dimension<int>(w, h), static_cast<int>(w * sizeof(T)),
                         ImageBufferInfo(ColorSpace::GRAYSCALE, dataTypeOf<T>(), fullBits<T>()));
        try {
            t.transform();
            ADD_FAILURE() << "index " << +badIndex << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(typeid(e), typeid(InvalidArgumentException));
            EXPECT_STREQ(e.what(), message) << "index " << +badIndex;
        }
        EXPECT_EQ(0, std::memcmp(dst.data(), before.data(), dst.size() * sizeof(T))) << "index " << +badIndex;

        // Corrected, the same transformer converts the whole image.
        indexes.back() = goodIndex;
        ASSERT_NO_THROW(t.transform()) << "index " << +goodIndex;
        EXPECT_EQ(dst.back(), table[static_cast<int>(goodIndex)]);
        EXPECT_EQ(dst[1], T(90));
    };
    for (unsigned char bad : {10, 11, 255})
        run(bad, static_cast<unsigned char>(9));
    for (unsigned short bad : {10, 255, 65535})
        run(bad, static_cast<unsigned short>(9));
    for (float bad : {10.0f, 10.5f, -1.0f, -1.5f, kNaN, kInf, -kInf, 1e30f, 2147483648.0f, -2147483648.0f})
        run(bad, 9.99f);
    run(-kInf, -0.99f);  // -0.99 truncates to entry 0
}

// ---- Destination tables -------------------------------------------------------------------------

// The destination index raster receives the index of the entry nearest to each converted pixel,
// and nothing but its first sample per pixel (here: nothing but the index samples of each row).
TEST(RowLoopDestinationTable, EachPixelReceivesItsNearestEntry)
{
    const std::vector<unsigned char> table = {0, 0, 0, 200, 0, 0, 0, 200, 0, 255, 255, 255, 0, 0, 200, 0, 200, 0};
    // Exact entries, near ones, a pixel as near to entry 1 as to entry 2 (the lower wins), and the
    // colour of entries 2 and 5 (the lower wins).
    const std::vector<unsigned char> src = {200, 0, 0,   190, 10, 5,  0, 200, 0,  150, 150, 0,
                                            20, 30, 180, 1, 1, 1,     0, 0, 0,    240, 250, 255};
    constexpr int w = 4, h = 2, rowBytes = w + 2;
    std::vector<unsigned char> dst(rowBytes * h, 0xEE);

    ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>> t;
    t.setDestinationClut(makeTable<unsigned char>(ColorSpace::RGB, 8, table));
    t.setDestination(dst.data(), _dimension<int>(w, h), rowBytes, indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8));
    t.setSource(const_cast<unsigned char*>(src.data()), _dimension<int>(w, h), w * 3,
                ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8));
    t.transform();

    std::vector<unsigned char> expected(dst.size(), 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            expected[y * rowBytes + x] = static_cast<unsigned char>(nearestEntry(table, 3, &src[(y * w + x) * 3]));
    EXPECT_EQ(dst, expected);
    EXPECT_EQ(expected[3], 1);  // the tie
    EXPECT_EQ(expected[2], 2);  // the duplicated colour
    EXPECT_EQ(expected[rowBytes], 4);
}

// An 8-bit grey source onto a searched table: from 1,024 pixels on, each of the 256 values is
// answered once ahead of the rows. Every value, in a scattered order over rows with and without
// padding after them, receives its nearest entry (ties to the lowest index), from grey into an
// RGB table and into a grey one, and the row padding keeps its bytes; from fewer pixels, through
// the rows' own blocks, the same.
TEST(RowLoopDestinationTable, GreyValuesAnsweredAheadReceiveTheirNearestEntries)
{
    std::vector<unsigned char> rgbTable, greyTable;
    for (int e = 0; e < 40; ++e) {
        for (int c = 0; c < 3; ++c)
            rgbTable.push_back(static_cast<unsigned char>((e * 97 + c * 61) % 256));
        greyTable.push_back(static_cast<unsigned char>((e * 53) % 256));
    }
    greyTable[7] = greyTable[3];  // a duplicate: the lower index wins
    greyTable[8] = 101, greyTable[9] = 103;  // 102 is as near to both: entry 8 wins

    struct Case {
        int width, height, padding;
    };
    for (const Case& c : {Case{64, 40, 0}, Case{64, 40, 3}, Case{9, 7, 0}}) {
        const int width = c.width, height = c.height, padding = c.padding;
        std::vector<unsigned char> src(static_cast<std::size_t>((width + padding) * height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                src[y * (width + padding) + x] = static_cast<unsigned char>((y * width + x) * 167 + 13);
        // (an odd factor: each 256 pixels in a row hold every value once)
        const ImageBufferInfo grey(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
        const int row = width + padding;
        // (padding: what the row padding must still hold, or -1 for the source's own bytes)
        const auto expectNearest = [&](const std::vector<unsigned char>& dst, const std::vector<unsigned char>& table,
                                       int samples, int padding = 0xEE) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const unsigned char v = src[y * row + x];
                    const unsigned char pixel[3] = {v, v, v};
                    ASSERT_EQ(dst[y * row + x], nearestEntry(table, samples, pixel)) << "value " << int(v);
                }
                for (int x = width; x < row; ++x)
                    EXPECT_EQ(dst[y * row + x], padding < 0 ? src[y * row + x] : padding) << "padding written";
            }
        };
        SCOPED_TRACE(::testing::Message() << width << " x " << height << ", row padding " << padding);
        {
            ColorSpaceTransformer<GrayscaleToRGBPixelTransformer<unsigned char, unsigned char>> t;
            std::vector<unsigned char> dst(static_cast<std::size_t>(row * height), 0xEE);
            t.setDestinationClut(makeTable<unsigned char>(ColorSpace::RGB, 8, rgbTable));
            t.setDestination(dst.data(), _dimension<int>(width, height), row, indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8));
            t.setSource(src.data(), _dimension<int>(width, height), row, grey);
            t.transform();
            expectNearest(dst, rgbTable, 3);
            // In place: each grey sample becomes its pixel's index.
            std::vector<unsigned char> shared = src;
            t.setDestination(shared.data(), _dimension<int>(width, height), row, indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8));
            t.setSource(shared.data(), _dimension<int>(width, height), row, grey);
            t.transform();
            expectNearest(shared, rgbTable, 3, -1);
        }
        {
            ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>> t;
            std::vector<unsigned char> dst(static_cast<std::size_t>(row * height), 0xEE);
            t.setDestinationClut(makeTable<unsigned char>(ColorSpace::GRAYSCALE, 8, greyTable));
            t.setDestination(dst.data(), _dimension<int>(width, height), row,
                             indexInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8));
            t.setSource(src.data(), _dimension<int>(width, height), row, grey);
            t.transform();
            expectNearest(dst, greyTable, 1);
        }
    }
}

template <typename T>
class RowLoopDestinationIndex : public ::testing::Test {};
TYPED_TEST_SUITE(RowLoopDestinationIndex, AllSampleTypes);

// A table of 301 entries whose entry 300 is the only match: an integer index raster keeps the
// index's low 8 or 16 bits, a float one receives the index itself.
TYPED_TEST(RowLoopDestinationIndex, IndexIsStoredInTheIndexRastersSampleType)
{
    using T = TypeParam;
    constexpr int bits = fullBits<T>();
    std::vector<T> table(301, T(10));
    table[300] = T(200);
    std::vector<T> src = {T(200), T(11), T(200)};
    std::vector<T> dst(3, sentinel<T>());

    ColorSpaceTransformer<PixelCopier<T, T>> t;
    t.setDestinationClut(makeTable<T>(ColorSpace::GRAYSCALE, bits, table));
    t.setDestination(dst.data(), _dimension<int>(3, 1), static_cast<int>(3 * sizeof(T)),
                     indexInfo(ColorSpace::GRAYSCALE, indexDataTypeOf<T>()));
    t.setSource(src.data(), _dimension<int>(3, 1), static_cast<int>(3 * sizeof(T)),
                ImageBufferInfo(ColorSpace::GRAYSCALE, dataTypeOf<T>(), bits));
    t.transform();
    const T stored = std::is_same_v<T, unsigned char> ? T(44) : T(300);
    EXPECT_EQ(dst, (std::vector<T>{stored, T(0), stored}));
}

// With both tables, each source entry is converted and the destination table's nearest entry to
// it is written.
TEST(RowLoopBothTables, ConvertedSourceEntryIsLookedUpInTheDestinationTable)
{
    const std::vector<unsigned char> srcTable = {0, 0, 0, 255, 255, 255, 200, 10, 10, 10, 200, 10, 128, 128, 128, 60, 60, 250};
    const std::vector<unsigned short> dstTable = {0, 0, 0,  65535, 0, 0,  0, 65535, 0,  0, 0, 65535,  32768, 32768, 32768};
    const std::vector<unsigned char> indexes = {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0};
    constexpr int w = 6, h = 2;
    std::vector<unsigned short> dst(w * h, sentinel<unsigned short>());

    ColorSpaceTransformer<PixelCopier<unsigned short, unsigned char>> t;
    t.setSourceClut(makeTable<unsigned char>(ColorSpace::RGB, 8, srcTable));
    t.setDestinationClut(makeTable<unsigned short>(ColorSpace::RGB, 16, dstTable));
    t.setSource(const_cast<unsigned char*>(indexes.data()), _dimension<int>(w, h), w,
                indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8));
    t.setDestination(dst.data(), _dimension<int>(w, h), w * 2, indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT16));
    t.transform();

    std::vector<unsigned short> expected;
    for (unsigned char index : indexes) {
        // 8-bit entries into 16-bit ones: scale 256.
        unsigned short converted[3];
        for (int c = 0; c < 3; ++c)
            converted[c] = static_cast<unsigned short>(srcTable[index * 3 + c] * 256);
        expected.push_back(static_cast<unsigned short>(nearestEntry(dstTable, 3, converted)));
    }
    EXPECT_EQ(dst, expected);
    EXPECT_EQ(expected, (std::vector<unsigned short>{0, 4, 1, 2, 4, 3, 3, 4, 2, 1, 4, 0}));
}

// A palette whose entry i is the grey i changes nothing: on either side it gives what the
// table-less copy of the same values gives.
TEST(RowLoopBothTables, IdentityPaletteEqualsTheDirectCopy)
{
    std::vector<unsigned char> identity(256);
    for (int i = 0; i < 256; ++i)
        identity[i] = static_cast<unsigned char>(i);
    const Clut palette = makeTable<unsigned char>(ColorSpace::GRAYSCALE, 8, identity);
    const ImageBufferInfo grey8(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    const ImageBufferInfo grey16(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT16, 16);
    constexpr int w = 64, h = 4;

    // Source side: 8-bit indexes through the palette into 16-bit grey.
    {
        std::vector<unsigned char> values(w * h);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<unsigned char>(i * 7 + 3);
        std::vector<unsigned short> direct(w * h, 1), viaTable(w * h, 2);
        ColorSpaceTransformer<PixelCopier<unsigned short, unsigned char>> t;
        t.setSource(values.data(), _dimension<int>(w, h), w, grey8);
        t.setDestination(direct.data(), _dimension<int>(w, h), w * 2, grey16);
        t.transform();
        t.setSourceClut(palette);
        t.setDestination(viaTable.data(), _dimension<int>(w, h), w * 2, grey16);
        t.transform();
        EXPECT_EQ(viaTable, direct);
    }
    // Destination side: 16-bit grey into 8-bit indexes of the palette.
    {
        std::vector<unsigned short> values(w * h);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<unsigned short>(i * 257 + 100);
        std::vector<unsigned char> direct(w * h, 1), viaTable(w * h, 2);
        ColorSpaceTransformer<PixelCopier<unsigned char, unsigned short>> t;
        t.setSource(values.data(), _dimension<int>(w, h), w * 2, grey16);
        t.setDestination(direct.data(), _dimension<int>(w, h), w, grey8);
        t.transform();
        t.setDestinationClut(palette);
        t.setDestination(viaTable.data(), _dimension<int>(w, h), w, grey8);
        t.transform();
        EXPECT_EQ(viaTable, direct);
    }
}

// An entry description whose map sends both channels to position 0 leaves position 1 of the
// scratch pixel unwritten. It is 0, not leftover heap contents: of three entries agreeing on
// position 0, the one with 0 at position 1 must win, on every run.
TEST(RowLoopDestinationTable, SamplesTheConversionDoesNotWriteAreZero)
{
    ImageBufferInfo entryInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    entryInfo.numSamples = 2;
    const int map[] = {0, 0};
    entryInfo.setSampleMap(map);
    const unsigned char entries[] = {100, 1, 100, 0, 100, 255, 0, 0};
    const Clut table(entryInfo, 4, entries);

    ImageBufferInfo srcInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    srcInfo.numSamples = 2;
    srcInfo.pixelStride = 2;
    // The second sample lands last at position 0; the first is overwritten.
    std::vector<unsigned char> src = {7, 100, 250, 100, 0, 100};
    std::vector<unsigned char> dst(3, 0xEE);

    ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>> t;
    t.setDestinationClut(table);
    t.setDestination(dst.data(), _dimension<int>(3, 1), 3, indexInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8));
    t.setSource(src.data(), _dimension<int>(3, 1), 6, srcInfo);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // Leave freed, non-zero blocks of small sizes for the scratch pixel to be carved from.
        for (std::size_t size = 1; size <= 64; ++size) {
            std::unique_ptr<unsigned char[]> junk(new unsigned char[size]);
            std::memset(junk.get(), 0x5A + run, size);
        }
        std::fill(dst.begin(), dst.end(), 0xEE);
        t.transform();
        EXPECT_EQ(dst, (std::vector<unsigned char>{1, 1, 1}));
    }
}

// The transformer converts with its own copies of the tables: whatever the client does to its
// tables after handing them over has no effect.
TEST(RowLoopBothTables, ClientChangesToItsTablesAfterTheSetterHaveNoEffect)
{
    Clut srcPalette = makeTable<unsigned char>(ColorSpace::GRAYSCALE, 8, {0, 50, 100, 150});
    Clut dstPalette = makeTable<unsigned char>(ColorSpace::GRAYSCALE, 8, {150, 100, 50, 0});
    std::vector<unsigned char> indexes = {0, 1, 2, 3};
    std::vector<unsigned char> dst(4, 0xEE);
    const ImageBufferInfo greyIndex = indexInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8);

    ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>> t;
    t.setSourceClut(srcPalette);
    t.setDestinationClut(dstPalette);
    t.setSource(indexes.data(), _dimension<int>(4, 1), 4, greyIndex);
    t.setDestination(dst.data(), _dimension<int>(4, 1), 4, greyIndex);

    srcPalette = makeTable<unsigned char>(ColorSpace::GRAYSCALE, 8, {9});
    srcPalette.entryInfo.setColorSpace(ColorSpace::CMYK);
    dstPalette.hasEntries = false;
    dstPalette.entryInfo.bitsPerSample = 2;
    t.transform();
    EXPECT_EQ(dst, (std::vector<unsigned char>{3, 2, 1, 0}));
}

}  // namespace

namespace {

// ---- Source tables through the row kernels -----------------------------------------------------------

template <typename PT, typename = void>
constexpr bool keepsIntermediatePixel = false;
template <typename PT>
constexpr bool keepsIntermediatePixel<PT, std::void_t<decltype(std::declval<PT&>().intermediatePixel)>> = true;

// A source table's entries are gathered in blocks for the row kernel, or, for images of several
// times as many pixels as the table has entries, converted once ahead. For each pixel of a large
// transform (several blocks a row, an odd width, padded rows), the destination must hold what a
// transform of that pixel's entry alone, as a one-pixel raster without tables, writes; and with a
// destination table too, what that one pixel gives with the destination table.
template <typename PT>
void expectSourceTableMatchesItsEntries(const ImageBufferInfo& entryInfo, const std::vector<typename PT::SourceSample>& entries,
                                        const ImageBufferInfo& dstInfo, const Clut* dstClut)
{
    using D = typename PT::DestinationSample;
    using S = typename PT::SourceSample;
    const Clut srcClut(entryInfo, static_cast<int>(entries.size()) / entryInfo.numSamples, entries.data());
    const int count = srcClut.numEntries();
    constexpr int w = 601, h = 3, srcRow = w + 3;
    std::vector<S> indexes(static_cast<std::size_t>(srcRow) * h, S(0));
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = static_cast<S>((i * 7919u + i / 5) % static_cast<std::size_t>(count));
    ImageBufferInfo srcIndexInfo(entryInfo.colorSpace.scheme, indexDataTypeOf<S>(), 8);
    srcIndexInfo.numSamples = 1;
    srcIndexInfo.pixelStride = 1;
    ImageBufferInfo dstRaster = dstInfo;
    if (dstClut != nullptr) {
        dstRaster = ImageBufferInfo(dstClut->entryInfo.colorSpace.scheme, indexDataTypeOf<D>(), 8);
        dstRaster.numSamples = 1;
        dstRaster.pixelStride = 1;
    }
    const int dstPixel = dstRaster.pixelStride, dstRow = w * dstPixel + 2;
    std::vector<D> actual(static_cast<std::size_t>(dstRow) * h, sentinel<D>());

    ColorSpaceTransformer<PT> whole;
    whole.setSourceClut(srcClut);
    if (dstClut != nullptr)
        whole.setDestinationClut(*dstClut);
    whole.setSource(indexes.data(), _dimension<int>(w, h), srcRow * static_cast<int>(sizeof(S)), srcIndexInfo);
    whole.setDestination(actual.data(), _dimension<int>(w, h), dstRow * static_cast<int>(sizeof(D)), dstRaster);
    whole.transform();

    ColorSpaceTransformer<PT> single;
    if (dstClut != nullptr)
        single.setDestinationClut(*dstClut);
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int index = static_cast<int>(indexes[static_cast<std::size_t>(y * srcRow + x)]);
            std::vector<S> entry(entries.begin() + index * entryInfo.numSamples,
                                 entries.begin() + (index + 1) * entryInfo.numSamples);
            std::vector<D> expected(static_cast<std::size_t>(dstPixel), sentinel<D>());
            single.setSource(entry.data(), _dimension<int>(1, 1), static_cast<int>(entry.size() * sizeof(S)), srcClut.entryInfo);
            single.setDestination(expected.data(), _dimension<int>(1, 1), static_cast<int>(expected.size() * sizeof(D)), dstRaster);
            single.transform();
            const D* got = actual.data() + y * dstRow + x * dstPixel;
            if (std::memcmp(got, expected.data(), expected.size() * sizeof(D)) != 0 && ++mismatches <= 5)
                ADD_FAILURE() << "pixel " << x << ", row " << y << ", entry " << index;
        }
        const D fill = sentinel<D>();
        for (int k = w * dstPixel; k < dstRow; ++k)
            if (std::memcmp(&actual[static_cast<std::size_t>(y * dstRow + k)], &fill, sizeof(D)) != 0 && ++mismatches <= 5)
                ADD_FAILURE() << "row " << y << ": padding sample " << k - w * dstPixel << " written";
    }
    EXPECT_EQ(mismatches, 0);
    // A family that keeps state from the last pixel it converted is left as the last pixel's own
    // transform leaves it.
    if constexpr (keepsIntermediatePixel<PT>) {
        EXPECT_EQ(whole.pixelTransformer.intermediatePixel, single.pixelTransformer.intermediatePixel);
    }
}

template <typename T>
std::vector<T> patternedEntries(int count, int samples)
{
    std::vector<T> entries(static_cast<std::size_t>(count * samples));
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<T>((i * 37u + 11u) % 256u);
    return entries;
}

TEST(RowLoopSourceTableKernels, BlocksOfEntriesMatchEachEntryConvertedAlone)
{
    using u8 = unsigned char;
    using u16 = unsigned short;
    // RGB entries, reordered, into packed CMYK, grey, reversed RGB (a copier's table kernel) and
    // 16-bit RGB.
    ImageBufferInfo rgb(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const int reversed[] = {2, 0, 1};
    ImageBufferInfo rgbReordered = rgb;
    rgbReordered.setSampleMap(reversed);
    const std::vector<u8> rgbEntries = patternedEntries<u8>(200, 3);
    expectSourceTableMatchesItsEntries<RGBtoCMYKPixelTransformer<u8, u8>>(rgbReordered, rgbEntries,
                                                                          ImageBufferInfo(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8), nullptr);
    expectSourceTableMatchesItsEntries<RGBtoGrayscalePixelTransformer<u16, u8>>(
        rgb, rgbEntries, ImageBufferInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT16, 16), nullptr);
    ImageBufferInfo bgr(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const int swapped[] = {2, 1, 0};
    bgr.setSampleMap(swapped);
    expectSourceTableMatchesItsEntries<PixelCopier<u8, u8>>(rgb, rgbEntries, bgr, nullptr);
    expectSourceTableMatchesItsEntries<PixelCopier<u16, u8>>(rgb, rgbEntries, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT16, 16),
                                                             nullptr);
    // Converted entries of 1 byte (eight to a store), of 12 bytes (float RGB, moved as 16), and of
    // 1 byte from 16-bit indexes.
    expectSourceTableMatchesItsEntries<RGBtoGrayscalePixelTransformer<u8, u8>>(
        rgb, rgbEntries, ImageBufferInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8), nullptr);
    expectSourceTableMatchesItsEntries<PixelCopier<float, u8>>(rgb, rgbEntries, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::FLOAT32, 8),
                                                               nullptr);
    std::vector<u16> rgb16Entries(rgbEntries.begin(), rgbEntries.end());
    for (u16& v : rgb16Entries)
        v = static_cast<u16>(v * 257u + 3u);
    expectSourceTableMatchesItsEntries<RGBtoGrayscalePixelTransformer<u8, u16>>(
        ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT16, 16), rgb16Entries,
        ImageBufferInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8), nullptr);
    // Into pixels with a spare sample, which keeps its value; into pixels whose two channels share
    // a position (the later channel's sample stays).
    ImageBufferInfo rgbx(ColorSpace::RGB, ImageBufferInfo::UINT16, 16);
    rgbx.pixelStride = 4;
    expectSourceTableMatchesItsEntries<PixelCopier<u16, u8>>(rgb, rgbEntries, rgbx, nullptr);
    ImageBufferInfo xrgb = rgbx;
    const int afterSpare[] = {1, 2, 3};
    xrgb.setSampleMap(afterSpare);
    expectSourceTableMatchesItsEntries<PixelCopier<u16, u8>>(rgb, rgbEntries, xrgb, nullptr);
    ImageBufferInfo shared = bgr;
    const int onePosition[] = {1, 1, 0};
    shared.setSampleMap(onePosition);
    expectSourceTableMatchesItsEntries<PixelCopier<u8, u8>>(rgb, rgbEntries, shared, nullptr);
    // 16-bit CMYK entries into 8-bit RGB; float YIQ entries into 8-bit RGB.
    const std::vector<u16> cmykEntries = [] {
        std::vector<u16> e = patternedEntries<u16>(77, 4);
        for (u16& s : e)
            s = static_cast<u16>(s * 257u);
        return e;
    }();
    expectSourceTableMatchesItsEntries<CMYKtoRGBPixelTransformer<u8, u16>>(ImageBufferInfo(ColorSpace::CMYK, ImageBufferInfo::UINT16, 16),
                                                                           cmykEntries, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8),
                                                                           nullptr);
    std::vector<float> yiqEntries(90 * 3);
    for (std::size_t i = 0; i < yiqEntries.size(); ++i)
        yiqEntries[i] = static_cast<float>((i * 53) % 255) - (i % 3 == 0 ? 0.0f : 127.5f);
    expectSourceTableMatchesItsEntries<YIQtoRGBPixelTransformer<u8, float>>(ImageBufferInfo(ColorSpace::YIQ, ImageBufferInfo::FLOAT32, 8),
                                                                            yiqEntries, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8),
                                                                            nullptr);
    // YIQK entries into RGB: two steps through CMYK, whose last intermediate pixel the operator keeps.
    expectSourceTableMatchesItsEntries<YIQKtoRGBPixelTransformer<u8, u16>>(ImageBufferInfo(ColorSpace::YIQK, ImageBufferInfo::UINT16, 16),
                                                                           cmykEntries, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8),
                                                                           nullptr);
    // Both tables: entries onto a 256-entry RGB or CMYK palette (the search answers each entry
    // ahead for images of several times as many pixels as entries).
    const Clut palette(rgb, 256, patternedEntries<u8>(256, 3).data());
    expectSourceTableMatchesItsEntries<PixelCopier<u8, u8>>(rgbReordered, rgbEntries, rgb, &palette);
    const Clut cmykPalette(ImageBufferInfo(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8), 256, patternedEntries<u8>(256, 4).data());
    expectSourceTableMatchesItsEntries<RGBtoCMYKPixelTransformer<u8, u8>>(rgb, rgbEntries, rgb, &cmykPalette);
    expectSourceTableMatchesItsEntries<YIQKtoRGBPixelTransformer<u8, u16>>(ImageBufferInfo(ColorSpace::YIQK, ImageBufferInfo::UINT16, 16),
                                                                           cmykEntries, rgb, &palette);
}

}  // namespace
