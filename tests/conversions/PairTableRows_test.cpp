// The pair table rows (8-bit inks into 16-bit and float samples through a table of every ink and
// black) against the reference row, in this binary: every pair in each channel through range
// settings and layouts, and a transformer whose settings change between transforms.
#include "framework/PairTableRows.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "conversions/CMYKtoRGB.h"
#include "conversions/YIQKtoRGB.h"
#include "registration/FactoryImps.h"
#include "support/KernelSides.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"

namespace {

using namespace Vantrel;
using namespace test_support;

template <typename T>
class PairTableRowsTest : public ::testing::Test {};
using Destinations = ::testing::Types<u16, float>;
TYPED_TEST_SUITE(PairTableRowsTest, Destinations);

template <typename D>
constexpr int bitsOf()
{
    return std::is_same_v<D, u16> ? 16 : 8;
}

constexpr std::ptrdiff_t kLeast = PairTableRows<u16, 4, 3>::leastPixels;

// 65,536 CMYK pixels in which each channel meets every black with every ink: pixel q has black
// q >> 8 and inks q, 7q + 3 and 13q + 5 (modulo 256).
std::vector<u8> everyInkAndBlack(int step)
{
    std::vector<u8> pixels(65536u * static_cast<std::size_t>(step), 0);
    for (std::uint32_t q = 0; q < 65536; ++q) {
        u8* p = &pixels[q * static_cast<std::uint32_t>(step)];
        p[0] = static_cast<u8>(q);
        p[1] = static_cast<u8>(7 * q + 3);
        p[2] = static_cast<u8>(13 * q + 5);
        p[3] = static_cast<u8>(q >> 8);
    }
    return pixels;
}

// Every ink with every black through range settings (a narrowed or shifted destination, a 5-bit
// source whose inks are rescaled) and layouts (a padded, reordered destination; a padded source,
// one with black first; planes on either side): the table row is taken for a large transform of
// pixels, not for a smaller one nor for planes, and writes the reference row's samples.
TYPED_TEST(PairTableRowsTest, EveryInkWithEveryBlack)
{
    using D = TypeParam;
    using PT = CMYKtoRGBPixelTransformer<D, u8>;
    RangeSettings narrowed, shifted;
    narrowed.destinationWidth = std::is_same_v<D, float> ? 0.5f : 1000.0f;
    shifted.destinationCenter = std::is_same_v<D, float> ? 0.25f : 300.0f;
    struct Setting {
        const char* name;
        RangeSettings ranges;
        int srcBits;
    };
    const Setting settings[] = {{"default", {}, 8}, {"narrowed destination", narrowed, 8}, {"shifted destination", shifted, 8},
                                {"5-bit source", {}, 5}};
    struct Layout {
        const char* name;
        SideSpec dst, src;
        bool taken;
    };
    const int bits = bitsOf<D>();
    const Layout layouts[] = {
        {"packed", {ColorSpace::RGB, bits, 3}, {ColorSpace::CMYK, 8, 4}, true},
        {"padded destination", {ColorSpace::RGB, bits, 3, 4}, {ColorSpace::CMYK, 8, 4}, true},
        {"reordered destination", {ColorSpace::RGB, bits, 3, 3, {2, 0, 1}}, {ColorSpace::CMYK, 8, 4}, true},
        {"padded source", {ColorSpace::RGB, bits, 3}, {ColorSpace::CMYK, 8, 4, 5}, true},
        {"black first", {ColorSpace::RGB, bits, 3}, {ColorSpace::CMYK, 8, 4, 4, {1, 2, 3, 0}}, true},
        {"destination planes", {ColorSpace::RGB, bits, 3, 0, {0, 65536, 131072}, true}, {ColorSpace::CMYK, 8, 4}, false},
        {"source planes", {ColorSpace::RGB, bits, 3}, {ColorSpace::CMYK, 8, 4, 0, {0, 65536, 131072, 196608}, true}, false},
    };
    for (const Setting& setting : settings) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(::testing::Message() << setting.name << ", " << layout.name);
            SideSpec source = layout.src;
            source.bits = setting.srcBits;
            Prepared<PT> p(describeSide<D>(layout.dst), describeSide<u8>(source), setting.ranges);
            std::vector<u8> pixels;
            if (layout.src.planar) {
                // Each plane holds the channel of everyInkAndBlack's pixels.
                const std::vector<u8> packed = everyInkAndBlack(4);
                pixels.resize(packed.size());
                for (std::size_t q = 0; q < 65536; ++q)
                    for (std::size_t c = 0; c < 4; ++c)
                        pixels[65536 * c + q] = packed[4 * q + c];
            } else {
                pixels = everyInkAndBlack(static_cast<int>(p.srcStep()));
            }
            const RowKernel<PT> own = chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), kLeast - 1);
            const RowKernel<PT> chosen = chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), kLeast);
            // The table row itself, whether the transform takes it or not.
            const RowKernel<PT> table = p.op().pairTable.select(p.op(), p.dstStep(), p.srcStep(), kLeast, own);
            // Packed pixels onto the default 16-bit scale take their own whole-number row first,
            // where this CPU runs it (see ExactRows_test.cpp); float destinations the chunked row
            // where it runs in 512-bit lanes.
            bool wordRow = false;
            if constexpr (std::is_same_v<D, u16>)
                wordRow = p.op().bytesIntoWordsRowKernel(p.dstStep(), p.srcStep()) != nullptr;
            if (VR_TINCTOR_ROW_KERNELS) {
                EXPECT_EQ(table != nullptr, layout.taken) << "the table row applies, or not, elsewhere than it should";
                EXPECT_EQ(table != nullptr && chosen == table, layout.taken && !wordRow && PT::pairTablePays(own))
                    << "the table row is taken, or not, elsewhere than it should be";
            }
            EXPECT_TRUE(rowSameAsReference(p, pixels.data(), 65536, kLeast));
            if (table != nullptr) {
                EXPECT_TRUE(kernelSameAsReference(p, table, pixels.data(), 65536));
                EXPECT_TRUE(kernelSameAsReference(p, table, pixels.data() + p.srcStep() * 1000, 37));
            }
            if (!layout.src.planar) {
                EXPECT_TRUE(rowSameAsReference(p, pixels.data() + p.srcStep() * 1000, 37, kLeast));
            }
        }
    }
}

// One transformer, large rasters, its destination range changed between transforms and back:
// each transform writes what the reference row writes for its own settings (the table kept from
// one transform is not taken for other settings). The source pixels are padded, which keeps
// 16-bit destinations on the table rather than their whole-number row (float destinations take
// the table only on CPUs without the chunked row in 512-bit lanes).
TYPED_TEST(PairTableRowsTest, SettingsChangedBetweenTransforms)
{
    using D = TypeParam;
    using PT = CMYKtoRGBPixelTransformer<D, u8>;
    constexpr int width = 512, height = 256;
    static_assert(width * height >= kLeast, "the transforms take the table row");
    std::mt19937 random(3);
    std::vector<u8> src(static_cast<std::size_t>(width * height * 5));
    for (u8& v : src)
        v = static_cast<u8>(random());
    const ImageBufferInfo dstInfo = describeSide<D>({ColorSpace::RGB, bitsOf<D>(), 3});
    const ImageBufferInfo srcInfo = describeSide<u8>({ColorSpace::CMYK, 8, 4, 5});
    ColorSpaceTransformer<PT> transformer;
    std::vector<D> dst(static_cast<std::size_t>(width * height * 3));
    transformer.setDestination(dst.data(), _dimension<int>(width, height), static_cast<int>(width * 3 * sizeof(D)), dstInfo);
    transformer.setSource(src.data(), _dimension<int>(width, height), width * 5, srcInfo);
    const float widths[] = {FLT_MAX, std::is_same_v<D, float> ? 0.5f : 1000.0f, FLT_MAX};
    for (const float w : widths) {
        SCOPED_TRACE(::testing::Message() << "destination width " << w);
        transformer.setDestinationRangeWidth(w);
        transformer.transform();
        std::vector<D> expected(dst.size());
        convertRowReference(transformer.pixelTransformer, expected.data(), 3, src.data(), 5, width * height);
        ASSERT_EQ(0, std::memcmp(expected.data(), dst.data(), dst.size() * sizeof(D)));
    }
}

// YIQK to RGB from 8-bit samples into wider ones runs its second step, CMYK to RGB, through the
// row a large transform of that step takes (the table, or a row chosen before it): random pixels
// and every grey with every black, against the reference row.
TYPED_TEST(PairTableRowsTest, YiqkThroughCmyk)
{
    using D = TypeParam;
    using PT = YIQKtoRGBPixelTransformer<D, u8>;
    std::mt19937 random(8);
    std::vector<u8> pixels(65536u * 4);
    for (u8& v : pixels)
        v = static_cast<u8>(random());
    for (std::uint32_t q = 0; q < 65536; q += 2) {
        pixels[4 * q] = static_cast<u8>(q >> 8), pixels[4 * q + 1] = 0, pixels[4 * q + 2] = 0;
        pixels[4 * q + 3] = static_cast<u8>(q);
    }
    Prepared<PT> p(describeSide<D>({ColorSpace::RGB, bitsOf<D>(), 3}), describeSide<u8>({ColorSpace::YIQK, 8, 4}));
    EXPECT_TRUE(rowSameAsReference(p, pixels.data(), 65536, kLeast));
}

}  // namespace
