// The chunked row kernels against the reference row in every layout, in this binary: every
// variant this CPU runs (the build's baseline and, on x86, AVX2) must write exactly the bytes
// convertRowReference writes, float bit patterns included, and leave every other byte alone.
// Random samples (NaN, infinities, values off the scale) through odd widths, unaligned starts,
// range settings, packed pixels of 1 to 4 samples with any map, padded pixels whose other
// samples must stay untouched, planar layouts, and rows that end at an unmapped page. Also that
// a transform really selects the chunked kernel.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ChunkedRowsCases.h"

namespace {

using namespace chunked_rows;

// ---- The selection --------------------------------------------------------------------------------

// The copier families whose default sides (packed, identity maps) of 2 to 4 samples take the
// copier's run-of-samples row.
template <typename Family>
constexpr bool isFlatCopier = std::is_same_v<typename Family::PT, PixelCopier<typename Family::PT::DestinationSample,
                                                                              typename Family::PT::SourceSample>> &&
                              Family::in >= 2 && Family::in == Family::out;

template <typename P>
class ChunkedRowSelection : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowSelection, AllSamplePairs, SamplePairNames);

// A transform hands its rows to the best chunked variant this CPU runs (unless the build has no
// fast rows), so the equality tests cover the code that really runs. (RGB to CMYK, CMYK to RGB,
// CMYK to RGBK, RGB to YIQ, RGB to grayscale and YIQ to RGB between integer samples of one type,
// and 8-bit CMYK to YIQK and YIQK to CMYK prefer an exact kernel on some pairs, and RGB to
// YIQ, RGB to grayscale, CMYK to RGBK and CMYK to YIQK from 8-bit samples into wider ones a
// widened row: they are left to their own tests here.)
// The count of 16 pixels stays below the copier's table kernels (TableRows.h), which larger
// transforms take instead.
template <template <typename, typename> class F, typename D, typename S>
void expectChunkedKernelSelected()
{
    using Family = F<D, S>;
    using PT = typename Family::PT;
    Prepared<PT> p(describeSide<D>(Family::dst(fullScaleBits<D>())), describeSide<S>(Family::src(fullScaleBits<S>())));
    const RowKernel<PT> chosen = chooseRowKernel(p.op(), stepOf(p.dstInfo), stepOf(p.srcInfo), 16);
    const auto list = variants<PT, Family::in, Family::out>();
#if VR_TINCTOR_ROW_KERNELS
    EXPECT_NE(chosen, &convertRowReference<PT>);
    if constexpr (std::is_same_v<PT, PixelCopier<u16, u16>> || std::is_same_v<PT, GrayscaleToRGBPixelTransformer<u16, u16>>) {
        // 16-bit samples on the identity mapping are copied or reordered as whole pixels without
        // their table at any size (see TableRows_test); other layouts keep the chunked rows.
        if (const RowKernel<PT> row = TableRows::tableFreeIdentityRow(p.op(), stepOf(p.dstInfo), stepOf(p.srcInfo))) {
            EXPECT_EQ(chosen, row);
            return;
        }
    }
    if constexpr (std::is_same_v<PT, YIQtoRGBPixelTransformer<u16, u8>> || std::is_same_v<PT, YIQKtoCMYKPixelTransformer<u16, u8>>) {
        // Packed 8-bit YIQ into 16-bit RGB, and YIQK into CMYK, take their own rows where this
        // CPU runs them (tested in ExactRows_test); other layouts and CPUs keep the chunked rows.
        if (const RowKernel<PT> row = p.op().bytesIntoWordsRowKernel(stepOf(p.dstInfo), stepOf(p.srcInfo))) {
            EXPECT_EQ(chosen, row);
            return;
        }
    }
    if constexpr (std::is_same_v<PT, GrayscaleToRGBPixelTransformer<D, float>>) {
        // Float grey into packed RGB takes its repeated rows (tested in Grayscale_test).
        EXPECT_EQ(chosen, PT::availableRepeatedRowKernels().best());
        return;
    }
    const std::size_t wide = cpuHasAVX2() && VR_TINCTOR_AVX2_VARIANT ? (cpuHasAVX512Doubles() ? 2u : 1u) : 0u;
    EXPECT_EQ(list.size(), 1u + wide);
    if constexpr (isFlatCopier<Family>) {
        // Packed copies of several samples run as one run of samples (tested below).
        EXPECT_EQ(chosen, &PT::template convertFlatRow<Family::in>);
        EXPECT_EQ(p.op().flatRow, (variants<PT, 1, 1>().back().second));
    } else {
        EXPECT_EQ(chosen, list.back().second);
    }
#else
    EXPECT_EQ(chosen, &convertRowReference<PT>);
#endif
}

TYPED_TEST(ChunkedRowSelection, EveryChunkedFamilySelectsItsKernel)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    if constexpr (!std::is_same_v<S, u8> && !(std::is_same_v<D, S> && std::is_integral_v<S>)) {
        expectChunkedKernelSelected<Gray, D, S>();
        expectChunkedKernelSelected<Yiq, D, S>();
    }
    if constexpr (!(std::is_same_v<D, S> && std::is_integral_v<S>))
        expectChunkedKernelSelected<FromYiq, D, S>();
    expectChunkedKernelSelected<FromGray, D, S>();
    if constexpr (!std::is_same_v<S, u8> && !(std::is_same_v<D, S> && std::is_integral_v<S>))
        expectChunkedKernelSelected<ToRgbk, D, S>();
    if constexpr (!std::is_same_v<S, u8>)
        expectChunkedKernelSelected<ToYiqk, D, S>();
    if constexpr (!(std::is_same_v<D, u8> && std::is_same_v<S, u8>))
        expectChunkedKernelSelected<FromYiqk, D, S>();
    expectChunkedKernelSelected<CopyRgb, D, S>();
    expectChunkedKernelSelected<CopyGray, D, S>();
    expectChunkedKernelSelected<CopyCmyk, D, S>();
    expectChunkedKernelSelected<CopyLuminance, D, S>();
}

// A copier of more than four samples keeps the reference row (below its table kernels' threshold).
TEST(ChunkedRowSelection, WidePixelsKeepTheReferenceRow)
{
    using PT = PixelCopier<u8, u8>;
    Prepared<PT> p(describeSide<u8>({ColorSpace::UNSPECIFIED, 8, 5}), describeSide<u8>({ColorSpace::UNSPECIFIED, 8, 5}));
    EXPECT_EQ(chooseRowKernel(p.op(), 5, 5, 16), &convertRowReference<PT>);
}

// The YIQ inverse matrix is a member that could be changed: a coefficient too large for the small
// truncations leaves the reference row.
TEST(ChunkedRowSelection, UnusualInverseMatricesKeepTheReferenceRow)
{
    using ToRgb = YIQtoRGBPixelTransformer<u8, u16>;
    Prepared<ToRgb> toRgb(describeSide<u8>(FromYiq<u8, u16>::dst(8)), describeSide<u16>(FromYiq<u8, u16>::src(16)));
    toRgb.op().inverseMatrix[5] = 1e30f;
    EXPECT_EQ(chooseRowKernel(toRgb.op(), 3, 3, 1 << 20), &convertRowReference<ToRgb>);
    using ToCmyk = YIQKtoCMYKPixelTransformer<u8, u8>;
    Prepared<ToCmyk> toCmyk(describeSide<u8>(FromYiqk<u8, u8>::dst(8)), describeSide<u8>(FromYiqk<u8, u8>::src(8)));
    toCmyk.op().inverseMatrix[0] = -3.0f;
    EXPECT_EQ(chooseRowKernel(toCmyk.op(), 4, 4, 1 << 20), &convertRowReference<ToCmyk>);
}

// RGB to CMYK from integer samples bounds its inks in the one-instruction form, which holds only
// for values that are not NaN: with an infinite destination maximum (which no range setting gives,
// but a caller may set), inf - inf makes NaN inks, and the chunked row keeps the reference row's
// rule for them (the range's minimum).
TEST(ChunkedRowsRandom, RgbToFloatCmykWithAnInfiniteMaximumKeepsTheNaNRule)
{
    using PT = RGBtoCMYKPixelTransformer<float, u8>;
    Prepared<PT> p(describeSide<float>({ColorSpace::CMYK, 8, 4}), describeSide<u8>({ColorSpace::RGB, 8, 3}));
    p.op().destinationRange.max = std::numeric_limits<float>::infinity();
    std::vector<u8> src(3 * 100);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<u8>(i * 37 + 5);
    EXPECT_TRUE(rowSameAsReference(p, src.data(), 100));
}

// ---- Random pixels under range settings ---------------------------------------------------------------

template <typename P>
class ChunkedRowsRandom : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowsRandom, AllSamplePairs, SamplePairNames);

// How a side is laid out in a case: the default; reversed maps; padded pixels of 3 more samples
// with the samples spread inside them; planar, planes of 80 samples in reverse order; one
// padding sample before the samples, or after them.
enum class Layout { Packed, Reordered, Padded, Planar, LeadingPad, TrailingPad };

SideSpec laidOut(SideSpec side, Layout layout)
{
    const int n = side.samples;
    if (layout == Layout::Packed)
        return side;
    side.map.clear();
    switch (layout) {
    case Layout::Packed:
        break;
    case Layout::Reordered:
        for (int i = 0; i < n; ++i)
            side.map.push_back(n - 1 - i);
        break;
    case Layout::Padded:
        side.stride = n + 3;
        for (int i = 0; i < n; ++i)
            side.map.push_back((i * 2 + 1) % (n + 3));
        break;
    case Layout::Planar:
        side.planar = true;
        for (int i = 0; i < n; ++i)
            side.map.push_back((n - 1 - i) * 80);
        break;
    case Layout::LeadingPad:
    case Layout::TrailingPad:
        side.stride = n + 1;
        for (int i = 0; i < n; ++i)
            side.map.push_back(layout == Layout::LeadingPad ? i + 1 : i);
        break;
    }
    return side;
}

// (destination, source) layouts.
const Layout kLayouts[][2] = {
    {Layout::Packed, Layout::Packed},           {Layout::Reordered, Layout::Reordered},
    {Layout::Padded, Layout::Padded},           {Layout::Planar, Layout::Padded},
    {Layout::Padded, Layout::Planar},           {Layout::LeadingPad, Layout::TrailingPad},
    {Layout::TrailingPad, Layout::LeadingPad},
};

const RangeSettings kSettings[] = {
    {},
    {100.0f, 60.0f, FLT_MAX, 0.0f},                     // a narrower source range, moved
    {FLT_MAX, 0.0f, 20.0f, 100.0f},                     // a narrow destination range, moved
    {FLT_MAX, 0.0f, 0.5f, 0.0f},                        // a destination width of one half
    {0.0f, 0.0f, FLT_MAX, 0.0f},                        // a source width of 0
    {3.0f, -5.0f, 1e30f, -7.0f},                        // a tiny source range, a huge destination
    {std::numeric_limits<float>::quiet_NaN(), 1e6f, FLT_MAX, 1e9f},  // NaN width, far centres
};

// Bits of (destination, source): full scales, differing ones, a 1-bit side.
const int kBits[][2] = {{-1, -1}, {10, 12}, {1, 16}, {16, 1}, {8, 0}};

// Widths: every one up to a chunk and one more, then rows of several chunks, ending whole or not.
std::vector<std::ptrdiff_t> testWidths()
{
    std::vector<std::ptrdiff_t> widths;
    for (std::ptrdiff_t width = 1; width <= 65; ++width)
        widths.push_back(width);
    for (const std::ptrdiff_t width : {127, 128, 129, 200})
        widths.push_back(width);
    return widths;
}

template <template <typename, typename> class F, typename D, typename S>
void expectRandomSame(std::uint32_t seed)
{
    using Family = F<D, S>;
    using PT = typename Family::PT;
    const auto list = variants<PT, Family::in, Family::out>();
    const std::vector<std::ptrdiff_t> widths = testWidths();
    for (const auto& bits : kBits) {
        const int dstBits = bits[0] < 0 ? fullScaleBits<D>() : bits[0];
        const int srcBits = bits[1] < 0 ? fullScaleBits<S>() : bits[1];
        for (const auto& layouts : kLayouts) {
            for (const RangeSettings& settings : kSettings) {
                Prepared<PT> p(describeSide<D>(laidOut(Family::dst(dstBits), layouts[0])),
                               describeSide<S>(laidOut(Family::src(srcBits), layouts[1])), settings);
                const double top = std::is_integral_v<S> ? 65535.0 : std::ldexp(1.0, std::max(srcBits, 1)) - 1.0;
                const std::vector<S> src = randomSamples<S>(spanOf(p.srcInfo, 204), top, seed++);
                for (const auto& [name, kernel] : list) {
                    for (const std::ptrdiff_t width : widths) {
                        const std::ptrdiff_t first = width % 4;  // starts that are not the buffer's first pixel
                        ASSERT_TRUE(sameAsReference(p, kernel, src, width, first))
                            << name << ", bits " << dstBits << " from " << srcBits << ", layouts "
                            << static_cast<int>(layouts[0]) << " from " << static_cast<int>(layouts[1]) << ", settings "
                            << (&settings - kSettings) << ", width " << width;
                    }
                }
            }
        }
    }
}

TYPED_TEST(ChunkedRowsRandom, Gray) { expectRandomSame<Gray, typename TypeParam::Dst, typename TypeParam::Src>(1); }
TYPED_TEST(ChunkedRowsRandom, RgbFromGray) { expectRandomSame<FromGray, typename TypeParam::Dst, typename TypeParam::Src>(13); }
TYPED_TEST(ChunkedRowsRandom, Yiq) { expectRandomSame<Yiq, typename TypeParam::Dst, typename TypeParam::Src>(2); }
TYPED_TEST(ChunkedRowsRandom, RgbFromYiq) { expectRandomSame<FromYiq, typename TypeParam::Dst, typename TypeParam::Src>(9); }
TYPED_TEST(ChunkedRowsRandom, CmykFromRgb) { expectRandomSame<ToCmyk, typename TypeParam::Dst, typename TypeParam::Src>(3); }
TYPED_TEST(ChunkedRowsRandom, RgbFromCmyk) { expectRandomSame<FromCmyk, typename TypeParam::Dst, typename TypeParam::Src>(4); }
TYPED_TEST(ChunkedRowsRandom, RgbkFromCmyk) { expectRandomSame<ToRgbk, typename TypeParam::Dst, typename TypeParam::Src>(10); }
TYPED_TEST(ChunkedRowsRandom, YiqkFromCmyk) { expectRandomSame<ToYiqk, typename TypeParam::Dst, typename TypeParam::Src>(11); }
TYPED_TEST(ChunkedRowsRandom, CmykFromYiqk) { expectRandomSame<FromYiqk, typename TypeParam::Dst, typename TypeParam::Src>(12); }
TYPED_TEST(ChunkedRowsRandom, CopierRgb) { expectRandomSame<CopyRgb, typename TypeParam::Dst, typename TypeParam::Src>(5); }
TYPED_TEST(ChunkedRowsRandom, CopierGray) { expectRandomSame<CopyGray, typename TypeParam::Dst, typename TypeParam::Src>(6); }
TYPED_TEST(ChunkedRowsRandom, CopierCmyk) { expectRandomSame<CopyCmyk, typename TypeParam::Dst, typename TypeParam::Src>(7); }
TYPED_TEST(ChunkedRowsRandom, CopierLuminance) { expectRandomSame<CopyLuminance, typename TypeParam::Dst, typename TypeParam::Src>(8); }

// The copier's run-of-samples row (packed pixels, identity maps on both sides), each variant of
// the one-sample kernel it hands the samples to, under every range setting and depth; and the
// layouts that must not take it.
template <typename D, typename S, int N>
void expectFlatCopiesSame(ColorSpace::Scheme scheme, std::uint32_t seed)
{
    using PT = PixelCopier<D, S>;
    const std::vector<std::ptrdiff_t> widths = testWidths();
    for (const auto& bits : kBits) {
        const int dstBits = bits[0] < 0 ? fullScaleBits<D>() : bits[0];
        const int srcBits = bits[1] < 0 ? fullScaleBits<S>() : bits[1];
        for (const RangeSettings& settings : kSettings) {
            Prepared<PT> p(describeSide<D>({scheme, dstBits, N}), describeSide<S>({scheme, srcBits, N}), settings);
#if VR_TINCTOR_ROW_KERNELS
            // (16-bit samples on the identity mapping are copied whole instead: see TableRows_test.)
            if (!(std::is_same_v<S, u16> && p.op().sampleTable.mapsEveryValueToItself(p.op()))) {
                ASSERT_EQ(chooseRowKernel(p.op(), N, N, 16), &PT::template convertFlatRow<N>);
            }
#endif
            const double top = std::is_integral_v<S> ? 65535.0 : std::ldexp(1.0, std::max(srcBits, 1)) - 1.0;
            const std::vector<S> src = randomSamples<S>(spanOf(p.srcInfo, 204), top, seed++);
            for (const auto& [name, kernel] : variants<PT, 1, 1>()) {
                p.op().flatRow = kernel;
                for (const std::ptrdiff_t width : widths) {
                    const std::ptrdiff_t first = width % 4;
                    ASSERT_TRUE(sameAsReference(p, &PT::template convertFlatRow<N>, src, width, first))
                        << name << ", " << N << " samples, bits " << dstBits << " from " << srcBits << ", settings "
                        << (&settings - kSettings) << ", width " << width;
                }
            }
        }
    }
    // A reordered side, a padded pixel or a spare sample keeps the channel-wise rows.
    const auto notFlat = [](SideSpec dst, SideSpec src) {
        Prepared<PT> p(describeSide<D>(dst), describeSide<S>(src));
        return chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), 16) != &PT::template convertFlatRow<N>;
    };
    const int dstBits = fullScaleBits<D>(), srcBits = fullScaleBits<S>();
    EXPECT_TRUE(notFlat(laidOut({scheme, dstBits, N}, Layout::Reordered), {scheme, srcBits, N}));
    EXPECT_TRUE(notFlat({scheme, dstBits, N}, laidOut({scheme, srcBits, N}, Layout::Reordered)));
    EXPECT_TRUE(notFlat(laidOut({scheme, dstBits, N}, Layout::TrailingPad), {scheme, srcBits, N}));
    EXPECT_TRUE(notFlat({scheme, dstBits, N}, laidOut({scheme, srcBits, N}, Layout::LeadingPad)));
    EXPECT_TRUE(notFlat(laidOut({scheme, dstBits, N}, Layout::Planar), laidOut({scheme, srcBits, N}, Layout::Planar)));
}

TYPED_TEST(ChunkedRowsRandom, CopierSamplesInPlace)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    expectFlatCopiesSame<D, S, 2>(ColorSpace::GRAYSCALE, 20);
    expectFlatCopiesSame<D, S, 3>(ColorSpace::RGB, 21);
    expectFlatCopiesSame<D, S, 4>(ColorSpace::CMYK, 22);
}

// ---- Pixel steps and maps ------------------------------------------------------------------------

// One arrangement of a side's samples: pixel step (interleaved) and map, or planar plane offsets.
struct Arrangement {
    int stride;
    std::vector<int> map;
    bool planar;
};

// The arrangements of `samples` samples the kernels treat differently: packed and padded pixels
// of up to 4 samples (and one wider) with the identity, reversed, rotated and repeated maps, the
// samples at the end of the pixel, and planes apart by more than a chunk, exactly a chunk, less
// than a chunk, and by one sample (on the destination side the last three meet within a chunk).
std::vector<Arrangement> arrangements(int samples)
{
    std::vector<Arrangement> list;
    const int n = samples;
    for (int stride = n; stride <= std::max(n, 4) + 1; ++stride) {
        std::vector<int> identity, reversed, rotated, atEnd, repeated;
        for (int i = 0; i < n; ++i) {
            identity.push_back(i);
            reversed.push_back(stride - 1 - i);
            rotated.push_back((i + 1) % n);
            atEnd.push_back(stride - n + i);
        }
        repeated = identity;
        if (n >= 2)
            repeated[1] = repeated[0];
        for (const auto& map : {identity, reversed, rotated, atEnd, repeated})
            list.push_back({stride, map, false});
    }
    for (const int apart : {70, 64, 63, 1}) {
        std::vector<int> planes;
        for (int i = 0; i < n; ++i)
            planes.push_back((n - 1 - i) * apart);
        list.push_back({n, planes, true});
    }
    return list;
}

SideSpec arranged(SideSpec side, const Arrangement& a)
{
    side.stride = a.stride;
    side.map = a.map;
    side.planar = a.planar;
    return side;
}

template <typename P>
class ChunkedRowsSteps : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowsSteps, AllSamplePairs, SamplePairNames);

// Every source arrangement into the default destination, and the default source into every
// destination arrangement (whose unmapped samples must keep the sentinel).
template <template <typename, typename> class F, typename D, typename S>
void expectEveryArrangementSame(std::uint32_t seed)
{
    using Family = F<D, S>;
    using PT = typename Family::PT;
    const auto list = variants<PT, Family::in, Family::out>();
    const SideSpec dst = Family::dst(fullScaleBits<D>()), src = Family::src(fullScaleBits<S>());
    std::vector<std::pair<SideSpec, SideSpec>> cases;
    for (const Arrangement& a : arrangements(src.samples))
        cases.emplace_back(dst, arranged(src, a));
    for (const Arrangement& a : arrangements(dst.samples))
        cases.emplace_back(arranged(dst, a), src);
    for (const auto& [dstSide, srcSide] : cases) {
        Prepared<PT> p(describeSide<D>(dstSide), describeSide<S>(srcSide));
        const std::vector<S> samples = randomSamples<S>(spanOf(p.srcInfo, 205), 255.0, seed++);
        for (const auto& [name, kernel] : list) {
            for (const std::ptrdiff_t width : {1, 5, 63, 64, 65, 128, 131, 200}) {
                for (const std::ptrdiff_t first : {0, 3}) {
                    ASSERT_TRUE(sameAsReference(p, kernel, samples, width, first))
                        << name << ", destination step " << stepOf(p.dstInfo) << " map " << ::testing::PrintToString(dstSide.map)
                        << ", source step " << stepOf(p.srcInfo) << " map " << ::testing::PrintToString(srcSide.map)
                        << ", width " << width << ", first pixel " << first;
                }
            }
        }
    }
}

TYPED_TEST(ChunkedRowsSteps, Gray) { expectEveryArrangementSame<Gray, typename TypeParam::Dst, typename TypeParam::Src>(21); }
TYPED_TEST(ChunkedRowsSteps, RgbFromGray) { expectEveryArrangementSame<FromGray, typename TypeParam::Dst, typename TypeParam::Src>(20); }
TYPED_TEST(ChunkedRowsSteps, Yiq) { expectEveryArrangementSame<Yiq, typename TypeParam::Dst, typename TypeParam::Src>(22); }
TYPED_TEST(ChunkedRowsSteps, RgbFromYiq) { expectEveryArrangementSame<FromYiq, typename TypeParam::Dst, typename TypeParam::Src>(23); }
TYPED_TEST(ChunkedRowsSteps, CmykFromRgb) { expectEveryArrangementSame<ToCmyk, typename TypeParam::Dst, typename TypeParam::Src>(24); }
TYPED_TEST(ChunkedRowsSteps, RgbFromCmyk) { expectEveryArrangementSame<FromCmyk, typename TypeParam::Dst, typename TypeParam::Src>(25); }
TYPED_TEST(ChunkedRowsSteps, RgbkFromCmyk) { expectEveryArrangementSame<ToRgbk, typename TypeParam::Dst, typename TypeParam::Src>(26); }
TYPED_TEST(ChunkedRowsSteps, YiqkFromCmyk) { expectEveryArrangementSame<ToYiqk, typename TypeParam::Dst, typename TypeParam::Src>(27); }
TYPED_TEST(ChunkedRowsSteps, CmykFromYiqk) { expectEveryArrangementSame<FromYiqk, typename TypeParam::Dst, typename TypeParam::Src>(28); }
TYPED_TEST(ChunkedRowsSteps, CopierGray) { expectEveryArrangementSame<CopyGray, typename TypeParam::Dst, typename TypeParam::Src>(30); }
TYPED_TEST(ChunkedRowsSteps, CopierRgb) { expectEveryArrangementSame<CopyRgb, typename TypeParam::Dst, typename TypeParam::Src>(31); }
TYPED_TEST(ChunkedRowsSteps, CopierCmyk) { expectEveryArrangementSame<CopyCmyk, typename TypeParam::Dst, typename TypeParam::Src>(32); }

// ---- Rows that end at an unmapped page -------------------------------------------------------------

// Rows placed at the end of a guarded buffer on both sides: packed, and with a padding sample
// after the samples that the buffer does not hold for the last pixel (a kernel may read or
// write no further than the last mapped sample).
template <template <typename, typename> class F, typename D, typename S>
void expectGuardedSame()
{
    using Family = F<D, S>;
    using PT = typename Family::PT;
    for (const Layout layout : {Layout::Packed, Layout::TrailingPad}) {
        for (const std::ptrdiff_t width : {1, 63, 64, 65, 200}) {
            Prepared<PT> p(describeSide<D>(laidOut(Family::dst(fullScaleBits<D>()), layout)),
                           describeSide<S>(laidOut(Family::src(fullScaleBits<S>()), layout)));
            const std::size_t srcCount = spanOf(p.srcInfo, width, true), dstCount = spanOf(p.dstInfo, width, true);
            GuardedBuffer srcBuffer(srcCount * sizeof(S)), dstBuffer(dstCount * sizeof(D));
            ASSERT_NE(srcBuffer.data, nullptr);
            ASSERT_NE(dstBuffer.data, nullptr);
            const std::vector<S> samples = randomSamples<S>(srcCount, 255.0, static_cast<std::uint32_t>(width));
            std::memcpy(srcBuffer.data, samples.data(), srcCount * sizeof(S));
            std::vector<D> expected(dstCount, sentinel<D>());
            convertRowReference(p.op(), expected.data(), stepOf(p.dstInfo), samples.data(), stepOf(p.srcInfo), width);
            for (const auto& [name, kernel] : variants<PT, Family::in, Family::out>()) {
                std::vector<D> fill(dstCount, sentinel<D>());
                std::memcpy(dstBuffer.data, fill.data(), dstCount * sizeof(D));
                kernel(p.op(), reinterpret_cast<D*>(dstBuffer.data), stepOf(p.dstInfo),
                       reinterpret_cast<const S*>(srcBuffer.data), stepOf(p.srcInfo), width);
                EXPECT_EQ(std::memcmp(dstBuffer.data, expected.data(), dstCount * sizeof(D)), 0)
                    << name << ", layout " << static_cast<int>(layout) << ", width " << width;
            }
        }
    }
}

TYPED_TEST(ChunkedRowsRandom, RowsEndingAtAnUnmappedPage)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    expectGuardedSame<Gray, D, S>();
    expectGuardedSame<FromGray, D, S>();
    expectGuardedSame<Yiq, D, S>();
    expectGuardedSame<FromYiq, D, S>();
    expectGuardedSame<ToCmyk, D, S>();
    expectGuardedSame<FromCmyk, D, S>();
    expectGuardedSame<ToRgbk, D, S>();
    expectGuardedSame<ToYiqk, D, S>();
    expectGuardedSame<FromYiqk, D, S>();
    expectGuardedSame<CopyRgb, D, S>();
    expectGuardedSame<CopyGray, D, S>();
}

// ---- Whole transforms -------------------------------------------------------------------------------

// Through transform(): several rows with padded row strides, against the same transformer's
// operator run through the reference row, so the row walk hands the kernel the right rows.
TYPED_TEST(ChunkedRowsRandom, WholeTransformMatchesTheReferenceRows)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    using PT = RGBtoYIQPixelTransformer<D, S>;
    const int width = 67, height = 5, srcRow = width * 3 + 5, dstRow = width * 3 + 2;
    const ImageBufferInfo dstInfo = describeSide<D>(Yiq<D, S>::dst(fullScaleBits<D>()));
    const ImageBufferInfo srcInfo = describeSide<S>(Yiq<D, S>::src(fullScaleBits<S>()));
    const std::vector<S> src = randomSamples<S>(static_cast<std::size_t>(srcRow) * height, 255.0, 99);
    std::vector<D> actual(static_cast<std::size_t>(dstRow) * height, sentinel<D>()), expected = actual;
    ColorSpaceTransformer<PT> t;
    t.setDestination(actual.data(), _dimension<int>(width, height), dstRow * static_cast<int>(sizeof(D)), dstInfo);
    t.setSource(const_cast<S*>(src.data()), _dimension<int>(width, height), srcRow * static_cast<int>(sizeof(S)), srcInfo);
    t.setDestinationRangeWidth(200.0f);
    t.transform();
    for (int row = 0; row < height; ++row)
        convertRowReference(t.pixelTransformer, expected.data() + row * dstRow, 3, src.data() + row * srcRow, 3, width);
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(D)), 0);
}

}  // namespace
