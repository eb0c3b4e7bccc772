// YIQK to RGB through ColorSpaceTransformer<YIQKtoRGBPixelTransformer<DstT, SrcT>>: the worked
// colours and their intermediate CMYK pixels, the equivalence with running the two inner steps one
// after the other, the range settings (which it ignores), repeated transforms, the colour-space
// refusals and destruction without a transform.
#include "registration/FactoryImps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "ChunkedRowsCases.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"
#include "vr_common/ImageTransformer.h"

namespace {

using namespace Vantrel;
using namespace test_support;

template <typename D, typename S>
using YiqkToRgb = ColorSpaceTransformer<YIQKtoRGBPixelTransformer<D, S>>;

const char* const kInvalid = "YIQKtoRGBPixelTransformer: invalid colorspace provided";

// The CMYK to RGB rule for whole-number inks on the scale a: d = 1 - k/a, v the mean of
// t1 = a - (k + x·d) (truncated) and a - (x + k)/2 (the half rounded down), truncated.
std::int64_t cmykChannel(double a, double x, double k)
{
    const double d = 1.0 - k / a;
    const std::int64_t t1 = static_cast<std::int64_t>(std::trunc(a - (k + x * d)));
    const std::int64_t h = (static_cast<std::int64_t>(x) + static_cast<std::int64_t>(k)) / 2;
    return (t1 + (static_cast<std::int64_t>(a) - h)) / 2;
}

// ---- Worked colours -------------------------------------------------------------------------------

TEST(YIQKtoRGB, WorkedColoursAndTheirIntermediatePixels8Bit)
{
    struct Case {
        u8 yiqk[4];
        u8 cmyk[4];  // the intermediate pixel
        u8 rgb[3];
    };
    const Case cases[] = {
        {{255, 0, 0, 0}, {0, 0, 0, 0}, {255, 255, 255}},
        {{0, 0, 0, 0}, {0, 0, 0, 255}, {64, 64, 64}},  // the grey of black ink alone, not black
        // c = m = y = 127, k = 128, d = 126; then d = 1 - 126/255, t1 = 64, t2 = 128.
        {{128, 0, 0, 128}, {128, 128, 128, 126}, {96, 96, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "YIQK (" << +c.yiqk[0] << ", " << +c.yiqk[1] << ", " << +c.yiqk[2] << ", "
                                        << +c.yiqk[3] << ")");
        YiqkToRgb<u8, u8> t;
        std::vector<u8> dst(3, 7);
        runRow(t, dst, describe<u8>(ColorSpace::RGB, 8), std::vector<u8>(c.yiqk, c.yiqk + 4),
               describe<u8>(ColorSpace::YIQK, 8));
        ASSERT_EQ(t.pixelTransformer.intermediatePixel.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(+t.pixelTransformer.intermediatePixel[i], +c.cmyk[i]) << "intermediate sample " << i;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(+dst[i], +c.rgb[i]) << "channel " << i;
            EXPECT_EQ(dst[i], cmykChannel(255, c.cmyk[i], c.cmyk[3])) << "channel " << i;
        }
    }
}

TEST(YIQKtoRGB, SixteenBitBlackGoesThrough510Unscaled)
{
    // The inks are on the 0 to 255 scale whatever the type: no YIQK at all gives K = 510, which a
    // 16-bit intermediate holds, and the CMYK step reads it as it is against A = 65535.
    YiqkToRgb<u16, u16> t;
    std::vector<u16> dst(3, 7);
    runRow(t, dst, describe<u16>(ColorSpace::RGB, 16), std::vector<u16>(4, 0), describe<u16>(ColorSpace::YIQK, 16));
    EXPECT_EQ(t.pixelTransformer.intermediatePixel, (std::vector<u16>{0, 0, 0, 510}));
    // t1 = 65535 - 510 = 65025, t2 = 65535 - 255 = 65280: 65152.
    EXPECT_EQ(dst, (std::vector<u16>{65152, 65152, 65152}));
    EXPECT_EQ(dst[0], cmykChannel(65535, 0, 510));
}

// ---- The two steps, one after the other -------------------------------------------------------

template <typename P>
class YIQKtoRGBPairs : public ::testing::Test {};
TYPED_TEST_SUITE(YIQKtoRGBPairs, AllSamplePairs, SamplePairNames);

template <typename S>
std::vector<S> randomYiqk(int samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<S> values;
    for (int i = 0; i < samples; ++i) {
        const std::uint32_t r = random();
        if constexpr (std::is_same_v<S, u8>)
            values.push_back(static_cast<S>(r % 256));
        else if constexpr (std::is_same_v<S, u16>)
            // Mostly near the ink scale, where the intermediate exceeds 255; now and then anywhere.
            values.push_back(static_cast<S>(r % 8 == 0 ? (r >> 3) % 65536 : (r >> 3) % 601));
        else
            values.push_back(static_cast<S>(static_cast<double>(r % 65001) / 100.0 - 50.0));
    }
    return values;
}

TYPED_TEST(YIQKtoRGBPairs, EqualsTheTwoInnerStepsAndIgnoresRangeSettings)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    const int depths[][2] = {{8, 8}, {16, 16}, {8, 16}, {16, 8}};
    for (const auto& bits : depths) {
        SCOPED_TRACE(testing::Message() << "dst bits " << bits[0] << ", src bits " << bits[1]);
        // Source stored with an extra sample (pixelStride 5) and channels reordered; destination
        // stored B, G, R.
        ImageBufferInfo srcInfo = describe<S>(ColorSpace::YIQK, bits[1], {3, 0, 4, 1});
        srcInfo.pixelStride = 5;
        const ImageBufferInfo dstInfo = describe<D>(ColorSpace::RGB, bits[0], {2, 1, 0});
        const int pixels = 300;
        const std::vector<S> src = randomYiqk<S>(pixels * 5, 99u + bits[0] * 17 + bits[1]);

        // The intermediate: the source's description with the CMYK scheme and the default map,
        // interleaved with one sample per channel.
        ImageBufferInfo intermediate(srcInfo);
        intermediate.setColorSpace(ColorSpace::CMYK);
        intermediate.setSampleMap(nullptr);
        intermediate.planar = false;
        intermediate.pixelStride = intermediate.numSamples;
        YIQKtoCMYKPixelTransformer<S, S> toCmyk;
        toCmyk.prepare(intermediate, srcInfo);
        CMYKtoRGBPixelTransformer<D, S> toRgb;
        toRgb.prepare(dstInfo, intermediate);
        std::vector<D> expected(pixels * 3, D(0));
        std::vector<S> cmyk(4);
        for (int p = 0; p < pixels; ++p) {
            toCmyk.convertPixel(cmyk.data(), &src[p * 5]);
            toRgb.convertPixel(&expected[p * 3], cmyk.data());
        }

        YiqkToRgb<D, S> plain;
        std::vector<D> dst(pixels * 3, D(1));
        runRow(plain, dst, dstInfo, src, srcInfo);
        EXPECT_EQ(std::memcmp(dst.data(), expected.data(), dst.size() * sizeof(D)), 0);
        for (int i = 0, shown = 0; i < pixels * 3 && shown < 5; ++i) {
            if (std::memcmp(&dst[i], &expected[i], sizeof(D)) != 0) {
                ADD_FAILURE() << "sample " << i << ": " << +dst[i] << " instead of " << +expected[i];
                ++shown;
            }
        }

        // All four range settings change only ranges the conversion does not read.
        RangeSettings settings;
        settings.sourceWidth = 100.0f;
        settings.sourceCenter = 30.0f;
        settings.destinationWidth = 50.0f;
        settings.destinationCenter = 200.0f;
        YiqkToRgb<D, S> ranged;
        std::vector<D> withSettings(pixels * 3, D(2));
        runRow(ranged, withSettings, dstInfo, src, srcInfo, settings);
        EXPECT_EQ(std::memcmp(withSettings.data(), dst.data(), dst.size() * sizeof(D)), 0)
            << "range settings changed the output";
    }
}

// ---- Lifecycle ------------------------------------------------------------------------------------

TEST(YIQKtoRGB, RepeatedTransformsGiveTheSameOutput)
{
    const std::vector<u16> src = randomYiqk<u16>(40 * 4, 5u);
    const ImageBufferInfo dstInfo = describe<u8>(ColorSpace::RGB, 8);
    const ImageBufferInfo srcInfo = describe<u16>(ColorSpace::YIQK, 16);
    YiqkToRgb<u8, u16> t;
    std::vector<u8> first(40 * 3, 0);
    runRow(t, first, dstInfo, src, srcInfo);
    for (int run = 0; run < 3; ++run) {
        std::vector<u8> again(40 * 3, static_cast<u8>(run + 1));
        runRow(t, again, dstInfo, src, srcInfo);
        EXPECT_EQ(again, first) << "run " << run;
        EXPECT_EQ(t.pixelTransformer.intermediatePixel.size(), 4u);
    }

    // The intermediate pixel follows the source's sample count on the next transform.
    ImageBufferInfo fiveSamples = srcInfo;
    fiveSamples.numSamples = 5;
    fiveSamples.pixelStride = 5;
    std::vector<u16> wide(8 * 5, 300);
    std::vector<u8> out(8 * 3, 0);
    runRow(t, out, dstInfo, wide, fiveSamples);
    EXPECT_EQ(t.pixelTransformer.intermediatePixel.size(), 5u);
}

TEST(YIQKtoRGB, DestroyedWithoutATransform)
{
    {
        YiqkToRgb<float, u16> t;
        EXPECT_TRUE(t.pixelTransformer.intermediatePixel.empty());
    }
    std::unique_ptr<ImageTransformer> viaInterface(new YiqkToRgb<u8, float>());
    std::vector<u8> dst(3, 0);
    std::vector<float> src(4, 0.0f);
    viaInterface->setDestination(dst.data(), _dimension<int>(1, 1), 3, describe<u8>(ColorSpace::RGB, 8));
    viaInterface->setSource(src.data(), _dimension<int>(1, 1), 16, describe<float>(ColorSpace::YIQK, 8));
    viaInterface.reset();  // set up but never run
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST(YIQKtoRGB, RefusesOtherColourSpacesAfterTheSampleSizeChecks)
{
    const int U8 = ImageBufferInfo::UINT8;
    const Refusal cases[] = {
        {ColorSpace::RGB, U8, ColorSpace::YIQ, U8, kInvalid},
        {ColorSpace::RGBK, U8, ColorSpace::YIQK, U8, kInvalid},
        {ColorSpace::RGB, U8, ColorSpace::CMYK, U8, kInvalid},
        {ColorSpace::CMYK, U8, ColorSpace::YIQK, U8, kInvalid},
        {ColorSpace::RGB, U8, ColorSpace::YIQ, ImageBufferInfo::UINT16, "PixelOperator: source buffer properties mismatch"},
        {ColorSpace::RGBK, ImageBufferInfo::FLOAT32, ColorSpace::YIQK, U8,
         "PixelOperator: destination buffer properties mismatch"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.trace());
        std::vector<u8> dst(16, 0xA5);
        std::vector<u8> src(16, 0x10);
        YiqkToRgb<u8, u8> t;
        expectPixelRefused(t, dst, c.dstInfo(), src, c.srcInfo(), c.message);
        EXPECT_TRUE(t.pixelTransformer.intermediatePixel.empty());
    }
}

}  // namespace

namespace {

using namespace chunked_rows;

// The block row (the two steps through their own row kernels) against the reference row, in
// this binary: random samples (NaN, infinities and values off the scale among float ones) in
// packed, reordered, padded and planar layouts, through widths around and across the block, from
// starts that are not the buffer's first pixel; the destination bytes and the intermediate pixel
// left behind must both be the reference's.
TYPED_TEST(YIQKtoRGBPairs, BlockRowMatchesTheReferenceRow)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    using PT = YIQKtoRGBPixelTransformer<D, S>;
    const SideSpec rgb{ColorSpace::RGB, fullScaleBits<D>(), 3}, yiqk{ColorSpace::YIQK, fullScaleBits<S>(), 4};
    const std::vector<std::pair<SideSpec, SideSpec>> layouts = {
        {rgb, yiqk},
        {{ColorSpace::RGB, fullScaleBits<D>(), 3, 0, {2, 1, 0}}, {ColorSpace::YIQK, fullScaleBits<S>(), 4, 0, {3, 1, 2, 0}}},
        {{ColorSpace::RGB, fullScaleBits<D>(), 3, 5, {4, 0, 2}}, {ColorSpace::YIQK, fullScaleBits<S>(), 4, 6, {5, 1, 3, 0}}},
        {{ColorSpace::RGB, fullScaleBits<D>(), 3, 0, {0, 700, 1400}, true}, {ColorSpace::YIQK, fullScaleBits<S>(), 4, 0, {2100, 1400, 700, 0}, true}},
        {{ColorSpace::RGB, 7, 3}, {ColorSpace::YIQK, std::is_same_v<S, u16> ? 12 : 8, 4}},
    };
    std::uint32_t seed = 71;
    for (const auto& [dstSide, srcSide] : layouts) {
        Prepared<PT> p(describeSide<D>(dstSide), describeSide<S>(srcSide));
        const RowKernel<PT> kernel = chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), 1 << 20);
#if VR_TINCTOR_ROW_KERNELS
        ASSERT_NE(kernel, &convertRowReference<PT>);
#endif
        const std::vector<S> src = randomSamples<S>(spanOf(p.srcInfo, 700), 255.0, seed++);
        for (const std::ptrdiff_t width : {1, 2, 63, 255, 256, 257, 600}) {
            const std::ptrdiff_t first = width % 5;
            ASSERT_TRUE(sameAsReference(p, kernel, src, width, first)) << "width " << width << ", map " << dstSide.map.size();
            const std::vector<S> afterKernel = p.op().intermediatePixel;
            std::vector<D> scratch(spanOf(p.dstInfo, first + width), sentinel<D>());
            convertRowReference(p.op(), scratch.data() + first * p.dstStep(), p.dstStep(), src.data() + first * p.srcStep(),
                                p.srcStep(), width);
            EXPECT_EQ(std::memcmp(afterKernel.data(), p.op().intermediatePixel.data(), afterKernel.size() * sizeof(S)), 0)
                << "intermediate pixel after width " << width;
        }
    }
}

}  // namespace
