/*
 * Checks how an image buffer description derives its fields from a colour scheme and how it holds
 * its sample map. A description has storage of its own for maxSamples entries, and setSampleMap(),
 * copy construction and assignment all copy into it, so later changes to the source do not show.
 * Most tests start from a description with a reordered map, change or copy it, and compare the
 * entries. The rest cover sample sizes, colour space equality and scheme values outside the
 * enumeration.
 */
#include "vr_common/ImageBufferInfo.h"

#include <gtest/gtest.h>

#include "support/Rasters.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"

using namespace Vantrel;

namespace {

using namespace test_support;

// Compared word for word with the exception's text, so a change of wording has to be made in both
// places.
const char* const kMapRefused = "ImageBufferInfo: numSamples outside the range a sample map can hold";

// Every entry of the map storage, set or not, holds its default i.
void expectDefaultMap(const ImageBufferInfo& info)
{
    // A failed ASSERT leaves only this helper, not the calling test. It keeps the loop from
    // reading through a null pointer.
    ASSERT_NE(info.sampleMap, nullptr);
    for (int i = 0; i < ImageBufferInfo::maxSamples; ++i)
        EXPECT_EQ(info.sampleMap[i], i) << "entry " << i;
}

// Looks at no more entries than the list holds, so whatever follows in the map goes unchecked. The
// list must not be longer than the map.
void expectMap(const ImageBufferInfo& info, std::initializer_list<int> expected)
{
    ASSERT_NE(info.sampleMap, nullptr);
    int i = 0;
    for (int value : expected) {
        EXPECT_EQ(info.sampleMap[i], value) << "entry " << i;
        ++i;
    }
}

// Sets a description up with a non-default map, so that copies can be told apart from defaults.
ImageBufferInfo reorderedCmyk()
{
    // CMYK sets numSamples to 4, which is how many entries setSampleMap() takes from the array
    // below.
    ImageBufferInfo info(ColorSpace::CMYK, ImageBufferInfo::UINT16, 12);
    const int map[] = {3, 1, 0, 2};
    info.setSampleMap(map);
    // Differs from the 4 the constructor derives, so a copy that recomputed the stride instead of
    // taking it over would be noticed.
    info.pixelStride = 5;
    return info;
}

}  // namespace

TEST(ImageBufferInfo, ConstructorFollowsTheScheme)
{
    struct Row {
        ColorSpace::Scheme scheme;
        int numSamples;
    };
    // Samples are interleaved by default, so the pixel stride equals the number of samples.
    // UNSPECIFIED has none, yet its map still holds the defaults.
    const Row rows[] = {
        {ColorSpace::RGB, 3},  {ColorSpace::CMYK, 4}, {ColorSpace::GRAYSCALE, 1},   {ColorSpace::RGBK, 4},
        {ColorSpace::YIQ, 3},  {ColorSpace::YIQK, 4}, {ColorSpace::UNSPECIFIED, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "scheme " << row.scheme);
        const ImageBufferInfo info(row.scheme, ImageBufferInfo::UINT16, 12);
        EXPECT_EQ(info.colorSpace.scheme, row.scheme);
        EXPECT_EQ(info.numSamples, row.numSamples);
        EXPECT_EQ(info.pixelStride, row.numSamples);
        EXPECT_FALSE(info.planar);
        EXPECT_EQ(info.dataType, ImageBufferInfo::UINT16);
        EXPECT_EQ(info.bitsPerSample, 12);
        expectDefaultMap(info);
    }
}

TEST(ImageBufferInfo, DefaultConstructorDescribesNoSamples)
{
    const ImageBufferInfo info;
    EXPECT_EQ(info.colorSpace.scheme, ColorSpace::UNSPECIFIED);
    EXPECT_EQ(info.numSamples, 0);
    EXPECT_FALSE(info.planar);
    EXPECT_EQ(info.dataType, ImageBufferInfo::UINT8);
    expectDefaultMap(info);
}

TEST(ImageBufferInfo, SetSampleMapCopiesTheCallersArray)
{
    ImageBufferInfo info(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    int map[] = {2, 0, 1};
    info.setSampleMap(map);
    // A different address shows that the description does not simply point at the caller's array.
    EXPECT_NE(info.sampleMap, map);
    expectMap(info, {2, 0, 1});

    // The caller's array may change or go away; the description keeps its own copy.
    map[0] = 7;
    map[1] = 8;
    map[2] = 9;
    expectMap(info, {2, 0, 1});

    // Entries past numSamples keep their default.
    for (int i = 3; i < ImageBufferInfo::maxSamples; ++i)
        EXPECT_EQ(info.sampleMap[i], i);
}

TEST(ImageBufferInfo, RaisingNumSamplesAfterSetSampleMapExposesDefaults)
{
    ImageBufferInfo info(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const int map[] = {2, 1, 0};
    info.setSampleMap(map);
    // Assigning the field runs no code, so entries 3 and 4 show what the storage already held:
    // their own index.
    info.numSamples = 5;
    expectMap(info, {2, 1, 0, 3, 4});
}

TEST(ImageBufferInfo, NullMapRestoresTheDefault)
{
    ImageBufferInfo info = reorderedCmyk();
    // Resets the whole storage and not just the four entries in use, which is why every entry is
    // checked.
    info.setSampleMap(nullptr);
    expectDefaultMap(info);
}

TEST(ImageBufferInfo, MapTakenFromTheDescriptionsOwnStorage)
{
    ImageBufferInfo info = reorderedCmyk();
    // Source and target are the same memory. Restoring the defaults before reading the map would
    // turn it into 0, 1, 2, 3.
    info.setSampleMap(info.sampleMap);
    expectMap(info, {3, 1, 0, 2});

    // A map that starts inside the description's own storage and overlaps what it replaces.
    info.numSamples = 3;
    // Reads entries 1 to 3 of {3, 1, 0, 2}, which are 1, 0, 2, and stores them in entries 0 to 2.
    // The source must be read before the storage is reset, or the result would be 1, 2, 3.
    info.setSampleMap(info.sampleMap + 1);
    expectMap(info, {1, 0, 2});
}

TEST(ImageBufferInfo, MapTakenFromAnotherDescriptionIsCopied)
{
    ImageBufferInfo source = reorderedCmyk();
    ImageBufferInfo target(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8);
    target.setSampleMap(source.sampleMap);
    EXPECT_NE(target.sampleMap, source.sampleMap);
    // Resets the source after the copy; the target would follow if it shared the storage.
    source.setSampleMap(nullptr);
    expectMap(target, {3, 1, 0, 2});
}

TEST(ImageBufferInfo, SetSampleMapRefusesACountOutsideTheStorage)
{
    // All zeros, so even a partial write over {3, 1, 0, 2} would show. The array is far shorter
    // than the count of 1000, so the count has to be refused before any entry is read.
    const int map[ImageBufferInfo::maxSamples + 1] = {};
    for (int count : {-1, ImageBufferInfo::maxSamples + 1, 1000}) {
        SCOPED_TRACE(testing::Message() << "numSamples " << count);
        ImageBufferInfo info = reorderedCmyk();
        info.numSamples = count;
        try {
            info.setSampleMap(map);
            ADD_FAILURE() << "no exception";
        } catch (const InvalidArgumentException& e) {
            EXPECT_STREQ(e.what(), kMapRefused);
        }
        // A refused map changes nothing.
        expectMap(info, {3, 1, 0, 2});
    }
}

TEST(ImageBufferInfo, SetSampleMapAcceptsAFullStorage)
{
    ImageBufferInfo info;
    // The largest count accepted; one more is refused in the test above.
    info.numSamples = ImageBufferInfo::maxSamples;
    int map[ImageBufferInfo::maxSamples];
    for (int i = 0; i < ImageBufferInfo::maxSamples; ++i)
        map[i] = ImageBufferInfo::maxSamples - 1 - i;
    info.setSampleMap(map);
    for (int i = 0; i < ImageBufferInfo::maxSamples; ++i)
        EXPECT_EQ(info.sampleMap[i], ImageBufferInfo::maxSamples - 1 - i);
}

TEST(ImageBufferInfo, CopiesAreIndependent)
{
    const ImageBufferInfo original = reorderedCmyk();

    ImageBufferInfo copied(original);
    // Starts with a different scheme, data type and bit depth, so a field that the assignment
    // missed would keep a visibly wrong value.
    ImageBufferInfo assigned(ColorSpace::RGB, ImageBufferInfo::FLOAT32, 32);
    assigned = original;

    for (ImageBufferInfo* copy : {&copied, &assigned}) {
        expectSameFields(*copy, original);
        // Copying the pointer along with the other fields would leave the copy reading the
        // original's storage, and dangling once that is gone.
        EXPECT_NE(copy->sampleMap, original.sampleMap);
        expectMap(*copy, {3, 1, 0, 2});
    }

    // Changing one copy leaves the original and the other copy alone.
    const int other[] = {0, 0, 0, 0};
    copied.setSampleMap(other);
    expectMap(original, {3, 1, 0, 2});
    expectMap(assigned, {3, 1, 0, 2});
    assigned.setSampleMap(nullptr);
    expectMap(original, {3, 1, 0, 2});
    expectMap(copied, {0, 0, 0, 0});
}

TEST(ImageBufferInfo, SelfAssignmentKeepsEverything)
{
    ImageBufferInfo info = reorderedCmyk();
    ImageBufferInfo& alias = info;
    // The map's source and target are again the same storage, so assignment must not reset it
    // before copying.
    info = alias;
    EXPECT_EQ(info.pixelStride, 5);
    EXPECT_EQ(info.numSamples, 4);
    expectMap(info, {3, 1, 0, 2});
}

TEST(ImageBufferInfo, CopyOfARepointedMapTakesItIntoOwnStorage)
{
    int callers[] = {2, 3, 0, 1};
    ImageBufferInfo original(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8);
    original.sampleMap = callers;  // the member is public: a caller may point it anywhere

    ImageBufferInfo copied(original);
    // Starts with no samples, so the assignment has to go by the original's count of 4, not by its
    // own.
    ImageBufferInfo assigned;
    assigned = original;

    callers[0] = 9;  // the copies must not see this
    for (const ImageBufferInfo* copy : {&copied, &assigned}) {
        EXPECT_NE(copy->sampleMap, callers);
        expectMap(*copy, {2, 3, 0, 1});
    }
}

TEST(ImageBufferInfo, CopyOfARepointedMapWithTooManySamplesStaysInStorage)
{
    // More samples than a description can hold: the copy takes what fits and never writes past
    // its own storage.
    int callers[40];
    // Entry 0 is 39, entry 1 is 38 and so on, so copied entries cannot be mistaken for the
    // defaults 0, 1, 2.
    for (int i = 0; i < 40; ++i)
        callers[i] = 39 - i;
    ImageBufferInfo original;
    original.numSamples = 40;
    original.sampleMap = callers;

    const ImageBufferInfo copied(original);
    EXPECT_NE(copied.sampleMap, callers);
    // The count is copied unchanged although the map holds fewer entries. Code that walks the map
    // of such a copy must stop at maxSamples, as the loop below does.
    EXPECT_EQ(copied.numSamples, 40);
    for (int i = 0; i < ImageBufferInfo::maxSamples; ++i)
        EXPECT_EQ(copied.sampleMap[i], 39 - i);
}

TEST(ImageBufferInfo, CopyOfANullMapGetsTheDefault)
{
    ImageBufferInfo original = reorderedCmyk();
    // There is nothing to copy from, although numSamples is still 4. The copy gets its own default
    // map instead of a null pointer.
    original.sampleMap = nullptr;
    const ImageBufferInfo copied(original);
    expectDefaultMap(copied);
}

TEST(ImageBufferInfo, BytesPerSample)
{
    struct Row {
        int dataType;
        int bytes;
    };
    // Codes that name no sample type have no size, so they never match one by accident.
    const Row rows[] = {
        {ImageBufferInfo::UINT8, 1}, {ImageBufferInfo::UINT16, 2}, {ImageBufferInfo::UINT32, 4},
        {ImageBufferInfo::FLOAT32, 4}, {3, 0}, {4, 0}, {9, 0}, {11, 0}, {-1, 0}, {99, 0},
    };
    for (const Row& row : rows) {
        // Bits per sample stay at 8 in every row, so the size must come from the data type alone:
        // FLOAT32 still gives 4.
        ImageBufferInfo info(ColorSpace::RGB, row.dataType, 8);
        EXPECT_EQ(info.bytesPerSample(), row.bytes) << "dataType " << row.dataType;
    }
}

TEST(ImageBufferInfo, SetColorSpaceReplacesOnlyTheColorSpace)
{
    ImageBufferInfo info = reorderedCmyk();
    // RGB would give three samples in the constructor, but the setter derives nothing: numSamples
    // stays 4. A caller who changes the scheme must adjust the count, the stride and the map as
    // needed.
    info.setColorSpace(ColorSpace::RGB);
    EXPECT_EQ(info.colorSpace, ColorSpace(ColorSpace::RGB));
    EXPECT_EQ(info.numSamples, 4);
    EXPECT_EQ(info.pixelStride, 5);
    EXPECT_EQ(info.dataType, ImageBufferInfo::UINT16);
    EXPECT_EQ(info.bitsPerSample, 12);
    expectMap(info, {3, 1, 0, 2});
}

TEST(ColorSpace, EqualityComparesSchemes)
{
    const ColorSpace rgb(ColorSpace::RGB);
    EXPECT_TRUE(rgb == ColorSpace(ColorSpace::RGB));
    EXPECT_FALSE(rgb != ColorSpace(ColorSpace::RGB));
    // YIQ and YIQK, RGB and RGBK: related schemes are still different colour spaces.
    const ColorSpace::Scheme pairs[][2] = {
        {ColorSpace::RGB, ColorSpace::RGBK},
        {ColorSpace::YIQ, ColorSpace::YIQK},
        {ColorSpace::RGB, ColorSpace::UNSPECIFIED},
        {ColorSpace::CMYK, ColorSpace::GRAYSCALE},
    };
    for (const auto& pair : pairs) {
        // Both operators are checked for each pair, so they cannot drift apart.
        EXPECT_FALSE(ColorSpace(pair[0]) == ColorSpace(pair[1])) << pair[0] << " vs " << pair[1];
        EXPECT_TRUE(ColorSpace(pair[0]) != ColorSpace(pair[1])) << pair[0] << " vs " << pair[1];
    }
    EXPECT_EQ(ColorSpace().scheme, ColorSpace::UNSPECIFIED);
}

TEST(ImageBufferInfo, SchemeOutsideTheEnumerationIsHarmless)
{
    // An unknown scheme yields no samples, just like UNSPECIFIED, but its value is kept, so the
    // two still compare as different.
    const auto unknown = static_cast<ColorSpace::Scheme>(99);
    ImageBufferInfo info(unknown, ImageBufferInfo::UINT8, 8);
    EXPECT_EQ(info.colorSpace.scheme, unknown);
    EXPECT_EQ(info.numSamples, 0);
    EXPECT_EQ(info.pixelStride, 0);
    expectDefaultMap(info);
    EXPECT_TRUE(info.colorSpace == ColorSpace(unknown));
    EXPECT_TRUE(info.colorSpace != ColorSpace(ColorSpace::UNSPECIFIED));

    ImageBufferInfo rgb(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    rgb.setColorSpace(unknown);
    EXPECT_EQ(rgb.colorSpace.scheme, unknown);
    // Still the 3 that RGB gave in the constructor, since setColorSpace() leaves the count alone
    // for unknown schemes too.
    EXPECT_EQ(rgb.numSamples, 3);
    const ImageBufferInfo copy(rgb);
    EXPECT_EQ(copy.colorSpace, rgb.colorSpace);
}
