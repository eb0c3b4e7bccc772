// The table row kernels of the copier and of grayscale to RGB against the reference row, in this
// binary: every variant this CPU runs (the build's baseline and, on x86, AVX2) must write exactly
// the bytes convertRowReference writes and leave every other byte alone. Every source value in
// every channel position (256 for 8-bit sources, 65,536 for 16-bit ones), range settings on both
// sides, reordered, padded, planar and repeated destination positions, odd widths from unaligned
// starts, rows ending at an unmapped page; a copied operator; and which kernel a transform takes.
#include "framework/TableRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "conversions/GrayscaleToRGB.h"
#include "conversions/PixelCopier.h"
#include "registration/FactoryImps.h"
#include "support/GuardedBuffer.h"
#include "support/KernelSides.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/ImageBufferInfo.h"

namespace {

using namespace Vantrel;
using namespace test_support;

// The table kernels of op's layout this binary runs here, baseline first, then the row with
// non-temporal stores where the layout has one, with the table built as a large transform builds
// it (also in a build without fast rows, where no transform selects them).
template <typename PT>
std::vector<std::pair<std::string, RowKernel<PT>>> tableVariants(PT& op, std::ptrdiff_t dstStep, std::ptrdiff_t srcStep)
{
    op.selectRowKernel(dstStep, srcStep, wideTableMinimumPixels);  // sets the outputs
    op.sampleTable.build(op);
    op.sampleTable.planLayout(dstStep, srcStep);
    auto list = namedVariants(Vantrel::TableRows::availableVariants(op, dstStep, srcStep));
    if (const RowKernel<PT> streamed = Vantrel::TableRows::streamedVariant(op, dstStep, srcStep))
        list.emplace_back("avx2 streamed", streamed);
    return list;
}

// Converts count pixels from src (first pixel at pixel `first`) with the reference row and with
// kernel, each into a destination filled with a sentinel, and expects the same bytes.
template <typename PT>
::testing::AssertionResult sameAsReference(PT& op, const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo,
                                           RowKernel<PT> kernel, const std::vector<typename PT::SourceSample>& src,
                                           std::ptrdiff_t count, std::ptrdiff_t first = 0)
{
    using D = typename PT::DestinationSample;
    const std::ptrdiff_t dstStep = stepOf(dstInfo), srcStep = stepOf(srcInfo);
    const std::size_t dstSize = spanOf(dstInfo, first + count, true);
    std::vector<D> expected(dstSize, sentinel<D>()), actual(dstSize, sentinel<D>());
    const auto* s = src.data() + first * srcStep;
    convertRowReference(op, expected.data() + first * dstStep, dstStep, s, srcStep, count);
    kernel(op, actual.data() + first * dstStep, dstStep, s, srcStep, count);
    if (std::memcmp(expected.data(), actual.data(), dstSize * sizeof(D)) == 0)
        return ::testing::AssertionSuccess();
    for (std::size_t i = 0; i < dstSize; ++i)
        if (std::memcmp(&expected[i], &actual[i], sizeof(D)) != 0)
            return ::testing::AssertionFailure() << "first differing destination sample " << i << ": reference "
                                                 << +expected[i] << ", kernel " << +actual[i];
    return ::testing::AssertionFailure();
}

// A source row in which every sample position of the pixel runs through every value of S:
// position c of pixel q holds (40503 q (2c + 1) + 101 c) modulo the number of values (a power of
// two: the odd factor makes it a permutation, and scatters neighbouring pixels' values), so
// `values` pixels cover each value once in each position.
template <typename S>
std::vector<S> everyValue(const ImageBufferInfo& info, std::size_t values)
{
    const std::size_t pixels = values;
    std::vector<S> src(spanOf(info, static_cast<std::ptrdiff_t>(pixels), true) + static_cast<std::size_t>(stepOf(info)));
    const std::size_t step = static_cast<std::size_t>(stepOf(info));
    for (std::size_t i = 0; i < src.size(); ++i) {
        // In a planar layout each plane offset is a "position"; interleaved, the sample's place in its pixel.
        const std::size_t q = i / step, c = i % step;
        src[i] = static_cast<S>((40503 * q * (2 * c + 1) + 101 * c) % values);
    }
    if (info.planar) {
        for (int ch = 0; ch < info.numSamples; ++ch)
            for (std::size_t q = 0; q < pixels; ++q)
                src[static_cast<std::size_t>(info.sampleMap[ch]) + q] =
                    static_cast<S>((40503 * q * (2 * static_cast<std::size_t>(ch) + 1) + 101 * static_cast<std::size_t>(ch)) % values);
    }
    return src;
}

template <typename S>
constexpr std::size_t valuesOf()
{
    return std::is_same_v<S, u8> ? 256 : 65536;
}

// ---- The families and their layouts ------------------------------------------------------------------

// The default sides of each family; the layouts below rearrange them.
struct Family {
    const char* name;
    ColorSpace::Scheme dstScheme, srcScheme;
    int dstSamples, srcSamples;
    std::vector<int> srcMap = {};
};
const Family kCopyGray{"copy gray", ColorSpace::GRAYSCALE, ColorSpace::GRAYSCALE, 1, 1};
const Family kCopyTwo{"copy gray with a second sample", ColorSpace::GRAYSCALE, ColorSpace::GRAYSCALE, 2, 2};
const Family kCopyRgb{"copy RGB", ColorSpace::RGB, ColorSpace::RGB, 3, 3};
const Family kCopyCmyk{"copy CMYK", ColorSpace::CMYK, ColorSpace::CMYK, 4, 4};
const Family kCopyWide{"copy 6 samples", ColorSpace::UNSPECIFIED, ColorSpace::UNSPECIFIED, 6, 6};
const Family kCopyLuminance{"luminance of YIQ", ColorSpace::GRAYSCALE, ColorSpace::YIQ, 1, 3, {2, 0, 1}};
const Family kGrayToRgb{"gray to RGB", ColorSpace::RGB, ColorSpace::GRAYSCALE, 3, 1};

// A layout of both sides. Destination: packed, reversed map, padded (positions moved inside a
// wider pixel), padded in order (one padding sample after the channels, as RGBX), planar, or
// repeated positions (the last output at a position is the one that stays). Source: packed,
// reversed, padded, padded in order or planar.
enum class DstLayout { Packed, Reversed, Padded, PaddedInOrder, Planar, Repeated };
enum class SrcLayout { Packed, Reversed, Padded, PaddedInOrder, Planar };
struct Layout {
    DstLayout dst;
    SrcLayout src;
};
const Layout kLayouts[] = {
    {DstLayout::Packed, SrcLayout::Packed},     {DstLayout::Reversed, SrcLayout::Packed},
    {DstLayout::Reversed, SrcLayout::Reversed}, {DstLayout::Packed, SrcLayout::Padded},
    {DstLayout::Padded, SrcLayout::Packed},     {DstLayout::Padded, SrcLayout::Padded},
    {DstLayout::Planar, SrcLayout::Reversed},   {DstLayout::Repeated, SrcLayout::Packed},
    {DstLayout::Planar, SrcLayout::Planar},     {DstLayout::PaddedInOrder, SrcLayout::Packed},
    {DstLayout::PaddedInOrder, SrcLayout::PaddedInOrder}, {DstLayout::Packed, SrcLayout::PaddedInOrder},
};

std::string describeLayout(const Layout& l)
{
    static const char* dst[] = {"packed", "reversed", "padded", "padded in order", "planar", "repeated"};
    static const char* src[] = {"packed", "reversed", "padded", "padded in order", "planar"};
    return std::string("dst ") + dst[static_cast<int>(l.dst)] + ", src " + src[static_cast<int>(l.src)];
}

SideSpec dstSide(const Family& f, int bits, DstLayout layout, int planeSamples)
{
    SideSpec side{f.dstScheme, bits, f.dstSamples};
    const int n = f.dstSamples;
    switch (layout) {
    case DstLayout::Packed:
        break;
    case DstLayout::Reversed:
        for (int i = 0; i < n; ++i)
            side.map.push_back(n - 1 - i);
        break;
    case DstLayout::Padded:
        side.stride = n + 2;
        for (int i = 0; i < n; ++i)
            side.map.push_back((i * 2 + 1) % (n + 2));
        break;
    case DstLayout::PaddedInOrder:
        side.stride = n + 1;
        break;
    case DstLayout::Planar:
        side.planar = true;
        for (int i = 0; i < n; ++i)
            side.map.push_back((n - 1 - i) * planeSamples);
        break;
    case DstLayout::Repeated:
        // Two outputs at position 0 of a pixel of n - 1 samples, so that every position is
        // written; with n = 1 a pixel of 2 samples, one of them padding.
        side.stride = n == 1 ? 2 : n - 1;
        for (int i = 0; i < n; ++i)
            side.map.push_back(i == n - 1 ? 0 : (i + 1) % std::max(n - 1, 1));
        break;
    }
    return side;
}

SideSpec srcSide(const Family& f, int bits, SrcLayout layout, int planeSamples)
{
    SideSpec side{f.srcScheme, bits, f.srcSamples, 0, f.srcMap};
    const int n = f.srcSamples;
    if (layout == SrcLayout::Planar) {
        // The planes in another order than the channels' (a map given by the family is kept).
        side.planar = true;
        const std::vector<int> order = side.map;
        side.map.clear();
        for (int i = 0; i < n; ++i)
            side.map.push_back((order.empty() ? (i + 1) % n : order[static_cast<std::size_t>(i)]) * planeSamples);
    } else if (layout == SrcLayout::Reversed && side.map.empty()) {
        for (int i = 0; i < n; ++i)
            side.map.push_back(n - 1 - i);
    } else if (layout == SrcLayout::Padded) {
        side.stride = n + 1;
        side.map.clear();
        for (int i = 0; i < n; ++i)
            side.map.push_back(n - i);  // position 0 is padding
    } else if (layout == SrcLayout::PaddedInOrder) {
        side.stride = n + 1;  // the family's map kept, one padding sample after it
    }
    return side;
}

const RangeSettings kSettings[] = {
    {},                                          // the defaults: the identity where the types agree
    {100.0f, 60.0f, FLT_MAX, 0.0f},              // a narrower source range, moved
    {FLT_MAX, 0.0f, 20.0f, 100.0f},              // a narrow destination range, moved
    {3000.0f, 40.0f, 0.5f, 7.0f},                // both sides: widths and centres
    {1e-3f, -5.0f, 1e30f, -7.0f},                // a tiny source range into a huge destination
};

// Bits of (destination, source): full scales (-1), then differing ones.
const int kBits[][2] = {{-1, -1}, {7, 12}};

template <typename T>
int fullScaleBits()
{
    return std::is_same_v<T, u16> ? 16 : 8;
}

// Runs check(p, variants, src) over every layout, setting and bit pair of a family.
template <template <typename, typename> class PT, typename D, typename S, typename Check>
void forEveryCase(const Family& f, Check&& check)
{
    for (const auto& bits : kBits) {
        const int dstBits = bits[0] < 0 ? fullScaleBits<D>() : bits[0];
        const int srcBits = bits[1] < 0 ? fullScaleBits<S>() : bits[1];
        for (const Layout& layout : kLayouts) {
            if (f.dstSamples == 1 && layout.dst == DstLayout::Reversed && layout.src == SrcLayout::Packed)
                continue;  // the same as packed
            for (const RangeSettings& settings : kSettings) {
                const int planeSamples = static_cast<int>(valuesOf<S>()) + 80;
                Prepared<PT<D, S>> p(describeSide<D>(dstSide(f, dstBits, layout.dst, planeSamples)),
                                     describeSide<S>(srcSide(f, srcBits, layout.src, planeSamples)), settings);
                SCOPED_TRACE(::testing::Message() << f.name << ", " << describeLayout(layout) << ", bits " << dstBits
                                                  << " from " << srcBits << ", settings " << (&settings - kSettings));
                check(p, tableVariants(p.op(), p.dstStep(), p.srcStep()));
            }
        }
    }
}

// ---- Every source value --------------------------------------------------------------------------

template <typename P>
class TableRowKernels : public ::testing::Test {};
TYPED_TEST_SUITE(TableRowKernels, AllSamplePairs, SamplePairNames);

// Every value in every position, then widths 1 to 65 from unaligned starts, through each variant.
template <typename P, typename Variants>
void expectVariantsSame(P& p, const Variants& variants)
{
    using S = typename std::decay_t<decltype(p.op())>::SourceSample;
    const std::vector<S> src = everyValue<S>(p.srcInfo, valuesOf<S>());
    for (const auto& [name, kernel] : variants) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sameAsReference(p.op(), p.dstInfo, p.srcInfo, kernel, src, static_cast<std::ptrdiff_t>(valuesOf<S>())));
        for (std::ptrdiff_t width = 1; width <= 65; ++width)
            ASSERT_TRUE(sameAsReference(p.op(), p.dstInfo, p.srcInfo, kernel, src, width, width % 7)) << "width " << width;
    }
}

// That check through every layout, setting and bit pair of a family.
template <template <typename, typename> class PT, typename D, typename S>
void expectEveryValueSame(const Family& f)
{
    if constexpr (std::is_integral_v<S>)
        forEveryCase<PT, D, S>(f, [](auto& p, const auto& variants) { expectVariantsSame(p, variants); });
}

TYPED_TEST(TableRowKernels, CopyGray) { expectEveryValueSame<PixelCopier, typename TypeParam::Dst, typename TypeParam::Src>(kCopyGray); }
TYPED_TEST(TableRowKernels, CopyTwoSamples) { expectEveryValueSame<PixelCopier, typename TypeParam::Dst, typename TypeParam::Src>(kCopyTwo); }
TYPED_TEST(TableRowKernels, CopyRgb) { expectEveryValueSame<PixelCopier, typename TypeParam::Dst, typename TypeParam::Src>(kCopyRgb); }
TYPED_TEST(TableRowKernels, CopyCmyk) { expectEveryValueSame<PixelCopier, typename TypeParam::Dst, typename TypeParam::Src>(kCopyCmyk); }
TYPED_TEST(TableRowKernels, CopyWidePixels) { expectEveryValueSame<PixelCopier, typename TypeParam::Dst, typename TypeParam::Src>(kCopyWide); }
TYPED_TEST(TableRowKernels, CopyLuminance) { expectEveryValueSame<PixelCopier, typename TypeParam::Dst, typename TypeParam::Src>(kCopyLuminance); }
TYPED_TEST(TableRowKernels, GrayToRgb) { expectEveryValueSame<GrayscaleToRGBPixelTransformer, typename TypeParam::Dst, typename TypeParam::Src>(kGrayToRgb); }

// ---- Rows that end at an unmapped page -------------------------------------------------------------

// Source and destination rows each ending with their last named sample just before a page
// without access, through the widths around the shuffle's and the lookups' blocks.
template <template <typename, typename> class PT, typename D, typename S>
void expectGuardedSame(const Family& f)
{
    if constexpr (std::is_integral_v<S>) {
        forEveryCase<PT, D, S>(f, [](auto& p, const auto& variants) {
            const std::vector<S> samples = everyValue<S>(p.srcInfo, 256);
            for (const std::ptrdiff_t width : {1, 2, 4, 5, 6, 8, 15, 16, 17, 31, 33, 64, 65, 200}) {
                const std::size_t srcCount = spanOf(p.srcInfo, width, true), dstCount = spanOf(p.dstInfo, width, true);
                GuardedBuffer srcBuffer(srcCount * sizeof(S)), dstBuffer(dstCount * sizeof(D));
                ASSERT_NE(srcBuffer.data, nullptr);
                ASSERT_NE(dstBuffer.data, nullptr);
                std::memcpy(srcBuffer.data, samples.data(), srcCount * sizeof(S));
                std::vector<D> expected(dstCount, sentinel<D>());
                convertRowReference(p.op(), expected.data(), p.dstStep(), samples.data(), p.srcStep(), width);
                for (const auto& [name, kernel] : variants) {
                    const std::vector<D> fill(dstCount, sentinel<D>());
                    std::memcpy(dstBuffer.data, fill.data(), dstCount * sizeof(D));
                    kernel(p.op(), reinterpret_cast<D*>(dstBuffer.data), p.dstStep(),
                           reinterpret_cast<const S*>(srcBuffer.data), p.srcStep(), width);
                    ASSERT_EQ(std::memcmp(dstBuffer.data, expected.data(), dstCount * sizeof(D)), 0) << name << ", width " << width;
                }
            }
        });
    }
}

TYPED_TEST(TableRowKernels, RowsEndingAtAnUnmappedPage)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    expectGuardedSame<PixelCopier, D, S>(kCopyGray);
    expectGuardedSame<PixelCopier, D, S>(kCopyTwo);
    expectGuardedSame<PixelCopier, D, S>(kCopyRgb);
    expectGuardedSame<PixelCopier, D, S>(kCopyCmyk);
    expectGuardedSame<GrayscaleToRGBPixelTransformer, D, S>(kGrayToRgb);
}

// ---- A copied operator ----------------------------------------------------------------------------

// A copy of an operator whose table is built converts with its own table: the original (and its
// table) is gone, and the copy still gives the reference row.
// Planes converted in place whose destination planes start one sample after their source planes:
// the reference, pixel by pixel, reads samples its earlier pixels have written; the planar rows
// must do the same, not convert plane by plane (nor copy overlapping runs).
TEST(TableRowKernelsPlanes, OverlappingPlanesGiveTheReferenceResult)
{
    using PT = PixelCopier<u8, u8>;
    constexpr int plane = 300, pixels = 256;
    SideSpec side{ColorSpace::RGB, 8, 3};
    side.planar = true;
    side.map = {0, plane, 2 * plane};
    for (const RangeSettings& settings : {RangeSettings{}, RangeSettings{FLT_MAX, 0.0f, 100.0f, 60.0f}}) {
        Prepared<PT> p(describeSide<u8>(side), describeSide<u8>(side), settings);
        std::vector<u8> start(3 * plane + 1);
        for (std::size_t i = 0; i < start.size(); ++i)
            start[i] = static_cast<u8>(i * 37 + 11);
        for (const auto& [name, kernel] : tableVariants(p.op(), 1, 1)) {
            std::vector<u8> expected = start, actual = start;
            convertRowReference(p.op(), expected.data() + 1, 1, expected.data(), 1, pixels);
            kernel(p.op(), actual.data() + 1, 1, actual.data(), 1, pixels);
            EXPECT_EQ(actual, expected) << name;
        }
    }
}

TYPED_TEST(TableRowKernels, CopiedOperatorOwnsItsTable)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    using PT = PixelCopier<D, S>;
    if constexpr (std::is_integral_v<S>) {
        const ImageBufferInfo dstInfo = describeSide<D>({ColorSpace::RGB, fullScaleBits<D>(), 3, 0, {2, 1, 0}});
        const ImageBufferInfo srcInfo = describeSide<S>({ColorSpace::RGB, fullScaleBits<S>(), 3});
        auto original = std::make_unique<Prepared<PT>>(dstInfo, srcInfo, RangeSettings{FLT_MAX, 0.0f, 100.0f, 60.0f});
        const auto variants = tableVariants(original->op(), 3, 3);
        PT copy = original->op();
        original.reset();
        const std::vector<S> src = everyValue<S>(srcInfo, valuesOf<S>());
        for (const auto& [name, kernel] : variants)
            EXPECT_TRUE(sameAsReference(copy, dstInfo, srcInfo, kernel, src, static_cast<std::ptrdiff_t>(valuesOf<S>()))) << name;
    }
}

// ---- The selection --------------------------------------------------------------------------------

// From its threshold on, a transform hands rows to the best table variant this CPU runs (in a
// build with fast rows); below it, and for float sources, the copier and grayscale to RGB keep
// their chunked rows, except where the table would be the identity and the row a copy or a
// reordering that never reads it (tableFree): that row serves small transforms too.
template <typename PT>
void expectSelection(Prepared<PT>& p, RowKernel<PT> below, bool tableFree)
{
    using S = typename PT::SourceSample;
    PT& op = p.op();
    const std::ptrdiff_t threshold = std::is_same_v<S, u8> ? narrowTableMinimumPixels : wideTableMinimumPixels;
    const RowKernel<PT> small = chooseRowKernel(op, p.dstStep(), p.srcStep(), threshold - 1);
    const RowKernel<PT> large = chooseRowKernel(op, p.dstStep(), p.srcStep(), threshold);
#if VR_TINCTOR_ROW_KERNELS
    EXPECT_EQ(small, tableFree ? large : below ? below : &convertRowReference<PT>);
#else
    (void)tableFree;
    EXPECT_EQ(small, &convertRowReference<PT>);
#endif
#if VR_TINCTOR_ROW_KERNELS
    if constexpr (std::is_integral_v<S>) {
        const auto variants = tableVariants(op, p.dstStep(), p.srcStep());
        const RowKernel<PT> streamed = TableRows::streamedVariant(op, p.dstStep(), p.srcStep());
        // The baseline, AVX2 where the CPU runs it, and for some layouts a row in 512-bit lanes
        // where the CPU runs those; the large transform takes the last of them.
        const std::size_t plain = variants.size() - (streamed ? 1u : 0u);
        const bool lanes512 = plain > 0 && variants[plain - 1].first == "avx512";
        EXPECT_EQ(plain, (cpuHasAVX2() && VR_TINCTOR_AVX2_VARIANT ? 2u : 1u) + (lanes512 ? 1u : 0u));
        EXPECT_EQ(large, variants[plain - 1].second);
        EXPECT_NE(large, below);
        EXPECT_NE(large, &convertRowReference<PT>);
        // A transform whose destination outgrows the last-level cache takes the row with
        // non-temporal stores where the layout has one.
        const auto pixelBytes = static_cast<std::size_t>(p.dstStep()) * sizeof(typename PT::DestinationSample);
        const auto beyondCache = static_cast<std::ptrdiff_t>(lastLevelCacheBytes() / pixelBytes + 1);
        EXPECT_EQ(chooseRowKernel(op, p.dstStep(), p.srcStep(), beyondCache), streamed ? streamed : large);
    } else {
        EXPECT_EQ(large, small);
    }
#else
    EXPECT_EQ(large, &convertRowReference<PT>);
#endif
}

TYPED_TEST(TableRowKernels, TransformsSelectTheTableKernelFromTheThreshold)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(describeLayout(layout));
        Prepared<PixelCopier<D, S>> copier(describeSide<D>(dstSide(kCopyRgb, fullScaleBits<D>(), layout.dst, 100)),
                                           describeSide<S>(srcSide(kCopyRgb, fullScaleBits<S>(), layout.src, 100)));
        // Below the threshold: the run-of-samples row where both sides are packed in order.
        const bool inPlace = layout.dst == DstLayout::Packed && layout.src == SrcLayout::Packed;
        const RowKernel<PixelCopier<D, S>> chunked = chunkedRowKernel<PixelCopier<D, S>, 3, 3>();
        // An identity mapping of 16-bit samples (default ranges) copies or reorders whole pixels
        // without its table wherever the destination is packed.
        const bool identity = std::is_same_v<D, S> && std::is_same_v<S, u16>;
        const bool wholePixels = layout.dst == DstLayout::Packed || layout.dst == DstLayout::Reversed;
        expectSelection(copier, inPlace && chunked ? &PixelCopier<D, S>::template convertFlatRow<3> : chunked,
                        identity && wholePixels);
        Prepared<GrayscaleToRGBPixelTransformer<D, S>> gray(
            describeSide<D>(dstSide(kGrayToRgb, fullScaleBits<D>(), layout.dst, 100)),
            describeSide<S>(srcSide(kGrayToRgb, fullScaleBits<S>(), layout.src, 100)));
        // Float grey into packed RGB, channels in any order, takes its repeated rows.
        using ToRgb = GrayscaleToRGBPixelTransformer<D, S>;
        const bool repeated = std::is_same_v<S, float> && wholePixels && (layout.src == SrcLayout::Packed || layout.src == SrcLayout::Reversed);
        expectSelection(gray, repeated ? ToRgb::availableRepeatedRowKernels().best() : chunkedRowKernel<ToRgb, 1, 3>(), identity && wholePixels);
    }
}

// The rows with non-temporal stores serve the widening products: pixels in order between equal
// steps, and grey repeated into packed RGB, into 16-bit and float samples. Copies, reorderings,
// narrowing quotients and padded pixels keep the cached stores (a copy of rows that abut is one
// memmove, which streams on its own).
template <template <typename, typename> class PT, typename D, typename S>
bool hasStreamedRow(const Family& f, DstLayout dst, SrcLayout src)
{
    const int dstBits = std::is_same_v<D, float> ? 1 : fullScaleBits<D>();  // float samples on the unit range
    Prepared<PT<D, S>> p(describeSide<D>(dstSide(f, dstBits, dst, 0)), describeSide<S>(srcSide(f, fullScaleBits<S>(), src, 0)));
    tableVariants(p.op(), p.dstStep(), p.srcStep());
    return TableRows::streamedVariant(p.op(), p.dstStep(), p.srcStep()) != nullptr;
}

TEST(TableRowKernelsStreamed, ServeTheWideningProducts)
{
    constexpr DstLayout packed = DstLayout::Packed;
    constexpr SrcLayout from = SrcLayout::Packed;
    const bool avx2 = cpuHasAVX2() && VR_TINCTOR_AVX2_VARIANT;
    EXPECT_EQ((hasStreamedRow<PixelCopier, float, u8>(kCopyRgb, packed, from)), avx2);
    EXPECT_EQ((hasStreamedRow<PixelCopier, float, u16>(kCopyRgb, packed, from)), avx2);
    EXPECT_EQ((hasStreamedRow<PixelCopier, u16, u8>(kCopyCmyk, packed, from)), avx2);
    EXPECT_EQ((hasStreamedRow<GrayscaleToRGBPixelTransformer, float, u8>(kGrayToRgb, packed, from)), avx2);
    EXPECT_EQ((hasStreamedRow<GrayscaleToRGBPixelTransformer, u16, u8>(kGrayToRgb, packed, from)), avx2);
    EXPECT_FALSE((hasStreamedRow<PixelCopier, u8, u8>(kCopyRgb, packed, from)));
    EXPECT_FALSE((hasStreamedRow<PixelCopier, u16, u16>(kCopyRgb, packed, from)));
    EXPECT_FALSE((hasStreamedRow<PixelCopier, u8, u16>(kCopyRgb, packed, from)));
    EXPECT_FALSE((hasStreamedRow<PixelCopier, float, u8>(kCopyRgb, DstLayout::Reversed, from)));
    EXPECT_FALSE((hasStreamedRow<PixelCopier, float, u8>(kCopyRgb, DstLayout::Padded, from)));
    EXPECT_FALSE((hasStreamedRow<GrayscaleToRGBPixelTransformer, u8, u8>(kGrayToRgb, packed, from)));
}

// Only a destination larger than the last-level cache streams; the size is the CPU's.
TEST(TableRowKernelsStreamed, FromTheLastLevelCacheOn)
{
    EXPECT_GE(lastLevelCacheBytes(), std::size_t(1) << 20);
    EXPECT_FALSE(streamsDestination(32.0 * 1024 * 1024, std::size_t(32) << 20));
    EXPECT_TRUE(streamsDestination(32.0 * 1024 * 1024 + 1, std::size_t(32) << 20));
    EXPECT_FALSE(streamsDestination(0.0));
}

// Which tables are taken as products: 8-bit samples widened onto 16-bit ones (scale 65536 / 256)
// or onto fewer bits that still hold every product; never the identity, a clamped or truncated
// scale, or a moved range. (A linear table's kernel is held to the reference over every value by
// the tests above.)
TEST(TableRowKernelsLinear, WideningScalesAreProducts)
{
    const auto linearity = [](auto dstTag, auto srcTag, int dstBits, int srcBits, const RangeSettings& settings) {
        using D = decltype(dstTag);
        using S = decltype(srcTag);
        Prepared<PixelCopier<D, S>> p(describeSide<D>({ColorSpace::RGB, dstBits, 3}),
                                      describeSide<S>({ColorSpace::RGB, srcBits, 3}), settings);
        tableVariants(p.op(), p.dstStep(), p.srcStep());
        const auto& t = p.op().sampleTable;
        return std::make_pair(t.linear, static_cast<double>(t.factor));
    };
    EXPECT_EQ(linearity(u16{}, u8{}, 16, 8, {}), std::make_pair(true, 256.0));
    EXPECT_EQ(linearity(u16{}, u8{}, 10, 8, {}), std::make_pair(true, 4.0));
    EXPECT_FALSE(linearity(u16{}, u8{}, 12, 4, {}).first);     // samples above 15 clamp at 4095
    EXPECT_FALSE(linearity(u8{}, u8{}, 8, 8, {}).first);        // the identity: a copy
    EXPECT_FALSE(linearity(u8{}, u16{}, 8, 16, {}).first);      // narrowing truncates
    EXPECT_FALSE(linearity(float{}, u8{}, 8, 8, {}).first);     // 255 / 256, truncated
    EXPECT_FALSE(linearity(u16{}, u8{}, 16, 8, {FLT_MAX, 0.0f, 1000.0f, 600.0f}).first);  // a moved destination
}

// Grey into RGB through linear tables, whose AVX2 rows compute the products in vectors: 16-bit
// products of 8-bit samples, float products (a 32-bit float scale, and the 1-bit scale whose
// products are all zero), in order and reversed, every value and widths 1 to 65.
TEST(TableRowKernelsLinear, RepeatedProductsMatchTheReference)
{
    const auto expectSame = [](auto dstTag, auto srcTag, int dstBits, int srcBits) {
        using D = decltype(dstTag);
        using S = decltype(srcTag);
        for (const DstLayout layout : {DstLayout::Packed, DstLayout::Reversed}) {
            Prepared<GrayscaleToRGBPixelTransformer<D, S>> p(describeSide<D>(dstSide(kGrayToRgb, dstBits, layout, 0)),
                                                             describeSide<S>(srcSide(kGrayToRgb, srcBits, SrcLayout::Packed, 0)));
            SCOPED_TRACE(::testing::Message() << "bits " << dstBits << " from " << srcBits << ", layout " << static_cast<int>(layout));
            const auto variants = tableVariants(p.op(), p.dstStep(), p.srcStep());
            ASSERT_TRUE(p.op().sampleTable.linear);
            expectVariantsSame(p, variants);
        }
    };
    expectSame(u16{}, u8{}, 16, 8);
    expectSame(float{}, u8{}, 32, 8);
    expectSame(float{}, u8{}, 1, 8);
    expectSame(float{}, u16{}, 32, 16);
}

// Pixels copied in order through linear tables, whose rows (with plain and with non-temporal
// stores) compute flat runs of products: float products of 8-bit and 16-bit samples on the unit
// and the 32-bit scale, 16-bit products of 8-bit samples, every value and widths 1 to 65.
TEST(TableRowKernelsLinear, FlatProductsMatchTheReference)
{
    const auto expectSame = [](auto dstTag, auto srcTag, int dstBits, int srcBits) {
        using D = decltype(dstTag);
        using S = decltype(srcTag);
        for (const Family* f : {&kCopyRgb, &kCopyCmyk}) {
            Prepared<PixelCopier<D, S>> p(describeSide<D>(dstSide(*f, dstBits, DstLayout::Packed, 0)),
                                          describeSide<S>(srcSide(*f, srcBits, SrcLayout::Packed, 0)));
            SCOPED_TRACE(::testing::Message() << f->name << ", bits " << dstBits << " from " << srcBits);
            const auto variants = tableVariants(p.op(), p.dstStep(), p.srcStep());
            ASSERT_TRUE(p.op().sampleTable.linear);
            expectVariantsSame(p, variants);
        }
    };
    expectSame(float{}, u8{}, 1, 8);
    expectSame(float{}, u8{}, 32, 8);
    expectSame(float{}, u16{}, 1, 16);
    expectSame(float{}, u16{}, 32, 16);
    expectSame(u16{}, u8{}, 16, 8);
}

// Which 16-bit to 8-bit tables are taken as quotients (v * multiplier) >> 24: the default scales
// onto 8 and 7 bits; not a 12-bit source (whose samples above 4095 clamp), nor a moved range.
// (The quotient rows are held to the reference over every value by the tests above.)
TEST(TableRowKernelsQuotient, NarrowingScalesAreQuotients)
{
    const auto quotient = [](int dstBits, int srcBits, const RangeSettings& settings) {
        Prepared<PixelCopier<u8, u16>> p(describeSide<u8>({ColorSpace::RGB, dstBits, 3}),
                                         describeSide<u16>({ColorSpace::RGB, srcBits, 3}), settings);
        tableVariants(p.op(), p.dstStep(), p.srcStep());
        return p.op().sampleTable.quotient;
    };
    EXPECT_TRUE(quotient(8, 16, {}));
    EXPECT_TRUE(quotient(7, 16, {}));
    EXPECT_FALSE(quotient(8, 12, {}));
    EXPECT_FALSE(quotient(8, 16, {FLT_MAX, 0.0f, 100.0f, 60.0f}));
}

// ---- Whole transforms -------------------------------------------------------------------------------

// One transform of a series: its range settings and the size of its rasters (the whole buffers'
// by default, 66,220 pixels, above the threshold of 16-bit sources).
struct Turn {
    Turn(const RangeSettings& s, int w = 301, int h = 220) : settings(s), width(w), height(h) {}
    RangeSettings settings;
    int width, height;
};

// Through transform(): rows with padded strides, against the same operator through the reference
// row, so the row walk hands the kernels the right rows. One transformer serves each turn in
// order, each transform checked.
template <typename PT>
void expectWholeTransformSame(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo, std::initializer_list<Turn> turns)
{
    using D = typename PT::DestinationSample;
    using S = typename PT::SourceSample;
    const int width = 301, height = 220;
    const int srcRow = width * srcInfo.pixelStride + 5, dstRow = width * dstInfo.pixelStride + 3;
    std::vector<S> src(static_cast<std::size_t>(srcRow) * height);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<S>((i * 40503u + 17u) % valuesOf<S>());
    std::vector<D> actual(static_cast<std::size_t>(dstRow) * height), expected = actual;
    ColorSpaceTransformer<PT> t;
    int turn = 0;
    for (const Turn& each : turns) {
        SCOPED_TRACE(::testing::Message() << "transform " << turn++ << ", " << each.width << " x " << each.height);
        const RangeSettings& settings = each.settings;
        t.setDestination(actual.data(), _dimension<int>(each.width, each.height), dstRow * static_cast<int>(sizeof(D)), dstInfo);
        t.setSource(src.data(), _dimension<int>(each.width, each.height), srcRow * static_cast<int>(sizeof(S)), srcInfo);
        std::fill(actual.begin(), actual.end(), sentinel<D>());
        std::fill(expected.begin(), expected.end(), sentinel<D>());
        t.setSourceRangeWidth(settings.sourceWidth);
        t.setSourceRangeCenter(settings.sourceCenter);
        t.setDestinationRangeWidth(settings.destinationWidth);
        t.setDestinationRangeCenter(settings.destinationCenter);
        t.transform();
        for (int row = 0; row < each.height; ++row)
            convertRowReference(t.pixelTransformer, expected.data() + static_cast<std::ptrdiff_t>(row) * dstRow,
                                dstInfo.pixelStride, src.data() + static_cast<std::ptrdiff_t>(row) * srcRow,
                                srcInfo.pixelStride, each.width);
        EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(D)), 0);
    }
}

TYPED_TEST(TableRowKernels, WholeTransformMatchesTheReferenceRows)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    if constexpr (std::is_integral_v<S>) {
        for (const RangeSettings& settings : {RangeSettings{}, RangeSettings{3000.0f, 40.0f, 0.5f, 7.0f}}) {
            expectWholeTransformSame<PixelCopier<D, S>>(describeSide<D>({ColorSpace::RGB, fullScaleBits<D>(), 3, 0, {2, 1, 0}}),
                                                        describeSide<S>({ColorSpace::RGB, fullScaleBits<S>(), 3}), {settings});
            expectWholeTransformSame<GrayscaleToRGBPixelTransformer<D, S>>(
                describeSide<D>({ColorSpace::RGB, fullScaleBits<D>(), 3, 4, {2, 1, 0}}),
                describeSide<S>({ColorSpace::GRAYSCALE, fullScaleBits<S>(), 1}), {settings});
        }
    }
}

// A transformer keeps its table from one transform to the next while the mapping stays the same:
// one transformer through other range settings and back, each transform against its own reference.
TYPED_TEST(TableRowKernels, ReusedTransformerFollowsEachTransformsRanges)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    if constexpr (std::is_integral_v<S>) {
        const RangeSettings plain{}, moved{3000.0f, 40.0f, 0.5f, 7.0f}, narrowed{FLT_MAX, 0.0f, 100.0f, 60.0f};
        expectWholeTransformSame<PixelCopier<D, S>>(describeSide<D>({ColorSpace::RGB, fullScaleBits<D>(), 3}),
                                                    describeSide<S>({ColorSpace::RGB, fullScaleBits<S>(), 3}),
                                                    {plain, plain, moved, narrowed, plain});
        expectWholeTransformSame<GrayscaleToRGBPixelTransformer<D, S>>(
            describeSide<D>({ColorSpace::RGB, fullScaleBits<D>(), 3}),
            describeSide<S>({ColorSpace::GRAYSCALE, fullScaleBits<S>(), 1}), {moved, plain, narrowed, moved});
    }
}

// Transforms too small for the table between ones that build it: an identity mapping copies and
// reorders without the table, and leaves no table behind that a later transform could take for
// another mapping's (nor spoils one built for its own).
TYPED_TEST(TableRowKernels, SmallIdentityTransformsBetweenTableBuilds)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    if constexpr (std::is_integral_v<S>) {
        const RangeSettings plain{}, narrowed{FLT_MAX, 0.0f, 100.0f, 60.0f};
        const int width = std::is_same_v<S, u8> ? 9 : 301, height = std::is_same_v<S, u8> ? 7 : 20;  // below the threshold
        const std::initializer_list<Turn> turns = {
            {narrowed}, {plain, width, height}, {narrowed}, {plain}, {plain, width, height}, {narrowed, width, height}};
        for (const auto& dstMap : {std::vector<int>{}, std::vector<int>{2, 1, 0}}) {
            SCOPED_TRACE(dstMap.empty() ? "in order" : "reversed");
            expectWholeTransformSame<PixelCopier<D, S>>(describeSide<D>({ColorSpace::RGB, fullScaleBits<D>(), 3, 0, dstMap}),
                                                        describeSide<S>({ColorSpace::RGB, fullScaleBits<S>(), 3}), turns);
            expectWholeTransformSame<GrayscaleToRGBPixelTransformer<D, S>>(
                describeSide<D>({ColorSpace::RGB, fullScaleBits<D>(), 3, 0, dstMap}),
                describeSide<S>({ColorSpace::GRAYSCALE, fullScaleBits<S>(), 1}), turns);
        }
    }
}

}  // namespace
