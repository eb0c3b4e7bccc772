// The widened rows (8-bit sources into 16-bit and float samples through the family's 8-bit exact
// row and a table of convertSample; 16-bit sources into float samples through the 16-bit exact
// row and products) against the reference row, in this binary: over every 8-bit colour or every
// 16-bit value in each channel, and over random pixels through range settings, source depths and
// layouts under which the widened row must either hold exactly or not be taken.
#include "framework/WidenedRows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "conversions/CMYKtoRGBK.h"
#include "conversions/CMYKtoYIQK.h"
#include "conversions/RGBtoGrayscale.h"
#include "conversions/RGBtoYIQ.h"
#include "conversions/YIQtoRGB.h"
#include "registration/FactoryImps.h"
#include "support/KernelSides.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"

namespace {

using namespace Vantrel;
using namespace test_support;

template <typename Op, ColorSpace::Scheme Dst, int Out, ColorSpace::Scheme Src = ColorSpace::RGB, int In = 3>
struct Family {
    using PT = Op;
    using D = typename Op::DestinationSample;
    static constexpr ColorSpace::Scheme dst = Dst, src = Src;
    static constexpr int out = Out, in = In;
};
using Families = ::testing::Types<Family<RGBtoGrayscalePixelTransformer<u16, u8>, ColorSpace::GRAYSCALE, 1>,
                                  Family<RGBtoGrayscalePixelTransformer<float, u8>, ColorSpace::GRAYSCALE, 1>,
                                  Family<RGBtoYIQPixelTransformer<u16, u8>, ColorSpace::YIQ, 3>,
                                  Family<RGBtoYIQPixelTransformer<float, u8>, ColorSpace::YIQ, 3>,
                                  Family<CMYKtoRGBKPixelTransformer<u16, u8>, ColorSpace::RGBK, 4, ColorSpace::CMYK, 4>,
                                  Family<CMYKtoRGBKPixelTransformer<float, u8>, ColorSpace::RGBK, 4, ColorSpace::CMYK, 4>,
                                  Family<CMYKtoYIQKPixelTransformer<u16, u8>, ColorSpace::YIQK, 4, ColorSpace::CMYK, 4>,
                                  Family<CMYKtoYIQKPixelTransformer<float, u8>, ColorSpace::YIQK, 4, ColorSpace::CMYK, 4>>;

template <typename F>
class WidenedRowsTest : public ::testing::Test {};
TYPED_TEST_SUITE(WidenedRowsTest, Families);

template <typename D>
constexpr int bitsOf()
{
    return std::is_same_v<D, u16> ? 16 : 8;
}

// Whether this binary runs the 8-bit exact rows the widened rows go through (AVX2 lanes).
bool widenedRowsRun() { return VR_TINCTOR_ROW_KERNELS && ExactRows::runsAVX2(); }

// The cube raster's colours for a source of F::in samples: as they are for three, with a fourth
// sample (a black) that meets every value of each of the others.
template <typename F>
std::vector<u8> everyColour()
{
    std::vector<u8> cube = cubeRaster();
    if constexpr (F::in == 3) {
        return cube;
    } else {
        std::vector<u8> src(kCubePixels * 4);
        for (std::size_t q = 0; q < kCubePixels; ++q) {
            std::memcpy(&src[4 * q], &cube[3 * q], 3);
            src[4 * q + 3] = static_cast<u8>(q * 7 + (q >> 12));
        }
        return src;
    }
}

// Every 8-bit colour, packed on both sides: the widened row is the one taken where its 8-bit row
// runs, and writes the reference row's samples.
TYPED_TEST(WidenedRowsTest, EveryEightBitColour)
{
    using F = TypeParam;
    using D = typename F::D;
    Prepared<typename F::PT> p(ImageBufferInfo(F::dst, dataTypeOf<D>(), bitsOf<D>()), ImageBufferInfo(F::src, ImageBufferInfo::UINT8, 8));
    const RowKernel<typename F::PT> kernel = chooseRowKernel(p.op(), F::out, F::in, kCubeWidth);
    if (widenedRowsRun()) {
        EXPECT_NE(kernel, (chunkedRowKernel<typename F::PT, F::in, F::out>())) << "the widened row is not taken";
    }
    const std::vector<u8> colours = everyColour<F>();
    for (int row = 0; row < kCubeRows; ++row)
        ASSERT_TRUE(rowSameAsReference(p, colours.data() + static_cast<std::size_t>(row) * kCubeWidth * F::in, kCubeWidth))
            << "row " << row;
}

// Random pixels (widths 1 to 65 and a long row, from unaligned starts) through range settings,
// whose mappings saturate or not below 0, a 5-bit source, destination layouts with a padding
// sample, reordered and planar, and source pixels packed or with a padding sample.
TYPED_TEST(WidenedRowsTest, RandomPixelsThroughSettingsAndLayouts)
{
    using F = TypeParam;
    using D = typename F::D;
    std::mt19937 random(11);
    constexpr int in = F::in;
    std::vector<u8> pixels((in + 1) * 5100);
    for (u8& v : pixels)
        v = static_cast<u8>(random());
    // Greys and the corners, where the sums are whole and the components reach their bounds.
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < in; ++c)
            pixels[static_cast<std::size_t>(in * (1000 + v) + c)] = static_cast<u8>(v);
    const u8 corners[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255};
    std::memcpy(pixels.data() + in * 1300, corners, sizeof corners);

    struct Setting {
        const char* name;
        RangeSettings ranges;
        int srcBits;
    };
    RangeSettings belowZero, narrowSource, shifted;
    belowZero.destinationCenter = 0.25f;  // the destination range reaches below 0
    narrowSource.sourceWidth = 100.0f;
    shifted.sourceCenter = 40.0f;
    shifted.destinationWidth = 1000.0f;
    const Setting settings[] = {{"default", {}, 8}, {"destination centre", belowZero, 8}, {"source width", narrowSource, 8},
                                {"source centre, destination width", shifted, 8}, {"5-bit source", {}, 5}};

    const SideSpec src{F::src, 8, in};
    const int n = F::out;
    std::vector<int> reversed, inPlanes;
    for (int c = 0; c < n; ++c) {
        reversed.push_back(n - 1 - c);
        inPlanes.push_back(c * 5100);
    }
    const SideSpec layouts[] = {{F::dst, bitsOf<D>(), n}, {F::dst, bitsOf<D>(), n, n + 1}, {F::dst, bitsOf<D>(), n, n, reversed},
                                {F::dst, bitsOf<D>(), n, 0, inPlanes, true}};
    for (const Setting& setting : settings) {
        for (const SideSpec& layout : layouts) {
            for (const int srcStep : {in, in + 1}) {
                SideSpec source = src;
                source.bits = setting.srcBits;
                source.stride = srcStep;
                Prepared<typename F::PT> p(describeSide<D>(layout), describeSide<u8>(source), setting.ranges);
                for (std::ptrdiff_t width = 1; width <= 65; ++width) {
                    const std::ptrdiff_t first = (width * 37) % 300;
                    ASSERT_TRUE(rowSameAsReference(p, pixels.data() + srcStep * first, width))
                        << setting.name << ", destination step " << layout.stride << ", source step " << srcStep << ", width " << width;
                }
                EXPECT_TRUE(rowSameAsReference(p, pixels.data() + srcStep, 5000))
                    << setting.name << ", destination step " << layout.stride << ", source step " << srcStep;
            }
        }
    }
}

// Rows of a transform selected for more pixels than the last-level cache holds at p's
// destination step, run short: widths 1 to 65 and a long row from pixels, from every destination
// alignment.
template <typename F>
void expectBeyondTheCacheSame(Prepared<typename F::PT>& p, const std::vector<typename F::PT::SourceSample>& pixels)
{
    using D = typename F::D;
    const std::ptrdiff_t dstStep = p.dstStep();
    const auto beyondCache = static_cast<std::ptrdiff_t>(lastLevelCacheBytes() / (static_cast<std::size_t>(dstStep) * sizeof(D)) + 1);
    for (std::size_t shift = 0; shift < 32 / sizeof(D); ++shift) {
        for (std::ptrdiff_t width = 1; width <= 65; ++width)
            ASSERT_TRUE(rowSameAsReference(p, pixels.data() + F::in * width, width, beyondCache, shift))
                << "destination step " << dstStep << ", shift " << shift << ", width " << width;
        ASSERT_TRUE(rowSameAsReference(p, pixels.data() + F::in, 5000, beyondCache, shift))
            << "destination step " << dstStep << ", shift " << shift;
    }
}

// A transform whose destination outgrows the last-level cache (its rows selected for that many
// pixels, run on short ones) stores packed products with non-temporal stores: random pixels,
// widths 1 to 65 and a long row, from every destination alignment, packed and padded, onto float
// samples of the unit range (products) and of 8 bits (a table), 16-bit samples of 16 bits.
TYPED_TEST(WidenedRowsTest, RowsBeyondTheCacheMatchTheReference)
{
    using F = TypeParam;
    using D = typename F::D;
    std::mt19937 random(5);
    std::vector<u8> pixels((F::in + 1) * 5100);
    for (u8& v : pixels)
        v = static_cast<u8>(random());
    const int n = F::out;
    const std::vector<int> depths = std::is_same_v<D, float> ? std::vector<int>{1, 8} : std::vector<int>{bitsOf<D>()};
    for (const auto& [dstStep, bits] : std::vector<std::pair<int, int>>{{n, depths[0]}, {n + 1, depths[0]}, {n, depths.back()}}) {
        SCOPED_TRACE(::testing::Message() << "destination bits " << bits);
        Prepared<typename F::PT> p(describeSide<D>({F::dst, bits, n, dstStep}), describeSide<u8>({F::src, 8, F::in}));
        expectBeyondTheCacheSame<F>(p, pixels);
    }
}

// ---- 16-bit sources into 8-bit and float samples -----------------------------------------------

using WordFamilies = ::testing::Types<Family<RGBtoGrayscalePixelTransformer<float, u16>, ColorSpace::GRAYSCALE, 1>,
                                      Family<RGBtoGrayscalePixelTransformer<u8, u16>, ColorSpace::GRAYSCALE, 1>,
                                      Family<RGBtoYIQPixelTransformer<float, u16>, ColorSpace::YIQ, 3>,
                                      Family<RGBtoYIQPixelTransformer<u8, u16>, ColorSpace::YIQ, 3>,
                                      Family<CMYKtoRGBKPixelTransformer<float, u16>, ColorSpace::RGBK, 4, ColorSpace::CMYK, 4>,
                                      Family<CMYKtoRGBKPixelTransformer<u8, u16>, ColorSpace::RGBK, 4, ColorSpace::CMYK, 4>,
                                      Family<YIQtoRGBPixelTransformer<u8, u16>, ColorSpace::RGB, 3, ColorSpace::YIQ, 3>>;

// Destination depths whose default mappings take the different forms: onto float samples of the
// unit range and of 32 bits (products); onto 8 bits (a shift) and 7 bits (a product's high half).
template <typename D>
std::vector<int> wordDepths()
{
    return std::is_same_v<D, float> ? std::vector<int>{1, 32} : std::vector<int>{8, 7};
}

template <typename F>
class WidenedWordRowsTest : public ::testing::Test {};
TYPED_TEST_SUITE(WidenedWordRowsTest, WordFamilies);

// Enough pixels for a transform of 16-bit samples to take the widened row.
constexpr std::ptrdiff_t kWordPixels = 1 << 16;

// Whether the row chosen for `pixels` pixels is the family's own chunked row.
template <typename F>
bool keepsChunkedRow(Prepared<typename F::PT>& p, std::ptrdiff_t pixels)
{
    return chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), pixels) == chunkedRowKernel<typename F::PT, F::in, F::out>();
}

// Every 16-bit value in each channel (see everySixteenBitValue), onto
// each of wordDepths: the widened row is taken for a large transform, not for a small one, and
// writes the reference row's samples.
TYPED_TEST(WidenedWordRowsTest, EverySixteenBitValueInEachChannel)
{
    using F = TypeParam;
    using D = typename F::D;
    const std::vector<u16> samples = everySixteenBitValue(F::in);
    for (const int bits : wordDepths<D>()) {
        Prepared<typename F::PT> p(describeSide<D>({F::dst, bits, F::out}), describeSide<u16>({F::src, 16, F::in}));
        if (widenedRowsRun()) {
            EXPECT_FALSE(keepsChunkedRow<F>(p, kWordPixels)) << "the widened row is not taken, bits " << bits;
            EXPECT_TRUE(keepsChunkedRow<F>(p, kWordPixels - 1)) << "bits " << bits;
        }
        EXPECT_TRUE(rowSameAsReference(p, samples.data(), 65536, kWordPixels)) << "bits " << bits;
    }
}

// Random pixels (widths 1 to 65 and a long row, from unaligned starts, in transforms large enough
// for the widened row) through range settings whose mappings are products, shifts or neither (the
// mapping then runs in double lanes), a 12-bit source, destination layouts with a padding sample,
// reordered and planar, and source pixels packed or with a padding sample; then the settings
// again in turn, so that the mapping checked last on this thread is never taken for another one.
TYPED_TEST(WidenedWordRowsTest, RandomPixelsThroughSettingsAndLayouts)
{
    using F = TypeParam;
    using D = typename F::D;
    std::mt19937 random(13);
    constexpr int in = F::in;
    std::vector<u16> pixels((in + 1) * 5100);
    for (u16& v : pixels)
        v = static_cast<u16>(random() % 8 == 0 ? (random() % 2) * 65535 : random());
    struct Setting {
        const char* name;
        RangeSettings ranges;
        int srcBits, dstBits;
    };
    const std::vector<int> depths = wordDepths<D>();
    RangeSettings belowZero, narrowSource, narrowDestination;
    belowZero.destinationCenter = std::is_same_v<D, float> ? 0.25f : 60.0f;  // no product, no shift
    narrowSource.sourceWidth = 1000.0f;
    narrowDestination.destinationWidth = 200.0f;
    const Setting settings[] = {{"first depth", {}, 16, depths[0]},
                                {"second depth", {}, 16, depths[1]},
                                {"destination centre", belowZero, 16, depths[0]},
                                {"source width", narrowSource, 16, depths[0]},
                                {"destination width", narrowDestination, 16, depths[0]},
                                {"12-bit source", {}, 12, depths[0]}};
    const int n = F::out;
    std::vector<int> reversed, inPlanes;
    for (int c = 0; c < n; ++c) {
        reversed.push_back(n - 1 - c);
        inPlanes.push_back(c * 5100);
    }
    for (const Setting& setting : settings) {
        const SideSpec layouts[] = {{F::dst, setting.dstBits, n}, {F::dst, setting.dstBits, n, n + 1},
                                    {F::dst, setting.dstBits, n, n, reversed}, {F::dst, setting.dstBits, n, 0, inPlanes, true}};
        for (const SideSpec& layout : layouts) {
            for (const int srcStep : {in, in + 1}) {
                Prepared<typename F::PT> p(describeSide<D>(layout), describeSide<u16>({F::src, setting.srcBits, in, srcStep}),
                                           setting.ranges);
                for (std::ptrdiff_t width = 1; width <= 65; ++width) {
                    const std::ptrdiff_t first = (width * 37) % 300;
                    ASSERT_TRUE(rowSameAsReference(p, pixels.data() + srcStep * first, width, kWordPixels))
                        << setting.name << ", destination step " << layout.stride << ", source step " << srcStep << ", width " << width;
                }
                EXPECT_TRUE(rowSameAsReference(p, pixels.data() + srcStep, 5000, kWordPixels))
                    << setting.name << ", destination step " << layout.stride << ", source step " << srcStep;
            }
        }
    }
    for (int round = 0; round < 2; ++round)
        for (const Setting& setting : settings) {
            Prepared<typename F::PT> p(describeSide<D>({F::dst, setting.dstBits, n}), describeSide<u16>({F::src, setting.srcBits, in}),
                                       setting.ranges);
            EXPECT_TRUE(rowSameAsReference(p, pixels.data(), 5000, kWordPixels)) << setting.name << ", round " << round;
        }
}

// Beyond the last-level cache the products of packed pixels take non-temporal stores: widths 1
// to 65 and a long row from every destination alignment (8-bit destinations keep cached stores).
TYPED_TEST(WidenedWordRowsTest, RowsBeyondTheCacheMatchTheReference)
{
    using F = TypeParam;
    using D = typename F::D;
    std::mt19937 random(6);
    std::vector<u16> pixels((F::in + 1) * 5100);
    for (u16& v : pixels)
        v = static_cast<u16>(random());
    const int n = F::out;
    for (const int dstStep : {n, n + 1}) {
        Prepared<typename F::PT> p(describeSide<D>({F::dst, wordDepths<D>()[0], n, dstStep}), describeSide<u16>({F::src, 16, F::in}));
        expectBeyondTheCacheSame<F>(p, pixels);
    }
}

// YIQ to RGB's matrix is a member a caller may change: the widened row goes through a 16-bit row
// of the changed matrix, over every 16-bit value in each channel.
TEST(WidenedWordRows, TakeAChangedYiqMatrix)
{
    using F = Family<YIQtoRGBPixelTransformer<u8, u16>, ColorSpace::RGB, 3, ColorSpace::YIQ, 3>;
    const std::vector<u16> samples = everySixteenBitValue(3);
    Prepared<F::PT> p(describeSide<u8>({ColorSpace::RGB, 8, 3}), describeSide<u16>({ColorSpace::YIQ, 16, 3}));
    const float changed[6] = {-1.5f, 0.25f, 2.0f, -0.75f, 0.5f, -2.0f};
    std::copy(std::begin(changed), std::end(changed), std::begin(p.op().inverseMatrix));
    if (widenedRowsRun()) {
        EXPECT_FALSE(keepsChunkedRow<F>(p, kWordPixels)) << "the widened row is not taken";
    }
    EXPECT_TRUE(rowSameAsReference(p, samples.data(), 65536, kWordPixels));
}

}  // namespace
