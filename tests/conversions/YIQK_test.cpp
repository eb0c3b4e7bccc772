// CMYK to YIQK and YIQK to CMYK, driven through their transformers on small rasters.
//
// Forward, on inks from 0 to 255 whatever the sample type, with single-precision coefficients:
//     Yl = (((255 - 0.5 K) - 0.15 C) - 0.3 M) - 0.05 Y
//     I  = (0.14 M + 0.16 Y) - 0.3 C
//     Q  = (0.265 M - 0.105 C) - 0.16 Y
// and the fourth channel g = min(C, M, Y). Back: R, G, B through the inverse YIQ matrix, the ink
// averages c = 255 - R (and m, y) clamped into [0, 255], h = min(c, m, y), k = min(Kg, 2h),
// d = 2h - k, and C, M, Y, K = 2c - d, 2m - d, 2y - d, d.
#include "conversions/CMYKtoYIQK.h"
#include "conversions/YIQKtoCMYK.h"

#include <gtest/gtest.h>

#include <cfloat>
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

// A four-sample interleaved description with the given map (null: the default).
template <typename T>
ImageBufferInfo fourSamples(ColorSpace::Scheme scheme, const int* map = nullptr)
{
    return describe(scheme, dataTypeOf<T>(), fullBits<T>(), 4, map);
}

template <typename D, typename S>
std::vector<D> toYiqk(std::vector<S> cmyk, const int* srcMap = nullptr, const int* dstMap = nullptr)
{
    return convertedRow<CMYKtoYIQKPixelTransformer, D, S>(fourSamples<D>(ColorSpace::YIQK, dstMap),
                                                          fourSamples<S>(ColorSpace::CMYK, srcMap), cmyk);
}

template <typename D, typename S>
std::vector<D> toCmyk(std::vector<S> yiqk, const int* srcMap = nullptr, const int* dstMap = nullptr)
{
    return convertedRow<YIQKtoCMYKPixelTransformer, D, S>(fourSamples<D>(ColorSpace::CMYK, dstMap),
                                                          fourSamples<S>(ColorSpace::YIQK, srcMap), yiqk);
}

struct Quad {
    int v[4];
};

struct QuadCase {
    const char* name;
    Quad in;
    Quad out;
};

std::vector<int> asInts(const std::vector<u8>& samples, std::size_t pixel)
{
    return std::vector<int>(samples.begin() + 4 * pixel, samples.begin() + 4 * pixel + 4);
}

// Runs a table through one 8-bit row and compares pixel by pixel.
template <typename Convert>
void expectTable(const QuadCase* begin, const QuadCase* end, Convert convert)
{
    std::vector<u8> src;
    for (const QuadCase* c = begin; c != end; ++c)
        src.insert(src.end(), {u8(c->in.v[0]), u8(c->in.v[1]), u8(c->in.v[2]), u8(c->in.v[3])});
    const std::vector<u8> out = convert(src);
    for (const QuadCase* c = begin; c != end; ++c)
        EXPECT_EQ(asInts(out, std::size_t(c - begin)), std::vector<int>(c->out.v, c->out.v + 4)) << c->name;
}

// ---- Worked values, 8-bit with the default ranges ---------------------------------------------

TEST(CMYKtoYIQK, EightBitTable)
{
    const QuadCase cases[] = {
        {"no ink", {0, 0, 0, 0}, {255, 0, 0, 0}},
        {"black ink only: raw Yl 127.5", {0, 0, 0, 255}, {127, 0, 0, 0}},
        {"half black", {0, 0, 0, 128}, {191, 0, 0, 0}},
        {"all inks full", {255, 255, 255, 255}, {0, 0, 0, 255}},
        {"full colour inks", {255, 255, 255, 0}, {127, 0, 0, 255}},
        // Raw I -76.5 and Q -26.775 fall below the range.
        {"cyan", {255, 0, 0, 0}, {216, 0, 0, 0}},
        {"magenta", {0, 255, 0, 0}, {178, 35, 67, 0}},
        {"yellow", {0, 0, 255, 0}, {242, 40, 0, 0}},
        // The coefficients lie slightly above 0.15, 0.3 and 0.05, so the raw Yl is just below 205.
        {"neutral grey inks", {100, 100, 100, 0}, {204, 0, 0, 100}},
    };
    expectTable(std::begin(cases), std::end(cases), [](std::vector<u8> s) { return toYiqk<u8, u8>(std::move(s)); });
}

TEST(YIQKtoCMYK, EightBitTable)
{
    const QuadCase cases[] = {
        {"white", {255, 0, 0, 0}, {0, 0, 0, 0}},
        // c = m = y = 255, k = 0, d = 510: clamped to 255.
        {"black", {0, 0, 0, 0}, {0, 0, 0, 255}},
        {"black with grey component", {0, 0, 0, 100}, {100, 100, 100, 255}},
        {"mid grey", {128, 0, 0, 0}, {0, 0, 0, 254}},
        {"mid grey with grey component", {128, 0, 0, 128}, {128, 128, 128, 126}},
        // h = 0, so k is limited to 2h = 0 and d = 0: no black ink comes out.
        {"stored K above twice the minimum", {255, 0, 0, 200}, {0, 0, 0, 0}},
    };
    expectTable(std::begin(cases), std::end(cases), [](std::vector<u8> s) { return toCmyk<u8, u8>(std::move(s)); });
}

TEST(YIQKtoCMYK, RoundTripsUndoTheForwardConversionUpToItsLosses)
{
    const QuadCase cases[] = {
        {"black ink", {0, 0, 0, 255}, {0, 0, 0, 255}},
        {"full colour inks", {255, 255, 255, 0}, {255, 255, 255, 1}},
        // The negative chrominance of cyan was clamped away on the way there.
        {"cyan", {255, 0, 0, 0}, {0, 0, 0, 78}},
    };
    expectTable(std::begin(cases), std::end(cases),
                [](std::vector<u8> s) { return toCmyk<u8, u8>(toYiqk<u8, u8>(std::move(s))); });
}

TEST(CMYKandYIQK, SixteenBitSamplesKeepTheEightBitInkScale)
{
    // Raw Yl = 255 - 500 = -245: clamped to 0.
    EXPECT_EQ((toYiqk<u16, u16>({0, 0, 0, 1000})), (std::vector<u16>{0, 0, 0, 0}));
    // d = 510 fits the 16-bit range and is kept.
    EXPECT_EQ((toCmyk<u16, u16>({0, 0, 0, 0})), (std::vector<u16>{0, 0, 0, 510}));
}

TEST(CMYKandYIQK, SampleMapsDecideWhereChannelsAreReadAndWritten)
{
    const int kFirst[] = {1, 2, 3, 0};    // CMYK stored K, C, M, Y
    const int reversed[] = {3, 2, 1, 0};  // YIQK stored K, Q, I, Yl
    // Magenta stored K, C, M, Y, written as K, Q, I, Yl.
    EXPECT_EQ((toYiqk<u8, u8>({0, 0, 255, 0}, kFirst, reversed)), (std::vector<u8>{0, 67, 35, 178}));
    // (128, 0, 0, 128) stored K, Q, I, Yl, written as K, C, M, Y.
    EXPECT_EQ((toCmyk<u8, u8>({128, 0, 0, 128}, reversed, kFirst)), (std::vector<u8>{126, 128, 128, 128}));
}

TEST(YIQKtoCMYK, InverseMatrixHoldsTheNearestFloatsToTheExactInverse)
{
    const std::uint32_t expected[6] = {0x3f71f9ae, 0x3f21f9ae, 0xbe9425ed, 0xbf1a12f7, 0xbf8cbda1, 0x3fdb425f};
#define VR_TEST_CHECK_INVERSE(D, S)                                                                 \
    {                                                                                               \
        const YIQKtoCMYKPixelTransformer<D, S> op;                                                  \
        for (int i = 0; i < 6; ++i) {                                                               \
            std::uint32_t bits;                                                                     \
            std::memcpy(&bits, &op.inverseMatrix[i], sizeof bits);                                  \
            EXPECT_EQ(bits, expected[i]) << #D " <- " #S ", element " << i;                         \
        }                                                                                           \
    }
    VR_TINCTOR_FOR_EACH_SAMPLE_PAIR(VR_TEST_CHECK_INVERSE)
#undef VR_TEST_CHECK_INVERSE
}

// ---- Colour spaces refused --------------------------------------------------------------------

TEST(CMYKandYIQK, WrongSchemesAreRefusedWithTheClassMessage)
{
    const SchemeCase forward[] = {
        {ColorSpace::YIQK, ColorSpace::RGBK}, {ColorSpace::YIQ, ColorSpace::CMYK},  {ColorSpace::CMYK, ColorSpace::CMYK},
        {ColorSpace::YIQK, ColorSpace::YIQK}, {ColorSpace::CMYK, ColorSpace::YIQK}, {ColorSpace::RGBK, ColorSpace::CMYK},
    };
    for (const SchemeCase& c : forward) {
        SCOPED_TRACE(testing::Message() << "CMYK to YIQK, dst " << c.dst << " src " << c.src);
        expectRefused<CMYKtoYIQKPixelTransformer>(c, "CMYKtoYIQKPixelTransformer: invalid colorspace provided");
    }
    const SchemeCase backward[] = {
        {ColorSpace::CMYK, ColorSpace::YIQ},  {ColorSpace::RGBK, ColorSpace::YIQK}, {ColorSpace::YIQK, ColorSpace::YIQK},
        {ColorSpace::CMYK, ColorSpace::CMYK}, {ColorSpace::YIQK, ColorSpace::CMYK}, {ColorSpace::RGB, ColorSpace::YIQK},
    };
    for (const SchemeCase& c : backward) {
        SCOPED_TRACE(testing::Message() << "YIQK to CMYK, dst " << c.dst << " src " << c.src);
        expectRefused<YIQKtoCMYKPixelTransformer>(c, "YIQKtoCMYKPixelTransformer: invalid colorspace provided");
    }
}

// ---- Float sources ----------------------------------------------------------------------------

TEST(CMYKtoYIQK, FloatSourcesKeepTheRawResultsUnrounded)
{
    // Float to float at 8 bits: scale 1 and ranges [0, 255], so each result is the raw value as
    // a float, bounded into the range.
    const float inks[][4] = {{0, 0, 0, 255}, {100, 100, 100, 0}, {10.5f, 200.25f, 30, 7}, {0, 255, 0, 0}};
    std::vector<float> in;
    for (const auto& p : inks)
        in.insert(in.end(), p, p + 4);
    const std::vector<float> out = toYiqk<float, float>(in);
    auto bounded = [](double v) { return v < 0.0 ? 0.0f : v > 255.0 ? 255.0f : static_cast<float>(v); };
    for (std::size_t k = 0; k < std::size(inks); ++k) {
        const double c = inks[k][0], m = inks[k][1], y = inks[k][2], black = inks[k][3];
        const double yl = (((255.0 - double(0.5f) * black) - double(0.15f) * c) - double(0.3f) * m) - double(0.05f) * y;
        const double i = (double(0.14f) * m + double(0.16f) * y) - double(0.3f) * c;
        const double q = (double(0.265f) * m - double(0.105f) * c) - double(0.16f) * y;
        const float grey = std::fmin(std::fmin(inks[k][0], inks[k][1]), inks[k][2]);
        const float expected[4] = {bounded(yl), bounded(i), bounded(q), grey};
        EXPECT_EQ((std::vector<float>(out.begin() + 4 * k, out.begin() + 4 * k + 4)),
                  (std::vector<float>(expected, expected + 4)))
            << "pixel " << k;
    }
    EXPECT_EQ(out[0], 127.5f);  // black ink only: not truncated to 127
}

TEST(YIQKtoCMYK, FloatSourceKeepsTheBlackInkUnrounded)
{
    // Yl 127.5 and Kg 127.5: c = m = y = h = 127.5, k = 127.5 (not truncated), d = 127.5, and
    // every ink is 2c - d = 127.5.
    EXPECT_EQ((toCmyk<float, float>({127.5f, 0, 0, 127.5f, 255, 0, 0, 0})),
              (std::vector<float>{127.5f, 127.5f, 127.5f, 127.5f, 0, 0, 0, 0}));
    // Into 8 bits: 127.5 * 256/255 is a hair above 128; plus the rounding offset 0.5 it gives 128.
    EXPECT_EQ((toCmyk<u8, float>({127.5f, 0, 0, 127.5f})), (std::vector<u8>{128, 128, 128, 128}));
}

// Pixels built around one hostile float: the value alone in each of the four channels, and in all
// four at once.
std::vector<float> hostilePixels()
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              FLT_MAX,
                              -FLT_MAX,
                              1e30f,
                              -1e30f,
                              2147483648.0f,
                              -9223372036854775808.0f,
                              -0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              510.0f,
                              -1.0f};
    std::vector<float> pixels;
    for (float v : values) {
        for (int at = 0; at < 4; ++at) {
            float p[4] = {100, 60, 30, 90};
            p[at] = v;
            pixels.insert(pixels.end(), p, p + 4);
        }
        pixels.insert(pixels.end(), {v, v, v, v});
    }
    return pixels;
}

template <typename D>
void expectInsideRange(const std::vector<D>& out, double top)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double v = static_cast<double>(out[i]);
        EXPECT_TRUE(v >= 0.0 && v <= top) << "sample " << i << " (pixel " << i / 4 << ") is " << v;
    }
}

template <typename D>
void expectHostileFloatsStayInRange(double top)
{
    expectInsideRange(toYiqk<D, float>(hostilePixels()), top);
    expectInsideRange(toCmyk<D, float>(hostilePixels()), top);
}

TEST(CMYKandYIQK, NonFiniteAndHugeFloatSamplesEndInsideTheDestinationRange)
{
    expectHostileFloatsStayInRange<u8>(255.0);
    expectHostileFloatsStayInRange<u16>(65535.0);
    expectHostileFloatsStayInRange<float>(255.0);
    // NaN into an integer destination gives its maximum: a NaN black ink makes only Yl NaN.
    EXPECT_EQ((toYiqk<u8, float>({0, 0, 0, std::numeric_limits<float>::quiet_NaN()})), (std::vector<u8>{255, 0, 0, 0}));
}

}  // namespace
