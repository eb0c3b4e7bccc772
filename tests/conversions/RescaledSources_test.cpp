// The rescaled source rows (8-bit inks into 16-bit samples through the family's 16-bit exact row,
// 16-bit inks into 8-bit samples through its 8-bit one) against the reference row, in this
// binary: where they are taken, every 8-bit colour or every 16-bit value in each channel, random
// pixels of widths 1 to 65 from unaligned starts and rows longer than a block, with channels in
// order and reordered.
#include "framework/RescaledSources.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "conversions/CMYKtoRGB.h"
#include "conversions/InkScale.h"
#include "conversions/RGBtoCMYK.h"
#include "framework/ExactRows.h"
#include "registration/FactoryImps.h"
#include "support/KernelSides.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"

namespace {

using namespace Vantrel;
using namespace test_support;

template <typename Op, ColorSpace::Scheme Dst, int Out, ColorSpace::Scheme Src, int In>
struct Family {
    using PT = Op;
    using D = typename Op::DestinationSample;
    using S = typename Op::SourceSample;
    static constexpr ColorSpace::Scheme dst = Dst, src = Src;
    static constexpr int out = Out, in = In;
};
using Families = ::testing::Types<Family<RGBtoCMYKPixelTransformer<u16, u8>, ColorSpace::CMYK, 4, ColorSpace::RGB, 3>,
                                  Family<RGBtoCMYKPixelTransformer<u8, u16>, ColorSpace::CMYK, 4, ColorSpace::RGB, 3>,
                                  Family<CMYKtoRGBPixelTransformer<u8, u16>, ColorSpace::RGB, 3, ColorSpace::CMYK, 4>>;

template <typename F>
class RescaledSourcesTest : public ::testing::Test {};
TYPED_TEST_SUITE(RescaledSourcesTest, Families);

// Whether this binary runs the exact rows the rescaled rows go through.
bool rescaledSourcesRun() { return VR_TINCTOR_ROW_KERNELS && ExactRows::runsAVX2(); }

template <typename T>
constexpr int fullBits()
{
    return 8 * static_cast<int>(sizeof(T));
}

template <typename F>
Prepared<typename F::PT> prepared(bool reversed, int srcBits = fullBits<typename F::S>(), const RangeSettings& settings = {},
                                  int srcStride = 0)
{
    std::vector<int> dstMap, srcMap;
    for (int c = 0; c < F::out; ++c)
        dstMap.push_back(reversed ? F::out - 1 - c : c);
    for (int c = 0; c < F::in; ++c)
        srcMap.push_back(reversed ? (c + 1) % F::in : c);
    using D = typename F::D;
    using S = typename F::S;
    return Prepared<typename F::PT>(describeSide<D>({F::dst, fullBits<D>(), F::out, 0, dstMap}),
                                    describeSide<S>({F::src, srcBits, F::in, srcStride, srcMap}), settings);
}

// Taken for packed sources of full depth into the destination's default range (channels in any
// order), and nowhere else: a source of fewer bits (inks rescaled by another ratio), a narrowed
// destination, a padded source pixel.
TYPED_TEST(RescaledSourcesTest, TakenWhereTheInksRescaleByTheDepths)
{
    using F = TypeParam;
    using PT = typename F::PT;
    const auto isRescaled = [](Prepared<PT> p) {
        const RowKernel<PT> kernel = chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), 1 << 20);
        return kernel != chunkedRowKernel<PT, F::in, F::out>() && kernel != &convertRowReference<PT>;
    };
    EXPECT_EQ(isRescaled(prepared<F>(false)), rescaledSourcesRun());
    EXPECT_EQ(isRescaled(prepared<F>(true)), rescaledSourcesRun());
    EXPECT_FALSE(isRescaled(prepared<F>(false, fullBits<typename F::S>() - 1)));
    EXPECT_FALSE(isRescaled(prepared<F>(false, fullBits<typename F::S>(), destinationWidth(std::is_same_v<typename F::D, u8> ? 200.0f : 60000.0f))));
    EXPECT_FALSE(isRescaled(prepared<F>(false, fullBits<typename F::S>(), {}, F::in + 1)));
}

// The rounded quotients of 16-bit samples onto 8 bits are InkScale's, for every value.
TEST(RescaledSources, NarrowingRoundsAsTheInkScale)
{
    using R = RescaledSources<RGBtoCMYKPixelTransformer<u8, u8>, u16, 3, 4>;
    InkScale<u8, u16> scale;
    scale.prepare(65535.0, 255.0);
    for (std::uint32_t x = 0; x <= 65535u; ++x)
        ASSERT_EQ(static_cast<double>(R::rescaled(static_cast<u16>(x))), scale.rescale(static_cast<u16>(x))) << x;
}

// Every 8-bit colour (with a fourth sample meeting every value of the others), or every 16-bit
// value in each channel, then random pixels.
TYPED_TEST(RescaledSourcesTest, MatchesTheReferenceRow)
{
    using F = TypeParam;
    using S = typename F::S;
    std::vector<S> every;
    if constexpr (std::is_same_v<S, u8>) {
        every = cubeRaster();
    } else {
        every = everySixteenBitValue(F::in);
    }
    const std::ptrdiff_t everyCount = static_cast<std::ptrdiff_t>(every.size() / F::in);
    std::mt19937 random(3);
    std::vector<S> pixels(static_cast<std::size_t>(F::in) * 3000);
    const S top = static_cast<S>(std::is_same_v<S, u8> ? 255 : 65535);
    for (S& v : pixels)
        v = static_cast<S>(random() % 4 == 0 ? (random() % 2 ? top : 0) : random());
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        auto p = prepared<F>(reversed);
        EXPECT_TRUE(rowSameAsReference(p, every.data(), everyCount));
        for (std::ptrdiff_t width = 1; width <= 65; ++width)
            ASSERT_TRUE(rowSameAsReference(p, pixels.data() + F::in * (width % 7), width)) << "width " << width;
        EXPECT_TRUE(rowSameAsReference(p, pixels.data() + F::in, 2999));
    }
}

}  // namespace
