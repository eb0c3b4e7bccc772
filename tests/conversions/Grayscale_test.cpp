// RGB to grayscale and grayscale to RGB, driven through their transformers on small rasters.
//
// The luminance is y = (0.1 B + 0.6 G) + 0.3 R with double-precision weights, truncated for
// integer sources and kept unrounded for float sources, then mapped onto the destination range.
// Neither direction checks a colour space, but both check that the positions they use exist.
#include "conversions/GrayscaleToRGB.h"
#include "conversions/RGBtoGrayscale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/Dimension.h"
#include "framework/RasterTransformer.h"
#include "registration/FactoryImps.h"
#include "support/KernelSides.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

using namespace Vantrel;

namespace {

using namespace test_support;

template <typename T>
ImageBufferInfo rgbOf(const int* map = nullptr, int bits = fullBits<T>())
{
    return describe(ColorSpace::RGB, dataTypeOf<T>(), bits, 3, map);
}

template <typename T>
ImageBufferInfo greyOf(int bits = fullBits<T>())
{
    return describe(ColorSpace::GRAYSCALE, dataTypeOf<T>(), bits, 1);
}

template <typename D, typename S>
std::vector<D> toGrey(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo, std::vector<S> src)
{
    return convertedRow<RGBtoGrayscalePixelTransformer, D, S>(dstInfo, srcInfo, src);
}

template <typename D, typename S>
std::vector<D> toRgb(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo, std::vector<S> src, D fill = D(0))
{
    return convertedRow<GrayscaleToRGBPixelTransformer, D, S>(dstInfo, srcInfo, src, fill);
}

// Runs f and checks that it throws exactly E (not a class derived from it).
template <typename E, typename F>
void expectThrowsExactly(F&& f)
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_TRUE(typeid(e) == typeid(E)) << "thrown: " << typeid(e).name() << " \"" << e.what() << "\"";
    }
}

// ---- RGB to grey ------------------------------------------------------------------------------

struct GreyCase {
    int r, g, b;
    int grey;
};

TEST(RGBtoGrayscale, EightBitLuminanceTable)
{
    const GreyCase cases[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0},       {255, 0, 0, 76}, {0, 255, 0, 153}, {0, 0, 255, 25},
        {100, 150, 200, 140}, {3, 3, 3, 2},  // the double sum is just below 3 and truncates
        {1, 1, 1, 1},         {2, 2, 2, 2},
    };
    std::vector<u8> src;
    for (const GreyCase& c : cases)
        src.insert(src.end(), {u8(c.r), u8(c.g), u8(c.b)});
    const std::vector<u8> grey = toGrey<u8, u8>(greyOf<u8>(), rgbOf<u8>(), src);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(int(grey[i]), cases[i].grey) << "RGB " << cases[i].r << "," << cases[i].g << "," << cases[i].b;
}

TEST(RGBtoGrayscale, SixteenBitAndWidening)
{
    const std::vector<u16> grey16 = toGrey<u16, u16>(greyOf<u16>(), rgbOf<u16>(), {65535, 65535, 65535, 65535, 0, 0});
    EXPECT_EQ(grey16[0], 65535);
    EXPECT_EQ(grey16[1], 19660);  // 0.3 * 65535 = 19660.5, truncated

    // The truncated 8-bit luminance is multiplied by 256.
    const std::vector<u16> widened = toGrey<u16, u8>(greyOf<u16>(), rgbOf<u8>(), {255, 255, 255, 100, 150, 200});
    EXPECT_EQ(widened[0], 65280);
    EXPECT_EQ(widened[1], 140 * 256);
}

TEST(RGBtoGrayscale, BlueFirstSourceMapGivesTheSameGrey)
{
    const int blueFirst[] = {2, 1, 0};
    const std::vector<u8> rgbOrder = toGrey<u8, u8>(greyOf<u8>(), rgbOf<u8>(), {100, 150, 200, 255, 0, 0});
    const std::vector<u8> bgrOrder = toGrey<u8, u8>(greyOf<u8>(), rgbOf<u8>(blueFirst), {200, 150, 100, 0, 0, 255});
    EXPECT_EQ(bgrOrder, rgbOrder);
    EXPECT_EQ(bgrOrder, (std::vector<u8>{140, 76}));
}

TEST(RGBtoGrayscale, ChecksNoColourSpace)
{
    // A CMYK-described source is read as R, G, B at its first three positions; its fourth sample
    // plays no part. The destination's scheme is not looked at either.
    const ImageBufferInfo cmyk = describe(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8, 4);
    const ImageBufferInfo yiq = describe(ColorSpace::YIQ, ImageBufferInfo::UINT8, 8, 3);
    const std::vector<u8> out = toGrey<u8, u8>(yiq, cmyk, {100, 150, 200, 77, 255, 0, 0, 255});
    EXPECT_EQ(out, (std::vector<u8>{140, 0, 0, 76, 0, 0}));
}

// ---- Grey to RGB ------------------------------------------------------------------------------

TEST(GrayscaleToRGB, GreyGoesToTheMappedRGBPositions)
{
    // Four-sample destination pixels with R at 3, G at 1, B at 0: position 2 is not written.
    const int map[] = {3, 1, 0, 2};
    const ImageBufferInfo dst = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8, 4, map);
    const std::vector<u8> out = toRgb<u8, u8>(dst, greyOf<u8>(), {0, 77, 255}, u8(9));
    EXPECT_EQ(out, (std::vector<u8>{0, 0, 9, 0, 77, 77, 9, 77, 255, 255, 9, 255}));
}

TEST(GrayscaleToRGB, DepthChanges)
{
    EXPECT_EQ((toRgb<u16, u8>(rgbOf<u16>(), greyOf<u8>(), {255})), (std::vector<u16>{65280, 65280, 65280}));
    EXPECT_EQ((toRgb<u8, u16>(rgbOf<u8>(), greyOf<u16>(), {65535, 255})), (std::vector<u8>{255, 255, 255, 0, 0, 0}));
}

TEST(GrayscaleToRGB, ChecksNoColourSpace)
{
    // A YIQ source gives its first sample; a CMYK destination receives it in its first three.
    const ImageBufferInfo cmyk = describe(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8, 4);
    const ImageBufferInfo yiq = describe(ColorSpace::YIQ, ImageBufferInfo::UINT8, 8, 3);
    EXPECT_EQ((toRgb<u8, u8>(cmyk, yiq, {42, 1, 2}, u8(5))), (std::vector<u8>{42, 42, 42, 5}));
}

// ---- Positions that do not exist --------------------------------------------------------------

// A description changed after construction: sample count, pixel stride, map and layout.
struct Shape {
    int samples;
    int stride;
    int map[3];
    bool planar;
};

ImageBufferInfo shaped(ColorSpace::Scheme scheme, const Shape& s)
{
    ImageBufferInfo info(scheme, ImageBufferInfo::UINT8, 8);
    info.numSamples = 3;
    info.setSampleMap(s.map);
    info.numSamples = s.samples;
    info.pixelStride = s.stride;
    info.planar = s.planar;
    return info;
}

struct PositionCase {
    const char* what;
    Shape rgb;
    Shape grey;
};

const PositionCase kRefused[] = {
    {"RGB side with two samples", {2, 3, {0, 1, 2}, false}, {1, 1, {0, 1, 2}, false}},
    {"RGB side with no samples", {0, 3, {0, 1, 2}, false}, {1, 1, {0, 1, 2}, false}},
    {"RGB position at the pixel stride", {3, 3, {0, 1, 3}, false}, {1, 1, {0, 1, 2}, false}},
    {"RGB position negative", {3, 3, {0, -1, 2}, false}, {1, 1, {0, 1, 2}, false}},
    {"planar RGB position negative", {3, 3, {0, 1, -4}, true}, {1, 1, {0, 1, 2}, false}},
    {"grey side with no samples", {3, 3, {0, 1, 2}, false}, {0, 1, {0, 1, 2}, false}},
    {"grey side with pixel stride 0", {3, 3, {0, 1, 2}, false}, {1, 0, {0, 1, 2}, false}},
};

TEST(GrayscalePositions, MissingPositionsAreRefusedBeforeAnyWrite)
{
    std::vector<u8> rgbPixels(12, 7);
    std::vector<u8> greyPixels(4, 7);
    for (const PositionCase& c : kRefused) {
        SCOPED_TRACE(c.what);
        const ImageBufferInfo rgb = shaped(ColorSpace::RGB, c.rgb);
        const ImageBufferInfo grey = shaped(ColorSpace::GRAYSCALE, c.grey);
        {
            std::vector<u8> dst(4, 0xEE);
            ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<u8, u8>> t;
            t.setDestination(dst.data(), _dimension<int>(1, 1), 4, grey);
            t.setSource(rgbPixels.data(), _dimension<int>(1, 1), 12, rgb);
            expectThrowsExactly<InvalidArgumentException>([&] { t.transform(); });
            EXPECT_EQ(dst, std::vector<u8>(4, 0xEE));
        }
        {
            std::vector<u8> dst(12, 0xEE);
            ColorSpaceTransformer<GrayscaleToRGBPixelTransformer<u8, u8>> t;
            t.setDestination(dst.data(), _dimension<int>(1, 1), 12, rgb);
            t.setSource(greyPixels.data(), _dimension<int>(1, 1), 4, grey);
            expectThrowsExactly<InvalidArgumentException>([&] { t.transform(); });
            EXPECT_EQ(dst, std::vector<u8>(12, 0xEE));
        }
    }
}

TEST(GrayscalePositions, ExtraSamplesAndWiderPixelsAreAccepted)
{
    // A five-sample RGB pixel (stride 5) with the colour at 4, 2, 0: the other samples are ignored.
    const Shape wide{5, 5, {4, 2, 0}, false};
    const ImageBufferInfo rgb = shaped(ColorSpace::RGB, wide);
    EXPECT_EQ((toGrey<u8, u8>(greyOf<u8>(), rgb, {200, 9, 150, 9, 100})), (std::vector<u8>{140}));
    EXPECT_EQ((toRgb<u8, u8>(rgb, greyOf<u8>(), {61}, u8(3))), (std::vector<u8>{61, 3, 61, 3, 61}));
}

// ---- Every 8-bit RGB colour -------------------------------------------------------------------

TEST(RGBtoGrayscale, EveryEightBitColourMatchesTheLuminanceFormula)
{
    constexpr std::size_t count = kCubePixels;
    std::vector<u8> src = cubeRaster();
    std::vector<u8> dst(count, 0);
    ColorSpaceTransformer<RGBtoGrayscalePixelTransformer<u8, u8>> t;
    t.setDestination(dst.data(), _dimension<int>(kCubeWidth, kCubeRows), kCubeWidth, greyOf<u8>());
    t.setSource(src.data(), _dimension<int>(kCubeWidth, kCubeRows), kCubeWidth * 3, rgbOf<u8>());
    t.transform();

    // The weighted terms, one per weight and channel value: each is the same double whether
    // formed here or inside the sum below.
    double wr[256], wg[256], wb[256];
    for (int v = 0; v < 256; ++v)
        wr[v] = 0.3 * v, wg[v] = 0.6 * v, wb[v] = 0.1 * v;
    std::size_t mismatches = 0;
    bool redSeen[256] = {}, greenSeen[256] = {}, blueSeen[256] = {};
    for (std::size_t q = 0; q < count; ++q) {
        const std::uint32_t c = cubeColour(std::uint32_t(q));
        const int r = int(c >> 16), g = int((c >> 8) & 255), b = int(c & 255);
        redSeen[r] = greenSeen[g] = blueSeen[b] = true;
        const double y = (wb[b] + wg[g]) + wr[r];
        const int expected = static_cast<int>(y);  // y >= 0: the cast truncates toward zero
        if (dst[q] != expected && ++mismatches <= 5)
            ADD_FAILURE() << "RGB " << r << "," << g << "," << b << ": got " << int(dst[q]) << ", expected " << expected;
    }
    EXPECT_EQ(mismatches, 0u);
    // The inputs really varied: every value of every channel was fed in.
    for (int v = 0; v < 256; ++v)
        EXPECT_TRUE(redSeen[v] && greenSeen[v] && blueSeen[v]) << v;
}

// ---- Float sources ----------------------------------------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(RGBtoGrayscale, FloatSourcesAreNotTruncatedBeforeTheMapping)
{
    // Float to float, both at 8 bits: scale 1, so the luminance arrives unrounded (as a float).
    // (3, 3, 3) sums to just below 3 in double precision and rounds to 3.0f, where an 8-bit
    // source would truncate to 2. Values outside [0, 255] and NaN end at the range's bounds.
    const std::vector<float> toFloat = toGrey<float, float>(
        greyOf<float>(), rgbOf<float>(),
        {3, 3, 3, 100, 150, 200, 0.5f, 0.5f, 0.5f, -10, 0, 0, 300, 300, 300, kNaN, 0, 0, kInf, 0, 0, -kInf, 0, 0});
    const std::vector<float> expectedFloat{3.0f, 140.0f, 0.5f, 0.0f, 255.0f, 0.0f, 255.0f, 0.0f};
    EXPECT_EQ(toFloat, expectedFloat);

    // Float into 8-bit at 8 bits: scale 256/255 and a rounding offset of 0.5. Grey levels
    // 0 -> 0, 127 -> 127, 254 -> 255, 255 -> 255 (clamped); NaN gives the maximum and -inf the
    // minimum.
    const std::vector<u8> toU8 = toGrey<u8, float>(
        greyOf<u8>(), rgbOf<float>(),
        {0, 0, 0, 127, 127, 127, 254, 254, 254, 255, 255, 255, kNaN, 0, 0, -kInf, 0, 0, kInf, 0, 0});
    EXPECT_EQ(toU8, (std::vector<u8>{0, 127, 255, 255, 255, 0, 255}));

    // Float into 16-bit: scale 65536/255, so grey 0.5 lands on 128.50196 and rounds up to 129.
    const std::vector<u16> toU16 =
        toGrey<u16, float>(greyOf<u16>(), rgbOf<float>(), {0.5f, 0.5f, 0.5f, 255, 255, 255, 0, 0, 0});
    const double scale16 = double(float(65536.0 / 255.0));
    const double half = (0.1 * 0.5 + 0.6 * 0.5) + 0.3 * 0.5;
    EXPECT_EQ(toU16[0], static_cast<u16>(half * scale16 + 0.5));
    EXPECT_EQ(toU16[0], 129);
    EXPECT_EQ(toU16[1], 65535);
    EXPECT_EQ(toU16[2], 0);
}

TEST(GrayscaleToRGB, FloatSourceRoundsToNearest)
{
    const std::vector<u8> out = toRgb<u8, float>(rgbOf<u8>(), greyOf<float>(), {127.0f, 254.0f, kNaN, -kInf});
    EXPECT_EQ(out, (std::vector<u8>{127, 127, 127, 255, 255, 255, 255, 255, 255, 0, 0, 0}));
    EXPECT_EQ((toRgb<float, float>(rgbOf<float>(), greyOf<float>(), {41.25f, kNaN})),
              (std::vector<float>{41.25f, 41.25f, 41.25f, 0.0f, 0.0f, 0.0f}));
}

// ---- Float grey into packed RGB: the repeated rows ----------------------------------------------

// Every variant of the repeated rows this CPU runs against the reference row, into destinations
// filled with the sentinel: grey values across and beyond the range, NaN, infinities, -0 and a
// denormal, widths 1 to 65 from several starts and a row of several blocks, the channels in
// order and reversed, on the default ranges and with a destination range setting.
template <typename D>
void expectRepeatedRowsSame()
{
    using PT = GrayscaleToRGBPixelTransformer<D, float>;
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {kNaN, inf, -inf, -0.0f, 0.0f, 1.0f, 1e-40f, 0.5f, 1.0000001f, -1e-7f, 65535.0f, 128.0f / 255.0f};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> around(-0.25f, 1.25f);
    std::vector<float> grey(1300);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = random() % 8 == 0 ? specials[random() % (sizeof specials / sizeof specials[0])] : around(random);
    const std::vector<int> maps[] = {{}, {2, 1, 0}};
    const RangeSettings settings[] = {{}, destinationWidth(std::is_integral_v<D> ? 100.0f : 0.5f)};
    const Vantrel::RowKernelVariants<PT> variants = PT::availableRepeatedRowKernels();
    for (const std::vector<int>& map : maps)
        for (const RangeSettings& setting : settings) {
            Prepared<PT> p(describeSide<D>({ColorSpace::RGB, fullBits<D>(), 3, 0, map}), describeSide<float>({ColorSpace::GRAYSCALE, 32, 1}),
                           setting);
            if (VR_TINCTOR_ROW_KERNELS) {
                ASSERT_EQ(chooseRowKernel(p.op(), 3, 1, 1000), variants.best()) << "the repeated row is selected";
            }
            for (int v = 0; v < variants.count; ++v) {
                const auto same = [&](const float* src, std::ptrdiff_t count) {
                    std::vector<D> expected(3 * static_cast<std::size_t>(count) + 2, sentinel<D>()), actual(expected);
                    convertRowReference(p.op(), expected.data() + 1, 3, src, 1, count);
                    variants.variants[v](p.op(), actual.data() + 1, 3, src, 1, count);
                    return std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(D)) == 0;
                };
                for (std::ptrdiff_t width = 1; width <= 65; ++width)
                    ASSERT_TRUE(same(grey.data() + width % 5, width)) << "variant " << v << ", width " << width;
                EXPECT_TRUE(same(grey.data() + 3, 1290)) << "variant " << v;
            }
        }
}

TEST(GrayscaleToRGB, RepeatedFloatRowsMatchTheReference)
{
    expectRepeatedRowsSame<u8>();
    expectRepeatedRowsSame<u16>();
    expectRepeatedRowsSame<float>();
}

}  // namespace
