/*
 * Checks the state that ColorSpaceTransformer keeps between its setters and its transform call,
 * using PixelCopier as the pixel operation. The setters record rasters, range settings and tables
 * without judging them, and transform is where a missing raster or a wrong sample type is refused.
 * The typed tests run for each destination and source sample pair; the later ones mainly use 8-bit
 * grey, where an unmodified copy is easy to recognise. Several tests change or destroy the
 * caller's objects after a setter call, to show that descriptions and tables are held as copies
 * while pixel buffers are held by pointer.
 */
#include "framework/RasterTransformer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "conversions/PixelCopier.h"
#include "framework/SampleTypes.h"
#include "registration/FactoryImps.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/Clut.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

namespace {

using namespace Vantrel;
using namespace test_support;

// Gives the bit pattern of a float, so that a NaN can be compared with itself and -0.0 told from
// 0.0, neither of which == can do. memcpy is used because reading a float through an integer
// pointer breaks the aliasing rules.
std::uint32_t floatBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// expectSameFields, and the first numSamples entries of the maps.
void expectSameDescription(const ImageBufferInfo& actual, const ImageBufferInfo& expected)
{
    expectSameFields(actual, expected);
    for (int i = 0; i < expected.numSamples; ++i)
        EXPECT_EQ(actual.sampleMap[i], expected.sampleMap[i]) << "map entry " << i;
}

// Builds an 8-bit grey table with one byte per entry, so the vector's length is the entry count.
// The vector is destroyed on return, so the helper relies on Clut keeping its own copy of the
// bytes.
Clut greyTable(std::vector<unsigned char> entries)
{
    return Clut(ImageBufferInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8), static_cast<int>(entries.size()),
                entries.data());
}

// ---- State of a new transformer and what the setters store, for all nine sample pairs ----------

template <typename P>
class TransformerObject : public ::testing::Test {
protected:
    using DstT = typename P::Dst;
    using SrcT = typename P::Src;
    using Transformer = ColorSpaceTransformer<PixelCopier<DstT, SrcT>>;
};
// Each P supplies nested Dst and Src types, and SamplePairNames labels the instantiations in the
// test output.
TYPED_TEST_SUITE(TransformerObject, AllSamplePairs, SamplePairNames);

TYPED_TEST(TransformerObject, StartsWithoutRastersTablesOrRangeSettings)
{
    typename TestFixture::Transformer t;
    // Width FLT_MAX with centre 0 marks a range as not set. The bits are compared, so a centre of
    // -0.0 would fail.
    EXPECT_EQ(floatBits(t.sourceRangeWidth), floatBits(FLT_MAX));
    EXPECT_EQ(floatBits(t.sourceRangeCenter), floatBits(0.0f));
    EXPECT_EQ(floatBits(t.destinationRangeWidth), floatBits(FLT_MAX));
    EXPECT_EQ(floatBits(t.destinationRangeCenter), floatBits(0.0f));
    EXPECT_EQ(t.sourceRaster.data, nullptr);
    EXPECT_EQ(t.destinationRaster.data, nullptr);
    EXPECT_FALSE(t.sourceClut.hasEntries);
    EXPECT_FALSE(t.destinationClut.hasEntries);
    // With no raster set, transform reports the missing raster and converts nothing.
    expectTransformThrows<NullPointerException>(t, "");
}

TYPED_TEST(TransformerObject, SettersStoreTheirArgumentsWithoutChecking)
{
    using DstT = typename TestFixture::DstT;
    using SrcT = typename TestFixture::SrcT;
    typename TestFixture::Transformer t;

    // Sixteen-byte alignment suits any sample type the buffers may be viewed as. The test never
    // calls transform, so their contents play no part.
    alignas(16) unsigned char dstBytes[64] = {};
    alignas(16) unsigned char srcBytes[64] = {};
    // Nothing here is usable, and none of it is the setters' business.
    ImageBufferInfo dstInfo(ColorSpace::CMYK, ImageBufferInfo::UINT32, 13);
    // One entry for each of the four CMYK samples, in reverse order, so that the stored map can be
    // checked entry by entry.
    const int dstMap[] = {3, 2, 1, 0};
    dstInfo.setSampleMap(dstMap);
    dstInfo.pixelStride = 7;
    dstInfo.planar = true;
    ImageBufferInfo srcInfo(ColorSpace::YIQ, 77, -4);
    srcInfo.pixelStride = 0;

    // Negative width, zero height and negative or zero row bytes must all come back unchanged from
    // the raster fields below.
    t.setDestination(dstBytes, _dimension<int>(-3, 0), -17, dstInfo);
    t.setSource(srcBytes, _dimension<int>(5, 9), 0, srcInfo);
    // The expected descriptions have to be taken before the caller's objects are altered; taken
    // later, they would carry the alterations too.
    const ImageBufferInfo dstExpected = dstInfo;
    const ImageBufferInfo srcExpected = srcInfo;
    // The rasters keep copies of the descriptions, not the caller's objects.
    dstInfo.numSamples = 1;
    dstInfo.bitsPerSample = 8;
    srcInfo.setColorSpace(ColorSpace::RGB);

    // data has the instantiation's sample type and the buffer is unsigned char, so both sides go
    // through void* to compare addresses alone.
    EXPECT_EQ(static_cast<void*>(t.destinationRaster.data), static_cast<void*>(dstBytes));
    EXPECT_EQ(t.destinationRaster.size.width, -3);
    EXPECT_EQ(t.destinationRaster.size.height, 0);
    EXPECT_EQ(t.destinationRaster.rowBytes, -17);
    expectSameDescription(t.destinationRaster.info, dstExpected);
    EXPECT_EQ(static_cast<void*>(t.sourceRaster.data), static_cast<void*>(srcBytes));
    EXPECT_EQ(t.sourceRaster.size.width, 5);
    EXPECT_EQ(t.sourceRaster.size.height, 9);
    EXPECT_EQ(t.sourceRaster.rowBytes, 0);
    expectSameDescription(t.sourceRaster.info, srcExpected);
    // Checked at compile time: the raster pointers carry the sample types of the template
    // arguments, destination and source not swapped.
    static_assert(std::is_same_v<decltype(t.destinationRaster.data), DstT*>);
    static_assert(std::is_same_v<decltype(t.sourceRaster.data), SrcT*>);

    // Any float is stored bit for bit: negative, infinite, NaN, denormal, the markers themselves.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity(),
                            -0.0f,
                            -1.5f,
                            std::numeric_limits<float>::denorm_min(),
                            -FLT_MAX,
                            FLT_MAX,
                            0.0f};
    for (float v : values) {
        // The four settings get different values derived from v, so a setter writing the wrong
        // field is caught: for -1.5 they are -1.5, 1.5, -0.75 and -3. The expected side repeats
        // the same arithmetic, so FLT_MAX * 2 is compared as infinity.
        t.setSourceRangeWidth(v);
        t.setSourceRangeCenter(-v);
        t.setDestinationRangeWidth(v * 0.5f);
        t.setDestinationRangeCenter(v * 2.0f);
        EXPECT_EQ(floatBits(t.sourceRangeWidth), floatBits(v)) << v;
        EXPECT_EQ(floatBits(t.sourceRangeCenter), floatBits(-v)) << v;
        EXPECT_EQ(floatBits(t.destinationRangeWidth), floatBits(v * 0.5f)) << v;
        EXPECT_EQ(floatBits(t.destinationRangeCenter), floatBits(v * 2.0f)) << v;
    }
    // Width FLT_MAX and centre 0 restore the unset state.
    t.setSourceRangeCenter(5.0f);
    // Each setting is first moved away from its marker and then set back, so the final checks
    // cannot pass on values left over from the loop.
    t.setSourceRangeCenter(0.0f);
    t.setSourceRangeWidth(3.0f);
    t.setSourceRangeWidth(FLT_MAX);
    EXPECT_EQ(floatBits(t.sourceRangeCenter), floatBits(0.0f));
    EXPECT_EQ(floatBits(t.sourceRangeWidth), floatBits(FLT_MAX));
}

// A description whose sample type is not the instantiation's is accepted by the setter; transform
// refuses it, source side first, before writing anything.
TYPED_TEST(TransformerObject, DataTypeMismatchIsRefusedOnlyByTransform)
{
    using DstT = typename TestFixture::DstT;
    using SrcT = typename TestFixture::SrcT;
    typename TestFixture::Transformer t;

    // 3 by 2 pixels of three samples make 18 samples. The fill values 7 and 1 differ, so a
    // conversion that has run can be told from one that has not.
    std::vector<DstT> dst(3 * 2 * 3, DstT(7));
    std::vector<SrcT> src(3 * 2 * 3, SrcT(1));
    const std::vector<DstT> before = dst;
    const ImageBufferInfo goodDst(ColorSpace::RGB, dataTypeOf<DstT>(), 8);
    const ImageBufferInfo goodSrc(ColorSpace::RGB, dataTypeOf<SrcT>(), 8);
    // The bad descriptions differ from the good ones in data type alone, so that is the property
    // transform must be objecting to.
    const ImageBufferInfo badDst(ColorSpace::RGB, otherSizeThan<DstT>(), 8);
    const ImageBufferInfo badSrc(ColorSpace::RGB, otherSizeThan<SrcT>(), 8);
    // Row length is in bytes, not samples: 9 samples take 9 bytes at 8 bits and 36 as float.
    const int dstRow = static_cast<int>(3 * 3 * sizeof(DstT));
    const int srcRow = static_cast<int>(3 * 3 * sizeof(SrcT));

    // Both sides are wrong here, so the message shows which one is checked first.
    t.setDestination(dst.data(), _dimension<int>(3, 2), dstRow, badDst);
    t.setSource(src.data(), _dimension<int>(3, 2), srcRow, badSrc);
    EXPECT_EQ(t.sourceRaster.info.dataType, otherSizeThan<SrcT>());
    EXPECT_EQ(t.destinationRaster.info.dataType, otherSizeThan<DstT>());
    expectTransformThrows<Exception>(t, "PixelOperator: source buffer properties mismatch");

    // With the source put right, the same call must now stop at the destination, and the buffer
    // must still match its snapshot.
    t.setSource(src.data(), _dimension<int>(3, 2), srcRow, goodSrc);
    expectTransformThrows<Exception>(t, "PixelOperator: destination buffer properties mismatch");
    EXPECT_EQ(0, std::memcmp(dst.data(), before.data(), dst.size() * sizeof(DstT)));

    // Fixing the description is enough: the same transformer then converts.
    t.setDestination(dst.data(), _dimension<int>(3, 2), dstRow, goodDst);
    EXPECT_NO_THROW(t.transform());
    EXPECT_NE(0, std::memcmp(dst.data(), before.data(), dst.size() * sizeof(DstT)));
}

// ---- Setters replace; tables are copied ---------------------------------------------------------

using GreyCopier = ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>>;

TEST(TransformerSetters, SecondRasterReplacesTheFirst)
{
    const ImageBufferInfo grey(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    // 0xEE occurs in neither source, so any pixel written to a destination is visible.
    std::vector<unsigned char> firstDst(8, 0xEE), secondDst(4, 0xEE);
    std::vector<unsigned char> firstSrc(8, 11), secondSrc = {1, 2, 3, 4};
    GreyCopier t;
    // The first rasters are 8 by 1 and the second 2 by 2, so a size or row length left over from
    // the first call would show.
    t.setDestination(firstDst.data(), _dimension<int>(8, 1), 8, grey);
    t.setDestination(secondDst.data(), _dimension<int>(2, 2), 2, grey);
    t.setSource(firstSrc.data(), _dimension<int>(8, 1), 8, grey);
    t.setSource(secondSrc.data(), _dimension<int>(2, 2), 2, grey);

    EXPECT_EQ(t.destinationRaster.data, secondDst.data());
    EXPECT_EQ(t.destinationRaster.size.width, 2);
    EXPECT_EQ(t.destinationRaster.size.height, 2);
    EXPECT_EQ(t.destinationRaster.rowBytes, 2);
    t.transform();
    // The replaced buffer must stay untouched. The second equals its source exactly, since both
    // sides are 8-bit grey with no tables or range settings.
    EXPECT_EQ(firstDst, std::vector<unsigned char>(8, 0xEE));
    EXPECT_EQ(secondDst, secondSrc);
}

TEST(TransformerSetters, TablesAreCopiedAndReplaced)
{
    GreyCopier t;
    {
        // The inner scope ends the life of the client's table, so the checks after it read
        // whatever the transformer itself owns.
        Clut palette = greyTable({10, 20, 30, 40});
        t.setSourceClut(palette);
        t.setDestinationClut(palette);
        const unsigned char* theirs = nullptr;
        const unsigned char* ours = nullptr;
        // getEntry hands back a pointer to the entry through its second argument, so comparing the
        // two addresses tells a copy from shared storage.
        palette.getEntry(2, theirs);
        t.sourceClut.getEntry(2, ours);
        EXPECT_NE(theirs, ours) << "the transformer shares the client's entries";

        // Whatever the client does to its table afterwards is its own business.
        palette.entryInfo.setColorSpace(ColorSpace::CMYK);
        // The changes cover the description, the flag and finally the entries, which an assignment
        // replaces; none may reach the two copies.
        palette.entryInfo.bitsPerSample = 3;
        palette.hasEntries = false;
        palette = greyTable({99});
    }  // and the client's table is gone
    // Both copies must still describe the original four entries, and entry 2 of 10, 20, 30, 40 is
    // 30.
    for (const Clut* copy : {&t.sourceClut, &t.destinationClut}) {
        EXPECT_TRUE(copy->hasEntries);
        EXPECT_TRUE(copy->isValid());
        EXPECT_EQ(copy->numEntries(), 4);
        EXPECT_EQ(copy->entryInfo.colorSpace, ColorSpace(ColorSpace::GRAYSCALE));
        EXPECT_EQ(copy->entryInfo.bitsPerSample, 8);
        const unsigned char* entry = nullptr;
        copy->getEntry(2, entry);
        EXPECT_EQ(entry[0], 30);
    }

    // A second table replaces the first, and a default-constructed one removes it.
    t.setSourceClut(greyTable({5, 6}));
    EXPECT_EQ(t.sourceClut.numEntries(), 2);
    // A default-constructed table has no entries, and storing it is how a client turns a table
    // off.
    t.setSourceClut(Clut());
    EXPECT_FALSE(t.sourceClut.hasEntries);
    t.setDestinationClut(Clut());
    EXPECT_FALSE(t.destinationClut.hasEntries);

    // Without tables the rasters are plain grey images again.
    const ImageBufferInfo grey(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    // As indices, 3 and 200 would lie beyond the two-entry table set earlier; as plain grey values
    // they must arrive unchanged.
    std::vector<unsigned char> src = {3, 200, 0}, dst(3, 0xEE);
    t.setDestination(dst.data(), _dimension<int>(3, 1), 3, grey);
    t.setSource(src.data(), _dimension<int>(3, 1), 3, grey);
    t.transform();
    EXPECT_EQ(dst, src);
}

// The caller deletes a transformer through the interface; the whole object, tables included, goes
// (the leak checker of the sanitizer build watches this).
TEST(TransformerSetters, DeletingThroughTheInterfaceReleasesEverything)
{
    // Held through the interface type, so destroying it relies on ImageTransformer having a
    // virtual destructor.
    std::unique_ptr<ImageTransformer> t(new ColorSpaceTransformer<PixelCopier<float, unsigned short>>());
    // Both tables are filled first, so that the deletion has entry storage to release.
    t->setSourceClut(greyTable({1, 2, 3}));
    t->setDestinationClut(greyTable({4, 5, 6}));
    t.reset();
    SUCCEED();
}

}  // namespace
