// RGB to CMYK through ColorSpaceTransformer<RGBtoCMYKPixelTransformer<DstT, SrcT>>: the worked
// colours, every 8-bit colour, each sample-type pair, sample maps, a narrowed destination range,
// the colour-space refusals, sides of differing full scale and NaN or infinite float samples.
//
// Expected values are literal worked colours or computed here from the conversion's rule: with A
// the destination maximum, the complements c = A - R, m = A - G, y = A - B, K = min(c, m, y), and
// the inks c - K, m - K, y - K and K, each bounded into the destination range.
#include "registration/FactoryImps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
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
using RgbToCmyk = ColorSpaceTransformer<RGBtoCMYKPixelTransformer<D, S>>;

const char* const kInvalid = "RGBtoCMYKPixelTransformer: invalid colorspace provided";
const char* const kSourceMismatch = "PixelOperator: source buffer properties mismatch";
const char* const kDestinationMismatch = "PixelOperator: destination buffer properties mismatch";

struct Scales {
    double sourceTop;       // prepared full scales of both sides
    double destinationTop;
    double destinationMin;  // the destination range the conversion runs on
    double destinationMax;
};

// What one RGB pixel becomes (C, M, Y, K). Differing full scales bring each sample onto the
// destination's first: x·destinationTop/sourceTop, rounded to nearest between integer types,
// unrounded when either side is float. A is the destination maximum.
template <typename D, typename S>
std::array<D, 4> expectedCmyk(const S* rgb, const Scales& s)
{
    double x[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = static_cast<double>(rgb[i]);
        if (s.sourceTop == s.destinationTop)
            continue;
        if constexpr (std::is_integral_v<D> && std::is_integral_v<S>) {
            // Nearest whole number; 2^b - 1 is odd, so no value lies half-way.
            const std::int64_t top = static_cast<std::int64_t>(s.sourceTop);
            const std::int64_t num = 2 * static_cast<std::int64_t>(rgb[i]) * static_cast<std::int64_t>(s.destinationTop);
            x[i] = static_cast<double>((num + top) / (2 * top));
        } else {
            x[i] = x[i] * s.destinationTop / s.sourceTop;
        }
    }
    const double a = s.destinationMax;
    const double c = a - x[0], m = a - x[1], y = a - x[2];
    const double k = c < m ? (c < y ? c : y) : (m < y ? m : y);
    return {bound<D>(c - k, s.destinationMin, s.destinationMax), bound<D>(m - k, s.destinationMin, s.destinationMax),
            bound<D>(y - k, s.destinationMin, s.destinationMax), bound<D>(k, s.destinationMin, s.destinationMax)};
}

// ---- Worked colours -------------------------------------------------------------------------------

template <typename D, typename S>
struct Row {
    S rgb[3];
    D cmyk[4];
};

template <typename D, typename S, std::size_t N>
void expectRows(const Row<D, S> (&rows)[N], int dstBits, int srcBits)
{
    std::vector<S> src;
    for (const Row<D, S>& r : rows)
        src.insert(src.end(), r.rgb, r.rgb + 3);
    std::vector<D> dst(N * 4, D(77));
    convertRow<RGBtoCMYKPixelTransformer>(dst, describe<D>(ColorSpace::CMYK, dstBits), src,
                                          describe<S>(ColorSpace::RGB, srcBits));
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(testing::Message() << "RGB (" << +rows[i].rgb[0] << ", " << +rows[i].rgb[1] << ", "
                                        << +rows[i].rgb[2] << ")");
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(+dst[i * 4 + c], +rows[i].cmyk[c]) << "channel " << c;
    }
}

const Row<u8, u8> kWorked8[] = {
    {{255, 255, 255}, {0, 0, 0, 0}},
    {{0, 0, 0}, {0, 0, 0, 255}},
    {{255, 0, 0}, {0, 255, 255, 0}},
    {{100, 100, 100}, {0, 0, 0, 155}},
    {{200, 100, 50}, {0, 100, 150, 55}},
};

TEST(RGBtoCMYK, WorkedColours8Bit)
{
    expectRows(kWorked8, 8, 8);
}

TEST(RGBtoCMYK, FloatSamplesAreUnroundedUntilTheBound)
{
    // Fractions come only from a float source; an integer destination truncates them, with no
    // rounding offset.
    const Row<u8, float> intoInteger[] = {
        {{100.25f, 200.75f, 0.5f}, {100, 0, 200, 54}},  // c, m, y = 154.75, 54.25, 254.5; K = 54.25
        {{0.5f, 0.5f, 0.5f}, {0, 0, 0, 254}},           // K = 254.5
        {{254.75f, 254.75f, 254.75f}, {0, 0, 0, 0}},    // K = 0.25
    };
    expectRows(intoInteger, 8, 8);
    const Row<float, float> intoFloat[] = {
        {{100.25f, 200.75f, 0.5f}, {100.5f, 0.0f, 200.25f, 54.25f}},
        {{0.5f, 0.5f, 0.5f}, {0, 0, 0, 254.5f}},
    };
    expectRows(intoFloat, 8, 8);
    // An integer source into a float destination: whole numbers, stored as float.
    const Row<float, u8> fromInteger[] = {
        {{200, 100, 50}, {0, 100, 150, 55}},
        {{0, 0, 0}, {0, 0, 0, 255}},
    };
    expectRows(fromInteger, 8, 8);
}

// ---- Every 8-bit colour ------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define VR_RGB_CMYK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VR_RGB_CMYK_SANITIZED 1
#endif
#endif

TEST(RGBtoCMYK, EveryEightBitColourFollowsTheRule)
{
#ifdef VR_RGB_CMYK_SANITIZED
    // Under the sanitizers a stride through the cube: every 61st colour (61 is odd and prime to
    // 2^24, so the walk wraps through all three channels).
    const std::uint32_t stride = 61;
#else
    const std::uint32_t stride = 1;
#endif
    const std::uint32_t colours = (1u << 24) / stride;
    const int width = 4096;
    const int height = static_cast<int>((colours + width - 1) / width);
    std::vector<u8> src(static_cast<std::size_t>(width) * height * 3, 0);
    std::vector<bool> seen[3] = {std::vector<bool>(256), std::vector<bool>(256), std::vector<bool>(256)};
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(width) * height; ++i) {
        const std::uint32_t colour = (i * stride) & 0xFFFFFFu;
        src[i * 3 + 0] = static_cast<u8>(colour >> 16);
        src[i * 3 + 1] = static_cast<u8>(colour >> 8);
        src[i * 3 + 2] = static_cast<u8>(colour);
        for (int c = 0; c < 3; ++c)
            seen[c][src[i * 3 + c]] = true;
    }
    // The walk really varies each channel over all its values.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::count(seen[c].begin(), seen[c].end(), true), 256) << "channel " << c;

    std::vector<u8> dst(static_cast<std::size_t>(width) * height * 4, 0xEE);
    RgbToCmyk<u8, u8> t;
    t.setDestination(dst.data(), _dimension<int>(width, height), width * 4, describe<u8>(ColorSpace::CMYK, 8));
    t.setSource(src.data(), _dimension<int>(width, height), width * 3, describe<u8>(ColorSpace::RGB, 8));
    t.transform();

    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        const int c = 255 - src[i * 3], m = 255 - src[i * 3 + 1], y = 255 - src[i * 3 + 2];
        const int k = std::min(std::min(c, m), y);
        const u8* out = &dst[i * 4];
        if (out[0] != c - k || out[1] != m - k || out[2] != y - k || out[3] != k) {
            if (++mismatches <= 5)
                ADD_FAILURE() << "RGB (" << +src[i * 3] << ", " << +src[i * 3 + 1] << ", " << +src[i * 3 + 2]
                              << ") gave (" << +out[0] << ", " << +out[1] << ", " << +out[2] << ", " << +out[3] << ")";
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// ---- Every pair against the rule ---------------------------------------------------------------

template <typename P>
class RGBtoCMYKPairs : public ::testing::Test {};
TYPED_TEST_SUITE(RGBtoCMYKPairs, AllSamplePairs, SamplePairNames);

TYPED_TEST(RGBtoCMYKPairs, FollowsTheRuleForEachPairOfDepths)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    expectRuleAtEachDepth<RGBtoCMYKPixelTransformer, D, S>(
        ColorSpace::CMYK, ColorSpace::RGB, "RGB", 3, 777u, [](const S* rgb, double sourceTop, double destinationTop) {
            return expectedCmyk<D, S>(rgb, Scales{sourceTop, destinationTop, 0.0, destinationTop});
        });
}

// ---- Sample maps --------------------------------------------------------------------------------

TEST(RGBtoCMYK, SampleMapsGovernReadsAndWrites)
{
    // Source stored B, G, R; destination stored K, C, M, Y.
    const std::vector<int> srcMap = {2, 1, 0};
    const std::vector<int> dstMap = {1, 2, 3, 0};
    std::vector<u8> src;
    for (const Row<u8, u8>& r : kWorked8) {
        const u8 stored[3] = {r.rgb[2], r.rgb[1], r.rgb[0]};
        src.insert(src.end(), stored, stored + 3);
    }
    std::vector<u8> dst(std::size(kWorked8) * 4, 0);
    convertRow<RGBtoCMYKPixelTransformer>(dst, describe<u8>(ColorSpace::CMYK, 8, dstMap), src,
                                          describe<u8>(ColorSpace::RGB, 8, srcMap));
    for (std::size_t i = 0; i < std::size(kWorked8); ++i)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(+dst[i * 4 + dstMap[ch]], +kWorked8[i].cmyk[ch]) << "pixel " << i << " channel " << ch;
}

// ---- A narrowed destination range --------------------------------------------------------------

TEST(RGBtoCMYK, NarrowedDestinationRangeClampsInks)
{
    // A destination width of 51 around the prepared midpoint 127.5 gives [102, 152], so A = 152:
    // samples above it give negative complements, a negative K is stored as the minimum and the
    // other inks are clamped into the range.
    std::vector<u8> src;
    for (const Row<u8, u8>& r : kWorked8)
        src.insert(src.end(), r.rgb, r.rgb + 3);
    const u8 extra[] = {152, 152, 152, 100, 120, 140, 0, 0, 0};
    src.insert(src.end(), extra, extra + 9);
    const int pixels = static_cast<int>(src.size() / 3);
    std::vector<u8> dst(pixels * 4, 0);
    convertRow<RGBtoCMYKPixelTransformer>(dst, describe<u8>(ColorSpace::CMYK, 8), src, describe<u8>(ColorSpace::RGB, 8),
                                          destinationWidth(51.0f));
    const Scales scales{255, 255, 102, 152};
    for (int p = 0; p < pixels; ++p) {
        const std::array<u8, 4> cmyk = expectedCmyk<u8, u8>(&src[p * 3], scales);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(+dst[p * 4 + c], +cmyk[c]) << "pixel " << p << " channel " << c;
            EXPECT_TRUE(dst[p * 4 + c] >= 102 && dst[p * 4 + c] <= 152);
        }
    }
    // RGB (255, 0, 0): c = -103, m = y = 152, K = -103 -> 102; m - K = 255 -> 152.
    EXPECT_EQ(std::vector<u8>(dst.begin() + 2 * 4, dst.begin() + 3 * 4), (std::vector<u8>{102, 152, 152, 102}));
    // RGB (200, 100, 50): c = -48, m = 52, y = 102, K = -48 -> 102; inks 0, 100, 150 -> 102, 102, 150.
    EXPECT_EQ(std::vector<u8>(dst.begin() + 4 * 4, dst.begin() + 5 * 4), (std::vector<u8>{102, 102, 150, 102}));
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST(RGBtoCMYK, RefusesOtherColourSpacesAfterTheSampleSizeChecks)
{
    const int U8 = ImageBufferInfo::UINT8;
    const Refusal cases[] = {
        {ColorSpace::RGBK, U8, ColorSpace::RGB, U8, kInvalid},
        {ColorSpace::CMYK, U8, ColorSpace::CMYK, U8, kInvalid},
        {ColorSpace::CMYK, U8, ColorSpace::RGBK, U8, kInvalid},
        {ColorSpace::RGB, U8, ColorSpace::RGB, U8, kInvalid},
        {ColorSpace::YIQK, U8, ColorSpace::RGB, U8, kInvalid},
        {ColorSpace::RGBK, U8, ColorSpace::RGB, ImageBufferInfo::FLOAT32, kSourceMismatch},
        {ColorSpace::RGBK, ImageBufferInfo::UINT16, ColorSpace::RGB, U8, kDestinationMismatch},
        {ColorSpace::RGBK, ImageBufferInfo::UINT16, ColorSpace::CMYK, ImageBufferInfo::UINT16, kSourceMismatch},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.trace());
        std::vector<u8> dst(16, 0xA5);
        std::vector<u8> src(16, 0x10);
        RgbToCmyk<u8, u8> t;
        expectPixelRefused(t, dst, c.dstInfo(), src, c.srcInfo(), c.message);
    }
}

// ---- Differing full scales ---------------------------------------------------------------------

TEST(RGBtoCMYK, SixteenBitSamplesInto8BitMapFullScaleToFullScale)
{
    // x' = round(x·255/65535).
    const Row<u8, u16> rows[] = {
        {{65535, 65535, 65535}, {0, 0, 0, 0}},
        {{0, 0, 0}, {0, 0, 0, 255}},
        {{65535, 0, 0}, {0, 255, 255, 0}},
        {{25700, 25700, 25700}, {0, 0, 0, 155}},        // exactly 100
        {{51400, 25700, 12850}, {0, 100, 150, 55}},     // exactly 200, 100, 50
        {{32895, 32895, 32895}, {0, 0, 0, 127}},        // 127.996 rounds to 128 (truncation would give 127)
        {{32767, 32767, 32767}, {0, 0, 0, 128}},        // 127.498 rounds to 127
    };
    expectRows(rows, 8, 16);
}

TEST(RGBtoCMYK, EightBitSamplesInto16BitAreScaledBy257)
{
    const Row<u16, u8> rows[] = {
        {{255, 255, 255}, {0, 0, 0, 0}},
        {{0, 0, 0}, {0, 0, 0, 65535}},
        {{255, 0, 0}, {0, 65535, 65535, 0}},
        {{100, 100, 100}, {0, 0, 0, 39835}},             // 65535 - 25700
        {{200, 100, 50}, {0, 25700, 38550, 14135}},      // 51400, 25700, 12850 on the 16-bit scale
    };
    expectRows(rows, 16, 8);
    // Float samples at 8 bits into 16-bit: unrounded x·257, truncated by the bound.
    const Row<u16, float> fromFloat[] = {
        {{255, 255, 255}, {0, 0, 0, 0}},
        {{0, 0, 0}, {0, 0, 0, 65535}},
        {{254.5f, 255, 255}, {128, 0, 0, 0}},  // c = 65535 - 65406.5 = 128.5
    };
    expectRows(fromFloat, 16, 8);
}

// ---- NaN and infinite float samples ------------------------------------------------------------

TEST(RGBtoCMYK, NaNAndInfiniteFloatSamplesAreBounded)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Without NaN among the complements the rule decides every ink exactly.
    const std::vector<float> src = {inf, 0, 0, -inf, 0, 0, inf, inf, inf, -inf, -inf, -inf, FLT_MAX, 0, 0,
                                    -FLT_MAX, 10, 20, 1e30f, -1e30f, 5, -0.0f, 1e-40f, 255};
    const int pixels = static_cast<int>(src.size() / 3);
    {
        std::vector<u8> dst(pixels * 4, 0);
        convertRow<RGBtoCMYKPixelTransformer>(dst, describe<u8>(ColorSpace::CMYK, 8), src,
                                              describe<float>(ColorSpace::RGB, 8));
        for (int p = 0; p < pixels; ++p) {
            const std::array<u8, 4> cmyk = expectedCmyk<u8, float>(&src[p * 3], Scales{255, 255, 0, 255});
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(+dst[p * 4 + c], +cmyk[c]) << "pixel " << p << " channel " << c;
        }
        // (+inf, 0, 0): c = -inf = K, so cyan is -inf - -inf, NaN, which ends at the maximum.
        EXPECT_EQ(std::vector<u8>(dst.begin(), dst.begin() + 4), (std::vector<u8>{255, 255, 255, 0}));
    }
    {
        std::vector<float> dst(pixels * 4, 0.0f);
        convertRow<RGBtoCMYKPixelTransformer>(dst, describe<float>(ColorSpace::CMYK, 8), src,
                                              describe<float>(ColorSpace::RGB, 8));
        for (int p = 0; p < pixels; ++p) {
            const std::array<float, 4> cmyk = expectedCmyk<float, float>(&src[p * 3], Scales{255, 255, 0, 255});
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(dst[p * 4 + c], cmyk[c]) << "pixel " << p << " channel " << c;
        }
        // For a float destination NaN ends at the minimum.
        EXPECT_EQ(std::vector<float>(dst.begin(), dst.begin() + 4), (std::vector<float>{0, 255, 255, 0}));
    }

    // A NaN sample: every ink still lands in the range, the same on every run; all three NaN gives
    // NaN inks, which end at the maximum (integer) or the minimum (float).
    const std::vector<float> withNaN = {nan, 10, 20, 10, nan, 20, 10, 20, nan, nan, nan, nan};
    std::vector<u16> first(4 * 4, 0), second(4 * 4, 1);
    convertRow<RGBtoCMYKPixelTransformer>(first, describe<u16>(ColorSpace::CMYK, 16), withNaN,
                                          describe<float>(ColorSpace::RGB, 16));
    convertRow<RGBtoCMYKPixelTransformer>(second, describe<u16>(ColorSpace::CMYK, 16), withNaN,
                                          describe<float>(ColorSpace::RGB, 16));
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::vector<u16>(first.begin() + 12, first.end()), (std::vector<u16>{65535, 65535, 65535, 65535}));
    std::vector<float> floats(4 * 4, -1.0f);
    convertRow<RGBtoCMYKPixelTransformer>(floats, describe<float>(ColorSpace::CMYK, 8), withNaN,
                                          describe<float>(ColorSpace::RGB, 8));
    for (float v : floats)
        EXPECT_TRUE(v >= 0.0f && v <= 255.0f) << v;
    EXPECT_EQ(std::vector<float>(floats.begin() + 12, floats.end()), (std::vector<float>{0, 0, 0, 0}));
}

}  // namespace
