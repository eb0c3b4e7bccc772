// CMYK to RGB through ColorSpaceTransformer<CMYKtoRGBPixelTransformer<DstT, SrcT>>: the worked
// colours, how each sample-type pair rounds, sample maps, the colour-space refusals, sides of
// differing full scale, a destination maximum of 0, the samples the conversion leaves alone, and
// NaN or infinite float inks.
//
// Expected values are either literal worked colours or computed here from the conversion's rule:
// with A the destination maximum and d = 1 - K/A (0 when A is 0), each channel of ink X is the mean
// v of t1 = A - (K + X·d) and t2 = A - (X + K)/2, bounded into the destination range.
#include "registration/FactoryImps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "support/DepthPairs.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

namespace {

using namespace Vantrel;
using namespace test_support;

template <typename D, typename S>
using CmykToRgb = ColorSpaceTransformer<CMYKtoRGBPixelTransformer<D, S>>;

const char* const kInvalid = "CMYKtoRGBPixelTransformer: invalid colorspace provided";
const char* const kSourceMismatch = "PixelOperator: source buffer properties mismatch";
const char* const kDestinationMismatch = "PixelOperator: destination buffer properties mismatch";

// ---- The rule, written out ----------------------------------------------------------------------

// One channel before its bound, for whole-number inks: t1 truncated toward zero, (x + k)/2 rounded
// down, v truncated toward zero, all at full magnitude.
double wholeChannel(double a, double x, double k)
{
    const double d = a != 0.0 ? 1.0 - k / a : 0.0;
    const std::int64_t t1 = static_cast<std::int64_t>(std::trunc(a - (k + x * d)));
    const std::int64_t h = (static_cast<std::int64_t>(x) + static_cast<std::int64_t>(k)) / 2;
    const std::int64_t t2 = static_cast<std::int64_t>(a) - h;
    return static_cast<double>((t1 + t2) / 2);  // integer division truncates toward zero
}

// One channel before its bound, unrounded.
double realChannel(double a, double x, double k)
{
    const double d = a != 0.0 ? 1.0 - k / a : 0.0;
    const double t1 = a - (k + x * d);
    const double t2 = a - (x + k) / 2.0;
    return (t1 + t2) * 0.5;
}

// The prepared full scales of both sides, and the destination range the conversion runs on.
struct Scales {
    double sourceTop;
    double destinationTop;
    double destinationMin;
    double destinationMax;
};

// What one CMYK pixel becomes. Equal full scales: the inks enter as they are and round as the
// source type does. Differing full scales: each ink becomes x·destinationTop/sourceTop first,
// rounded to nearest between integer types (whose whole-number rounding follows), unrounded when
// either side is float. A is the destination maximum.
template <typename D, typename S>
std::array<D, 3> expectedRgb(const S* cmyk, const Scales& s)
{
    constexpr bool integerPair = std::is_integral_v<D> && std::is_integral_v<S>;
    bool whole = std::is_integral_v<S>;
    double ink[4];
    for (int i = 0; i < 4; ++i)
        ink[i] = static_cast<double>(cmyk[i]);
    if (s.sourceTop != s.destinationTop) {
        whole = integerPair;
        for (int i = 0; i < 4; ++i) {
            if constexpr (integerPair) {
                // Nearest whole number; 2^b - 1 is odd, so no value lies half-way.
                const std::int64_t top = static_cast<std::int64_t>(s.sourceTop);
                const std::int64_t num = 2 * static_cast<std::int64_t>(cmyk[i]) * static_cast<std::int64_t>(s.destinationTop);
                ink[i] = static_cast<double>((num + top) / (2 * top));
            } else {
                ink[i] = ink[i] * s.destinationTop / s.sourceTop;
            }
        }
    }
    const double a = s.destinationMax;
    std::array<D, 3> rgb{};
    for (int c = 0; c < 3; ++c) {
        const double v = whole ? wholeChannel(a, ink[c], ink[3]) : realChannel(a, ink[c], ink[3]);
        rgb[c] = bound<D>(v, s.destinationMin, s.destinationMax);
    }
    return rgb;
}

// ---- Worked colours -------------------------------------------------------------------------------

template <typename D, typename S>
struct Row {
    S cmyk[4];
    D rgb[3];
};

// Converts all rows in one raster (default maps, full ranges) and compares each pixel exactly.
template <typename D, typename S, std::size_t N>
void expectRows(const Row<D, S> (&rows)[N], int dstBits, int srcBits)
{
    std::vector<S> src;
    for (const Row<D, S>& r : rows)
        src.insert(src.end(), r.cmyk, r.cmyk + 4);
    std::vector<D> dst(N * 3, D(77));
    convertRow<CMYKtoRGBPixelTransformer>(dst, describe<D>(ColorSpace::RGB, dstBits), src,
                                          describe<S>(ColorSpace::CMYK, srcBits));
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(testing::Message() << "CMYK (" << +rows[i].cmyk[0] << ", " << +rows[i].cmyk[1] << ", "
                                        << +rows[i].cmyk[2] << ", " << +rows[i].cmyk[3] << ")");
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(+dst[i * 3 + c], +rows[i].rgb[c]) << "channel " << c;
    }
}

const Row<u8, u8> kWorked8[] = {
    {{0, 0, 0, 0}, {255, 255, 255}},
    {{255, 255, 255, 255}, {0, 0, 0}},
    {{0, 0, 0, 255}, {64, 64, 64}},  // t1 = 0 but t2 = 128: a dark grey, not black
    {{255, 0, 0, 0}, {64, 255, 255}},
    {{255, 255, 255, 0}, {64, 64, 64}},
    {{0, 0, 0, 128}, {159, 159, 159}},
    {{200, 0, 0, 100}, {69, 180, 180}},
    {{3, 0, 0, 0}, {253, 255, 255}},  // h = 1 (rounded down): t2 = 254, v = (252 + 254)/2
};

TEST(CMYKtoRGB, WorkedColours8Bit)
{
    expectRows(kWorked8, 8, 8);
}

TEST(CMYKtoRGB, WorkedColours16Bit)
{
    const Row<u16, u16> rows[] = {
        {{0, 0, 0, 0}, {65535, 65535, 65535}},
        {{0, 0, 0, 65535}, {16384, 16384, 16384}},
        {{65535, 65535, 65535, 65535}, {0, 0, 0}},
    };
    expectRows(rows, 16, 16);
}

TEST(CMYKtoRGB, FloatSourceInto8BitTruncatesWithoutRoundingOffset)
{
    // Nothing is rounded until the bound, which truncates: 63.75 gives 63 (an 8-bit source gives
    // 64 for the same ink), 254.7 gives 254, not 255.
    const Row<u8, float> rows[] = {
        {{0, 0, 0, 255}, {63, 63, 63}},
        {{255, 0, 0, 0}, {63, 255, 255}},
        {{3, 0, 0, 0}, {252, 255, 255}},  // (252 + 253.5)/2 = 252.75
        {{0.4f, 0, 0, 0}, {254, 255, 255}},
        {{0, 0, 0, 0}, {255, 255, 255}},
        {{255, 255, 255, 255}, {0, 0, 0}},
    };
    expectRows(rows, 8, 8);
}

TEST(CMYKtoRGB, FloatSourceIntoFloatIsUnrounded)
{
    const Row<float, float> rows[] = {
        {{0, 0, 0, 255}, {63.75f, 63.75f, 63.75f}},
        {{255, 0, 0, 0}, {63.75f, 255, 255}},
        {{3, 0, 0, 0}, {252.75f, 255, 255}},
        {{0, 0, 0, 0}, {255, 255, 255}},
    };
    expectRows(rows, 8, 8);
}

TEST(CMYKtoRGB, IntegerSourceIntoFloatKeepsTheWholeNumberRounding)
{
    const Row<float, u8> rows[] = {
        {{0, 0, 0, 255}, {64, 64, 64}},
        {{3, 0, 0, 0}, {253, 255, 255}},
        {{200, 0, 0, 100}, {69, 180, 180}},
        {{0, 0, 0, 128}, {159, 159, 159}},
    };
    expectRows(rows, 8, 8);
}

// ---- Every pair against the rule ---------------------------------------------------------------

template <typename P>
class CMYKtoRGBPairs : public ::testing::Test {};
TYPED_TEST_SUITE(CMYKtoRGBPairs, AllSamplePairs, SamplePairNames);

TYPED_TEST(CMYKtoRGBPairs, FollowsTheRuleForEachPairOfDepths)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    expectRuleAtEachDepth<CMYKtoRGBPixelTransformer, D, S>(
        ColorSpace::RGB, ColorSpace::CMYK, "CMYK", 4, 1234u, [](const S* cmyk, double sourceTop, double destinationTop) {
            return expectedRgb<D, S>(cmyk, Scales{sourceTop, destinationTop, 0.0, destinationTop});
        });
}

// ---- Sample maps --------------------------------------------------------------------------------

TEST(CMYKtoRGB, SampleMapsGovernReadsAndWrites)
{
    struct Layout {
        std::vector<int> srcMap;  // positions of C, M, Y, K
        std::vector<int> dstMap;  // positions of R, G, B
    };
    const Layout layouts[] = {
        {{1, 2, 3, 0}, {0, 1, 2}},  // source stored K, C, M, Y
        {{0, 1, 2, 3}, {2, 1, 0}},  // destination stored B, G, R
        {{1, 2, 3, 0}, {2, 1, 0}},
        {{3, 1, 0, 2}, {1, 2, 0}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << "src map " << l.srcMap[0] << l.srcMap[1] << l.srcMap[2] << l.srcMap[3]
                                        << ", dst map " << l.dstMap[0] << l.dstMap[1] << l.dstMap[2]);
        std::vector<u8> src;
        for (const Row<u8, u8>& r : kWorked8) {
            u8 stored[4];
            for (int ch = 0; ch < 4; ++ch)
                stored[l.srcMap[ch]] = r.cmyk[ch];
            src.insert(src.end(), stored, stored + 4);
        }
        std::vector<u8> dst(std::size(kWorked8) * 3, 0);
        convertRow<CMYKtoRGBPixelTransformer>(dst, describe<u8>(ColorSpace::RGB, 8, l.dstMap), src,
                                              describe<u8>(ColorSpace::CMYK, 8, l.srcMap));
        for (std::size_t i = 0; i < std::size(kWorked8); ++i)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(+dst[i * 3 + l.dstMap[ch]], +kWorked8[i].rgb[ch]) << "pixel " << i << " channel " << ch;
    }
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST(CMYKtoRGB, RefusesOtherColourSpacesAfterTheSampleSizeChecks)
{
    const int U8 = ImageBufferInfo::UINT8;
    const Refusal cases[] = {
        {ColorSpace::RGB, U8, ColorSpace::RGBK, U8, kInvalid},
        {ColorSpace::RGB, U8, ColorSpace::RGB, U8, kInvalid},
        {ColorSpace::RGB, U8, ColorSpace::YIQK, U8, kInvalid},
        {ColorSpace::RGBK, U8, ColorSpace::CMYK, U8, kInvalid},
        {ColorSpace::CMYK, U8, ColorSpace::CMYK, U8, kInvalid},
        {ColorSpace::GRAYSCALE, U8, ColorSpace::CMYK, U8, kInvalid},
        // A wrong sample size is reported first, the source's before the destination's.
        {ColorSpace::RGB, U8, ColorSpace::RGB, ImageBufferInfo::UINT16, kSourceMismatch},
        {ColorSpace::CMYK, ImageBufferInfo::UINT16, ColorSpace::CMYK, U8, kDestinationMismatch},
        {ColorSpace::CMYK, ImageBufferInfo::FLOAT32, ColorSpace::RGB, ImageBufferInfo::FLOAT32, kSourceMismatch},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.trace());
        std::vector<u8> dst(16, 0xA5);
        std::vector<u8> src(16, 0x10);
        CmykToRgb<u8, u8> t;
        expectPixelRefused(t, dst, c.dstInfo(), src, c.srcInfo(), c.message);

        // The same transformer converts once given proper descriptions.
        t.setDestination(dst.data(), _dimension<int>(1, 1), 16, describe<u8>(ColorSpace::RGB, 8));
        t.setSource(src.data(), _dimension<int>(1, 1), 16, describe<u8>(ColorSpace::CMYK, 8));
        ASSERT_NO_THROW(t.transform());
        const std::array<u8, 3> rgb = expectedRgb<u8, u8>(src.data(), Scales{255, 255, 0, 255});
        EXPECT_EQ(+dst[0], +rgb[0]);
        EXPECT_EQ(+dst[2], +rgb[2]);
        EXPECT_EQ(dst[3], 0xA5);
    }
}

// ---- Differing full scales ---------------------------------------------------------------------

TEST(CMYKtoRGB, SixteenBitInksInto8BitMapFullScaleToFullScale)
{
    // x' = round(x·255/65535): full ink is 255, and 65535 on K alone is the grey of 255 on K.
    const Row<u8, u16> rows[] = {
        {{65535, 65535, 65535, 65535}, {0, 0, 0}},
        {{0, 0, 0, 65535}, {64, 64, 64}},
        {{65535, 0, 0, 0}, {64, 255, 255}},
        {{0, 0, 0, 0}, {255, 255, 255}},
        {{0, 0, 0, 128}, {255, 255, 255}},  // 0.498 rounds to 0
        {{0, 0, 0, 129}, {254, 254, 254}},  // 0.502 rounds to 1: 8-bit (0, 0, 0, 1)
        {{51400, 0, 0, 25700}, {69, 180, 180}},  // 200 and 100 on the 8-bit scale
    };
    expectRows(rows, 8, 16);
}

TEST(CMYKtoRGB, EightBitInksInto16BitAreScaledBy257)
{
    // x' = x·257, then the 16-bit arithmetic: the 16-bit worked colours at 8-bit full scale.
    const Row<u16, u8> rows[] = {
        {{0, 0, 0, 255}, {16384, 16384, 16384}},
        {{255, 255, 255, 255}, {0, 0, 0}},
        {{255, 0, 0, 0}, {16384, 65535, 65535}},
        {{0, 0, 0, 0}, {65535, 65535, 65535}},
    };
    expectRows(rows, 16, 8);

    // Every 8-bit ink against the 16-bit arithmetic on x·257.
    std::vector<u8> src;
    for (int x = 0; x < 256; ++x) {
        const u8 pixel[4] = {static_cast<u8>(x), static_cast<u8>(255 - x), static_cast<u8>(x / 2),
                             static_cast<u8>((x * 7) % 256)};
        src.insert(src.end(), pixel, pixel + 4);
    }
    std::vector<u16> dst(256 * 3, 0);
    convertRow<CMYKtoRGBPixelTransformer>(dst, describe<u16>(ColorSpace::RGB, 16), src,
                                          describe<u8>(ColorSpace::CMYK, 8));
    for (int p = 0; p < 256; ++p) {
        const double k = src[p * 4 + 3] * 257.0;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(dst[p * 3 + c], bound<u16>(wholeChannel(65535, src[p * 4 + c] * 257.0, k), 0, 65535))
                << "pixel " << p << " channel " << c;
    }
}

TEST(CMYKtoRGB, RescalingWithAFloatSideIsUnrounded)
{
    // 16-bit inks into float RGB at 8 bits: 65535 on K alone gives the unrounded 63.75.
    const Row<float, u16> intoFloat[] = {
        {{0, 0, 0, 65535}, {63.75f, 63.75f, 63.75f}},
        {{65535, 0, 0, 0}, {63.75f, 255, 255}},
        {{0, 0, 0, 0}, {255, 255, 255}},
    };
    expectRows(intoFloat, 8, 16);
    // Float inks at 16 bits into 8-bit RGB: unrounded, then truncated by the bound.
    const Row<u8, float> fromFloat[] = {
        {{0, 0, 0, 65535}, {63, 63, 63}},
        {{65535, 65535, 65535, 65535}, {0, 0, 0}},
        {{0, 0, 0, 0}, {255, 255, 255}},
    };
    expectRows(fromFloat, 8, 16);
}

// ---- A destination maximum of 0 ----------------------------------------------------------------

TEST(CMYKtoRGB, DestinationMaximumZeroGivesDefinedOutputsInsideTheRange)
{
    // An 8-bit destination at 0 bits holds only 0; a fourth sample beside RGB keeps its value.
    for (int srcBits : {0, 8}) {
        SCOPED_TRACE(testing::Message() << "src bits " << srcBits);
        const std::vector<u8> src = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 200, 0, 0, 100, 3, 0, 0, 0};
        ImageBufferInfo dstInfo = describe<u8>(ColorSpace::RGB, 0);
        dstInfo.numSamples = 4;
        dstInfo.pixelStride = 4;
        std::vector<u8> dst(5 * 4, 0x5A);
        convertRow<CMYKtoRGBPixelTransformer>(dst, dstInfo, src, describe<u8>(ColorSpace::CMYK, srcBits));
        for (int p = 0; p < 5; ++p) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(+dst[p * 4 + c], 0) << "pixel " << p << " channel " << c;
            EXPECT_EQ(dst[p * 4 + 3], 0x5A);
        }
    }

    // A float destination whose range settings leave [-2, 0]: width 2 around the prepared
    // midpoint, then centre -1. Both sides were prepared at 8 bits (equal scales), so the inks
    // enter as they are with A = 0 and d = 0.
    RangeSettings settings;
    settings.destinationWidth = 2.0f;
    settings.destinationCenter = -1.0f;
    const Scales scales{255, 255, -2.0, 0.0};
    {
        const std::vector<u8> src = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 255, 255, 255, 255, 0, 0, 0, 255};
        std::vector<float> dst(6 * 3, 99.0f);
        convertRow<CMYKtoRGBPixelTransformer>(dst, describe<float>(ColorSpace::RGB, 8), src,
                                              describe<u8>(ColorSpace::CMYK, 8), settings);
        for (int p = 0; p < 6; ++p) {
            const std::array<float, 3> rgb = expectedRgb<float, u8>(&src[p * 4], scales);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(dst[p * 3 + c], rgb[c]) << "pixel " << p << " channel " << c;
                EXPECT_TRUE(dst[p * 3 + c] >= -2.0f && dst[p * 3 + c] <= 0.0f) << dst[p * 3 + c];
            }
        }
        // t1 = -K: (0, 0, 0, 2) gives t2 = -1 and v = -1.5, truncated to -1; (0, 0, 0, 4) gives -3,
        // bounded to -2.
        EXPECT_EQ(dst[2 * 3], -1.0f);
        EXPECT_EQ(dst[3 * 3], -2.0f);
    }
    {
        const std::vector<float> src = {0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0, 0, 0.25f, 255, 255, 255, 255};
        std::vector<float> dst(4 * 3, 99.0f);
        convertRow<CMYKtoRGBPixelTransformer>(dst, describe<float>(ColorSpace::RGB, 8), src,
                                              describe<float>(ColorSpace::CMYK, 8), settings);
        for (int p = 0; p < 4; ++p) {
            const std::array<float, 3> rgb = expectedRgb<float, float>(&src[p * 4], scales);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(dst[p * 3 + c], rgb[c]) << "pixel " << p << " channel " << c;
                EXPECT_TRUE(dst[p * 3 + c] >= -2.0f && dst[p * 3 + c] <= 0.0f) << dst[p * 3 + c];
            }
        }
        EXPECT_EQ(dst[1 * 3], -0.25f);  // (1, 0, 0, 0): t1 = 0, t2 = -0.5, unrounded mean
    }
}

// ---- Samples the conversion does not write -----------------------------------------------------

TEST(CMYKtoRGB, LeavesUnwrittenSamplesAndRowPaddingAlone)
{
    // RGB with a fourth sample, two rows of three pixels, five bytes of padding per row.
    ImageBufferInfo dstInfo = describe<u8>(ColorSpace::RGB, 8);
    dstInfo.numSamples = 4;
    dstInfo.pixelStride = 4;
    const int width = 3, height = 2, dstRowBytes = width * 4 + 5, srcRowBytes = width * 4 + 2;
    std::vector<u8> dst(static_cast<std::size_t>(dstRowBytes) * height, 0xC3);
    std::vector<u8> src(static_cast<std::size_t>(srcRowBytes) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&src[y * srcRowBytes + x * 4], kWorked8[y * width + x].cmyk, 4);
    CmykToRgb<u8, u8> t;
    t.setDestination(dst.data(), _dimension<int>(width, height), dstRowBytes, dstInfo);
    t.setSource(src.data(), _dimension<int>(width, height), srcRowBytes, describe<u8>(ColorSpace::CMYK, 8));
    t.transform();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const u8* pixel = &dst[y * dstRowBytes + x * 4];
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(+pixel[c], +kWorked8[y * width + x].rgb[c]) << "pixel " << x << "," << y;
            EXPECT_EQ(pixel[3], 0xC3) << "fourth sample of pixel " << x << "," << y;
        }
        for (int b = width * 4; b < dstRowBytes; ++b)
            EXPECT_EQ(dst[y * dstRowBytes + b], 0xC3) << "padding byte " << b << " of row " << y;
    }
}

// ---- NaN and infinite float inks ---------------------------------------------------------------

template <typename D>
void expectSpecialFloatInks(int dstBits, int srcBits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {nan, inf, -inf, FLT_MAX, -FLT_MAX, 1e30f, -1e30f, -0.0f, 1e-40f, 2147483648.0f};
    std::vector<float> src;
    for (float s : specials) {
        for (int position = 0; position < 4; ++position) {
            float pixel[4] = {10.0f, 20.0f, 30.0f, 40.0f};
            pixel[position] = s;
            src.insert(src.end(), pixel, pixel + 4);
        }
        const float all[4] = {s, s, s, s};
        src.insert(src.end(), all, all + 4);
    }
    const int pixels = static_cast<int>(src.size() / 4);
    std::vector<D> dst(pixels * 3, D(0));
    convertRow<CMYKtoRGBPixelTransformer>(dst, describe<D>(ColorSpace::RGB, dstBits), src,
                                          describe<float>(ColorSpace::CMYK, srcBits));
    const double top = fullScale<D>(dstBits);
    const Scales scales{fullScale<float>(srcBits), top, 0.0, top};
    for (int p = 0; p < pixels; ++p) {
        const std::array<D, 3> rgb = expectedRgb<D, float>(&src[p * 4], scales);
        SCOPED_TRACE(testing::Message() << "pixel " << p << " (" << src[p * 4] << ", " << src[p * 4 + 1] << ", "
                                        << src[p * 4 + 2] << ", " << src[p * 4 + 3] << ")");
        for (int c = 0; c < 3; ++c) {
            expectSample(dst[p * 3 + c], rgb[c]);
            EXPECT_TRUE(dst[p * 3 + c] >= D(0) && static_cast<double>(dst[p * 3 + c]) <= top);
        }
    }
}

TEST(CMYKtoRGB, NaNAndInfiniteFloatInksAreBounded)
{
    // NaN ends at the maximum of an integer destination and the minimum of a float one.
    expectSpecialFloatInks<u8>(8, 8);
    expectSpecialFloatInks<u16>(16, 8);  // a differing scale: the rescaled inks stay NaN or infinite
    expectSpecialFloatInks<float>(8, 8);

    std::vector<u8> dst(3, 0);
    convertRow<CMYKtoRGBPixelTransformer>(dst, describe<u8>(ColorSpace::RGB, 8), std::vector<float>(4, std::nanf("")),
                                          describe<float>(ColorSpace::CMYK, 8));
    EXPECT_EQ(dst, (std::vector<u8>{255, 255, 255}));
    std::vector<float> dstFloat(3, 7.0f);
    convertRow<CMYKtoRGBPixelTransformer>(dstFloat, describe<float>(ColorSpace::RGB, 8),
                                          std::vector<float>(4, std::nanf("")), describe<float>(ColorSpace::CMYK, 8));
    EXPECT_EQ(dstFloat, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

// The chunk form's rescale between integer scales (a product by the rounded reciprocal of the
// source top) gives the rounded integer quotient of every 16-bit sample, for tops from 1 to 65535
// on either side (and a destination top of 0).
TEST(InkScale, ChunkRescaleIsTheRoundedQuotientOfEverySample)
{
    const double sourceTops[] = {1, 2, 3, 7, 255, 256, 1023, 4095, 65533, 65534, 65535};
    const double destinationTops[] = {0, 1, 3, 255, 4095, 65534, 65535};
    for (const double s : sourceTops) {
        for (const double d : destinationTops) {
            InkScale<u16, u16> scale;
            scale.prepare(s, d);
            alignas(32) u16 in[1][chunkPixels];
            alignas(32) double out[1][chunkPixels];
            for (int first = 0; first <= 65535; first += chunkPixels) {
                for (int i = 0; i < chunkPixels; ++i)
                    in[0][i] = static_cast<u16>(std::min(first + i, 65535));
                scale.rescaleChunk(out, in);
                for (int i = 0; i < chunkPixels; ++i)
                    ASSERT_EQ(out[0][i], scale.rescale(in[0][i])) << "x " << in[0][i] << ", tops " << s << " to " << d;
            }
        }
    }
}

}  // namespace
