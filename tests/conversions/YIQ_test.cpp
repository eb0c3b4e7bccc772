// RGB to YIQ and YIQ to RGB, driven through their transformers on small rasters.
//
// Forward: Y = 0.3 R + 0.6 G + 0.1 B, I = 0.6 R - 0.28 G - 0.32 B, Q = 0.21 R - 0.53 G + 0.32 B
// with single-precision coefficients and double-precision products and sums, left to right.
// Back: R = m0 I + m1 Q + Y (and likewise G, B) with the single-precision inverse matrix. Integer
// sources truncate each component; convertSample maps it, and the clamp takes negative
// chrominance to 0.
#include "conversions/RGBtoYIQ.h"
#include "conversions/YIQMatrix.h"
#include "conversions/YIQtoRGB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/Dimension.h"
#include "framework/RasterTransformer.h"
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

template <typename T>
ImageBufferInfo threeSamples(ColorSpace::Scheme scheme, const int* map = nullptr, int bits = 8)
{
    return describe(scheme, dataTypeOf<T>(), bits, 3, map);
}

template <typename D, typename S>
std::vector<D> toYiq(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo, std::vector<S> src, D fill = D(0))
{
    return convertedRow<RGBtoYIQPixelTransformer, D, S>(dstInfo, srcInfo, src, fill);
}

template <typename D, typename S>
std::vector<D> toRgb(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo, std::vector<S> src, D fill = D(0))
{
    return convertedRow<YIQtoRGBPixelTransformer, D, S>(dstInfo, srcInfo, src, fill);
}

// 8-bit rows with the default maps and ranges.
std::vector<u8> yiq8(std::vector<u8> rgb)
{
    return toYiq<u8, u8>(threeSamples<u8>(ColorSpace::YIQ), threeSamples<u8>(ColorSpace::RGB), std::move(rgb));
}

std::vector<u8> rgb8(std::vector<u8> yiq)
{
    return toRgb<u8, u8>(threeSamples<u8>(ColorSpace::RGB), threeSamples<u8>(ColorSpace::YIQ), std::move(yiq));
}

struct Triple {
    int a, b, c;
};

struct TripleCase {
    const char* name;
    Triple in;
    Triple out;
};

// Runs a table through one 8-bit row and compares pixel by pixel.
template <typename Convert>
void expectTable(const TripleCase* begin, const TripleCase* end, Convert convert)
{
    std::vector<u8> src;
    for (const TripleCase* c = begin; c != end; ++c)
        src.insert(src.end(), {u8(c->in.a), u8(c->in.b), u8(c->in.c)});
    const std::vector<u8> out = convert(src);
    for (const TripleCase* c = begin; c != end; ++c) {
        const std::size_t i = 3 * static_cast<std::size_t>(c - begin);
        EXPECT_EQ((std::vector<int>{out[i], out[i + 1], out[i + 2]}), (std::vector<int>{c->out.a, c->out.b, c->out.c}))
            << c->name;
    }
}

// ---- Worked values, 8-bit with the default ranges ---------------------------------------------

TEST(RGBtoYIQ, EightBitTable)
{
    const TripleCase cases[] = {
        {"black", {0, 0, 0}, {0, 0, 0}},
        // The single-precision coefficients leave I and Q a tiny positive residue: truncated to 0.
        {"white", {255, 255, 255}, {255, 0, 0}},
        {"grey", {128, 128, 128}, {128, 0, 0}},
        {"red", {255, 0, 0}, {76, 153, 53}},
        // Raw I -71.4 and Q -135.15 fall below the range.
        {"green", {0, 255, 0}, {153, 0, 0}},
        {"blue", {0, 0, 255}, {25, 0, 81}},
        {"yellow", {255, 255, 0}, {229, 81, 0}},
        {"magenta", {255, 0, 255}, {102, 71, 135}},
    };
    expectTable(std::begin(cases), std::end(cases), yiq8);
}

TEST(YIQtoRGB, EightBitTable)
{
    const TripleCase cases[] = {
        {"black", {0, 0, 0}, {0, 0, 0}},
        {"white", {255, 0, 0}, {255, 255, 255}},
        // Raw G -0.17 truncates to 0; raw B -1.44 truncates to -1 and is clamped to 0.
        {"red's YIQ", {76, 153, 53}, {254, 0, 0}},
        // Raw R 349.5 is clamped to 255.
        {"overbright", {255, 100, 0}, {255, 226, 145}},
        {"blue's YIQ", {25, 0, 81}, {76, 0, 163}},
    };
    expectTable(std::begin(cases), std::end(cases), rgb8);
}

TEST(YIQtoRGB, GreenComesBackGreyBecauseItsChrominanceWasClamped)
{
    const std::vector<u8> yiq = yiq8({0, 255, 0});
    EXPECT_EQ(yiq, (std::vector<u8>{153, 0, 0}));
    EXPECT_EQ(rgb8(yiq), (std::vector<u8>{153, 153, 153}));
}

// ---- The inverse matrix -----------------------------------------------------------------------

std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The floats nearest to 1225/1296, 205/324, -125/432, -65/108, -475/432 and 185/108.
const std::uint32_t kInverseBits[6] = {0x3f71f9ae, 0x3f21f9ae, 0xbe9425ed, 0xbf1a12f7, 0xbf8cbda1, 0x3fdb425f};

TEST(YIQtoRGB, InverseMatrixHoldsTheNearestFloatsToTheExactInverse)
{
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bitsOf(YIQMatrix::inverse[i]), kInverseBits[i]) << "element " << i;
#define VR_TEST_CHECK_INVERSE(D, S)                                                               \
    {                                                                                             \
        const YIQtoRGBPixelTransformer<D, S> op;                                                  \
        for (int i = 0; i < 6; ++i)                                                               \
            EXPECT_EQ(bitsOf(op.inverseMatrix[i]), kInverseBits[i]) << #D " <- " #S ", element " << i; \
    }
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR(VR_TEST_CHECK_INVERSE)
#undef VR_TEST_CHECK_INVERSE
}

// ---- Channel positions ------------------------------------------------------------------------

TEST(YIQPositions, SampleMapsDecideWhereChannelsAreReadAndWritten)
{
    const int reversed[] = {2, 1, 0};
    // RGB source stored B, G, R: same YIQ as the same colours stored R, G, B.
    const std::vector<u8> rgbOrder = yiq8({255, 0, 255, 255, 0, 0, 100, 150, 200});
    const std::vector<u8> bgrOrder = toYiq<u8, u8>(threeSamples<u8>(ColorSpace::YIQ), threeSamples<u8>(ColorSpace::RGB, reversed),
                                                   {255, 0, 255, 0, 0, 255, 200, 150, 100});
    EXPECT_EQ(bgrOrder, rgbOrder);
    EXPECT_EQ((std::vector<u8>(bgrOrder.begin(), bgrOrder.begin() + 6)), (std::vector<u8>{102, 71, 135, 76, 153, 53}));

    // YIQ destination stored Q, I, Y.
    const std::vector<u8> qiy = toYiq<u8, u8>(threeSamples<u8>(ColorSpace::YIQ, reversed),
                                              threeSamples<u8>(ColorSpace::RGB), {255, 0, 0});
    EXPECT_EQ(qiy, (std::vector<u8>{53, 153, 76}));

    // Back again: YIQ source stored Q, I, Y into RGB stored B, G, R.
    const std::vector<u8> bgr = toRgb<u8, u8>(threeSamples<u8>(ColorSpace::RGB, reversed),
                                              threeSamples<u8>(ColorSpace::YIQ, reversed), {81, 0, 25});
    EXPECT_EQ(bgr, (std::vector<u8>{163, 0, 76}));
}

TEST(YIQPositions, AFourthSampleIsNeitherReadNorWritten)
{
    const ImageBufferInfo rgb4 = describe(ColorSpace::RGB, ImageBufferInfo::UINT8, 8, 4);
    const ImageBufferInfo yiq4 = describe(ColorSpace::YIQ, ImageBufferInfo::UINT8, 8, 4);
    // The fourth source sample differs between the two pixels; the fourth destination sample
    // keeps its fill.
    EXPECT_EQ((toYiq<u8, u8>(yiq4, rgb4, {255, 0, 0, 0, 255, 0, 0, 255}, u8(0xEE))),
              (std::vector<u8>{76, 153, 53, 0xEE, 76, 153, 53, 0xEE}));
    EXPECT_EQ((toRgb<u8, u8>(rgb4, yiq4, {25, 0, 81, 0, 25, 0, 81, 255}, u8(0xEE))),
              (std::vector<u8>{76, 0, 163, 0xEE, 76, 0, 163, 0xEE}));
}

// ---- Colour spaces refused --------------------------------------------------------------------

const char* const kRGBtoYIQRefused = "RGBtoYIQPixelTransformer: invalid colorspace provided";
const char* const kYIQtoRGBRefused = "YIQtoRGBPixelTransformer: invalid colorspace provided";

TEST(YIQColourSpaces, WrongSchemesAreRefusedWithTheClassMessage)
{
    const SchemeCase toYiqRefused[] = {
        {ColorSpace::RGB, ColorSpace::RGB},  {ColorSpace::YIQ, ColorSpace::YIQ},   {ColorSpace::YIQK, ColorSpace::RGB},
        {ColorSpace::YIQ, ColorSpace::RGBK}, {ColorSpace::RGB, ColorSpace::YIQ},   {ColorSpace::YIQ, ColorSpace::GRAYSCALE},
    };
    for (const SchemeCase& c : toYiqRefused) {
        SCOPED_TRACE(testing::Message() << "RGB to YIQ, dst " << c.dst << " src " << c.src);
        expectRefused<RGBtoYIQPixelTransformer>(c, kRGBtoYIQRefused);
    }
    const SchemeCase toRgbRefused[] = {
        {ColorSpace::YIQ, ColorSpace::YIQ},  {ColorSpace::RGB, ColorSpace::RGB}, {ColorSpace::RGB, ColorSpace::YIQK},
        {ColorSpace::RGBK, ColorSpace::YIQ}, {ColorSpace::YIQ, ColorSpace::RGB}, {ColorSpace::GRAYSCALE, ColorSpace::YIQ},
    };
    for (const SchemeCase& c : toRgbRefused) {
        SCOPED_TRACE(testing::Message() << "YIQ to RGB, dst " << c.dst << " src " << c.src);
        expectRefused<YIQtoRGBPixelTransformer>(c, kYIQtoRGBRefused);
    }
}

// ---- Float sources ----------------------------------------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(YIQtoRGB, FloatSourceRoundsHalvesUpIntoIntegerDestinations)
{
    // A float source at 1 bit ranges over [0, 1] (extent 1), so an 8-bit destination has scale
    // 256 and a 16-bit one 65536: both exact. With I = Q = 0 every RGB channel is Y exactly, so
    // Y = 41.5 / 256 rescales to exactly 41.5 and Y = 41.49 / 256 to 41.49; the rounding offset
    // of 0.5 then gives 42 and 41.
    const ImageBufferInfo src = threeSamples<float>(ColorSpace::YIQ, nullptr, 1);
    const float half = 41.5f / 256.0f, below = 41.49f / 256.0f;
    EXPECT_EQ(double(half) * 256.0, 41.5);
    EXPECT_EQ((toRgb<u8, float>(threeSamples<u8>(ColorSpace::RGB), src, {half, 0, 0, below, 0, 0})),
              (std::vector<u8>{42, 42, 42, 41, 41, 41}));
    const float half16 = 41.5f / 65536.0f, below16 = 41.49f / 65536.0f;
    EXPECT_EQ((toRgb<u16, float>(threeSamples<u16>(ColorSpace::RGB, nullptr, 16), src, {half16, 0, 0, below16, 0, 0})),
              (std::vector<u16>{42, 42, 42, 41, 41, 41}));
}

TEST(RGBtoYIQ, FloatSourcesKeepTheRawComponentsUnrounded)
{
    // Float to float at 8 bits: scale 1 and ranges [0, 255], so each component is the raw value
    // as a float, with negative chrominance clamped to 0 and excess to 255.
    const ImageBufferInfo dst = threeSamples<float>(ColorSpace::YIQ);
    const ImageBufferInfo src = threeSamples<float>(ColorSpace::RGB);
    const float colours[][3] = {{255, 0, 0}, {10.25f, 20.5f, 0.75f}, {0, 255, 0}, {1000, 0, 0}};
    std::vector<float> in;
    for (const auto& c : colours)
        in.insert(in.end(), {c[0], c[1], c[2]});
    const std::vector<float> out = toYiq<float, float>(dst, src, in);
    auto bounded = [](double v) { return v < 0.0 ? 0.0f : v > 255.0 ? 255.0f : static_cast<float>(v); };
    for (std::size_t k = 0; k < std::size(colours); ++k) {
        const double r = colours[k][0], g = colours[k][1], b = colours[k][2];
        const double y = double(0.3f) * r + double(0.6f) * g + double(0.1f) * b;
        const double i = double(0.6f) * r - double(0.28f) * g - double(0.32f) * b;
        const double q = double(0.21f) * r - double(0.53f) * g + double(0.32f) * b;
        EXPECT_EQ(out[3 * k], bounded(y)) << k;
        EXPECT_EQ(out[3 * k + 1], bounded(i)) << k;
        EXPECT_EQ(out[3 * k + 2], bounded(q)) << k;
    }
    EXPECT_EQ(out[0], 76.5f);  // red's raw Y, 76.500003, is not truncated to 76

    // NaN and infinities: an integer destination gets its maximum for NaN, and every sample stays
    // inside the range.
    const std::vector<u8> u8out =
        toYiq<u8, float>(threeSamples<u8>(ColorSpace::YIQ), src, {kNaN, kNaN, kNaN, kInf, 0, 0, -kInf, 0, 0});
    EXPECT_EQ((std::vector<u8>(u8out.begin(), u8out.begin() + 3)), (std::vector<u8>{255, 255, 255}));
    EXPECT_EQ((std::vector<u8>(u8out.begin() + 3, u8out.end())), (std::vector<u8>{255, 255, 255, 0, 0, 0}));
}

// ---- Every 8-bit RGB colour -------------------------------------------------------------------

TEST(RGBtoYIQ, EveryEightBitColourMatchesTheMatrix)
{
    constexpr std::size_t count = kCubePixels;
    std::vector<u8> src = cubeRaster();
    std::vector<u8> dst(count * 3, 0);
    ColorSpaceTransformer<RGBtoYIQPixelTransformer<u8, u8>> t;
    t.setDestination(dst.data(), _dimension<int>(kCubeWidth, kCubeRows), kCubeWidth * 3, threeSamples<u8>(ColorSpace::YIQ));
    t.setSource(src.data(), _dimension<int>(kCubeWidth, kCubeRows), kCubeWidth * 3, threeSamples<u8>(ColorSpace::RGB));
    t.transform();

    // Truncated toward zero, then clamped into [0, 255] (scale 1).
    auto sample = [](double raw) {
        const long long t = static_cast<long long>(raw);
        return t < 0 ? 0 : t > 255 ? 255 : static_cast<int>(t);
    };
    // The products, one per coefficient and channel value: each is the same double whether
    // formed here or inside the sums below.
    double yr[256], yg[256], yb[256], ir[256], ig[256], ib[256], qr[256], qg[256], qb[256];
    for (int v = 0; v < 256; ++v) {
        yr[v] = double(0.3f) * v, yg[v] = double(0.6f) * v, yb[v] = double(0.1f) * v;
        ir[v] = double(0.6f) * v, ig[v] = double(0.28f) * v, ib[v] = double(0.32f) * v;
        qr[v] = double(0.21f) * v, qg[v] = double(0.53f) * v, qb[v] = double(0.32f) * v;
    }
    std::size_t mismatches = 0;
    bool redSeen[256] = {}, greenSeen[256] = {}, blueSeen[256] = {};
    bool iPositive = false, qPositive = false, iClamped = false, qClamped = false;
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint32_t c = cubeColour(std::uint32_t(p));
        const int r = int(c >> 16), g = int((c >> 8) & 255), b = int(c & 255);
        redSeen[r] = greenSeen[g] = blueSeen[b] = true;
        const double y = yr[r] + yg[g] + yb[b];
        const double i = ir[r] - ig[g] - ib[b];
        const double q = qr[r] - qg[g] + qb[b];
        const int expected[3] = {sample(y), sample(i), sample(q)};
        iPositive |= expected[1] > 0;
        qPositive |= expected[2] > 0;
        iClamped |= i < 0.0;
        qClamped |= q < 0.0;
        const u8* out = &dst[3 * p];
        if (out[0] == expected[0] && out[1] == expected[1] && out[2] == expected[2])
            continue;
        if (++mismatches <= 5)
            ADD_FAILURE() << "RGB " << r << "," << g << "," << b << ": got " << int(out[0]) << "," << int(out[1])
                          << "," << int(out[2]) << ", expected " << expected[0] << "," << expected[1] << ","
                          << expected[2];
    }
    EXPECT_EQ(mismatches, 0u);
    // The inputs really varied: every value of every channel was fed in, and both chrominance
    // channels met positive and clamped values.
    for (int v = 0; v < 256; ++v)
        EXPECT_TRUE(redSeen[v] && greenSeen[v] && blueSeen[v]) << v;
    EXPECT_TRUE(iPositive && qPositive && iClamped && qClamped);
}

}  // namespace
