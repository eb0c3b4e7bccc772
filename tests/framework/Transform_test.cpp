/*
 * Drives ColorSpaceTransformer with PixelCopier as its pixel operator and checks refusals, derived
 * ranges and converted bytes. A test hands over raw buffers with setDestination and setSource,
 * adds lookup tables or range settings where it needs them, and calls transform, which tests the
 * rasters, prepares the operator and then walks the rows. Refusal tests compare the destination
 * with a copy taken beforehand, range tests read the operator's state after transform, and row
 * tests compare the whole buffer, gaps included. TransformChecks, GreyCopy and RgbImage own the
 * buffers, which must outlive the transform call because the transformer works on their addresses.
 */
#include "framework/RasterTransformer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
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

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// These constants serve as identities as well as texts: expectIndexRefusals compares a case's
// message with kCopierRefuses by pointer, so case tables must name the constant and not spell the
// text out again.
const char* const kSourceTableMismatch = "Source raster type incompatible with lookup table";
const char* const kDestinationTableMismatch = "Destination raster type incompatible with lookup table";
const char* const kCopierRefuses = "PixelCopier: incompatible source and destination colorspace";

// expectTransformThrows, and the destination buffer must come out byte for byte as it went in.
template <typename E, typename T>
void expectRefusedUntouched(ImageTransformer& t, const std::vector<T>& dst, const char* message)
{
    // dst must be the very vector whose data the transformer was given, since the write being
    // looked for goes through that raw pointer. The comparison is by bytes, so float samples are
    // held to their exact bit patterns: a NaN equals itself and -0 differs from 0.
    const std::vector<T> before = dst;
    expectTransformThrows<E>(t, message);
    EXPECT_EQ(0, std::memcmp(before.data(), dst.data(), dst.size() * sizeof(T))) << "destination written";
}

// Four packed RGB entries: index 0 is (10, 20, 30) and index 3 is (100, 110, 120). bits changes
// only the description, and with it the range that prepare derives; the entry values stay the
// same, even where they exceed that range, as 120 does at 5 bits (maximum 31).
template <typename T>
Clut rgbTable(int bits)
{
    const T entries[] = {T(10), T(20), T(30), T(40), T(50), T(60), T(70), T(80), T(90), T(100), T(110), T(120)};
    return Clut(ImageBufferInfo(ColorSpace::RGB, dataTypeOf<T>(), bits), 4, entries);
}

// ---- Checks and their order, for all nine sample pairs -------------------------------------------

// An index raster's description and what the transform is refused with.
struct IndexCase {
    const char* what;
    ColorSpace::Scheme scheme;
    int dataType;
    int pixelStride;
    // Also decides which exception type is expected, see expectIndexRefusals.
    const char* message;
};

// Holds a 3 x 2 destination and source for one pair of sample types. Both buffers have room for
// three samples a pixel, and a test varies only the description it passes with them, so the same
// memory can be presented as an RGB, grey or index raster.
template <typename P>
class TransformChecks : public ::testing::Test {
protected:
    using DstT = typename P::Dst;
    using SrcT = typename P::Src;
    static constexpr int W = 3;
    static constexpr int H = 2;

    // The bit depth stays at 8 whatever the data type, so cases differ only in the three
    // properties passed in. pixelStride is overwritten after construction so that strides which do
    // not suit a single index, such as 0, 2 or 3, can be described.
    static ImageBufferInfo indexInfo(ColorSpace::Scheme scheme, int dataType, int pixelStride)
    {
        ImageBufferInfo info(scheme, dataType, 8);
        info.pixelStride = pixelStride;
        return info;
    }

    void setDestination(const ImageBufferInfo& info)
    {
        // The row stride is that of three packed samples a pixel even when info describes fewer,
        // so rows start at the same places for each description.
        t.setDestination(dst.data(), _dimension<int>(W, H), static_cast<int>(W * 3 * sizeof(DstT)), info);
    }
    void setSource(const ImageBufferInfo& info)
    {
        t.setSource(src.data(), _dimension<int>(W, H), static_cast<int>(W * 3 * sizeof(SrcT)), info);
    }

    // For each case, hands its index raster's description to setIndexRaster and expects the
    // transform refused with the case's message, the destination untouched: the copier's refusal
    // is a plain Exception, a table mismatch an InvalidArgumentException.
    template <std::size_t N, typename SetIndexRaster>
    void expectIndexRefusals(const IndexCase (&cases)[N], SetIndexRaster setIndexRaster)
    {
        for (const IndexCase& c : cases) {
            SCOPED_TRACE(c.what);
            setIndexRaster(indexInfo(c.scheme, c.dataType, c.pixelStride));
            // A pointer comparison, not a text comparison. It works because the case tables store
            // the kCopierRefuses pointer itself.
            if (c.message == kCopierRefuses)
                expectRefusedUntouched<Exception>(t, dst, c.message);
            else
                expectRefusedUntouched<InvalidArgumentException>(t, dst, c.message);
        }
    }

    ColorSpaceTransformer<PixelCopier<DstT, SrcT>> t;
    const ImageBufferInfo dstRgb{ColorSpace::RGB, dataTypeOf<DstT>(), 8};
    const ImageBufferInfo srcRgb{ColorSpace::RGB, dataTypeOf<SrcT>(), 8};
    // Filled with the sentinel so that a written sample stands out; the refusal tests compare
    // against this content.
    std::vector<DstT> dst = std::vector<DstT>(W * H * 3, sentinel<DstT>());
    // Every sample 1: a valid index into a four-entry table as well as a colour.
    std::vector<SrcT> src = std::vector<SrcT>(W * H * 3, SrcT(1));
};
TYPED_TEST_SUITE(TransformChecks, AllSamplePairs, SamplePairNames);

TYPED_TEST(TransformChecks, RastersMustBeSetDestinationFirst)
{
    using SrcT = typename TestFixture::SrcT;
    // The fixture is a template base class here, so its members are found only through this->.
    auto& t = this->t;
    expectRefusedUntouched<NullPointerException>(t, this->dst, "");

    // A destination-only transformer lacks its source.
    this->setDestination(this->dstRgb);
    // The source has not been set at all yet; below, a source that was set is replaced by a null
    // one, and the result must be the same.
    expectRefusedUntouched<NullPointerException>(t, this->dst, "");

    // Both null tests come before the table tests: a misfitting source table is not reported
    // while either raster is missing.
    t.setSourceClut(rgbTable<SrcT>(8));
    // Misfits the RGB table in colour space, data type and samples per pixel at once, so the table
    // test would be sure to object if it ran before the null test.
    this->setSource(this->indexInfo(ColorSpace::CMYK, ImageBufferInfo::FLOAT32, 3));
    t.setDestination(nullptr, _dimension<int>(TestFixture::W, TestFixture::H), 9, this->dstRgb);
    expectRefusedUntouched<NullPointerException>(t, this->dst, "");
    // Restores the destination so that the source is now the one missing raster.
    this->setDestination(this->dstRgb);
    t.setSource(nullptr, _dimension<int>(TestFixture::W, TestFixture::H), 9, this->srcRgb);
    expectRefusedUntouched<NullPointerException>(t, this->dst, "");
}

// The index raster test runs before prepare: each case has a destination that the copier refuses
// (grey from RGB entries), so a fitting index raster reaches prepare and gets the copier's message.
TYPED_TEST(TransformChecks, SourceTableNeedsOneIntegerIndexInItsColourSpace)
{
    using SrcT = typename TestFixture::SrcT;
    // The first five cases each break one condition of a fitting index raster (integer type, one
    // sample a pixel, the table's colour space). The last three meet them all at different index
    // widths, and getting the copier's message shows that they passed the table test.
    const IndexCase cases[] = {
        {"float indexes", ColorSpace::RGB, ImageBufferInfo::FLOAT32, 1, kSourceTableMismatch},
        {"three samples a pixel", ColorSpace::RGB, ImageBufferInfo::UINT8, 3, kSourceTableMismatch},
        {"no samples a pixel", ColorSpace::RGB, ImageBufferInfo::UINT8, 0, kSourceTableMismatch},
        {"another colour space", ColorSpace::CMYK, ImageBufferInfo::UINT8, 1, kSourceTableMismatch},
        {"unknown data type", ColorSpace::RGB, 5, 1, kSourceTableMismatch},
        {"8-bit indexes", ColorSpace::RGB, ImageBufferInfo::UINT8, 1, kCopierRefuses},
        {"16-bit indexes", ColorSpace::RGB, ImageBufferInfo::UINT16, 1, kCopierRefuses},
        {"32-bit indexes", ColorSpace::RGB, ImageBufferInfo::UINT32, 1, kCopierRefuses},
    };
    auto& t = this->t;
    t.setSourceClut(rgbTable<SrcT>(8));
    this->setDestination(ImageBufferInfo(ColorSpace::GRAYSCALE, dataTypeOf<typename TestFixture::DstT>(), 8));
    // Only the source is replaced from case to case. The table and the grey destination stay set
    // in the transformer, which is also reused after each refusal.
    this->expectIndexRefusals(cases, [this](const ImageBufferInfo& info) { this->setSource(info); });
}

TYPED_TEST(TransformChecks, DestinationTableNeedsOneIntegerIndexInItsColourSpace)
{
    using DstT = typename TestFixture::DstT;
    // Mirrors the source table's cases with the table on the other side. The fitting cases again
    // end at the copier, because the CMYK source set below cannot go into RGB entries.
    const IndexCase cases[] = {
        {"float indexes", ColorSpace::RGB, ImageBufferInfo::FLOAT32, 1, kDestinationTableMismatch},
        {"three samples a pixel", ColorSpace::RGB, ImageBufferInfo::UINT16, 3, kDestinationTableMismatch},
        {"another colour space", ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 1, kDestinationTableMismatch},
        {"8-bit indexes", ColorSpace::RGB, ImageBufferInfo::UINT8, 1, kCopierRefuses},
        {"16-bit indexes", ColorSpace::RGB, ImageBufferInfo::UINT16, 1, kCopierRefuses},
        {"32-bit indexes", ColorSpace::RGB, ImageBufferInfo::UINT32, 1, kCopierRefuses},
    };
    auto& t = this->t;
    t.setDestinationClut(rgbTable<DstT>(8));
    // CMYK into RGB entries: the copier refuses it.
    this->setSource(ImageBufferInfo(ColorSpace::CMYK, dataTypeOf<typename TestFixture::SrcT>(), 8));
    this->expectIndexRefusals(cases, [this](const ImageBufferInfo& info) { this->setDestination(info); });

    // With both tables misfitting, the source's is reported.
    t.setSourceClut(rgbTable<typename TestFixture::SrcT>(8));
    // Two samples a pixel misfit either table. Since both rasters are wrong in the same way, the
    // message alone tells which table is tested first.
    this->setSource(this->indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 2));
    this->setDestination(this->indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 2));
    expectRefusedUntouched<InvalidArgumentException>(t, this->dst, kSourceTableMismatch);
}

// With a table, prepare sees the table's entry description in place of the raster's: the ranges
// come from the entries' bit depths, the layout is one packed entry, and the index rasters'
// 32-bit descriptions (a sample size that most instantiations would refuse) never reach it.
TYPED_TEST(TransformChecks, PrepareReceivesTheTablesEntryDescriptions)
{
    using DstT = typename TestFixture::DstT;
    using SrcT = typename TestFixture::SrcT;
    auto& t = this->t;
    // The depths 5 and 6 differ from each other and from the 8 bits of the index rasters, so a
    // mix-up of the two tables, or of a table and its raster, shows in the ranges: 2^5 - 1 = 31
    // for the source and 2^6 - 1 = 63 for the destination.
    t.setSourceClut(rgbTable<SrcT>(5));
    t.setDestinationClut(rgbTable<DstT>(6));
    this->setSource(this->indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT32, 1));
    this->setDestination(this->indexInfo(ColorSpace::RGB, ImageBufferInfo::UINT32, 1));
    // ASSERT rather than EXPECT, because the operator's fields read below have no meaning if
    // transform stopped before prepare.
    ASSERT_NO_THROW(t.transform());

    const auto& op = t.pixelTransformer;
    EXPECT_EQ(op.sourceInfo.bitsPerSample, 5);
    EXPECT_EQ(op.sourceInfo.dataType, dataTypeOf<SrcT>());
    EXPECT_EQ(op.sourceInfo.pixelStride, 3);
    EXPECT_EQ(op.destinationInfo.bitsPerSample, 6);
    EXPECT_EQ(op.destinationInfo.dataType, dataTypeOf<DstT>());
    EXPECT_EQ(op.destinationInfo.pixelStride, 3);
    EXPECT_EQ(op.sourceRange.max, SrcT(31));
    EXPECT_EQ(op.destinationRange.max, DstT(63));
}

// ---- Range settings -------------------------------------------------------------------------

// A one-row grey copy whose pixel operator can be inspected after transform.
template <typename DstT, typename SrcT>
struct GreyCopy {
    // src takes over samples, and dst is sized from src because samples has been moved from by
    // then. This relies on src being declared before dst. The transformer receives the addresses
    // of both vectors, so neither may be resized afterwards. The default single zero sample is
    // enough for tests that look only at ranges and scale.
    GreyCopy(int dstBits, int srcBits, std::vector<SrcT> samples = {SrcT(0)})
        : src(std::move(samples)), dst(src.size(), sentinel<DstT>())
    {
        const int w = static_cast<int>(src.size());
        t.setDestination(dst.data(), _dimension<int>(w, 1), static_cast<int>(w * sizeof(DstT)),
                         ImageBufferInfo(ColorSpace::GRAYSCALE, dataTypeOf<DstT>(), dstBits));
        t.setSource(src.data(), _dimension<int>(w, 1), static_cast<int>(w * sizeof(SrcT)),
                    ImageBufferInfo(ColorSpace::GRAYSCALE, dataTypeOf<SrcT>(), srcBits));
    }
    // The operator's ranges and scale are worked out during transform, so read them only after it
    // has run.
    const PixelCopier<DstT, SrcT>& op() const { return t.pixelTransformer; }

    ColorSpaceTransformer<PixelCopier<DstT, SrcT>> t;
    std::vector<SrcT> src;
    std::vector<DstT> dst;
};

// Width 1 on [0, 255] collapses the range to the one value 127. The samples lie just below, on and
// just above it: 126 gives 0, 127 gives (127 - 127) * 256 = 0, and 128 overshoots and is held at
// 255.
TEST(TransformRangeSettings, SourceWidthOneLeavesTheMiddleSampleOfAnEightBitRange)
{
    GreyCopy<unsigned char, unsigned char> c(8, 8, {126, 127, 128});
    c.t.setSourceRangeWidth(1.0f);
    c.t.transform();
    EXPECT_EQ(c.op().sourceRange.min, 127);
    EXPECT_EQ(c.op().sourceRange.max, 127);
    EXPECT_EQ(c.op().scale, 256.0f);  // extent(destination) / 1
    // Below the single value: the destination minimum; above it: the maximum.
    EXPECT_EQ(c.dst, (std::vector<unsigned char>{0, 0, 255}));
}

// The extent of a float range is max - min, without the + 1 that integer ranges count. Half of [0,
// 1] around 0.5 is [0.25, 0.75], its extent is 0.5, and the scale becomes 256 / 0.5 = 512.
TEST(TransformRangeSettings, FloatSourceWidthHalfNarrowsUnitRangeAroundItsMidpoint)
{
    GreyCopy<unsigned char, float> c(8, 1);  // source range [0, 1]
    c.t.setSourceRangeWidth(0.5f);
    c.t.transform();
    EXPECT_EQ(c.op().sourceRange.min, 0.25f);
    EXPECT_EQ(c.op().sourceRange.max, 0.75f);
    EXPECT_EQ(c.op().scale, static_cast<float>(256.0 / 0.5));
}

// The 256 values around 40 would run from 40 - 128 = -88 to 40 + 127 = 167, and the lower end is
// clamped to 0. Only 168 values remain in the range, yet scale stays 256 / 256 = 1: a centre moves
// the range without recomputing the scale.
TEST(TransformRangeSettings, CentreAloneMovesTheRangeAndKeepsScale)
{
    GreyCopy<unsigned char, unsigned char> c(8, 8);
    c.t.setSourceRangeCenter(40.0f);
    c.t.transform();
    EXPECT_EQ(c.op().sourceRange.min, 0);  // shifted down, clamped at 0
    EXPECT_EQ(c.op().sourceRange.max, 167);
    EXPECT_EQ(c.op().scale, 1.0f);  // as prepared from extent 256
}

// Width 1000 leaves 1548 values unused on either side: 0 to 1547 below, and 2548 to 4095 above.
// The settings are then added one at a time on the same transformer, each staying in force for the
// later transforms.
TEST(TransformRangeSettings, WidthThenCentreOnATwelveBitSource)
{
    GreyCopy<unsigned char, unsigned short> c(8, 12);  // [0, 4095] to [0, 255]
    c.t.setSourceRangeWidth(1000.0f);
    c.t.transform();
    EXPECT_EQ(c.op().sourceRange.min, 1548);
    EXPECT_EQ(c.op().sourceRange.max, 2547);
    EXPECT_EQ(c.op().scale, static_cast<float>(256.0 / 1000.0));

    // The width of 1000 set above still applies, so the range becomes the 1000 values from 2000 -
    // 500 = 1500 to 2499, and scale stays 256 / 1000.
    c.t.setSourceRangeCenter(2000.0f);
    for (int run = 0; run < 2; ++run) {  // a second transform starts again from prepare
        SCOPED_TRACE(run);
        c.t.transform();
        EXPECT_EQ(c.op().sourceRange.min, 1500);
        EXPECT_EQ(c.op().sourceRange.max, 2499);
        EXPECT_EQ(c.op().scale, 0.256f);
    }

    // A destination width recomputes scale from both ranges as they are by then.
    c.t.setDestinationRangeWidth(128.0f);
    c.t.transform();
    EXPECT_EQ(c.op().destinationRange.min, 64);
    EXPECT_EQ(c.op().destinationRange.max, 191);
    EXPECT_EQ(c.op().scale, static_cast<float>(128.0 / 1000.0));
}

// The 128 values kept are 64 to 191. The second run must not narrow or scale a second time: scale
// stays 128 / 256 = 0.5 and does not drop to 0.25.
TEST(TransformRangeSettings, DestinationWidthNarrowsTheDestinationRange)
{
    GreyCopy<unsigned char, unsigned char> c(8, 8);
    c.t.setDestinationRangeWidth(128.0f);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        c.t.transform();
        EXPECT_EQ(c.op().destinationRange.min, 64);
        EXPECT_EQ(c.op().destinationRange.max, 191);
        EXPECT_EQ(c.op().scale, 0.5f);  // 128 / extent(source)
        EXPECT_EQ(c.op().sourceRange.min, 0);
        EXPECT_EQ(c.op().sourceRange.max, 255);
    }
}

// Only the exact bit pattern of FLT_MAX leaves a width unset. The ranges start at [0, 15] (4 bits)
// so that applying a huge width is visible.
TEST(TransformRangeSettings, OnlyExactlyFltMaxIsAnUnsetWidth)
{
    struct Case {
        const char* what;
        float width;
        int min;
        int max;
    };
    // An unset width leaves the 4-bit range [0, 15]. A huge width widens it up to the limits of
    // the 8-bit type, not those of the 4 bits, hence 255. A negative width acts like width 1 and
    // leaves a single middle value, 7.
    const Case cases[] = {
        {"FLT_MAX", FLT_MAX, 0, 15},
        {"next below FLT_MAX", std::nextafter(FLT_MAX, 0.0f), 0, 255},
        {"infinity", kInf, 0, 255},
        {"-FLT_MAX", -FLT_MAX, 7, 7},
        {"-infinity", -kInf, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number of integer values in the range, both ends counted: 16, 256 or 1. The source
        // scales are therefore 256 / 16 = 16, 256 / 256 = 1 and 256 / 1 = 256.
        const double extent = c.max - c.min + 1;
        GreyCopy<unsigned char, unsigned char> source(8, 4);
        source.t.setSourceRangeWidth(c.width);
        source.t.transform();
        EXPECT_EQ(source.op().sourceRange.min, c.min);
        EXPECT_EQ(source.op().sourceRange.max, c.max);
        EXPECT_EQ(source.op().scale, static_cast<float>(256.0 / extent));

        // The bit depths are swapped so that the 4-bit range is now the destination's. The extent
        // moves to the numerator: 16 / 256 = 0.0625 when the width is unset.
        GreyCopy<unsigned char, unsigned char> destination(4, 8);
        destination.t.setDestinationRangeWidth(c.width);
        destination.t.transform();
        EXPECT_EQ(destination.op().destinationRange.min, c.min);
        EXPECT_EQ(destination.op().destinationRange.max, c.max);
        EXPECT_EQ(destination.op().scale, static_cast<float>(extent / 256.0));
    }

    // A float range takes an infinite width as the widest finite range.
    GreyCopy<float, float> f(8, 8);
    f.t.setSourceRangeWidth(kInf);
    f.t.transform();
    EXPECT_EQ(f.op().sourceRange.min, -FLT_MAX);
    EXPECT_EQ(f.op().sourceRange.max, FLT_MAX);
    // The literal 2.0 makes the division run in double. In float, twice FLT_MAX would be infinite
    // and the quotient 0, while the expected scale is about 3.7e-37, which a float can hold.
    EXPECT_EQ(f.op().scale, static_cast<float>(255.0 / (2.0 * FLT_MAX)));
}

// A width of 101 puts the range at [77, 177]; a centre that counted would move it.
TEST(TransformRangeSettings, ZeroMinusZeroAndNaNCentresAreUnset)
{
    struct Case {
        const char* what;
        float center;
        int min;
        int max;
    };
    // A zero centre means unset, so the smallest denormal stands in for a centre practically at 0:
    // it counts, and the half of the range below 0 is clamped away, leaving [0, 50]. At -1 the
    // upper end falls by one more, to 49.
    const Case cases[] = {
        {"0", 0.0f, 77, 177},
        {"-0", -0.0f, 77, 177},
        {"NaN", kNaN, 77, 177},
        {"-NaN", std::copysign(kNaN, -1.0f), 77, 177},
        {"smallest denormal", std::numeric_limits<float>::denorm_min(), 0, 50},
        {"-1", -1.0f, 0, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GreyCopy<unsigned char, unsigned char> s(8, 8);
        s.t.setSourceRangeWidth(101.0f);
        s.t.setSourceRangeCenter(c.center);
        s.t.transform();
        EXPECT_EQ(s.op().sourceRange.min, c.min);
        EXPECT_EQ(s.op().sourceRange.max, c.max);

        GreyCopy<unsigned char, unsigned char> d(8, 8);
        d.t.setDestinationRangeWidth(101.0f);
        d.t.setDestinationRangeCenter(c.center);
        d.t.transform();
        EXPECT_EQ(d.op().destinationRange.min, c.min);
        EXPECT_EQ(d.op().destinationRange.max, c.max);
    }
}

// ---- The row walk -----------------------------------------------------------------------------

// An 8-bit RGB image with pixels `pixelStride` samples apart in rows of `rowBytes` bytes.
struct RgbImage {
    int width;
    int height;
    int pixelStride;
    // Size of one row in memory, padding included. It stays positive here; tests negate it
    // themselves when they describe a bottom-up raster.
    int rowBytes;
    std::vector<unsigned char> bytes;

    // Members are initialised in declaration order, so rowBytes must stay declared before bytes,
    // whose size uses it. At least one byte is allocated even for an empty image, because the
    // transformer refuses a null raster before it looks at the size. Example: width 4, stride 4
    // and padding 3 give rows of 4 * 4 + 3 = 19 bytes.
    RgbImage(int w, int h, int stride, int padding, unsigned char fill)
        : width(w), height(h), pixelStride(stride), rowBytes(w * stride + padding),
          bytes(static_cast<std::size_t>(std::max(1, h * rowBytes)), fill)
    {
    }
    ImageBufferInfo info() const
    {
        ImageBufferInfo i(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
        i.pixelStride = pixelStride;
        return i;
    }
    // Index into bytes in top-down order. With rows of 19 bytes and a stride of 4, x = 2, y = 1, c
    // = 1 is at 19 + 8 + 1 = 28.
    std::size_t offset(int x, int y, int c) const
    {
        return static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * pixelStride + c;
    }
    // Distinct, never the destination sentinel for the sizes used here.
    static unsigned char value(int x, int y, int c) { return static_cast<unsigned char>(1 + 3 * x + 40 * y + c); }
    // Writes only the three colour samples of each pixel. Row padding, and a fourth sample where
    // the stride is 4, keep the constructor's fill.
    void fillPattern()
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    bytes[offset(x, y, c)] = value(x, y, c);
    }
    // The same pixels with the rows in reverse memory order, for a negative row stride.
    RgbImage flipped() const
    {
        // Each row moves as a whole, padding included, from y to height - 1 - y, so flipping twice
        // restores the image. The copy is needed because rows are read from this image while the
        // other is overwritten.
        RgbImage f = *this;
        for (int y = 0; y < height; ++y)
            std::memcpy(&f.bytes[static_cast<std::size_t>(height - 1 - y) * rowBytes],
                        &bytes[static_cast<std::size_t>(y) * rowBytes], rowBytes);
        return f;
    }
    // Start address for a bottom-up raster, to be used with -rowBytes. The height must be at least
    // 1, otherwise the index wraps around.
    unsigned char* lastRow() { return &bytes[static_cast<std::size_t>(height - 1) * rowBytes]; }
};

using RgbCopier = ColorSpaceTransformer<PixelCopier<unsigned char, unsigned char>>;

// Converts until either raster runs out of rows, and within a row until either runs out of pixels;
// everything else in the destination (padding samples, row padding, surplus pixels and rows) keeps
// its sentinel.
TEST(TransformRowWalk, ConvertsTheCommonRowsAndPixelsOnly)
{
    struct Case {
        int dstW, dstH, srcW, srcH;
    };
    // Either raster may be the shorter, the narrower or the empty one. For {10, 2, 6, 2}, two rows
    // of six pixels are converted and the last four destination pixels of each row must stay
    // untouched.
    const Case cases[] = {
        {4, 3, 4, 5}, {4, 5, 4, 3}, {10, 2, 6, 2}, {6, 2, 10, 2}, {0, 3, 4, 3},
        {4, 0, 4, 3}, {4, 3, 0, 3}, {4, 3, 4, 0}, {1, 1, 1, 1}, {7, 4, 9, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "destination " << c.dstW << "x" << c.dstH << ", source " << c.srcW
                                          << "x" << c.srcH);
        RgbImage dst(c.dstW, c.dstH, 4, 3, 0xEE);  // odd row stride: fine for 8-bit samples
        RgbImage src(c.srcW, c.srcH, 3, 1, 0);
        // The largest pattern value in these cases is 1 + 3 * 8 + 40 * 5 + 2 = 227, in the 9 x 6
        // source. It stays below the sentinel 0xEE (238), so a converted sample cannot be mistaken
        // for an untouched one.
        src.fillPattern();
        RgbCopier t;
        t.setDestination(dst.bytes.data(), _dimension<int>(c.dstW, c.dstH), dst.rowBytes, dst.info());
        t.setSource(src.bytes.data(), _dimension<int>(c.srcW, c.srcH), src.rowBytes, src.info());
        t.transform();

        const int rows = std::min(c.dstH, c.srcH);
        const int pixels = std::min(c.dstW, c.srcW);
        // Starts as all sentinel and receives only the common area. Both sides are full 8-bit
        // ranges, so scale is 1 and the source values arrive unchanged.
        std::vector<unsigned char> expected(dst.bytes.size(), 0xEE);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < pixels; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    expected[dst.offset(x, y, ch)] = RgbImage::value(x, y, ch);
        EXPECT_EQ(dst.bytes, expected);
    }
}

// Each case has at least one zero dimension, so there is no pixel to convert. The copier must
// still refuse the colour space mismatch, and a valid pair must still leave prepared ranges
// behind.
TEST(TransformRowWalk, EmptyRastersStillPrepare)
{
    struct Case {
        int dstW, dstH, srcW, srcH;
    };
    const Case cases[] = {{0, 0, 0, 0}, {0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, 0}};
    std::vector<unsigned char> dst(16, 0xEE), src(16, 5);
    const ImageBufferInfo grey(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);
    // Six bits give a maximum of 63, which differs from the 255 of a full 8-bit sample, so the
    // check below shows that this description was used.
    ImageBufferInfo rgb(ColorSpace::RGB, ImageBufferInfo::UINT8, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dstW << "x" << c.dstH << " from " << c.srcW << "x" << c.srcH);
        RgbCopier t;
        t.setDestination(dst.data(), _dimension<int>(c.dstW, c.dstH), 8, grey);
        t.setSource(src.data(), _dimension<int>(c.srcW, c.srcH), 8, rgb);
        expectRefusedUntouched<Exception>(t, dst, kCopierRefuses);

        // Replaces just the destination on the transformer that has refused; the source set above
        // is kept.
        t.setDestination(dst.data(), _dimension<int>(c.dstW, c.dstH), 8, rgb);
        t.transform();
        EXPECT_EQ(t.pixelTransformer.sourceRange.max, 63);  // prepared from the 6-bit description
        EXPECT_EQ(dst, std::vector<unsigned char>(16, 0xEE));
    }
}

// Sizes and addresses are valid and the other raster has its normal stride, so an unchanged
// destination shows that the zero stride alone keeps the walk from starting. Each side is tried in
// turn.
TEST(TransformRowWalk, ZeroRowStrideConvertsNothing)
{
    RgbImage src(4, 3, 3, 0, 0);
    src.fillPattern();
    for (bool zeroOnDestination : {true, false}) {
        SCOPED_TRACE(zeroOnDestination ? "destination" : "source");
        RgbImage dst(4, 3, 3, 0, 0xEE);
        RgbCopier t;
        t.setDestination(dst.bytes.data(), _dimension<int>(4, 3), zeroOnDestination ? 0 : dst.rowBytes, dst.info());
        t.setSource(src.bytes.data(), _dimension<int>(4, 3), zeroOnDestination ? src.rowBytes : 0, src.info());
        t.transform();
        EXPECT_EQ(dst.bytes, std::vector<unsigned char>(dst.bytes.size(), 0xEE));
    }
}

// A negative row stride with data at the first row's memory (the last row in address order) is the
// bottom-up layout: the same pixels, the same result.
TEST(TransformRowWalk, BottomUpRastersGiveTheTopDownResult)
{
    // Source rows take 5 * 3 + 2 = 17 bytes and destination rows 5 * 4 + 1 = 21. The differing
    // strides and paddings expose a walk that steps one raster by the other's stride.
    RgbImage src(5, 4, 3, 2, 0);
    src.fillPattern();
    RgbImage topDown(5, 4, 4, 1, 0xEE);
    RgbCopier t;
    t.setDestination(topDown.bytes.data(), _dimension<int>(5, 4), topDown.rowBytes, topDown.info());
    t.setSource(src.bytes.data(), _dimension<int>(5, 4), src.rowBytes, src.info());
    t.transform();

    RgbImage bottomUpSrc = src.flipped();
    RgbImage fromBottomUp(5, 4, 4, 1, 0xEE);
    t.setDestination(fromBottomUp.bytes.data(), _dimension<int>(5, 4), fromBottomUp.rowBytes, fromBottomUp.info());
    // After the flip, image row 0 sits in the last 17 bytes, at offset 3 * 17 = 51. Starting there
    // and stepping by -17 visits the rows in image order.
    t.setSource(bottomUpSrc.lastRow(), _dimension<int>(5, 4), -bottomUpSrc.rowBytes, bottomUpSrc.info());
    t.transform();
    EXPECT_EQ(fromBottomUp.bytes, topDown.bytes);

    RgbImage intoBottomUp(5, 4, 4, 1, 0xEE);
    t.setDestination(intoBottomUp.lastRow(), _dimension<int>(5, 4), -intoBottomUp.rowBytes, intoBottomUp.info());
    t.setSource(src.bytes.data(), _dimension<int>(5, 4), src.rowBytes, src.info());
    t.transform();
    // The rows were written in reverse memory order, so they are flipped back before the
    // comparison. The padding is compared too, and still holds 0xEE in both images.
    EXPECT_EQ(intoBottomUp.flipped().bytes, topDown.bytes);
}

// transform depends only on the settings and the source, not on what the destination held or on a
// previous run.
TEST(TransformRowWalk, RepeatedTransformGivesTheSameOutput)
{
    const int w = 6, h = 3;
    std::vector<unsigned char> src(w * h * 3);
    // Because 37 is odd, the 54 values all differ modulo 256, so a swapped channel or shifted
    // pixel changes the input that is read.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 37 + 11);
    ImageBufferInfo srcInfo(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    // The first channel is read from position 2 of the pixel, the second from 0 and the third from
    // 1.
    const int map[] = {2, 0, 1};
    srcInfo.setSampleMap(map);
    const ImageBufferInfo dstInfo(ColorSpace::RGB, ImageBufferInfo::UINT16, 12);
    std::vector<unsigned short> dst(w * h * 3, 0xBEEF);

    ColorSpaceTransformer<PixelCopier<unsigned short, unsigned char>> t;
    t.setDestination(dst.data(), _dimension<int>(w, h), w * 6, dstInfo);
    t.setSource(src.data(), _dimension<int>(w, h), w * 3, srcInfo);
    t.setSourceRangeWidth(200.0f);
    t.setDestinationRangeCenter(1000.0f);
    t.transform();
    const std::vector<unsigned short> first = dst;
    // 0x1234 (4660) differs from the first fill 0xBEEF, and both lie above the 12-bit maximum of
    // 4095. A sample that either run skipped would therefore make the two outputs differ.
    std::fill(dst.begin(), dst.end(), 0x1234);
    t.transform();
    EXPECT_EQ(dst, first);
    EXPECT_NE(first, std::vector<unsigned short>(dst.size(), 0xBEEF));
}

// ---- Refusals that protect memory -------------------------------------------------------------

TEST(TransformHardening, NegativeSizesAreRefusedBeforeAnyWrite)
{
    const char* const dstMessage = "Destination raster has a negative width or height";
    const char* const srcMessage = "Source raster has a negative width or height";
    struct Case {
        int dstW, dstH, srcW, srcH;
        const char* message;
    };
    // INT_MIN is included because it has no positive counterpart in an int. In the last case both
    // rasters are negative and the destination's message is expected, which fixes the order of the
    // two tests.
    const Case cases[] = {
        {-1, 2, 2, 2, dstMessage},      {2, -1, 2, 2, dstMessage},      {INT_MIN, 2, 2, 2, dstMessage},
        {2, INT_MIN, 2, 2, dstMessage}, {2, 2, -1, 2, srcMessage},      {2, 2, 2, -1, srcMessage},
        {2, 2, INT_MIN, 2, srcMessage}, {2, 2, 2, INT_MIN, srcMessage}, {-1, -1, -1, -1, dstMessage},
    };
    std::vector<unsigned char> dst(4 * 2 * 3, 0xEE), src(4 * 2 * 3, 9);
    const ImageBufferInfo rgb(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dstW << "x" << c.dstH << " from " << c.srcW << "x" << c.srcH);
        RgbCopier t;
        t.setDestination(dst.data(), _dimension<int>(c.dstW, c.dstH), 12, rgb);
        t.setSource(src.data(), _dimension<int>(c.srcW, c.srcH), 12, rgb);
        expectRefusedUntouched<InvalidArgumentException>(t, dst, c.message);
    }
}

template <typename T>
class TransformAlignment : public ::testing::Test {};
using WideSampleTypes = ::testing::Types<unsigned short, float>;
TYPED_TEST_SUITE(TransformAlignment, WideSampleTypes);

// A 16-bit or float raster must start on a sample boundary and step whole samples from row to row.
TYPED_TEST(TransformAlignment, MisalignedAddressOrRowStrideIsRefused)
{
    using T = TypeParam;
    // 2 or 4 bytes. Unsigned char is not among the types tested, since any address or stride is a
    // multiple of 1.
    constexpr int size = static_cast<int>(sizeof(T));
    constexpr int w = 3, h = 2, row = w * size;
    struct Case {
        const char* what;
        int offset;
        int rowBytes;
    };
    // For 16-bit samples, size - 1 is 1 and repeats the first case; for float it is 3. The
    // negative stride is -7 or -13, whose remainder in C++ is negative or zero, so a test that
    // looks for a positive remainder would let it through.
    const Case cases[] = {
        {"address + 1", 1, row},
        {"address + size - 1", size - 1, row},
        {"row stride + 1", 0, row + 1},
        {"row stride + size - 1", 0, row + size - 1},
        {"negative odd row stride", 0, -(row + 1)},
    };
    const ImageBufferInfo grey(ColorSpace::GRAYSCALE, dataTypeOf<T>(), 8);
    // Byte buffers as large as the widest layout tried; operator new aligns them for any sample.
    std::vector<unsigned char> dst(4 * row * h, 0xEE);
    std::vector<unsigned char> src(4 * row * h, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColorSpaceTransformer<PixelCopier<T, T>> t;
        t.setDestination(dst.data() + c.offset, _dimension<int>(w, h), c.rowBytes, grey);
        t.setSource(src.data(), _dimension<int>(w, h), row, grey);
        expectRefusedUntouched<InvalidArgumentException>(
            t, dst, "Destination raster address or row stride is not a multiple of its sample size");

        // Makes the destination fit again, so that the source is the only raster left to object
        // to.
        t.setDestination(dst.data(), _dimension<int>(w, h), row, grey);
        t.setSource(src.data() + c.offset, _dimension<int>(w, h), c.rowBytes, grey);
        expectRefusedUntouched<InvalidArgumentException>(
            t, dst, "Source raster address or row stride is not a multiple of its sample size");
    }

    // Aligned by whole samples, with a padded row stride, it converts.
    ColorSpaceTransformer<PixelCopier<T, T>> t;
    // The start is shifted by one sample in the destination and by two in the source, and the
    // strides are padded by the same amounts. Both still fit the 4 * row * h bytes allocated.
    t.setDestination(dst.data() + size, _dimension<int>(w, h), row + size, grey);
    t.setSource(src.data() + 2 * size, _dimension<int>(w, h), row + 2 * size, grey);
    ASSERT_NO_THROW(t.transform());
    // Copied out with memcpy because the storage is an array of bytes. The refusals above left
    // 0xEE there, so reading 0 proves that the conversion wrote this sample.
    T first;
    std::memcpy(&first, dst.data() + size, sizeof first);
    EXPECT_EQ(first, T(0));
}

TEST(TransformHardening, SampleMapPositionOutsideThePixelIsRefused)
{
    const char* const dstMessage = "PixelOperator: destination sample map names a position outside the pixel";
    const char* const srcMessage = "PixelOperator: source sample map names a position outside the pixel";
    struct Case {
        bool onDestination;
        bool planar;
        int position;  // of the third channel
        const char* message;
    };
    // Positions 0 to 2 are inside a three-sample pixel, so -1 and 3 are the nearest values
    // outside, and INT_MIN and INT_MAX are the extremes. The planar cases check that a negative
    // position is refused in that layout too.
    const Case cases[] = {
        {true, false, -1, dstMessage},     {true, false, 3, dstMessage},       {true, false, INT_MAX, dstMessage},
        {true, false, INT_MIN, dstMessage}, {true, true, -1, dstMessage},      {false, false, -1, srcMessage},
        {false, false, 3, srcMessage},     {false, false, INT_MAX, srcMessage}, {false, false, INT_MIN, srcMessage},
        {false, true, -1, srcMessage},
    };
    std::vector<unsigned char> dst(2 * 2 * 3, 0xEE), src(2 * 2 * 3, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.onDestination ? "destination" : "source") << (c.planar ? " planar" : "")
                                          << " position " << c.position);
        ImageBufferInfo bad(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
        // The first two channels are in their normal places, so the third is the sole reason for
        // the refusal.
        const int map[] = {0, 1, c.position};
        bad.setSampleMap(map);
        bad.planar = c.planar;
        const ImageBufferInfo good(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
        RgbCopier t;
        t.setDestination(dst.data(), _dimension<int>(2, 2), 6, c.onDestination ? bad : good);
        t.setSource(src.data(), _dimension<int>(2, 2), 6, c.onDestination ? good : bad);
        expectRefusedUntouched<InvalidArgumentException>(t, dst, c.message);
    }
}

// A float source range of extent 0 gives scale 0: finite samples land on the destination minimum
// (after the rounding offset), and infinities, which become NaN, go where NaN goes.
TEST(TransformHardening, FloatSourceRangeOfExtentZero)
{
    const std::vector<float> samples = {-1e30f, -1.0f, 0.0f, 0.49f, 1.0f, 300.0f, FLT_MAX, -FLT_MAX, kInf, -kInf, kNaN};
    const auto finite = [&](std::size_t i) { return std::isfinite(samples[i]); };

    // Zero bits give a maximum of 2^0 - 1 = 0. For a finite sample, (s - 0) * 0 adds nothing and
    // the result is the destination minimum, 64. Infinity times 0 is NaN, which an integer
    // destination turns into its maximum, 191.
    GreyCopy<unsigned char, float> zeroBits(8, 0, samples);  // source range [0, 0]
    zeroBits.t.setDestinationRangeWidth(128.0f);             // destination range [64, 191]
    zeroBits.t.transform();
    EXPECT_EQ(zeroBits.op().scale, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(zeroBits.dst[i], finite(i) ? 64 : 191) << samples[i];

    // The same zero extent reached another way: width 0 shrinks [0, 255] to its midpoint 127.5.
    // Finite samples give 0, while NaN and the infinities give 65535.
    GreyCopy<unsigned short, float> zeroWidth(16, 8, samples);
    zeroWidth.t.setSourceRangeWidth(0.0f);
    zeroWidth.t.transform();
    EXPECT_EQ(zeroWidth.op().sourceRange.min, 127.5f);
    EXPECT_EQ(zeroWidth.op().sourceRange.max, 127.5f);
    EXPECT_EQ(zeroWidth.op().scale, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(zeroWidth.dst[i], finite(i) ? 0 : 65535) << samples[i];

    // A float destination sends NaN to its minimum, not its maximum, so here finite and non-finite
    // samples alike end at 1000 - 127.5 = 872.5.
    GreyCopy<float, float> intoFloat(8, 0, samples);
    intoFloat.t.setDestinationRangeCenter(1000.0f);  // destination range [872.5, 1127.5]
    intoFloat.t.transform();
    EXPECT_EQ(intoFloat.op().scale, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(intoFloat.dst[i], 872.5f) << samples[i];
}

// Non-finite and huge float samples are clamped, never cast out of range (the sanitizer build
// checks the casts).
TEST(TransformHardening, NonFiniteFloatSamplesAreClamped)
{
    const float minusNaN = std::copysign(kNaN, -1.0f);
    const float denormal = std::numeric_limits<float>::denorm_min();
    {
        // scale 256 / 255 and the rounding offset 0.5
        const std::vector<std::pair<float, unsigned char>> cases = {
            {kNaN, 255},    {minusNaN, 255}, {kInf, 255},           {-kInf, 0},  {FLT_MAX, 255},
            {-FLT_MAX, 0},  {1e30f, 255},    {-1e30f, 0},           {2147483648.0f, 255},
            {-0.0f, 0},     {denormal, 0},   {-0.6f, 0},            {127.0f, 127}, {254.0f, 255},
        };
        // 127 becomes 127 * 256 / 255 + 0.5, about 127.998, and truncates to 127; 254 becomes
        // about 255.496 and gives 255. -0.6 ends at about -0.10 and gives 0. 2147483648 is 2^31,
        // the first value too large for a 32-bit int, so it has to be clamped before the cast.
        std::vector<float> in;
        for (const auto& c : cases)
            in.push_back(c.first);
        GreyCopy<unsigned char, float> c(8, 8, in);
        c.t.transform();
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(c.dst[i], cases[i].second) << "8-bit from " << cases[i].first;
    }
    {
        // scale 65536 / 255
        const std::vector<std::pair<float, unsigned short>> cases = {
            {kNaN, 65535}, {kInf, 65535}, {-kInf, 0}, {FLT_MAX, 65535}, {-FLT_MAX, 0},
            {9.3e18f, 65535}, {1.0f, 257}, {255.0f, 65535},
        };
        // 1 becomes about 257.004 + 0.5 and truncates to 257. 255 scales to about 65536, one past
        // the type's maximum, and is held at 65535. 9.3e18 lies just above 2^63, beyond the range
        // of a signed 64-bit integer even before scaling.
        std::vector<float> in;
        for (const auto& c : cases)
            in.push_back(c.first);
        GreyCopy<unsigned short, float> c(16, 8, in);
        c.t.transform();
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(c.dst[i], cases[i].second) << "16-bit from " << cases[i].first;
    }
    {
        // scale 1, no offset
        const std::vector<std::pair<float, float>> cases = {
            {kNaN, 0.0f}, {minusNaN, 0.0f}, {kInf, 255.0f}, {-kInf, 0.0f}, {300.0f, 255.0f}, {-5.0f, 0.0f}, {1.5f, 1.5f},
        };
        // Equal source and destination ranges of [0, 255] give scale 1, and without a cast to an
        // integer 1.5 passes through unchanged. NaN of either sign lands on the minimum 0, unlike
        // the integer destinations above, where it gives the maximum.
        std::vector<float> in;
        for (const auto& c : cases)
            in.push_back(c.first);
        GreyCopy<float, float> c(8, 8, in);
        c.t.transform();
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(c.dst[i], cases[i].second) << "float from " << cases[i].first;
    }
}

}  // namespace
