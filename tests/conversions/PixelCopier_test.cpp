// The pixel copier on its own: prepare() and convertPixel() of PixelCopier<DstT, SrcT>, without a
// transformer around it.
#include "conversions/PixelCopier.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "framework/SampleTypes.h"
#include "registration/FactoryImps.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

using namespace Vantrel;

namespace {

using namespace test_support;

const char* const kIncompatible = "PixelCopier: incompatible source and destination colorspace";

// An interleaved description with the scheme's own sample count and the default sample map; the
// using-declaration keeps the shared overload with an explicit count in reach beside it.
using test_support::describe;
ImageBufferInfo describe(ColorSpace::Scheme scheme, int dataType, int bits)
{
    return describe(scheme, dataType, bits, ColorSpace::channelCount(scheme));
}

// Converts one grey sample through a prepared copier.
template <typename D, typename S>
D copyGrey(const PixelCopier<D, S>& copier, S value)
{
    D out = D(0);
    copier.convertPixel(&out, &value);
    return out;
}

template <typename D, typename S>
PixelCopier<D, S> preparedGrey(int dstBits, int srcBits)
{
    PixelCopier<D, S> copier;
    copier.prepare(describe(ColorSpace::GRAYSCALE, dataTypeOf<D>(), dstBits),
                   describe(ColorSpace::GRAYSCALE, dataTypeOf<S>(), srcBits));
    return copier;
}

// ---- Which pairs of colour spaces the copier takes -------------------------------------------

struct SchemeCase {
    ColorSpace::Scheme dst;
    int dstSamples;
    ColorSpace::Scheme src;
    int srcSamples;
    bool accepted;
};

const ColorSpace::Scheme kScheme99 = static_cast<ColorSpace::Scheme>(99);
const ColorSpace::Scheme kScheme98 = static_cast<ColorSpace::Scheme>(98);

const SchemeCase kSchemeCases[] = {
    // A grey destination takes its luminance from grey, YIQ or YIQK, whatever the counts.
    {ColorSpace::GRAYSCALE, 1, ColorSpace::YIQ, 3, true},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::YIQK, 4, true},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::GRAYSCALE, 1, true},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::GRAYSCALE, 2, true},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::GRAYSCALE, 4, true},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::RGB, 3, false},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::CMYK, 4, false},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::RGBK, 4, false},
    {ColorSpace::GRAYSCALE, 1, ColorSpace::UNSPECIFIED, 1, false},
    // The relaxation is for a grey destination only.
    {ColorSpace::YIQ, 3, ColorSpace::GRAYSCALE, 1, false},
    {ColorSpace::YIQK, 4, ColorSpace::GRAYSCALE, 1, false},
    {ColorSpace::RGB, 3, ColorSpace::GRAYSCALE, 1, false},
    // Any other destination needs the same scheme and the same count.
    {ColorSpace::RGB, 3, ColorSpace::RGB, 3, true},
    {ColorSpace::CMYK, 4, ColorSpace::CMYK, 4, true},
    {ColorSpace::YIQK, 4, ColorSpace::YIQK, 4, true},
    {ColorSpace::RGB, 3, ColorSpace::RGB, 4, false},
    {ColorSpace::RGB, 4, ColorSpace::RGB, 3, false},
    {ColorSpace::CMYK, 4, ColorSpace::CMYK, 3, false},
    {ColorSpace::RGBK, 4, ColorSpace::CMYK, 4, false},
    {ColorSpace::YIQ, 3, ColorSpace::YIQK, 4, false},
    {ColorSpace::RGB, 3, ColorSpace::YIQ, 3, false},
    // Schemes that name no colour space are copied when both sides agree.
    {kScheme99, 3, kScheme99, 3, true},
    {kScheme99, 3, kScheme99, 2, false},
    {kScheme99, 3, kScheme98, 3, false},
    {ColorSpace::UNSPECIFIED, 2, ColorSpace::UNSPECIFIED, 2, true},
};

TEST(PixelCopier, AcceptsOnlyCompatibleColorSpaces)
{
    for (const SchemeCase& c : kSchemeCases) {
        SCOPED_TRACE(testing::Message() << "dst scheme " << c.dst << " x" << c.dstSamples << ", src scheme " << c.src
                                        << " x" << c.srcSamples);
        const ImageBufferInfo dst = describe(c.dst, ImageBufferInfo::UINT8, 8, c.dstSamples);
        const ImageBufferInfo src = describe(c.src, ImageBufferInfo::UINT8, 8, c.srcSamples);

        // A distinct prepared state, so that a refusal can be seen to leave it alone.
        PixelCopier<unsigned char, unsigned char> copier;
        copier.prepare(describe(ColorSpace::CMYK, ImageBufferInfo::UINT8, 7),
                       describe(ColorSpace::CMYK, ImageBufferInfo::UINT8, 5));

        if (c.accepted) {
            EXPECT_NO_THROW(copier.prepare(dst, src));
            EXPECT_EQ(copier.destinationInfo.colorSpace.scheme, c.dst);
            EXPECT_EQ(copier.sourceInfo.colorSpace.scheme, c.src);
            EXPECT_EQ(copier.destinationRange.max, 255);
            EXPECT_EQ(copier.sourceRange.max, 255);
            EXPECT_EQ(copier.scale, 1.0f);
            continue;
        }
        expectThrowsExactly<Exception>([&] { copier.prepare(dst, src); }, kIncompatible);
        // The test comes before the base preparation: the previous state survives whole.
        EXPECT_EQ(copier.destinationInfo.colorSpace.scheme, ColorSpace::CMYK);
        EXPECT_EQ(copier.destinationInfo.bitsPerSample, 7);
        EXPECT_EQ(copier.sourceInfo.colorSpace.scheme, ColorSpace::CMYK);
        EXPECT_EQ(copier.sourceInfo.bitsPerSample, 5);
        EXPECT_EQ(copier.destinationRange.min, 0);
        EXPECT_EQ(copier.destinationRange.max, 127);
        EXPECT_EQ(copier.sourceRange.min, 0);
        EXPECT_EQ(copier.sourceRange.max, 31);
        EXPECT_EQ(copier.scale, 4.0f);
    }
}

TEST(PixelCopier, ColorSpaceTestComesBeforeTheSampleSizeChecks)
{
    // Both sides have the wrong sample size for the instantiation as well: the colour-space
    // message wins.
    PixelCopier<unsigned char, unsigned char> copier;
    expectThrowsExactly<Exception>([&] {
        copier.prepare(describe(ColorSpace::RGB, ImageBufferInfo::UINT16, 16),
                       describe(ColorSpace::CMYK, ImageBufferInfo::FLOAT32, 8));
    }, kIncompatible);
}

TEST(PixelCopier, SampleSizeMismatchesAfterTheColorSpaceTestPasses)
{
    struct Case {
        int dstType;
        int srcType;
        const char* message;
    };
    const char* const source = "PixelOperator: source buffer properties mismatch";
    const char* const destination = "PixelOperator: destination buffer properties mismatch";
    const Case cases[] = {
        {ImageBufferInfo::UINT8, ImageBufferInfo::UINT16, source},
        {ImageBufferInfo::UINT8, ImageBufferInfo::FLOAT32, source},
        {ImageBufferInfo::UINT8, ImageBufferInfo::UINT32, source},
        {ImageBufferInfo::UINT16, ImageBufferInfo::UINT8, destination},
        {-1, ImageBufferInfo::UINT8, destination},
        {ImageBufferInfo::FLOAT32, ImageBufferInfo::UINT16, source},  // both wrong: the source first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dst type " << c.dstType << ", src type " << c.srcType);
        PixelCopier<unsigned char, unsigned char> copier;
        expectThrowsExactly<Exception>([&] {
            copier.prepare(describe(ColorSpace::RGB, c.dstType, 8), describe(ColorSpace::RGB, c.srcType, 8));
        }, c.message);
    }
}

// ---- Values --------------------------------------------------------------------------------

TEST(PixelCopier, WidensEightBitsToSixteenByScale256)
{
    const auto copier = preparedGrey<unsigned short, unsigned char>(16, 8);
    EXPECT_EQ(copier.scale, 256.0f);
    const struct {
        unsigned char in;
        unsigned short out;
    } rows[] = {{0, 0}, {1, 256}, {128, 32768}, {255, 65280}};
    for (const auto& r : rows)
        EXPECT_EQ(copyGrey(copier, r.in), r.out) << "source " << int(r.in);
}

TEST(PixelCopier, NarrowsSixteenBitsToEightByTruncation)
{
    const auto copier = preparedGrey<unsigned char, unsigned short>(8, 16);
    EXPECT_EQ(copier.scale, 0.00390625f);
    const struct {
        unsigned short in;
        unsigned char out;
    } rows[] = {{65535, 255}, {32768, 128}, {256, 1}, {255, 0}, {0, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(copyGrey(copier, r.in), r.out) << "source " << r.in;
}

TEST(PixelCopier, RoundsFloatSamplesToNearestWithHalvesUp)
{
    // Float samples at 8 bits span [0, 255] (extent 255), 8-bit samples [0, 255] (extent 256).
    const auto copier = preparedGrey<unsigned char, float>(8, 8);
    const float scale = static_cast<float>(256.0 / 255.0);
    ASSERT_EQ(copier.scale, scale);
    const auto rescaled = [&](float v) { return static_cast<double>(v) * static_cast<double>(scale); };

    // The least float whose rescaled value reaches 9.5, and the float just below it.
    float half = static_cast<float>(9.5 / scale);
    while (rescaled(half) < 9.5)
        half = std::nextafter(half, 1000.0f);
    while (rescaled(std::nextafter(half, 0.0f)) >= 9.5)
        half = std::nextafter(half, 0.0f);
    const float belowHalf = std::nextafter(half, 0.0f);
    ASSERT_GE(rescaled(half), 9.5);
    ASSERT_LT(rescaled(half), 9.5 + 1e-5);
    ASSERT_LT(rescaled(belowHalf), 9.5);
    EXPECT_EQ(copyGrey(copier, half), 10);
    EXPECT_EQ(copyGrey(copier, belowHalf), 9);

    // A rescaled value of 9.49 is stored as 9.
    const float v949 = static_cast<float>(9.49 / scale);
    ASSERT_NEAR(rescaled(v949), 9.49, 1e-5);
    EXPECT_EQ(copyGrey(copier, v949), 9);

    // The end points: 254 rescales to 254.996 and 255 to 256 (clamped).
    EXPECT_EQ(copyGrey(copier, 0.0f), 0);
    EXPECT_EQ(copyGrey(copier, 127.0f), 127);
    EXPECT_EQ(copyGrey(copier, 254.0f), 255);
    EXPECT_EQ(copyGrey(copier, 255.0f), 255);
}

TEST(PixelCopier, EightToEightReproducesEveryValue)
{
    const auto copier = preparedGrey<unsigned char, unsigned char>(8, 8);
    for (int v = 0; v <= 255; ++v)
        ASSERT_EQ(copyGrey(copier, static_cast<unsigned char>(v)), v);
}

TEST(PixelCopier, SixteenToSixteenReproducesEveryValue)
{
    const auto copier = preparedGrey<unsigned short, unsigned short>(16, 16);
    for (int v = 0; v <= 65535; ++v)
        ASSERT_EQ(copyGrey(copier, static_cast<unsigned short>(v)), v);
}

// ---- Channels and positions ----------------------------------------------------------------

TEST(PixelCopier, SourceMapReordersChannels)
{
    ImageBufferInfo dst = describe(ColorSpace::RGB, ImageBufferInfo::UINT16, 16);
    ImageBufferInfo src = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const int reversed[] = {2, 1, 0};
    src.setSampleMap(reversed);
    PixelCopier<unsigned short, unsigned char> copier;
    copier.prepare(dst, src);

    const unsigned char in[3] = {10, 20, 30};
    unsigned short out[3] = {1, 1, 1};
    copier.convertPixel(out, in);
    EXPECT_EQ(out[0], 30 * 256);
    EXPECT_EQ(out[1], 20 * 256);
    EXPECT_EQ(out[2], 10 * 256);
}

TEST(PixelCopier, DuplicateDestinationPositionsKeepTheLastWrite)
{
    ImageBufferInfo dst = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const int twiceOne[] = {1, 1, 2};
    dst.setSampleMap(twiceOne);
    PixelCopier<unsigned char, unsigned char> copier;
    copier.prepare(dst, describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8));

    const unsigned char in[3] = {10, 20, 30};
    unsigned char out[3] = {7, 7, 7};
    copier.convertPixel(out, in);
    EXPECT_EQ(out[0], 7);   // no channel maps here
    EXPECT_EQ(out[1], 20);  // channel 0 was written first, then channel 1
    EXPECT_EQ(out[2], 30);
}

TEST(PixelCopier, GreyFromYIQTakesTheLuminanceOnly)
{
    for (const ColorSpace::Scheme scheme : {ColorSpace::YIQ, ColorSpace::YIQK}) {
        SCOPED_TRACE(scheme);
        const int n = ColorSpace::channelCount(scheme);
        ImageBufferInfo src = describe(scheme, ImageBufferInfo::UINT8, 8);
        // Y is stored last in the pixel, so position 0 holds something else.
        const int yLast[] = {n - 1, 0, 1, 2};
        src.setSampleMap(yLast);
        // The grey pixel has room for more samples than it has; only position 0 is written.
        ImageBufferInfo dst = describe(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT16, 16);
        dst.pixelStride = 4;
        PixelCopier<unsigned short, unsigned char> copier;
        copier.prepare(dst, src);

        unsigned char in[4] = {200, 100, 50, 50};  // I, Q (and K) first
        in[n - 1] = 7;                              // Y last
        unsigned short out[4] = {1, 2, 3, 4};
        copier.convertPixel(out, in);
        EXPECT_EQ(out[0], 7 * 256);
        EXPECT_EQ(out[1], 2);
        EXPECT_EQ(out[2], 3);
        EXPECT_EQ(out[3], 4);
    }
}

TEST(PixelCopier, CopiesSchemesThatNameNoColorSpace)
{
    const ImageBufferInfo dst = describe(kScheme99, ImageBufferInfo::UINT16, 16, 3);
    const ImageBufferInfo src = describe(kScheme99, ImageBufferInfo::UINT8, 8, 3);
    PixelCopier<unsigned short, unsigned char> copier;
    copier.prepare(dst, src);
    const unsigned char in[3] = {1, 2, 255};
    unsigned short out[3] = {0, 0, 0};
    copier.convertPixel(out, in);
    EXPECT_EQ(out[0], 256);
    EXPECT_EQ(out[1], 512);
    EXPECT_EQ(out[2], 65280);
}

TEST(PixelCopier, NoSamplesCopiesNothing)
{
    struct Case {
        ColorSpace::Scheme dst;
        ColorSpace::Scheme src;
        int srcSamples;
    };
    const Case cases[] = {
        {ColorSpace::UNSPECIFIED, ColorSpace::UNSPECIFIED, 0},
        {ColorSpace::RGB, ColorSpace::RGB, 0},
        {ColorSpace::GRAYSCALE, ColorSpace::YIQ, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dst scheme " << c.dst << ", src scheme " << c.src);
        ImageBufferInfo dst = describe(c.dst, ImageBufferInfo::UINT8, 8, 0);
        dst.pixelStride = 4;
        PixelCopier<unsigned char, unsigned char> copier;
        ASSERT_NO_THROW(copier.prepare(dst, describe(c.src, ImageBufferInfo::UINT8, 8, c.srcSamples)));
        const unsigned char in[4] = {9, 9, 9, 9};
        unsigned char out[4] = {1, 2, 3, 4};
        copier.convertPixel(out, in);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 2);
        EXPECT_EQ(out[2], 3);
        EXPECT_EQ(out[3], 4);
    }
}

TEST(PixelCopier, CopiesUpToSixteenSamplesAndRefusesMore)
{
    const ImageBufferInfo sixteen = describe(ColorSpace::UNSPECIFIED, ImageBufferInfo::UINT8, 8, 16);
    PixelCopier<unsigned char, unsigned char> copier;
    copier.prepare(sixteen, sixteen);
    unsigned char in[16];
    unsigned char out[16];
    for (int i = 0; i < 16; ++i) {
        in[i] = static_cast<unsigned char>(10 + i);
        out[i] = 0;
    }
    copier.convertPixel(out, in);
    EXPECT_EQ(std::memcmp(out, in, sizeof in), 0);

    // A description holds at most 16 sample positions; a seventeenth would be read past them.
    ImageBufferInfo seventeen = sixteen;
    seventeen.numSamples = 17;
    seventeen.pixelStride = 17;
    EXPECT_THROW(copier.prepare(seventeen, seventeen), InvalidArgumentException);
}

TEST(PixelCopier, RefusesANegativeSampleCount)
{
    ImageBufferInfo negative = describe(ColorSpace::UNSPECIFIED, ImageBufferInfo::UINT8, 8, 0);
    negative.numSamples = -1;
    PixelCopier<unsigned char, unsigned char> copier;
    expectThrowsExactly<InvalidArgumentException>([&] { copier.prepare(negative, negative); },
                                                  "PixelOperator: destination sample count outside 0 to 16");
}

TEST(PixelCopier, RefusesASourceWithFewerSamplesThanTheDestination)
{
    const struct {
        int dstSamples;
        ColorSpace::Scheme src;
        int srcSamples;
    } cases[] = {
        {2, ColorSpace::GRAYSCALE, 1},
        {4, ColorSpace::YIQ, 3},
        {5, ColorSpace::YIQK, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "grey x" << c.dstSamples << " from scheme " << c.src);
        PixelCopier<unsigned char, unsigned char> copier;
        expectThrowsExactly<InvalidArgumentException>([&] {
            copier.prepare(describe(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8, c.dstSamples),
                           describe(c.src, ImageBufferInfo::UINT8, 8, c.srcSamples));
        }, "PixelOperator: source has fewer samples than the conversion reads");
    }
}

TEST(PixelCopier, RefusesSamplePositionsOutsideThePixel)
{
    const char* const dstMessage = "PixelOperator: destination sample map names a position outside the pixel";
    const char* const srcMessage = "PixelOperator: source sample map names a position outside the pixel";
    struct Case {
        bool onDestination;
        bool planar;
        int position;  // given to channel 1
        bool accepted;
    };
    const Case cases[] = {
        {true, false, -1, false},      {true, false, 3, false},       {true, false, INT_MAX, false},
        {true, false, INT_MIN, false}, {false, false, -1, false},     {false, false, 3, false},
        {false, false, INT_MAX, false}, {false, false, INT_MIN, false}, {true, false, 2, true},
        // Planar positions are plane offsets: any non-negative one names a sample.
        {true, true, 1000000, true},   {false, true, 1000000, true},  {true, true, -1, false},
        {false, true, INT_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.onDestination ? "destination" : "source") << (c.planar ? " planar" : "")
                                        << " position " << c.position);
        ImageBufferInfo dst = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
        ImageBufferInfo src = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
        ImageBufferInfo& side = c.onDestination ? dst : src;
        side.planar = c.planar;
        const int map[] = {0, c.position, 2};
        side.setSampleMap(map);
        PixelCopier<unsigned char, unsigned char> copier;
        if (c.accepted)
            EXPECT_NO_THROW(copier.prepare(dst, src));
        else
            expectThrowsExactly<InvalidArgumentException>([&] { copier.prepare(dst, src); },
                                                          c.onDestination ? dstMessage : srcMessage);
    }

    // A pixel stride shorter than the default map's positions.
    ImageBufferInfo narrow = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    narrow.pixelStride = 2;
    PixelCopier<unsigned char, unsigned char> copier;
    expectThrowsExactly<InvalidArgumentException>(
        [&] { copier.prepare(describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8), narrow); }, srcMessage);
}

// ---- Range ends, for all nine pairs ----------------------------------------------------------

// The bit depths used for each sample type: the full integer widths, and 12 bits for floats, so
// that a float range is never the same as an integer one.
template <typename T>
constexpr int bitsOf()
{
    return std::is_same_v<T, unsigned char> ? 8 : std::is_same_v<T, unsigned short> ? 16 : 12;
}

// The mapping of one sample written out from its definition: ranges [0, 2^bits - 1]; extent
// max - min + 1 for integers, max - min for floats; scale = extent ratio rounded to float.
// Integer sources: (v - smin) * scale + dmin in double, truncated toward zero, clamped.
// Float sources: (v - smin) * scale + dmin + (0.5 into integers), clamped; into an integer
// destination the clamped value is truncated.
template <typename D, typename S>
struct Reference {
    double srcMax = std::ldexp(1.0, bitsOf<S>()) - 1.0;
    double dstMax = std::ldexp(1.0, bitsOf<D>()) - 1.0;
    float scale = static_cast<float>((std::is_integral_v<D> ? dstMax + 1.0 : dstMax) /
                                     (std::is_integral_v<S> ? srcMax + 1.0 : srcMax));

    D operator()(S v) const
    {
        double u = static_cast<double>(v) * static_cast<double>(scale);
        if (std::is_integral_v<S>)
            u = std::trunc(u);
        else if (std::is_integral_v<D>)
            u += 0.5;
        if (u > dstMax)
            u = dstMax;
        if (u < 0.0)
            u = 0.0;
        return static_cast<D>(std::is_integral_v<D> ? std::trunc(u) : u);
    }
};

template <typename P>
class PixelCopierRangeEnds : public ::testing::Test {};
TYPED_TEST_SUITE(PixelCopierRangeEnds, AllSamplePairs, SamplePairNames);

TYPED_TEST(PixelCopierRangeEnds, MapsTheSourceEndsOntoTheDestinationEnds)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    const Reference<D, S> reference;
    const auto copier = preparedGrey<D, S>(bitsOf<D>(), bitsOf<S>());
    ASSERT_EQ(copier.scale, reference.scale);

    const S srcMax = static_cast<S>(reference.srcMax);
    EXPECT_EQ(copyGrey(copier, S(0)), D(0));
    EXPECT_EQ(copyGrey(copier, srcMax), reference(srcMax));
    // The top lands within one scale step (and one unit of truncation) below the destination top.
    EXPECT_LE(static_cast<double>(reference(srcMax)), reference.dstMax);
    EXPECT_GE(static_cast<double>(reference(srcMax)), reference.dstMax - reference.scale - 1.0);
    // A sample in between.
    const S middle = static_cast<S>(std::floor(reference.srcMax / 3.0));
    EXPECT_EQ(copyGrey(copier, middle), reference(middle));
}

}  // namespace
