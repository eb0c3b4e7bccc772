// CMYK to RGBK through ColorSpaceTransformer<CMYKtoRGBKPixelTransformer<DstT, SrcT>>: the worked
// colours, each sample-type pair, the destination sample map, the colour-space refusals, and the
// scale the estimates are formed on when the two sides' full scales differ.
//
// Expected values are literal worked colours or computed here from the conversion's rule: red =
// A - (C + K)/2 (green and blue likewise), the fourth sample min(C, M, Y), truncated for integer
// sources and each mapped by the sample conversion from the source range onto the destination
// range. A is the destination maximum where the prepared full scales are equal and the source's
// full scale where they differ.
#include "registration/FactoryImps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <vector>

#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

namespace {

using namespace Vantrel;
using namespace test_support;

template <typename D, typename S>
using CmykToRgbk = ColorSpaceTransformer<CMYKtoRGBKPixelTransformer<D, S>>;

const char* const kInvalid = "CMYKtoRGBPixelTransformer: invalid colorspace provided";

// Both ranges as the conversion runs on them, and the prepared full scales.
struct Ranges {
    double sourceMin, sourceMax;
    double destinationMin, destinationMax;
    double sourceTop, destinationTop;
};

template <typename T>
double extent(double min, double max)
{
    return std::is_integral_v<T> ? max - min + 1.0 : max - min;
}

// The sample conversion, written out: integer sources truncate (v - smin)·scale + dmin toward zero
// and clamp it as a whole number; float sources add the rounding offset (0.5 into an integer
// destination) and clamp as a real number, which truncates into an integer destination.
template <typename D, typename S>
D sampleConversion(double v, const Ranges& r)
{
    const float scale = static_cast<float>(extent<D>(r.destinationMin, r.destinationMax) /
                                           extent<S>(r.sourceMin, r.sourceMax));
    double u = (v - r.sourceMin) * static_cast<double>(scale) + r.destinationMin;
    if constexpr (std::is_integral_v<S>)
        u = std::trunc(u);
    else if constexpr (std::is_integral_v<D>)
        u += 0.5;
    return bound<D>(u, r.destinationMin, r.destinationMax);
}

template <typename D, typename S>
std::array<D, 4> expectedRgbk(const S* cmyk, const Ranges& r)
{
    const double a = r.sourceTop == r.destinationTop ? r.destinationMax : r.sourceTop;
    const double k = static_cast<double>(cmyk[3]);
    std::array<D, 4> out{};
    for (int c = 0; c < 3; ++c) {
        double estimate = a - (static_cast<double>(cmyk[c]) + k) * 0.5;
        if constexpr (std::is_integral_v<S>)
            estimate = std::trunc(estimate);
        out[c] = sampleConversion<D, S>(estimate, r);
    }
    const S grey = std::min(std::min(cmyk[0], cmyk[1]), cmyk[2]);
    out[3] = sampleConversion<D, S>(static_cast<double>(grey), r);
    return out;
}

// ---- Worked colours -------------------------------------------------------------------------------

template <typename D, typename S>
struct Row {
    S cmyk[4];
    D rgbk[4];
};

template <typename D, typename S, std::size_t N>
void expectRows(const Row<D, S> (&rows)[N], int dstBits, int srcBits)
{
    std::vector<S> src;
    for (const Row<D, S>& r : rows)
        src.insert(src.end(), r.cmyk, r.cmyk + 4);
    std::vector<D> dst(N * 4, D(77));
    convertRow<CMYKtoRGBKPixelTransformer>(dst, describe<D>(ColorSpace::RGBK, dstBits), src,
                                           describe<S>(ColorSpace::CMYK, srcBits));
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(testing::Message() << "CMYK (" << +rows[i].cmyk[0] << ", " << +rows[i].cmyk[1] << ", "
                                        << +rows[i].cmyk[2] << ", " << +rows[i].cmyk[3] << ")");
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(+dst[i * 4 + c], +rows[i].rgbk[c]) << "channel " << c;
    }
}

const Row<u8, u8> kWorked8[] = {
    {{0, 0, 0, 0}, {255, 255, 255, 0}},
    {{0, 0, 0, 255}, {127, 127, 127, 0}},  // 255 - 127.5, truncated
    {{255, 0, 0, 0}, {127, 255, 255, 0}},
    {{255, 255, 255, 0}, {127, 127, 127, 255}},
    {{255, 255, 255, 255}, {0, 0, 0, 255}},
    {{100, 50, 20, 10}, {200, 225, 240, 20}},  // the fourth sample is min(C, M, Y), not K
};

TEST(CMYKtoRGBK, WorkedColours8Bit)
{
    expectRows(kWorked8, 8, 8);
}

TEST(CMYKtoRGBK, WorkedColours16Bit)
{
    const Row<u16, u16> rows[] = {
        {{0, 0, 0, 65535}, {32767, 32767, 32767, 0}},
        {{0, 0, 0, 0}, {65535, 65535, 65535, 0}},
        {{65535, 65535, 65535, 65535}, {0, 0, 0, 65535}},
    };
    expectRows(rows, 16, 16);
}

TEST(CMYKtoRGBK, FloatSourceRoundsToNearestIntoIntegers)
{
    // Unrounded estimates; from a float source at 8 bits (extent 255) into an 8-bit destination
    // (extent 256) the sample conversion scales by 256/255 and adds 0.5: 127.5 becomes 128.498,
    // so 128 (an 8-bit source truncates the estimate to 127 first).
    const Row<u8, float> intoInteger[] = {
        {{0, 0, 0, 255}, {128, 128, 128, 0}},
        {{0, 0, 0, 0}, {255, 255, 255, 0}},  // 256.5, clamped
        {{0.4f, 0.4f, 0.4f, 0}, {255, 255, 255, 0}},  // grey 0.4 -> 0.9016 -> 0
    };
    expectRows(intoInteger, 8, 8);
    // Float to float at 8 bits: scale 1, nothing rounded.
    const Row<float, float> intoFloat[] = {
        {{0, 0, 0, 255}, {127.5f, 127.5f, 127.5f, 0}},
        {{0.5f, 1, 2, 0.25f}, {254.625f, 254.375f, 253.875f, 0.5f}},
    };
    expectRows(intoFloat, 8, 8);
}

// ---- Every pair against the rule ---------------------------------------------------------------

template <typename P>
class CMYKtoRGBKPairs : public ::testing::Test {};
TYPED_TEST_SUITE(CMYKtoRGBKPairs, AllSamplePairs, SamplePairNames);

TYPED_TEST(CMYKtoRGBKPairs, FollowsTheRuleForEachPairOfDepths)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    const int depths[][2] = {{8, 8}, {16, 16}, {8, 16}, {16, 8}, {12, 12}, {12, 16}};
    for (const auto& bits : depths) {
        SCOPED_TRACE(testing::Message() << "dst bits " << bits[0] << ", src bits " << bits[1]);
        const double srcTop = fullScale<S>(bits[1]), dstTop = fullScale<D>(bits[0]);
        const Ranges ranges{0, srcTop, 0, dstTop, srcTop, dstTop};
        const int pixels = 200;
        const std::vector<S> src = spreadSamples<S>(srcTop, pixels * 4, 4321u + bits[0] * 31 + bits[1]);
        std::vector<D> dst(pixels * 4, D(0));
        convertRow<CMYKtoRGBKPixelTransformer>(dst, describe<D>(ColorSpace::RGBK, bits[0]), src,
                                               describe<S>(ColorSpace::CMYK, bits[1]));
        for (int p = 0; p < pixels; ++p) {
            const std::array<D, 4> rgbk = expectedRgbk<D, S>(&src[p * 4], ranges);
            SCOPED_TRACE(testing::Message() << "pixel " << p << " CMYK (" << +src[p * 4] << ", " << +src[p * 4 + 1]
                                            << ", " << +src[p * 4 + 2] << ", " << +src[p * 4 + 3] << ")");
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(+dst[p * 4 + c], +rgbk[c]) << "channel " << c;
        }
    }
}

// ---- Differing full scales, and range settings on equal ones ----------------------------------

TEST(CMYKtoRGBK, DifferingScalesFormTheEstimatesOnTheSourceScale)
{
    // 8-bit CMYK into 16-bit RGBK: the estimates use A = 255 and are then scaled by 256
    // (65536 / 256), once. Using the destination maximum as A would saturate them instead.
    const Row<u16, u8> up[] = {
        {{0, 0, 0, 0}, {65280, 65280, 65280, 0}},
        {{0, 0, 0, 255}, {32512, 32512, 32512, 0}},  // 127 * 256
        {{255, 255, 255, 255}, {0, 0, 0, 65280}},
        {{100, 50, 20, 10}, {51200, 57600, 61440, 5120}},
    };
    expectRows(up, 16, 8);
    // 16-bit CMYK into 8-bit RGBK: A = 65535, then scaled by 1/256.
    const Row<u8, u16> down[] = {
        {{0, 0, 0, 65535}, {127, 127, 127, 0}},  // 32767 / 256
        {{0, 0, 0, 0}, {255, 255, 255, 0}},
        {{65535, 65535, 65535, 0}, {127, 127, 127, 255}},
    };
    expectRows(down, 8, 16);
}

TEST(CMYKtoRGBK, EqualScalesUseTheDestinationMaximumAsTheRangeSettingsLeaveIt)
{
    // A destination width of 128 makes the 8-bit destination [64, 191] and scale 0.5; the
    // estimates use A = 191 and the sample conversion maps them: 191 · 0.5 + 64 = 159.5 -> 159.
    std::vector<u8> src;
    for (const Row<u8, u8>& r : kWorked8)
        src.insert(src.end(), r.cmyk, r.cmyk + 4);
    std::vector<u8> dst(std::size(kWorked8) * 4, 0);
    convertRow<CMYKtoRGBKPixelTransformer>(dst, describe<u8>(ColorSpace::RGBK, 8), src,
                                           describe<u8>(ColorSpace::CMYK, 8), destinationWidth(128.0f));
    const Ranges ranges{0, 255, 64, 191, 255, 255};
    for (std::size_t p = 0; p < std::size(kWorked8); ++p) {
        const std::array<u8, 4> rgbk = expectedRgbk<u8, u8>(&src[p * 4], ranges);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(+dst[p * 4 + c], +rgbk[c]) << "pixel " << p << " channel " << c;
    }
    EXPECT_EQ(std::vector<u8>(dst.begin(), dst.begin() + 4), (std::vector<u8>{159, 159, 159, 64}));
}

// ---- Sample maps and refusals ------------------------------------------------------------------

TEST(CMYKtoRGBK, DestinationMapGovernsWhereEachSampleGoes)
{
    // Destination stored K, B, G, R (map 3, 2, 1, 0): grey lands in the first sample.
    const std::vector<int> dstMap = {3, 2, 1, 0};
    std::vector<u8> src;
    for (const Row<u8, u8>& r : kWorked8)
        src.insert(src.end(), r.cmyk, r.cmyk + 4);
    std::vector<u8> dst(std::size(kWorked8) * 4, 0);
    convertRow<CMYKtoRGBKPixelTransformer>(dst, describe<u8>(ColorSpace::RGBK, 8, dstMap), src,
                                           describe<u8>(ColorSpace::CMYK, 8));
    for (std::size_t p = 0; p < std::size(kWorked8); ++p)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(+dst[p * 4 + 3 - c], +kWorked8[p].rgbk[c]) << "pixel " << p << " channel " << c;
    EXPECT_EQ(std::vector<u8>(dst.end() - 4, dst.end()), (std::vector<u8>{20, 240, 225, 200}));

    // A source stored K, C, M, Y reads the same inks.
    const std::vector<int> srcMap = {1, 2, 3, 0};
    std::vector<u8> permuted;
    for (const Row<u8, u8>& r : kWorked8) {
        const u8 stored[4] = {r.cmyk[3], r.cmyk[0], r.cmyk[1], r.cmyk[2]};
        permuted.insert(permuted.end(), stored, stored + 4);
    }
    std::vector<u8> out(std::size(kWorked8) * 4, 0);
    convertRow<CMYKtoRGBKPixelTransformer>(out, describe<u8>(ColorSpace::RGBK, 8), permuted,
                                           describe<u8>(ColorSpace::CMYK, 8, srcMap));
    for (std::size_t p = 0; p < std::size(kWorked8); ++p)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(+out[p * 4 + c], +kWorked8[p].rgbk[c]) << "pixel " << p << " channel " << c;
}

TEST(CMYKtoRGBK, RefusesOtherColourSpacesWithTheCMYKtoRGBMessage)
{
    const int U8 = ImageBufferInfo::UINT8;
    const Refusal cases[] = {
        {ColorSpace::RGB, U8, ColorSpace::CMYK, U8, kInvalid},
        {ColorSpace::RGBK, U8, ColorSpace::RGBK, U8, kInvalid},
        {ColorSpace::RGBK, U8, ColorSpace::RGB, U8, kInvalid},
        {ColorSpace::CMYK, U8, ColorSpace::CMYK, U8, kInvalid},
        {ColorSpace::RGB, U8, ColorSpace::CMYK, ImageBufferInfo::UINT16, "PixelOperator: source buffer properties mismatch"},
        {ColorSpace::RGB, ImageBufferInfo::FLOAT32, ColorSpace::CMYK, U8,
         "PixelOperator: destination buffer properties mismatch"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.trace());
        std::vector<u8> dst(16, 0xA5);
        std::vector<u8> src(16, 0x10);
        CmykToRgbk<u8, u8> t;
        expectPixelRefused(t, dst, c.dstInfo(), src, c.srcInfo(), c.message);
    }
}

}  // namespace
