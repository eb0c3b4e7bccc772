/*
 * Tests the colour lookup table Clut: what its constructor accepts, how entries are read back, and
 * which entry getIndex() picks for a pixel. Most tests build a small table from a description made
 * by entryInfo(), and check refusals through expectThrows(), which compares both exception type
 * and text. The nearest-entry tests work from hand-computed distances, and one sweep compares
 * against nearestByDefinition(), an exact integer search. The remaining tests cover deep copies
 * and the consistency check over the table's public members.
 */
#include "vr_common/Clut.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <typeinfo>
#include <vector>

#include "support/SampleTypes.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

using namespace Vantrel;

namespace {

using namespace test_support;

// Builds a description whose bit depth fits the data type, so a test names just the scheme and the
// type.
ImageBufferInfo entryInfo(ColorSpace::Scheme scheme, int dataType)
{
    // UINT32 and FLOAT32 both fall through to 32 bits.
    const int bits = dataType == ImageBufferInfo::UINT8 ? 8 : dataType == ImageBufferInfo::UINT16 ? 16 : 32;
    return ImageBufferInfo(scheme, dataType, bits);
}

// Runs f and requires an exception of exactly type E with exactly this text. An exception
// unrelated to E is not caught here and reaches the test framework, which reports it as a failure.
template <typename E>
void expectThrows(const std::function<void()>& f, const char* message)
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        // The handler also catches classes derived from E, so the dynamic type is compared to rule
        // those out.
        EXPECT_EQ(typeid(e), typeid(E));
        EXPECT_STREQ(e.what(), message);
    }
}

// Shared by several tests and compared character by character, so a change to Clut's wording has
// to be made here as well.
const char* const kIndexOutside = "Clut: entry index outside the table";
const char* const kWrongType = "Clut: entry sample type does not match the table";

// The nearest entry by the least sum of squared differences, ties to the lowest index, summed
// exactly for integers.
template <typename T>
int nearestByDefinition(const std::vector<T>& table, int samples, const T* pixel)
{
    // The table must hold whole entries. An empty one would skip the loop and return 0.
    const int entries = static_cast<int>(table.size()) / samples;
    int best = 0;
    // 128 bits are needed for 32-bit samples: one squared difference can come close to 2^64, so a
    // sum of two can already pass 64 bits.
    unsigned __int128 bestDistance = 0;
    for (int e = 0; e < entries; ++e) {
        unsigned __int128 distance = 0;
        for (int s = 0; s < samples; ++s) {
            // A signed 64-bit value holds every 32-bit unsigned sample, so the subtraction cannot
            // wrap. Float samples would lose their fraction here, which limits this function to
            // integer tables.
            const std::int64_t a = table[static_cast<std::size_t>(e * samples + s)];
            const std::int64_t b = pixel[s];
            const std::uint64_t d = static_cast<std::uint64_t>(a > b ? a - b : b - a);
            distance += static_cast<unsigned __int128>(d) * d;
        }
        // Entry 0 sets the first distance. The strict comparison afterwards keeps the earlier
        // entry on a tie.
        if (e == 0 || distance < bestDistance) {
            best = e;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

// With no entries, even index 0 lies outside the table, while getIndex() has a message of its own
// for this case.
TEST(Clut, DefaultHasNoEntries)
{
    const Clut clut;
    EXPECT_FALSE(clut.hasEntries);
    EXPECT_EQ(clut.numEntries(), 0);
    EXPECT_FALSE(clut.isValid());
    const unsigned char* entry = nullptr;
    expectThrows<InvalidArgumentException>([&] { clut.getEntry(0, entry); }, kIndexOutside);
    const unsigned char pixel[4] = {};
    expectThrows<InvalidArgumentException>([&] { clut.getIndex(pixel); }, "Clut: the lookup table has no entries");
}

TEST(Clut, KeepsACopyAndDescribesOnePackedEntry)
{
    // The description is deliberately unlike a packed entry: planar, with a stride of 7 and a
    // permuted sample map. The table has to read nine consecutive bytes regardless and describe
    // them as interleaved with a stride of 3.
    ImageBufferInfo info = entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8);
    const int map[] = {2, 0, 1};
    info.setSampleMap(map);
    info.planar = true;
    info.pixelStride = 7;
    unsigned char entries[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    const Clut clut(info, 3, entries);
    entries[0] = 100;  // the table holds its own copy
    entries[8] = 100;

    EXPECT_TRUE(clut.hasEntries);
    EXPECT_TRUE(clut.isValid());
    EXPECT_EQ(clut.numEntries(), 3);
    EXPECT_EQ(clut.entryInfo.colorSpace, ColorSpace(ColorSpace::RGB));
    EXPECT_EQ(clut.entryInfo.numSamples, 3);
    EXPECT_EQ(clut.entryInfo.pixelStride, 3);
    EXPECT_FALSE(clut.entryInfo.planar);
    EXPECT_EQ(clut.entryInfo.dataType, ImageBufferInfo::UINT8);
    // The map's values carry over, but its storage must not be shared with the caller's
    // description.
    EXPECT_NE(clut.entryInfo.sampleMap, info.sampleMap);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(clut.entryInfo.sampleMap[i], map[i]);

    // Samples come back in stored order; the map {2, 0, 1} is kept in the description and does not
    // reorder them.
    const unsigned char expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int e = 0; e < 3; ++e) {
        const unsigned char* entry = nullptr;
        clut.getEntry(e, entry);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry, entries + 3 * e);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(entry[s], expected[3 * e + s]) << "entry " << e << " sample " << s;
    }
}

// With the limit of 16 samples, the two entries hold 1000 to 1015 and 1016 to 1031, which puts the
// last sample of entry 1 at the very end of the table.
TEST(Clut, AcceptsTheLargestSampleCount)
{
    ImageBufferInfo info;
    info.numSamples = ImageBufferInfo::maxSamples;
    info.dataType = ImageBufferInfo::UINT16;
    std::vector<unsigned short> entries(2 * ImageBufferInfo::maxSamples);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<unsigned short>(1000 + i);
    const Clut clut(info, 2, entries.data());
    EXPECT_TRUE(clut.isValid());
    EXPECT_EQ(clut.entryInfo.pixelStride, ImageBufferInfo::maxSamples);
    const unsigned short* entry = nullptr;
    clut.getEntry(1, entry);
    EXPECT_EQ(entry[0], 1000 + ImageBufferInfo::maxSamples);
    EXPECT_EQ(entry[ImageBufferInfo::maxSamples - 1], 1000 + 2 * ImageBufferInfo::maxSamples - 1);
    EXPECT_EQ(clut.getIndex(entries.data() + ImageBufferInfo::maxSamples), 1);
}

// Each row breaks one rule and leaves the other arguments acceptable, so the expected message
// shows which check refused the table.
TEST(Clut, RefusesTablesItCannotHold)
{
    // Large enough for two entries of 17 one-byte samples, 34 bytes, so the sample-count rows stay
    // inside the array even if the constructor were to read it.
    const unsigned char entries[64] = {};
    struct Row {
        const char* what;
        // A function rather than a finished description, so that each description is built under
        // its own row's trace.
        std::function<ImageBufferInfo()> info;
        int numEntries;
        const char* message;
    };
    const auto rgb8 = [] { return entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8); };
    const auto withType = [](int type) {
        return [type] {
            ImageBufferInfo info(ColorSpace::RGB, type, 8);
            return info;
        };
    };
    const auto withSamples = [](int count) {
        return [count] {
            ImageBufferInfo info(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
            info.numSamples = count;
            return info;
        };
    };
    // Changes the middle position alone. Positions 0 to 2 are inside a three-sample entry, so -1
    // and 3 are the nearest values outside on either side.
    const auto withMap = [](int position) {
        return [position] {
            ImageBufferInfo info(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
            const int map[] = {0, position, 2};
            info.setSampleMap(map);
            return info;
        };
    };
    const char* const noEntry = "Clut: a lookup table needs at least one entry";
    const char* const badType = "Clut: unsupported entry sample type";
    const char* const badCount = "Clut: entry sample count outside the supported range";
    const char* const badMap = "Clut: entry sample map names a position outside the entry";
    const Row rows[] = {
        {"no entries", rgb8, 0, noEntry},
        {"negative entries", rgb8, -1, noEntry},
        {"INT_MIN entries", rgb8, INT_MIN, noEntry},
        {"dataType 3", withType(3), 2, badType},
        {"dataType -1", withType(-1), 2, badType},
        {"dataType 99", withType(99), 2, badType},
        {"0 samples", withSamples(0), 2, badCount},
        {"negative samples", withSamples(-3), 2, badCount},
        {"17 samples", withSamples(ImageBufferInfo::maxSamples + 1), 2, badCount},
        {"map position -1", withMap(-1), 2, badMap},
        {"map position 3 of 3", withMap(3), 2, badMap},
        {"map position far out", withMap(1000), 2, badMap},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ImageBufferInfo info = row.info();
        expectThrows<InvalidArgumentException>([&] { Clut clut(info, row.numEntries, entries); }, row.message);
    }
}

// The description and the count of 4 are acceptable, which leaves the null pointer as the sole
// reason to refuse. This exception type is expected with an empty message.
TEST(Clut, RefusesNullEntries)
{
    const ImageBufferInfo info = entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8);
    expectThrows<NullPointerException>([&] { Clut clut(info, 4, nullptr); }, "");
}

// Runs the tests below once for each sample type in AllSampleTypes.
template <typename T>
class ClutEntries : public testing::Test {};
TYPED_TEST_SUITE(ClutEntries, AllSampleTypes);

TYPED_TEST(ClutEntries, GetEntryPointsAtEachEntry)
{
    using T = TypeParam;
    // Three CMYK entries with values from 0 to 255, which even an 8-bit sample holds exactly.
    const T entries[] = {T(1), T(2), T(3), T(4), T(40), T(50), T(60), T(70), T(200), T(0), T(9), T(255)};
    const Clut clut(entryInfo(ColorSpace::CMYK, dataTypeOf<T>()), 3, entries);
    for (int e = 0; e < 3; ++e) {
        const T* entry = nullptr;
        clut.getEntry(e, entry);
        ASSERT_NE(entry, nullptr);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(entry[s], entries[4 * e + s]) << "entry " << e << " sample " << s;
        // A colour in the table maps to its own entry.
        EXPECT_EQ(clut.getIndex(entries + 4 * e), e);
    }
}

TYPED_TEST(ClutEntries, GetEntryRefusesIndexesOutsideTheTable)
{
    using T = TypeParam;
    // Two entries make 0 and 1 the valid indexes, so 2 is the first one past the end. INT_MAX and
    // INT_MIN would overflow an int if multiplied by the three samples before the range check.
    const T entries[] = {T(1), T(2), T(3), T(4), T(5), T(6)};
    const Clut clut(entryInfo(ColorSpace::RGB, dataTypeOf<T>()), 2, entries);
    for (int index : {-1, 2, 3, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        const T* entry = nullptr;
        expectThrows<InvalidArgumentException>([&] { clut.getEntry(index, entry); }, kIndexOutside);
    }
}

// Each table is asked for the two sample types it does not hold, which differ from its own in size
// (1, 2 or 4 bytes). Index 0 exists in all three tables, so the type alone is at fault.
TEST(Clut, GetEntryRefusesASampleTypeOfAnotherSize)
{
    const unsigned char bytes[] = {1, 2, 3};
    const unsigned short shorts[] = {1, 2, 3};
    const float floats[] = {1, 2, 3};
    const Clut byteTable(entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8), 1, bytes);
    const Clut shortTable(entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT16), 1, shorts);
    const Clut floatTable(entryInfo(ColorSpace::RGB, ImageBufferInfo::FLOAT32), 1, floats);
    const unsigned char* b = nullptr;
    const unsigned short* s = nullptr;
    const float* f = nullptr;
    expectThrows<InvalidArgumentException>([&] { byteTable.getEntry(0, s); }, kWrongType);
    expectThrows<InvalidArgumentException>([&] { byteTable.getEntry(0, f); }, kWrongType);
    expectThrows<InvalidArgumentException>([&] { shortTable.getEntry(0, b); }, kWrongType);
    expectThrows<InvalidArgumentException>([&] { shortTable.getEntry(0, f); }, kWrongType);
    expectThrows<InvalidArgumentException>([&] { floatTable.getEntry(0, b); }, kWrongType);
    expectThrows<InvalidArgumentException>([&] { floatTable.getEntry(0, s); }, kWrongType);
}

TEST(Clut, GetIndexPicksTheLeastSumOfSquares)
{
    // 0: black, 1: white, 2: red, 3: a dark grey
    const unsigned char entries[] = {0, 0, 0, 255, 255, 255, 200, 10, 10, 60, 60, 60};
    const Clut clut(entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8), 4, entries);
    struct Row {
        unsigned char pixel[3];
        int index;
    };
    // In the last row the closest rival to red is the dark grey, not white: 140^2+140^2+60^2 =
    // 42800 against 36200 for red.
    const Row rows[] = {
        {{190, 20, 0}, 2},
        {{29, 29, 29}, 0},   // 3*29^2 = 2523 against 3*31^2 = 2883
        {{31, 31, 31}, 3},
        {{130, 0, 0}, 2},    // 70^2+10^2+10^2 = 5100 against 70^2+60^2+60^2 = 12100
        {{250, 240, 255}, 1},
        {{200, 200, 0}, 2},  // against white: 55^2+55^2+255^2; red: 190^2+10^2
    };
    for (const Row& row : rows)
        EXPECT_EQ(clut.getIndex(row.pixel), row.index)
            << int(row.pixel[0]) << "," << int(row.pixel[1]) << "," << int(row.pixel[2]);
}

TEST(Clut, GetIndexMatchesTheDefinitionOverManyPixels)
{
    // A table with near and equal distances, and a pseudo-random sweep of pixels.
    const std::vector<unsigned char> entries = {10, 10, 10, 20, 20, 20, 10, 20, 10, 250, 0, 128,
                                                15, 15, 15, 0,  255, 0, 20, 10, 20, 128, 128, 128};
    const Clut clut(entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8), 8, entries.data());
    // A fixed seed and wrapping unsigned arithmetic give the same pixels on every run, so a
    // failure can be repeated. The samples come from the top byte because the low bits of such a
    // generator repeat after short cycles.
    std::uint32_t state = 12345;
    for (int i = 0; i < 2000; ++i) {
        unsigned char pixel[3];
        for (unsigned char& sample : pixel) {
            state = state * 1664525u + 1013904223u;
            // Half of the pixels in the crowded corner, where distances tie often.
            sample = static_cast<unsigned char>((i % 2) ? (state >> 24) : 5 + ((state >> 24) % 20));
        }
        // Stops at the first mismatch instead of reporting up to 2000 of them.
        ASSERT_EQ(clut.getIndex(pixel), nearestByDefinition(entries, 3, pixel))
            << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]);
    }
}

TEST(Clut, GetIndexTiesGoToTheLowestIndex)
{
    const ImageBufferInfo gray = entryInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8);
    // 15 is 5 away from both 10 and 20. Testing both orders shows that the index decides the tie,
    // not the larger or smaller sample.
    const unsigned char up[] = {10, 20};
    const unsigned char down[] = {20, 10};
    const unsigned char between[] = {15};
    EXPECT_EQ(Clut(gray, 2, up).getIndex(between), 0);
    EXPECT_EQ(Clut(gray, 2, down).getIndex(between), 0);

    // Equal sums made of different differences: (3,4) and (4,3), (5,0).
    const unsigned char pairs[] = {3, 4, 4, 3, 5, 0};
    ImageBufferInfo two;
    two.numSamples = 2;
    const unsigned char origin[] = {0, 0};
    EXPECT_EQ(Clut(two, 3, pairs).getIndex(origin), 0);
    const unsigned char swapped[] = {5, 0, 3, 4, 4, 3};
    EXPECT_EQ(Clut(two, 3, swapped).getIndex(origin), 0);
}

TEST(Clut, GetIndexWithDuplicateColours)
{
    const ImageBufferInfo rgb = entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8);
    const unsigned char entries[] = {100, 100, 100, 5, 5, 5, 9, 9, 9, 5, 5, 5};
    const Clut clut(rgb, 4, entries);
    const unsigned char exact[] = {5, 5, 5};
    // Squared distance 3 to the colour 5,5,5 and 27 to 9,9,9, so the duplicated colour wins and
    // its first copy, entry 1, is reported.
    const unsigned char near[] = {6, 6, 6};
    const unsigned char far[] = {99, 99, 99};
    EXPECT_EQ(clut.getIndex(exact), 1);
    EXPECT_EQ(clut.getIndex(near), 1);
    EXPECT_EQ(clut.getIndex(far), 0);
    EXPECT_EQ(clut.getIndex(entries + 9), 1);  // the later duplicate maps to the first one
}

TEST(Clut, GetIndexOn16BitExtremesDoesNotOverflow)
{
    // Four channels of 65535 squared sum to about 1.7e10: past 32 bits. Wrapped in 32 bits,
    // entry 0 would look nearer than entry 1.
    const unsigned short entries[] = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 0};
    const Clut clut(entryInfo(ColorSpace::CMYK, ImageBufferInfo::UINT16), 2, entries);
    const unsigned short black[] = {0, 0, 0, 0};
    const unsigned short white[] = {65535, 65535, 65535, 65535};
    // The last sample is 32767 away from entry 0 and 32768 away from entry 1, the smallest
    // possible margin between them.
    const unsigned short almost[] = {65535, 65535, 65535, 32768};
    EXPECT_EQ(clut.getIndex(black), 1);
    EXPECT_EQ(clut.getIndex(white), 0);
    EXPECT_EQ(clut.getIndex(almost), 0);

    const unsigned short extremes[] = {0, 0, 0, 0, 65535, 65535, 65535, 65535};
    const Clut twoEnds(entryInfo(ColorSpace::CMYK, ImageBufferInfo::UINT16), 2, extremes);
    // 32767 and 32768 lie on either side of the midpoint, so the answer flips between two
    // neighbouring sample values.
    const unsigned short lowMiddle[] = {32767, 32767, 32767, 32767};
    const unsigned short highMiddle[] = {32768, 32768, 32768, 32768};
    EXPECT_EQ(twoEnds.getIndex(black), 0);
    EXPECT_EQ(twoEnds.getIndex(white), 1);
    EXPECT_EQ(twoEnds.getIndex(lowMiddle), 0);
    EXPECT_EQ(twoEnds.getIndex(highMiddle), 1);
}

TEST(Clut, GetIndexOn32BitEntriesSumsExactly)
{
    const std::uint32_t top = 0xFFFFFFFFu;
    ImageBufferInfo info = entryInfo(ColorSpace::CMYK, ImageBufferInfo::UINT32);
    const std::uint32_t zero[] = {0, 0, 0, 0};

    // Four squares of 2^32 - 1 pass 64 bits; wrapped, entry 0 would look nearer.
    const std::uint32_t wide[] = {top, top, top, top, top, top, top, 0};
    EXPECT_EQ(Clut(info, 2, wide).getIndex(zero), 1);

    // Entry 1 is nearer than entry 0 by 2 in about 1.8e19: a double sum cannot tell them apart
    // and would give the tie to entry 0. (top-1)^2 + 92677^2 + 953^2 + 7^2 = top^2 - 2.
    const std::uint32_t close[] = {top, 0, 0, 0, top - 1, 92677, 953, 7};
    EXPECT_EQ(Clut(info, 2, close).getIndex(zero), 1);
    // Checks the reference search on the same hard case, which the 8-bit sweep above does not
    // reach.
    std::vector<std::uint32_t> table(close, close + 8);
    EXPECT_EQ(nearestByDefinition(table, 4, zero), 1);

    const std::uint32_t exact[] = {top - 1, 92677, 953, 7};
    EXPECT_EQ(Clut(info, 2, close).getIndex(exact), 1);
    EXPECT_EQ(Clut(info, 2, close).getIndex(close), 0);
}

TEST(Clut, GetIndexOnFloatEntriesWithNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ImageBufferInfo rgb = entryInfo(ColorSpace::RGB, ImageBufferInfo::FLOAT32);

    // A NaN entry first: a number must still win over it.
    const float entries[] = {nan, 0, 0, 1, 1, 1, 0, 0, 0, 0.5f, 0.5f, 0.5f};
    const Clut clut(rgb, 4, entries);
    const float origin[] = {0, 0, 0};
    const float nearHalf[] = {0.4f, 0.45f, 0.6f};
    const float nearOne[] = {0.9f, 2, 1};
    EXPECT_EQ(clut.getIndex(origin), 2);
    EXPECT_EQ(clut.getIndex(nearHalf), 3);
    EXPECT_EQ(clut.getIndex(nearOne), 1);

    // NaN after the nearest entry does not displace it.
    const float later[] = {0, 0, 0, nan, nan, nan, 9, 9, 9};
    EXPECT_EQ(Clut(rgb, 3, later).getIndex(nearHalf), 0);

    // A NaN pixel makes every distance NaN: the answer is the same every time, the lowest index.
    const float nanPixel[] = {nan, 0.5f, 0.5f};
    const int first = clut.getIndex(nanPixel);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(clut.getIndex(nanPixel), first);
    const float allNan[] = {nan, nan, nan};
    EXPECT_EQ(Clut(rgb, 3, later).getIndex(allNan), 0);
}

TEST(Clut, GetIndexOnFloatEntries)
{
    const ImageBufferInfo gray = entryInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::FLOAT32);
    // Squared differences around 1e60 are past the range of float. If they became infinite, the
    // pixel 6e29 would tie everywhere and get entry 0 instead of entry 2.
    const float entries[] = {-1.0f, 0.25f, 1e30f, -1e30f};
    const Clut clut(gray, 4, entries);
    struct Row {
        float pixel;
        int index;
    };
    // -0.375 is exactly as far from -1 as from 0.25: the tie goes to entry 0. So is 3e29 once the
    // differences are taken in double precision, where -1 and 0.25 vanish next to it.
    const Row rows[] = {{-0.3f, 1}, {-0.375f, 0}, {-0.7f, 0}, {0.25f, 1},   {3e29f, 0},
                        {6e29f, 2}, {-1e31f, 3},  {-2.0f, 0}, {1e-30f, 1}};
    for (const Row& row : rows)
        EXPECT_EQ(clut.getIndex(&row.pixel), row.index) << row.pixel;
}

TEST(Clut, CopiesAreDeep)
{
    const ImageBufferInfo rgb = entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT16);
    const unsigned short first[] = {1, 2, 3, 4, 5, 6};
    const unsigned short second[] = {60000, 50000, 40000};

    Clut original(rgb, 2, first);
    // One copy goes through the copy constructor and the other through assignment to an existing
    // empty table; the loop below holds both to the same checks.
    const Clut copied(original);
    Clut assigned;
    assigned = original;

    for (const Clut* copy : std::initializer_list<const Clut*>{&copied, &assigned}) {
        EXPECT_TRUE(copy->hasEntries);
        EXPECT_TRUE(copy->isValid());
        EXPECT_EQ(copy->numEntries(), 2);
        EXPECT_EQ(copy->entryInfo.numSamples, 3);
        EXPECT_NE(copy->entryInfo.sampleMap, original.entryInfo.sampleMap);
        const unsigned short* mine = nullptr;
        const unsigned short* theirs = nullptr;
        copy->getEntry(1, mine);
        original.getEntry(1, theirs);
        EXPECT_NE(mine, theirs);
        EXPECT_EQ(mine[0], 4);
        EXPECT_EQ(mine[2], 6);
    }

    // Replacing the original leaves both copies as they were.
    original = Clut(rgb, 1, second);
    EXPECT_EQ(original.numEntries(), 1);
    for (const Clut* copy : std::initializer_list<const Clut*>{&copied, &assigned}) {
        EXPECT_EQ(copy->numEntries(), 2);
        const unsigned short* entry = nullptr;
        copy->getEntry(0, entry);
        EXPECT_EQ(entry[0], 1);
        // first + 3 is the colour 4,5,6, which is entry 1 in both copies.
        EXPECT_EQ(copy->getIndex(first + 3), 1);
    }

    // Assigning an empty table empties; self-assignment keeps the entries.
    assigned = Clut();
    EXPECT_FALSE(assigned.hasEntries);
    EXPECT_EQ(assigned.numEntries(), 0);
    // By now the original holds the single entry 60000, 50000, 40000. An assignment that released
    // its storage before copying would lose it here. The reference keeps compilers from warning
    // about a plain self-assignment.
    Clut& alias = original;
    original = alias;
    const unsigned short* entry = nullptr;
    original.getEntry(0, entry);
    EXPECT_EQ(entry[0], 60000);
    EXPECT_TRUE(original.isValid());
}

TEST(Clut, IsValidNoticesInconsistentPublicMembers)
{
    const unsigned char entries[] = {1, 2, 3, 4, 5, 6};
    // The starting point for every row; each works on a fresh copy, so one change cannot hide
    // another.
    const Clut pristine(entryInfo(ColorSpace::RGB, ImageBufferInfo::UINT8), 2, entries);
    ASSERT_TRUE(pristine.isValid());

    struct Row {
        const char* what;
        std::function<void(Clut&)> change;
    };
    // Static storage lets the captureless lambda below name the array. Position 3 is the first one
    // outside a three-sample entry.
    static const int outside[] = {0, 1, 3};
    // Each row changes one member through the public interface and leaves the rest as they were,
    // so the description no longer agrees with the two packed entries of three bytes.
    const Row rows[] = {
        {"hasEntries cleared", [](Clut& c) { c.hasEntries = false; }},
        {"fewer samples", [](Clut& c) { c.entryInfo.numSamples = 2; }},
        {"more samples", [](Clut& c) { c.entryInfo.numSamples = 4; }},
        {"another sample type", [](Clut& c) { c.entryInfo.dataType = ImageBufferInfo::UINT16; }},
        {"planar", [](Clut& c) { c.entryInfo.planar = true; }},
        {"pixel stride", [](Clut& c) { c.entryInfo.pixelStride = 4; }},
        {"map outside the entry", [](Clut& c) { c.entryInfo.setSampleMap(outside); }},
        {"null map", [](Clut& c) { c.entryInfo.sampleMap = nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Clut clut(pristine);
        row.change(clut);
        EXPECT_FALSE(clut.isValid());
    }

    // Claiming entries that a default table never had is inconsistent as well.
    Clut empty;
    empty.hasEntries = true;
    EXPECT_FALSE(empty.isValid());

    // Another map that stays inside the entry still describes the packed entries.
    Clut reordered(pristine);
    // Reversed order, but each position is still within 0 to 2.
    const int inside[] = {2, 1, 0};
    reordered.entryInfo.setSampleMap(inside);
    EXPECT_TRUE(reordered.isValid());
}
