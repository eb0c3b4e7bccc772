// The widened source rows (8-bit inks into 16-bit samples through the family's 16-bit exact row)
// against the reference row, in this binary: where they are taken, every 8-bit colour, random
// pixels of widths 1 to 65 from unaligned starts and rows longer than a block, with channels in
// order and reordered.
#include "framework/WidenedSources.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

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
    static constexpr ColorSpace::Scheme dst = Dst, src = Src;
    static constexpr int out = Out, in = In;
};
using ToCmyk = Family<RGBtoCMYKPixelTransformer<u16, u8>, ColorSpace::CMYK, 4, ColorSpace::RGB, 3>;

template <typename F>
class WidenedSourcesTest : public ::testing::Test {};
using Families = ::testing::Types<ToCmyk>;
TYPED_TEST_SUITE(WidenedSourcesTest, Families);

// Whether this binary runs the 16-bit exact rows the widened rows go through.
bool widenedSourcesRun() { return VR_TINCTOR_ROW_KERNELS && ExactRows::runsAVX2(); }

template <typename F>
Prepared<typename F::PT> prepared(bool reversed, int srcBits = 8, const RangeSettings& settings = {}, int srcStride = 0)
{
    std::vector<int> dstMap, srcMap;
    for (int c = 0; c < F::out; ++c)
        dstMap.push_back(reversed ? F::out - 1 - c : c);
    for (int c = 0; c < F::in; ++c)
        srcMap.push_back(reversed ? F::in - 1 - c : c);
    return Prepared<typename F::PT>(describeSide<u16>({F::dst, 16, F::out, 0, dstMap}),
                                    describeSide<u8>({F::src, srcBits, F::in, srcStride, srcMap}), settings);
}

// Taken for packed sources of 8 bits into the default 16-bit range (channels in any order), and
// nowhere else: a 7-bit source (inks rescaled by 65535 / 127), a narrowed destination, a padded
// source pixel.
TYPED_TEST(WidenedSourcesTest, TakenWhereTheInksAreWholeMultiples)
{
    using F = TypeParam;
    using PT = typename F::PT;
    const auto isWidened = [](Prepared<PT> p) {
        const RowKernel<PT> kernel = chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), 1 << 20);
        return kernel != chunkedRowKernel<PT, F::in, F::out>() && kernel != &convertRowReference<PT>;
    };
    EXPECT_EQ(isWidened(prepared<F>(false)), widenedSourcesRun());
    EXPECT_EQ(isWidened(prepared<F>(true)), widenedSourcesRun());
    EXPECT_FALSE(isWidened(prepared<F>(false, 7)));
    EXPECT_FALSE(isWidened(prepared<F>(false, 8, destinationWidth(60000.0f))));
    EXPECT_FALSE(isWidened(prepared<F>(false, 8, {}, F::in + 1)));
}

// Every 8-bit RGB colour, then random pixels.
TYPED_TEST(WidenedSourcesTest, MatchesTheReferenceRow)
{
    using F = TypeParam;
    const std::vector<u8> every = cubeRaster();
    const std::ptrdiff_t everyCount = static_cast<std::ptrdiff_t>(every.size() / F::in);
    std::mt19937 random(3);
    std::vector<u8> pixels(static_cast<std::size_t>(F::in) * 3000);
    for (u8& v : pixels)
        v = static_cast<u8>(random() % 4 == 0 ? (random() % 2 ? 255 : 0) : random());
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
