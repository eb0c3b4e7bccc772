// The exact rows of RGB to CMYK, RGB to YIQ, RGB to grayscale, YIQ to RGB, CMYK to RGB and CMYK
// to RGBK (8-bit and 16-bit), CMYK to YIQK and YIQK to CMYK (8-bit) against the reference row, in
// this binary: every variant this CPU runs must write exactly the bytes
// convertRowReference writes and leave every other byte alone.
//
// The families of three-sample sources are checked over every 8-bit triple, RGB to CMYK over every
// 16-bit value of each channel too, and RGB to YIQ's 16-bit form over every numerator its
// quotients take and at colours on a whole Q. A CMYK to RGB channel is a function of its own ink
// and black alone, so every (ink, black) pair in every channel covers all 2^32 pixels; the sweeps
// over every (C, M, Y) at the blacks around the edges and at 85 (the black whose doubles round
// differently) check the same from the other side. CMYK to RGBK's colours are such functions too,
// and its grey one of (C, M, Y), swept whole; so are CMYK to YIQK's I, Q and grey, and its Yl is
// swept at an even and an odd black; YIQK to CMYK takes every (Yl, I, Q) at a grey. Then random
// pixels through odd widths, unaligned starts, reordered maps, padded and planar layouts, and rows
// that end at an unmapped page; and which kernel a transform selects. RGB pixels of four bytes
// into grey, CMYK and YIQ, which take rows of their own, are swept the same ways.
#include "framework/ExactRows.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "conversions/CMYKtoRGB.h"
#include "conversions/CMYKtoRGBK.h"
#include "conversions/CMYKtoYIQK.h"
#include "conversions/RGBtoCMYK.h"
#include "conversions/RGBtoGrayscale.h"
#include "conversions/RGBtoYIQ.h"
#include "conversions/YIQKtoCMYK.h"
#include "conversions/YIQtoRGB.h"
#include "framework/StreamingStores.h"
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

// How one side is laid out: packed, one padding sample after the channels, the channels reversed,
// padded with the channels moved inside the pixel, planar (planes of 80 samples, reversed).
enum class Layout { Packed, Padded, Reordered, Moved, Planar };
const Layout kLayouts[] = {Layout::Packed, Layout::Padded, Layout::Reordered, Layout::Moved, Layout::Planar};

template <typename T>
ImageBufferInfo describeSide(ColorSpace::Scheme scheme, int bits, Layout layout)
{
    ImageBufferInfo info(scheme, dataTypeOf<T>(), bits);
    const int n = info.numSamples;
    std::vector<int> map;
    for (int i = 0; i < n; ++i) {
        switch (layout) {
        case Layout::Packed:
        case Layout::Padded: map.push_back(i); break;
        case Layout::Reordered: map.push_back(n - 1 - i); break;
        case Layout::Moved: map.push_back((i * 2 + 1) % (n + 3)); break;
        case Layout::Planar: map.push_back((n - 1 - i) * 80); break;
        }
    }
    info.pixelStride = layout == Layout::Padded ? n + 1 : layout == Layout::Moved ? n + 3 : n;
    info.planar = layout == Layout::Planar;
    info.setSampleMap(map.data());
    return info;
}

// The six families, their sides and channel counts.
template <typename Op, int In, int Out, ColorSpace::Scheme Dst, ColorSpace::Scheme Src>
struct Family {
    using PT = Op;
    static constexpr int in = In, out = Out;
    static constexpr ColorSpace::Scheme dst = Dst, src = Src;
};
template <typename T>
using ToCmyk = Family<RGBtoCMYKPixelTransformer<T, T>, 3, 4, ColorSpace::CMYK, ColorSpace::RGB>;
template <typename T>
using ToYiq = Family<RGBtoYIQPixelTransformer<T, T>, 3, 3, ColorSpace::YIQ, ColorSpace::RGB>;
template <typename T>
using ToGray = Family<RGBtoGrayscalePixelTransformer<T, T>, 3, 1, ColorSpace::GRAYSCALE, ColorSpace::RGB>;
template <typename T>
using FromYiq = Family<YIQtoRGBPixelTransformer<T, T>, 3, 3, ColorSpace::RGB, ColorSpace::YIQ>;
template <typename T>
using FromCmyk = Family<CMYKtoRGBPixelTransformer<T, T>, 4, 3, ColorSpace::RGB, ColorSpace::CMYK>;
template <typename T>
using ToRgbk = Family<CMYKtoRGBKPixelTransformer<T, T>, 4, 4, ColorSpace::RGBK, ColorSpace::CMYK>;
template <typename T>
using ToYiqk = Family<CMYKtoYIQKPixelTransformer<T, T>, 4, 4, ColorSpace::YIQK, ColorSpace::CMYK>;
template <typename T>
using FromYiqk = Family<YIQKtoCMYKPixelTransformer<T, T>, 4, 4, ColorSpace::CMYK, ColorSpace::YIQK>;

constexpr int fullBits(const u8*) { return 8; }
constexpr int fullBits(const u16*) { return 16; }

// An operator prepared by a one-pixel transform, as every row of a real transform uses it.
template <typename F>
struct Prepared : test_support::Prepared<typename F::PT> {
    using T = typename F::PT::SourceSample;
    Prepared(Layout dstLayout, Layout srcLayout, const RangeSettings& settings = {}, int srcBits = fullBits(static_cast<T*>(nullptr)))
        : test_support::Prepared<typename F::PT>(describeSide<T>(F::dst, fullBits(static_cast<T*>(nullptr)), dstLayout),
                                                 describeSide<T>(F::src, srcBits, srcLayout), settings)
    {
    }
};

// The exact kernels this binary runs here, with names for messages.
template <typename F>
std::vector<std::pair<std::string, RowKernel<typename F::PT>>> variants()
{
    return namedVariants(availableExactRowKernels<typename F::PT, F::in, F::out>());
}

// count pixels from the source's pixel `first` on, through the reference row and each variant,
// each into a destination filled with the sentinel; the whole destinations must agree.
template <typename F>
::testing::AssertionResult sameAsReference(Prepared<F>& p, const std::vector<typename F::PT::SourceSample>& src,
                                           std::ptrdiff_t count, std::ptrdiff_t first = 0)
{
    using T = typename F::PT::SourceSample;
    const std::ptrdiff_t dstStep = stepOf(p.dstInfo), srcStep = stepOf(p.srcInfo);
    const std::size_t size = spanOf(p.dstInfo, first + count);
    std::vector<T> expected(size, sentinel<T>());
    const T* s = src.data() + first * srcStep;
    convertRowReference(p.op(), expected.data() + first * dstStep, dstStep, s, srcStep, count);
    for (const auto& [name, kernel] : variants<F>()) {
        std::vector<T> actual(size, sentinel<T>());
        kernel(p.op(), actual.data() + first * dstStep, dstStep, s, srcStep, count);
        for (std::size_t i = 0; i < size; ++i)
            if (actual[i] != expected[i])
                return ::testing::AssertionFailure() << name << ": destination sample " << i << " is " << +actual[i]
                                                     << ", the reference row writes " << +expected[i];
    }
    return ::testing::AssertionSuccess();
}

// Interleaved samples of `pixels` pixels in the layout from one sample per channel and pixel.
template <typename T>
std::vector<T> laidOut(const ImageBufferInfo& info, const std::vector<T>& packed, std::ptrdiff_t pixels)
{
    std::vector<T> samples(spanOf(info, pixels), T(0x5A));
    const int n = info.numSamples;
    for (std::ptrdiff_t q = 0; q < pixels; ++q)
        for (int c = 0; c < n; ++c)
            samples[static_cast<std::size_t>(q * stepOf(info) + info.sampleMap[c])] = packed[static_cast<std::size_t>(q * n + c)];
    return samples;
}

// ---- The selection --------------------------------------------------------------------------------

// The exact kernel where its form holds, the chunked one elsewhere; only the reference row in a
// build without fast rows.
template <typename F>
void expectSelected(const RangeSettings& settings, int srcBits, bool exact)
{
    using PT = typename F::PT;
    Prepared<F> p(Layout::Packed, Layout::Packed, settings, srcBits);
    const RowKernel<PT> chosen = chooseRowKernel(p.op(), stepOf(p.dstInfo), stepOf(p.srcInfo), 1 << 20);
#if VR_TINCTOR_ROW_KERNELS
    RowKernel<PT> expected = availableChunkedRowKernels<PT, F::in, F::out>().best();
    if constexpr (PT::exactTypes) {
        // All but RGB to CMYK and CMYK to RGBK take their exact rows where they run AVX2 code.
#if !defined(__AVX2__)
        if (F::dst != ColorSpace::CMYK && F::dst != ColorSpace::RGBK && !cpuHasAVX2())
            exact = false;
#endif
        if (exact)
            expected = variants<F>().back().second;
    } else {
        ASSERT_FALSE(exact);
    }
    EXPECT_EQ(chosen, expected) << "source bits " << srcBits;
#else
    (void)exact;
    EXPECT_EQ(chosen, &convertRowReference<PT>);
#endif
}

// Reordered channels in packed pixels take the exact row as channels in order do; so do padded
// pixels (staged through the hand-vectorised packed rows, or RGB to CMYK's and CMYK to RGBK's
// straight loops), but for 16-bit YIQ to RGB; planes take it only in the families where it was measured
// faster there (8-bit planes staged through the packed rows of every family but YIQK to RGB, and
// CMYK to RGBK's gathered 16-bit lanes), and keep the chunked row elsewhere.
template <typename F>
void expectLayoutSelection(bool paddedExact, bool planesExact)
{
    using PT = typename F::PT;
    Prepared<F> inOrder(Layout::Packed, Layout::Packed), padded(Layout::Padded, Layout::Padded);
    Prepared<F> planes(Layout::Planar, Layout::Planar);
    Prepared<F> reorderedSource(Layout::Packed, Layout::Reordered), reorderedDestination(Layout::Reordered, Layout::Packed);
    const auto chosen = [](Prepared<F>& p) {
        return chooseRowKernel(p.op(), stepOf(p.dstInfo), stepOf(p.srcInfo), 1 << 20);
    };
    const RowKernel<PT> chunked =
        VR_TINCTOR_ROW_KERNELS ? availableChunkedRowKernels<PT, F::in, F::out>().best() : &convertRowReference<PT>;
    EXPECT_EQ(chosen(padded), paddedExact ? chosen(inOrder) : chunked);
    EXPECT_EQ(chosen(planes), planesExact ? chosen(inOrder) : chunked);
    EXPECT_EQ(chosen(reorderedSource), chosen(inOrder));
    EXPECT_EQ(chosen(reorderedDestination), chosen(inOrder));
}

TEST(InkKernelSelection, ExactRowsOnlyWhereTheirFormHolds)
{
    const RangeSettings defaults;
    const RangeSettings narrowed = destinationWidth(200.0f);
    RangeSettings moved;
    moved.destinationCenter = 100.0f;
    RangeSettings sourceOnly;  // the source range takes no part
    sourceOnly.sourceWidth = 100.0f;
    expectSelected<ToCmyk<u8>>(defaults, 8, true);
    expectSelected<ToCmyk<u8>>(sourceOnly, 8, true);
    expectSelected<ToCmyk<u8>>(narrowed, 8, false);
    expectSelected<ToCmyk<u8>>(moved, 8, false);
    expectSelected<ToCmyk<u8>>(defaults, 7, false);  // rescaled inks
    expectSelected<ToCmyk<u16>>(defaults, 16, true);
    expectSelected<ToCmyk<u16>>(narrowed, 16, false);
    expectSelected<ToCmyk<u16>>(defaults, 12, false);
    expectSelected<FromCmyk<u8>>(defaults, 8, true);
    expectSelected<FromCmyk<u8>>(sourceOnly, 8, true);
    expectSelected<FromCmyk<u8>>(narrowed, 8, false);
    expectSelected<FromCmyk<u8>>(moved, 8, false);
    expectSelected<FromCmyk<u8>>(defaults, 4, false);
    expectLayoutSelection<FromCmyk<u8>>(true, true);
    expectSelected<FromCmyk<u16>>(defaults, 16, true);
    expectSelected<FromCmyk<u16>>(narrowed, 16, false);
    expectSelected<FromCmyk<u16>>(defaults, 12, false);
    expectLayoutSelection<FromCmyk<u16>>(true, false);  // 16-bit samples: by hand only
    // RGB to YIQ maps the source range too: only the identity mapping keeps the exact row. So do
    // RGB to grayscale, YIQ to RGB (where its matrix allows any fast row), CMYK to RGBK (whose
    // estimates are whole numbers or halves, at 8 and 16 bits in any layout), CMYK to YIQK and
    // YIQK to CMYK; then each family's layouts (padded, planes) at its full depth.
    const auto identityOnly = [&](auto family, int fullDepth, bool paddedExact, bool planesExact) {
        using F = decltype(family);
        expectSelected<F>(defaults, fullDepth, true);
        for (const RangeSettings& settings : {sourceOnly, narrowed, moved})
            expectSelected<F>(settings, fullDepth, false);
        expectSelected<F>(defaults, fullDepth - 4, false);
        expectLayoutSelection<F>(paddedExact, planesExact);
    };
    identityOnly(ToYiq<u8>{}, 8, true, true);  // planes of bytes staged through the packed rows
    identityOnly(ToYiq<u16>{}, 16, true, false);  // 16-bit samples: by hand only
    identityOnly(ToGray<u8>{}, 8, true, true);
    identityOnly(ToGray<u16>{}, 16, true, false);
    identityOnly(FromYiq<u8>{}, 8, true, true);  // padded sources of four bytes, planes
    identityOnly(FromYiq<u16>{}, 16, false, false);
    identityOnly(ToRgbk<u8>{}, 8, true, true);
    identityOnly(ToYiqk<u8>{}, 8, true, true);
    identityOnly(FromYiqk<u8>{}, 8, true, true);
    expectSelected<ToRgbk<u16>>(defaults, 16, true);
    expectSelected<ToRgbk<u16>>(narrowed, 16, false);
    expectSelected<ToRgbk<u16>>(defaults, 12, false);
    expectLayoutSelection<ToRgbk<u16>>(true, true);
    Prepared<FromYiq<u8>> unusual(Layout::Packed, Layout::Packed);
    unusual.op().inverseMatrix[3] = -2.5f;
    EXPECT_EQ(chooseRowKernel(unusual.op(), 3, 3, 1 << 20), &convertRowReference<FromYiq<u8>::PT>);
}

// ---- From RGB: every colour ----------------------------------------------------------------------

// Every 8-bit colour, row by row, packed (the straight and hand-vectorised paths) and reordered
// (the gathered path).
template <typename F>
void expectEveryEightBitColourSame()
{
    const std::vector<u8> cube = cubeRaster();
    for (const Layout layout : {Layout::Packed, Layout::Reordered}) {
        Prepared<F> p(layout, layout);
        const auto list = variants<F>();
        std::vector<u8> expected(static_cast<std::size_t>(kCubeWidth) * F::out), actual(expected.size());
        for (int row = 0; row < kCubeRows; ++row) {
            const u8* src = cube.data() + static_cast<std::size_t>(row) * kCubeWidth * 3;
            // Reordered: B, G, R in memory, so the same bytes are other colours; still all of them.
            convertRowReference(p.op(), expected.data(), F::out, src, 3, kCubeWidth);
            for (const auto& [name, kernel] : list) {
                std::fill(actual.begin(), actual.end(), sentinel<u8>());
                kernel(p.op(), actual.data(), F::out, src, 3, kCubeWidth);
                ASSERT_EQ(std::memcmp(actual.data(), expected.data(), actual.size()), 0)
                    << name << ", layout " << static_cast<int>(layout) << ", row " << row;
            }
        }
    }
}

TEST(InkKernelsToCmyk, EveryEightBitColour) { expectEveryEightBitColourSame<ToCmyk<u8>>(); }
TEST(YiqKernels, EveryEightBitColour) { expectEveryEightBitColourSame<ToYiq<u8>>(); }
TEST(GrayKernels, EveryEightBitColour) { expectEveryEightBitColourSame<ToGray<u8>>(); }
TEST(FromYiqKernels, EveryEightBitTriple) { expectEveryEightBitColourSame<FromYiq<u8>>(); }

// Every 16-bit value in every channel (see everySixteenBitValue).
template <typename F>
void expectEverySixteenBitValueSame()
{
    const std::vector<u16> packed = everySixteenBitValue(3);
    for (const Layout layout : {Layout::Packed, Layout::Reordered}) {
        Prepared<F> p(layout, layout);
        EXPECT_TRUE(sameAsReference(p, laidOut(p.srcInfo, packed, 65536), 65536)) << "layout " << static_cast<int>(layout);
    }
}

TEST(InkKernelsToCmyk, EverySixteenBitValueInEachChannel) { expectEverySixteenBitValueSame<ToCmyk<u16>>(); }
TEST(YiqKernels, EverySixteenBitValueInEachChannel) { expectEverySixteenBitValueSame<ToYiq<u16>>(); }
TEST(GrayKernels, EverySixteenBitValueInEachChannel) { expectEverySixteenBitValueSame<ToGray<u16>>(); }
TEST(FromYiqKernels, EverySixteenBitValueInEachChannel) { expectEverySixteenBitValueSame<FromYiq<u16>>(); }

// The single-precision quotients of the 16-bit form over every numerator they take.
TEST(YiqKernels, SixteenBitQuotientsOverTheirDomains)
{
    using PT = RGBtoYIQPixelTransformer<u16, u16>;
    for (int v = 0; v <= 10 * 65535; ++v)
        ASSERT_EQ(PT::tenthOf(v), v / 10) << v;
    for (int v = 0; v <= 60 * 65535; ++v)
        ASSERT_EQ(PT::hundredthOf(v), v / 100) << v;
}

// 16-bit colours whose Q numerator 21 R - 53 G + 32 B is a positive multiple of 100: where the
// float coefficients' gap term is negative (11 R > 48 G - 12 B) the doubles fall just below the
// whole value, elsewhere they meet it or lie above.
TEST(YiqKernels, SixteenBitColoursOnAWholeQ)
{
    std::mt19937 random(23);
    std::vector<u16> packed;
    int below = 0, atOrAbove = 0;
    while (below < 100000 || atOrAbove < 100000) {
        const int r = static_cast<int>(random() & 0xFFFF), g = static_cast<int>(random() & 0xFFFF);
        const int rest = ((53 * g - 21 * r) % 100 + 100) % 100;  // 32 B must be this, mod 100
        if (rest % 4 != 0)
            continue;
        const int first = (rest / 4 * 22) % 25;  // 8 B = rest / 4 (mod 25), and 8 * 22 = 1 (mod 25)
        const int b = first + 25 * static_cast<int>(random() % static_cast<std::uint32_t>((65535 - first) / 25 + 1));
        if (21 * r - 53 * g + 32 * b <= 0)
            continue;
        (11 * r - 48 * g + 12 * b > 0 ? below : atOrAbove) += 1;
        packed.insert(packed.end(), {static_cast<u16>(r), static_cast<u16>(g), static_cast<u16>(b)});
    }
    const auto pixels = static_cast<std::ptrdiff_t>(packed.size() / 3);
    for (const Layout layout : {Layout::Packed, Layout::Reordered, Layout::Padded}) {
        Prepared<ToYiq<u16>> p(layout, layout);
        EXPECT_TRUE(sameAsReference(p, laidOut(p.srcInfo, packed, pixels), pixels)) << "layout " << static_cast<int>(layout);
    }
}

// ---- CMYK to RGB: every (ink, black) pair --------------------------------------------------------

// 65536 pixels in which each channel's ink meets every black once: with black = q >> 8 (runs of
// one black, which the hand-vectorised path sees whole) or q & 255 (blacks mixed within a step).
std::vector<u8> everyInkAndBlack(bool blackRuns)
{
    std::vector<u8> packed(65536u * 4);
    for (std::uint32_t q = 0; q < 65536; ++q) {
        const std::uint32_t black = blackRuns ? q >> 8 : q & 255, j = blackRuns ? q & 255 : q >> 8;
        packed[q * 4] = static_cast<u8>(j);
        packed[q * 4 + 1] = static_cast<u8>(j * 37u + 11u);
        packed[q * 4 + 2] = static_cast<u8>(j * 101u + 200u);
        packed[q * 4 + 3] = static_cast<u8>(black);
    }
    return packed;
}

template <typename F>
void expectEveryInkWithEveryBlackSame()
{
    for (const bool blackRuns : {true, false}) {
        const std::vector<u8> packed = everyInkAndBlack(blackRuns);
        for (const Layout layout : {Layout::Packed, Layout::Reordered, Layout::Padded}) {
            Prepared<F> p(layout, layout);
            EXPECT_TRUE(sameAsReference(p, laidOut(p.srcInfo, packed, 65536), 65536))
                << "black runs " << blackRuns << ", layout " << static_cast<int>(layout);
        }
    }
}

TEST(InkKernelsFromCmyk, EveryInkWithEveryBlackInEachChannel) { expectEveryInkWithEveryBlackSame<FromCmyk<u8>>(); }
TEST(InkKernelsToRgbk, EveryInkWithEveryBlackInEachChannel) { expectEveryInkWithEveryBlackSame<ToRgbk<u8>>(); }

// Every (C, M, Y) at the black given every row, and a spread-out sixteenth of them at the other
// blacks, at both ends and in the middle (the pairs above cover the rest).
template <typename F>
void expectEveryColourAtSeveralBlacksSame(int everyRowBlack)
{
    const std::vector<u8> cube = cubeRaster();
    Prepared<F> p(Layout::Packed, Layout::Packed);
    const auto list = variants<F>();
    std::vector<u8> src(static_cast<std::size_t>(kCubeWidth) * 4);
    std::vector<u8> expected(static_cast<std::size_t>(kCubeWidth) * F::out), actual(expected.size());
    for (const int black : {0, 1, 85, 127, 254, 255}) {
        for (int row = 0; row < kCubeRows; row += black == everyRowBlack ? 1 : 16) {
            const u8* colours = cube.data() + static_cast<std::size_t>(row) * kCubeWidth * 3;
            for (int q = 0; q < kCubeWidth; ++q) {
                std::memcpy(&src[static_cast<std::size_t>(q) * 4], colours + q * 3, 3);
                src[static_cast<std::size_t>(q) * 4 + 3] = static_cast<u8>(black);
            }
            convertRowReference(p.op(), expected.data(), F::out, src.data(), 4, kCubeWidth);
            for (const auto& [name, kernel] : list) {
                std::fill(actual.begin(), actual.end(), sentinel<u8>());
                kernel(p.op(), actual.data(), F::out, src.data(), 4, kCubeWidth);
                ASSERT_EQ(std::memcmp(actual.data(), expected.data(), actual.size()), 0)
                    << name << ", black " << black << ", row " << row;
            }
        }
    }
}

// CMYK to RGB: black 85 is where the doubles fall below their whole value.
TEST(InkKernelsFromCmyk, EveryColourAtSeveralBlacks) { expectEveryColourAtSeveralBlacksSame<FromCmyk<u8>>(85); }
// Rows of every width 1 to 65, every pixel at black 85, from 256 starts along a row whose inks
// walk through every value in each channel: each place of a short row, and of a row's last
// partial step, meets every ink at the black where the doubles fall below.
TEST(InkKernelsFromCmyk, BlackEightyFiveAtEveryWidthAndPlace)
{
    constexpr std::ptrdiff_t starts = 256, widest = 65;
    std::vector<u8> packed(static_cast<std::size_t>(starts + widest) * 4);
    for (std::size_t q = 0; q < packed.size() / 4; ++q) {
        packed[q * 4] = static_cast<u8>(q);
        packed[q * 4 + 1] = static_cast<u8>(q * 7 + 3);
        packed[q * 4 + 2] = static_cast<u8>(q * 29 + 11);
        packed[q * 4 + 3] = 85;
    }
    for (const Layout layout : {Layout::Packed, Layout::Reordered}) {
        Prepared<FromCmyk<u8>> p(layout, layout);
        const std::vector<u8> src = laidOut(p.srcInfo, packed, starts + widest);
        for (std::ptrdiff_t width = 1; width <= widest; ++width)
            for (std::ptrdiff_t first = 0; first < starts; ++first)
                ASSERT_TRUE(sameAsReference(p, src, width, first))
                    << "layout " << static_cast<int>(layout) << ", width " << width << ", first pixel " << first;
    }
}
// CMYK to RGBK: the grey of every (C, M, Y).
TEST(InkKernelsToRgbk, EveryColourAtSeveralBlacks) { expectEveryColourAtSeveralBlacksSame<ToRgbk<u8>>(127); }
// CMYK to YIQK: I and Q are functions of (C, M, Y) alone; Yl's numerator 5100 - 10 K - ... meets
// the multiples of 20 differently at even and odd blacks, so every (C, M, Y) at one of each.
TEST(YiqkKernels, EveryColourAtAnEvenBlack) { expectEveryColourAtSeveralBlacksSame<ToYiqk<u8>>(0); }
TEST(YiqkKernels, EveryColourAtAnOddBlack) { expectEveryColourAtSeveralBlacksSame<ToYiqk<u8>>(127); }
// YIQK to CMYK: every (Yl, I, Q) at a Kg that splits k = min(Kg, 2h) between its two sides.
TEST(FromYiqkKernels, EveryTripleAtSeveralGreys) { expectEveryColourAtSeveralBlacksSame<FromYiqk<u8>>(127); }

// Every 16-bit (ink, black) pair whose product (65535 - X)(65535 - K) is a multiple of 65535, in
// each channel: the pairs where the doubles may fall below the whole quotient, which the 16-bit
// form takes from the doubles (elsewhere the quotient is at least 1/65535 from a whole number).
// The other two inks of a pixel are random; pixels of one black and of mixed blacks alternate.
TEST(InkKernelsFromCmyk, EverySixteenBitMultipleInEachChannel)
{
    std::vector<std::pair<u16, u16>> pairs;  // (ink, black)
    for (std::uint32_t keep = 0; keep <= 65535; ++keep) {
        const std::uint32_t step = 65535 / (keep == 0 ? 65535 : std::gcd(keep, 65535u));  // the n with keep × n ≡ 0
        for (std::uint32_t n = 0; n <= 65535; n += step)
            pairs.emplace_back(static_cast<u16>(65535 - n), static_cast<u16>(65535 - keep));
    }
    ASSERT_EQ(pairs.size(), 892876u);
    std::mt19937 random(21);
    for (int channel = 0; channel < 3; ++channel) {
        std::vector<u16> packed(pairs.size() * 4);
        for (std::size_t q = 0; q < pairs.size(); ++q) {
            for (int c = 0; c < 3; ++c)
                packed[q * 4 + c] = static_cast<u16>(random());
            packed[q * 4 + channel] = pairs[q].first;
            packed[q * 4 + 3] = pairs[q].second;
        }
        for (const Layout layout : {Layout::Packed, Layout::Reordered}) {
            Prepared<FromCmyk<u16>> p(layout, layout);
            EXPECT_TRUE(sameAsReference(p, laidOut(p.srcInfo, packed, static_cast<std::ptrdiff_t>(pairs.size())),
                                        static_cast<std::ptrdiff_t>(pairs.size())))
                << "channel " << channel << ", layout " << static_cast<int>(layout);
        }
    }
}

// ---- CMYK to RGB: 8-bit inks into 16-bit samples -------------------------------------------------

using WordsFromBytes = CMYKtoRGBPixelTransformer<u16, u8>;

bool runsWordsFromBytes()
{
#if VR_TINCTOR_ROW_KERNELS && VR_TINCTOR_EXACT_AVX2
    return ExactRows::runsAVX2() && ExactRows::runsAVX512Bytes();
#else
    return false;
#endif
}

// A case of the rows of 8-bit samples into 16-bit ones: the sides, the range settings, and
// whether the row is taken there.
struct WordRowCase {
    const char* name;
    SideSpec dst, src;
    RangeSettings ranges;
    bool taken;
};

// Packed rows of every width 1 to widest from 8-bit pixels into 16-bit ones, each side ending at
// an unmapped page, through the row p's operator selects, against the reference row.
template <typename PT>
void expectGuardedWordsSame(test_support::Prepared<PT>& p, const std::vector<u8>& src, std::ptrdiff_t widest)
{
    const std::ptrdiff_t dstStep = p.dstStep(), srcStep = p.srcStep();
    const RowKernel<PT> row = chooseRowKernel(p.op(), dstStep, srcStep, 1 << 20);
    for (std::ptrdiff_t width = 1; width <= widest; ++width) {
        const auto srcBytes = static_cast<std::size_t>(srcStep * width), dstCount = static_cast<std::size_t>(dstStep * width);
        GuardedBuffer srcBuffer(srcBytes), dstBuffer(dstCount * sizeof(u16));
        ASSERT_NE(srcBuffer.data, nullptr);
        ASSERT_NE(dstBuffer.data, nullptr);
        std::memcpy(srcBuffer.data, src.data(), srcBytes);
        std::vector<u16> expected(dstCount), actual(dstCount);
        convertRowReference(p.op(), expected.data(), dstStep, src.data(), srcStep, width);
        row(p.op(), reinterpret_cast<u16*>(dstBuffer.data), dstStep, srcBuffer.data, srcStep, width);
        std::memcpy(actual.data(), dstBuffer.data, dstCount * sizeof(u16));
        EXPECT_EQ(actual, expected) << "width " << width;
    }
}

// The sides the whole-number row of 8-bit inks into 16-bit samples is taken for (packed pixels
// onto the default scale, each side's channels in any order), and some it is not: each case's
// rows through every ink with every black (runs of one black, and blacks mixed within a step)
// and through short rows at every start, against the reference row.
TEST(InkKernelsWordsFromBytes, TakenWhereItsWholeNumbersHoldAndSameAsTheReference)
{
    RangeSettings narrowed;
    narrowed.destinationWidth = 1000.0f;
    const WordRowCase cases[] = {
        {"packed", {ColorSpace::RGB, 16, 3}, {ColorSpace::CMYK, 8, 4}, {}, true},
        {"reordered", {ColorSpace::RGB, 16, 3, 3, {2, 0, 1}}, {ColorSpace::CMYK, 8, 4, 4, {1, 2, 3, 0}}, {}, true},
        {"narrowed destination", {ColorSpace::RGB, 16, 3}, {ColorSpace::CMYK, 8, 4}, narrowed, false},
        {"12-bit destination", {ColorSpace::RGB, 12, 3}, {ColorSpace::CMYK, 8, 4}, {}, false},
        {"7-bit source", {ColorSpace::RGB, 16, 3}, {ColorSpace::CMYK, 7, 4}, {}, false},
        {"padded destination", {ColorSpace::RGB, 16, 3, 4}, {ColorSpace::CMYK, 8, 4}, {}, false},
        {"padded source", {ColorSpace::RGB, 16, 3}, {ColorSpace::CMYK, 8, 4, 5}, {}, false},
    };
    for (const WordRowCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::Prepared<WordsFromBytes> p(test_support::describeSide<u16>(c.dst), test_support::describeSide<u8>(c.src),
                                                 c.ranges);
        const RowKernel<WordsFromBytes> row = p.op().bytesIntoWordsRowKernel(p.dstStep(), p.srcStep());
        EXPECT_EQ(row != nullptr, c.taken && runsWordsFromBytes());
        if (row != nullptr)
            EXPECT_EQ(chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), 1 << 20), row);
        for (const bool blackRuns : {true, false}) {
            const std::vector<u8> src = laidOut(p.srcInfo, everyInkAndBlack(blackRuns), 65536);
            EXPECT_TRUE(rowSameAsReference(p, src.data(), 65536)) << "black runs " << blackRuns;
            for (std::ptrdiff_t width = 1; width <= 65; ++width)
                ASSERT_TRUE(rowSameAsReference(p, src.data() + (width % 7) * p.srcStep(), width)) << "width " << width;
        }
    }
}

// Rows of every width 1 to 65 from 64 starts, of the two blacks where the doubles fall below
// their whole number (85, 68) among others, with inks walking through every value in each
// channel; and rows ending at an unmapped page on both sides.
TEST(InkKernelsWordsFromBytes, RareBlacksAtEveryWidthAndPlaceAndRowsEndingAtAPage)
{
    constexpr std::ptrdiff_t starts = 64, widest = 65;
    std::vector<u8> src(static_cast<std::size_t>(starts + widest) * 4);
    const u8 blacks[] = {85, 68, 85, 0, 68, 255, 85, 68};
    for (std::size_t q = 0; q < src.size() / 4; ++q) {
        src[q * 4] = static_cast<u8>(3 * q + 192);
        src[q * 4 + 1] = static_cast<u8>(q * 7 + 240);
        src[q * 4 + 2] = static_cast<u8>(q * 29 + 11);
        src[q * 4 + 3] = blacks[q % 8];
    }
    test_support::Prepared<WordsFromBytes> p(test_support::describeSide<u16>({ColorSpace::RGB, 16, 3}),
                                             test_support::describeSide<u8>({ColorSpace::CMYK, 8, 4}));
    for (std::ptrdiff_t width = 1; width <= widest; ++width)
        for (std::ptrdiff_t first = 0; first < starts; ++first)
            ASSERT_TRUE(rowSameAsReference(p, src.data() + 4 * first, width)) << "width " << width << ", first pixel " << first;
    expectGuardedWordsSame(p, src, widest);
}

// ---- Random pixels in every layout ---------------------------------------------------------------

template <typename T>
std::vector<T> randomSamples(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<T> samples(count);
    for (T& s : samples) {
        const std::uint32_t r = random();
        // One in eight 85 or a full-scale value, so the blacks and inks at the edges come up.
        s = r % 8 == 0 ? static_cast<T>(r % 16 < 8 ? 85 : _range<T>::limit) : static_cast<T>(r >> 8);
    }
    return samples;
}

// Widths 1 to 65 from starts that are not the buffer's first pixel, through every pair of layouts.
template <typename F>
void expectRandomSame(std::uint32_t seed)
{
    using T = typename F::PT::SourceSample;
    for (const Layout dstLayout : kLayouts) {
        for (const Layout srcLayout : kLayouts) {
            Prepared<F> p(dstLayout, srcLayout);
            const std::vector<T> src = randomSamples<T>(spanOf(p.srcInfo, 70), seed++);
            for (std::ptrdiff_t width = 1; width <= 65; ++width)
                ASSERT_TRUE(sameAsReference(p, src, width, width % 4))
                    << "layouts " << static_cast<int>(dstLayout) << " from " << static_cast<int>(srcLayout) << ", width " << width;
        }
    }
}

TEST(InkKernelsRandom, CmykFromEightBitRgb) { expectRandomSame<ToCmyk<u8>>(1); }
TEST(InkKernelsRandom, CmykFromSixteenBitRgb) { expectRandomSame<ToCmyk<u16>>(2); }
TEST(InkKernelsRandom, RgbFromEightBitCmyk) { expectRandomSame<FromCmyk<u8>>(3); }
TEST(InkKernelsRandom, RgbFromSixteenBitCmyk) { expectRandomSame<FromCmyk<u16>>(9); }
TEST(InkKernelsRandom, RgbkFromEightBitCmyk) { expectRandomSame<ToRgbk<u8>>(7); }
TEST(InkKernelsRandom, RgbkFromSixteenBitCmyk) { expectRandomSame<ToRgbk<u16>>(8); }
TEST(YiqKernels, RandomEightBitRgb) { expectRandomSame<ToYiq<u8>>(4); }
TEST(YiqKernels, RandomSixteenBitRgb) { expectRandomSame<ToYiq<u16>>(22); }
TEST(GrayKernels, RandomEightBitRgb) { expectRandomSame<ToGray<u8>>(5); }
TEST(GrayKernels, RandomSixteenBitRgb) { expectRandomSame<ToGray<u16>>(25); }
TEST(YiqkKernels, RandomEightBitCmyk) { expectRandomSame<ToYiqk<u8>>(27); }
TEST(FromYiqkKernels, RandomEightBitYiqk) { expectRandomSame<FromYiqk<u8>>(29); }
TEST(FromYiqKernels, RandomSixteenBitYiq) { expectRandomSame<FromYiq<u16>>(32); }

// Runs of pixels whose weighted sum B + 6G + 3R is a multiple of 10 (the pixels whose double sum
// may fall just below its whole value; greys among them) between runs of random pixels, in runs
// of whole and partial 256-pixel blocks: a run of more than eight such blocks, then sparse blocks
// again, takes every path the hand-vectorised row has between its whole sums and its double lanes.
template <typename T>
std::vector<T> wholeSumRuns()
{
    constexpr int top = _range<T>::limit;
    std::mt19937 random(8);
    const auto sample = [&random] { return static_cast<T>(random() & top); };
    std::vector<T> packed;
    const auto run = [&](int pixels, bool whole) {
        for (int i = 0; i < pixels; ++i) {
            T r = sample(), g = sample(), b = sample();
            if (whole && i % 5 == 0) {
                g = r, b = r;
            } else if (whole) {
                const int first = (4 * g + 7 * r) % 10;  // B + 6G + 3R = 0 (mod 10)
                b = static_cast<T>(first + 10 * static_cast<int>(random() % ((top - first) / 10 + 1)));
            }
            packed.insert(packed.end(), {r, g, b});
        }
    };
    for (const auto& [pixels, whole] : std::vector<std::pair<int, bool>>{
             {256, true}, {512, false}, {9 * 256 + 100, true}, {3 * 256, false}, {70, true}, {300, false}, {16 * 256, true}, {33, false}})
        run(pixels, whole);
    return packed;
}

template <typename T>
void expectWholeSumRunsSame()
{
    const std::vector<T> packed = wholeSumRuns<T>();
    const auto pixels = static_cast<std::ptrdiff_t>(packed.size() / 3);
    for (const Layout layout : {Layout::Packed, Layout::Reordered}) {
        Prepared<ToGray<T>> p(Layout::Packed, layout);
        EXPECT_TRUE(sameAsReference(p, laidOut(p.srcInfo, packed, pixels), pixels)) << "layout " << static_cast<int>(layout);
        EXPECT_TRUE(sameAsReference(p, laidOut(p.srcInfo, packed, pixels), pixels - 17, 17)) << "layout " << static_cast<int>(layout);
    }
}

TEST(GrayKernels, RunsOfWholeSums) { expectWholeSumRunsSame<u8>(); }
TEST(GrayKernels, RunsOfWholeSixteenBitSums) { expectWholeSumRunsSame<u16>(); }

// A row longer than the 2^24 pixels the rows in 512-bit lanes take at a time (they keep the places
// of listed pixels in 32 bits), made of those runs over and over, so that pixels falling below
// their whole sums lie on both sides of the boundary.
TEST(GrayKernels, RowLongerThanASegment)
{
    const std::vector<u8> runs = wholeSumRuns<u8>();
    const std::ptrdiff_t pixels = (std::ptrdiff_t{1} << 24) + 4099;
    std::vector<u8> row(static_cast<std::size_t>(3 * pixels));
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = runs[i % runs.size()];
    Prepared<ToGray<u8>> p(Layout::Packed, Layout::Packed);
    EXPECT_TRUE(sameAsReference(p, row, pixels));
}

// A transform of 8-bit RGB into packed CMYK whose destination passes a quarter of the last-level
// cache stores its rows with non-temporal stores from the first pixel at a 32-byte boundary: its
// rows, run short (widths 1 to 65) and long (5,000 pixels), from every destination alignment,
// channels in order and reversed, must write the reference row's samples and nothing else.
TEST(InkKernelsToCmyk, RowsOfADestinationBeyondTheCacheMatchTheReference)
{
    const std::vector<u8> src = randomSamples<u8>(3 * 5100, 41);
    const auto beyond = static_cast<std::ptrdiff_t>(lastLevelCacheBytes() / 16 + 1);
    for (const Layout layout : {Layout::Packed, Layout::Reordered}) {
        Prepared<ToCmyk<u8>> p(layout, layout);
        for (std::size_t shift = 0; shift < 32; ++shift) {
            for (std::ptrdiff_t width = 1; width <= 65; ++width)
                ASSERT_TRUE(rowSameAsReference(p, src.data() + 3 * width, width, beyond, shift))
                    << "layout " << static_cast<int>(layout) << ", shift " << shift << ", width " << width;
            ASSERT_TRUE(rowSameAsReference(p, src.data() + 3, 5000, beyond, shift))
                << "layout " << static_cast<int>(layout) << ", shift " << shift;
        }
    }
}

// ---- YIQ to RGB and YIQK to CMYK: 8-bit samples into 16-bit ones ---------------------------------

// The cases of a family's row of 8-bit samples into 16-bit ones on a whole product, pixels of n
// samples: taken for packed pixels, each side's channels in any order, on the default ranges
// (scale 256) or from a 7-bit source (scale 512); not for narrowed ranges, a 12-bit destination or
// padded pixels.
std::vector<WordRowCase> wholeProductCases(ColorSpace::Scheme dst, ColorSpace::Scheme src, int n)
{
    RangeSettings narrowedSource, narrowedDestination;
    narrowedSource.sourceWidth = 128.0f;
    narrowedDestination.destinationWidth = 1000.0f;
    std::vector<int> reversed, rotated;
    for (int i = 0; i < n; ++i) {
        reversed.push_back(n - 1 - i);
        rotated.push_back((i + 1) % n);
    }
    return {
        {"packed", {dst, 16, n}, {src, 8, n}, {}, true},
        {"reordered", {dst, 16, n, n, reversed}, {src, 8, n, n, rotated}, {}, true},
        {"7-bit source", {dst, 16, n}, {src, 7, n}, {}, true},
        {"narrowed source", {dst, 16, n}, {src, 8, n}, narrowedSource, false},
        {"narrowed destination", {dst, 16, n}, {src, 8, n}, narrowedDestination, false},
        {"12-bit destination", {dst, 12, n}, {src, 8, n}, {}, false},
        {"padded destination", {dst, 16, n, n + 1}, {src, 8, n}, {}, false},
        {"padded source", {dst, 16, n}, {src, 8, n, n + 1}, {}, false},
    };
}

// Each case's selection, and its rows against the reference row: where the row is taken, those
// sameWhereTaken(p, case) checks; elsewhere, random rows.
template <typename PT, typename SameWhereTaken>
void expectWholeProductCases(const std::vector<WordRowCase>& cases, std::uint32_t seed, SameWhereTaken sameWhereTaken)
{
    for (const WordRowCase& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::Prepared<PT> p(test_support::describeSide<u16>(c.dst), test_support::describeSide<u8>(c.src), c.ranges);
        const RowKernel<PT> row = p.op().bytesIntoWordsRowKernel(p.dstStep(), p.srcStep());
        EXPECT_EQ(row != nullptr, c.taken && runsWordsFromBytes());
        if (row == nullptr) {
            const std::vector<u8> src = randomSamples<u8>(spanOf(p.srcInfo, 4096), seed);
            EXPECT_TRUE(rowSameAsReference(p, src.data(), 4096));
            continue;
        }
        EXPECT_EQ(chooseRowKernel(p.op(), p.dstStep(), p.srcStep(), 1 << 20), row);
        sameWhereTaken(p, c);
    }
}

// Packed rows of every width 1 to 65 from 64 starts, and rows ending at an unmapped page on both
// sides, of random pixels of n samples.
template <typename PT>
void expectWholeProductEveryWidth(ColorSpace::Scheme dst, ColorSpace::Scheme src, int n, std::uint32_t seed)
{
    constexpr std::ptrdiff_t starts = 64, widest = 65;
    const std::vector<u8> samples = randomSamples<u8>(static_cast<std::size_t>((starts + widest) * n), seed);
    test_support::Prepared<PT> p(test_support::describeSide<u16>({dst, 16, n}), test_support::describeSide<u8>({src, 8, n}));
    for (std::ptrdiff_t width = 1; width <= widest; ++width)
        for (std::ptrdiff_t first = 0; first < starts; ++first)
            ASSERT_TRUE(rowSameAsReference(p, samples.data() + n * first, width)) << "width " << width << ", first pixel " << first;
    expectGuardedWordsSame(p, samples, widest);
}

using YiqWordsFromBytes = YIQtoRGBPixelTransformer<u16, u8>;
using YiqkWordsFromBytes = YIQKtoCMYKPixelTransformer<u16, u8>;

// YIQ to RGB: every 8-bit triple where the row is taken; and a changed matrix, which the row
// follows.
TEST(FromYiqKernelsWordsFromBytes, TakenWhereItsProductHoldsAndSameAsTheReference)
{
    const std::vector<u8> cube = cubeRaster();
    expectWholeProductCases<YiqWordsFromBytes>(wholeProductCases(ColorSpace::RGB, ColorSpace::YIQ, 3), 40,
                                               [&cube](test_support::Prepared<YiqWordsFromBytes>& p, const WordRowCase&) {
                                                   for (int r = 0; r < kCubeRows; ++r)
                                                       ASSERT_TRUE(rowSameAsReference(
                                                           p, cube.data() + static_cast<std::size_t>(r) * kCubeWidth * 3, kCubeWidth))
                                                           << "row " << r;
                                               });
    test_support::Prepared<YiqWordsFromBytes> changed(test_support::describeSide<u16>({ColorSpace::RGB, 16, 3}),
                                                      test_support::describeSide<u8>({ColorSpace::YIQ, 8, 3}));
    const float matrix[6] = {1.5f, -0.25f, -2.0f, 0.75f, 0.125f, 2.0f};
    std::copy(std::begin(matrix), std::end(matrix), std::begin(changed.op().inverseMatrix));
    EXPECT_TRUE(rowSameAsReference(changed, cube.data(), kCubeWidth));
}

// A row of the cube's colours as (Yl, I, Q) with grey kg.
std::vector<u8> cubeRowWithGrey(const std::vector<u8>& cube, int row, int kg)
{
    std::vector<u8> src(static_cast<std::size_t>(kCubeWidth) * 4);
    const u8* colours = cube.data() + static_cast<std::size_t>(row) * kCubeWidth * 3;
    for (int q = 0; q < kCubeWidth; ++q) {
        std::memcpy(&src[static_cast<std::size_t>(q) * 4], colours + q * 3, 3);
        src[static_cast<std::size_t>(q) * 4 + 3] = static_cast<u8>(kg);
    }
    return src;
}

// YIQK to CMYK where the row is taken: every (Yl, I, Q) at a Kg that splits k = min(Kg, 2h)
// between its two sides, packed, and a sixteenth of them at other greys and in the other cases.
TEST(FromYiqkKernelsWordsFromBytes, TakenWhereItsProductHoldsAndSameAsTheReference)
{
    const std::vector<u8> cube = cubeRaster();
    expectWholeProductCases<YiqkWordsFromBytes>(
        wholeProductCases(ColorSpace::CMYK, ColorSpace::YIQK, 4), 42,
        [&cube](test_support::Prepared<YiqkWordsFromBytes>& p, const WordRowCase& c) {
            for (const int kg : {0, 127, 255}) {
                const bool every = kg == 127 && std::string(c.name) == "packed";
                for (int r = 0; r < kCubeRows; r += every ? 1 : 16)
                    ASSERT_TRUE(rowSameAsReference(p, cubeRowWithGrey(cube, r, kg).data(), kCubeWidth)) << "kg " << kg << ", row " << r;
            }
        });
}

TEST(FromYiqKernelsWordsFromBytes, EveryWidthAndPlaceAndRowsEndingAtAPage)
{
    expectWholeProductEveryWidth<YiqWordsFromBytes>(ColorSpace::RGB, ColorSpace::YIQ, 3, 41);
}
TEST(FromYiqkKernelsWordsFromBytes, EveryWidthAndPlaceAndRowsEndingAtAPage)
{
    expectWholeProductEveryWidth<YiqkWordsFromBytes>(ColorSpace::CMYK, ColorSpace::YIQK, 4, 43);
}

// ---- From pixels of four bytes --------------------------------------------------------------------

// Pixels of four bytes (RGBX, XRGB, BGRX, and the samples scattered) into packed 8-bit grey, CMYK
// and YIQ, and YIQ pixels of four bytes into packed RGB, take a row of their own where AVX2 code
// runs; it must write the reference row's samples, and nothing past them, over every colour, runs
// of whole sums (grey's double lanes), odd widths from unaligned starts and rows ending at an
// unmapped page.
const std::vector<int> kFourByteMaps[] = {{0, 1, 2}, {1, 2, 3}, {2, 1, 0}, {3, 0, 2}};
using GrayOp = RGBtoGrayscalePixelTransformer<u8, u8>;
using CmykOp = RGBtoCMYKPixelTransformer<u8, u8>;
using YiqOp = RGBtoYIQPixelTransformer<u8, u8>;
using FromYiqOp = YIQtoRGBPixelTransformer<u8, u8>;
template <typename Op>
constexpr ColorSpace::Scheme fourByteSource = std::is_same_v<Op, FromYiqOp> ? ColorSpace::YIQ : ColorSpace::RGB;

// The destination of each: grey, CMYK in order and as KCMY, YIQ in order and reversed.
struct FourByteTarget {
    ColorSpace::Scheme scheme;
    int samples;
    std::vector<int> map;
};
const FourByteTarget kGrey{ColorSpace::GRAYSCALE, 1, {}};
const FourByteTarget kCmykTargets[] = {{ColorSpace::CMYK, 4, {}}, {ColorSpace::CMYK, 4, {1, 2, 3, 0}}};
const FourByteTarget kYiqTargets[] = {{ColorSpace::YIQ, 3, {}}, {ColorSpace::YIQ, 3, {2, 1, 0}}};
const FourByteTarget kRgbTargets[] = {{ColorSpace::RGB, 3, {}}, {ColorSpace::RGB, 3, {2, 1, 0}}};

template <typename Op>
test_support::Prepared<Op> fourBytePixels(const FourByteTarget& target, const std::vector<int>& map, const RangeSettings& settings = {})
{
    return test_support::Prepared<Op>(test_support::describeSide<u8>({target.scheme, 8, target.samples, 0, target.map}),
                                      test_support::describeSide<u8>({fourByteSource<Op>, 8, 3, 4, map}), settings);
}

// Packed RGB colours laid out as four-byte pixels through the map, the fourth byte random.
std::vector<u8> inFourBytes(const std::vector<u8>& packed, const std::vector<int>& map, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const std::size_t pixels = packed.size() / 3;
    std::vector<u8> samples(4 * pixels);
    for (std::size_t q = 0; q < pixels; ++q) {
        u8* pixel = &samples[4 * q];
        for (int b = 0; b < 4; ++b)
            pixel[b] = static_cast<u8>(random());
        for (int c = 0; c < 3; ++c)
            pixel[map[static_cast<std::size_t>(c)]] = packed[3 * q + static_cast<std::size_t>(c)];
    }
    return samples;
}

// The row a transform selects for count pixels from src, and the four-byte row where this CPU
// runs it (selected where the family has no packed rows in 512-bit lanes, or the CPU does not
// run those), against the reference row, into a destination of packed pixels: at dst where
// given (exactly its pixels), else a vector with the sentinel after them.
template <typename Op, int Out>
::testing::AssertionResult fourByteRowSame(Op& op, const u8* src, std::ptrdiff_t count, u8* dst = nullptr)
{
    const std::ptrdiff_t out = op.destinationInfo.pixelStride, size = out * count + (dst != nullptr ? 0 : 1);
    std::vector<u8> expected(static_cast<std::size_t>(size), sentinel<u8>()), own(expected);
    u8* actual = dst != nullptr ? dst : own.data();
    convertRowReference(op, expected.data(), out, src, 4, count);
    std::vector<std::pair<const char*, RowKernel<Op>>> rows{{"the selected row", chooseRowKernel(op, out, 4, count)}};
#if VR_TINCTOR_EXACT_AVX2
    if (ExactRows::runsAVX2())
        rows.emplace_back("the AVX2 four-byte row", &ExactRows::convertFourByteRowAVX2<Op, Out>);
#endif
    for (const auto& [name, row] : rows) {
        std::fill(actual, actual + size, sentinel<u8>());
        row(op, actual, out, src, 4, count);
        for (std::ptrdiff_t i = 0; i < size; ++i)
            if (actual[i] != expected[static_cast<std::size_t>(i)])
                return ::testing::AssertionFailure() << name << ": destination sample " << i << " is " << +actual[i]
                                                     << ", the reference row writes " << +expected[static_cast<std::size_t>(i)];
    }
    return ::testing::AssertionSuccess();
}

template <typename Op, int Out>
void expectFourByteRowSelected(const FourByteTarget& target)
{
    const std::ptrdiff_t out = target.samples;
    for (const std::vector<int>& map : kFourByteMaps) {
        test_support::Prepared<Op> p = fourBytePixels<Op>(target, map);
        const RowKernel<Op> chosen = chooseRowKernel(p.op(), out, 4, 1 << 20);
#if VR_TINCTOR_EXACT_AVX2
        // Where the family's packed rows in 512-bit lanes run, pixels padded at their end are
        // staged through them.
        const bool staged = ExactRows::HasPackedAVX512<Op, 3, Out>::value && ExactRows::runsAVX512Bytes() && map[0] < 3 &&
                            map[1] < 3 && map[2] < 3;
        if (staged) {
            EXPECT_EQ(chosen, (exactRowKernel<Op, 3, Out>()));
        } else if (ExactRows::runsAVX2()) {
            EXPECT_EQ(chosen, (&ExactRows::convertFourByteRowAVX2<Op, Out>));
        }
        EXPECT_NE(chooseRowKernel(p.op(), out + 1, 4, 1 << 20), (&ExactRows::convertFourByteRowAVX2<Op, Out>)) << "a padded destination";
        test_support::Prepared<Op> narrowed = fourBytePixels<Op>(target, map, destinationWidth(200.0f));
        EXPECT_NE(chooseRowKernel(narrowed.op(), out, 4, 1 << 20), (&ExactRows::convertFourByteRowAVX2<Op, Out>)) << "a narrowed range";
#else
        (void)chosen;
#endif
    }
}

TEST(FourBytePixels, TakeTheirOwnRowWhereTheFormHolds)
{
    expectFourByteRowSelected<GrayOp, 1>(kGrey);
    for (const FourByteTarget& target : kCmykTargets)
        expectFourByteRowSelected<CmykOp, 4>(target);
    for (const FourByteTarget& target : kYiqTargets)
        expectFourByteRowSelected<YiqOp, 3>(target);
    for (const FourByteTarget& target : kRgbTargets)
        expectFourByteRowSelected<FromYiqOp, 3>(target);
}

template <typename Op, int Out>
void expectFourByteEveryColourSame(const FourByteTarget& target)
{
    const std::vector<u8> cube = cubeRaster();
    for (const std::vector<int>& map : kFourByteMaps) {
        test_support::Prepared<Op> p = fourBytePixels<Op>(target, map);
        const std::vector<u8> src = inFourBytes(cube, map, 21);
        for (int row = 0; row < kCubeRows; ++row)
            ASSERT_TRUE((fourByteRowSame<Op, Out>(p.op(), src.data() + static_cast<std::size_t>(row) * kCubeWidth * 4, kCubeWidth)))
                << "map " << map[0] << map[1] << map[2] << ", row " << row;
    }
}

TEST(FourBytePixels, EveryEightBitColourIntoGrey) { expectFourByteEveryColourSame<GrayOp, 1>(kGrey); }
TEST(FourBytePixels, EveryEightBitColourIntoCmyk) { expectFourByteEveryColourSame<CmykOp, 4>(kCmykTargets[1]); }
TEST(FourBytePixels, EveryEightBitColourIntoYiq) { expectFourByteEveryColourSame<YiqOp, 3>(kYiqTargets[1]); }
TEST(FourBytePixels, EveryEightBitYiqIntoRgb) { expectFourByteEveryColourSame<FromYiqOp, 3>(kRgbTargets[1]); }

template <typename Op, int Out>
void expectFourByteRunsWidthsAndPageEndsSame(const FourByteTarget& target)
{
    const std::vector<u8> runs = wholeSumRuns<u8>();
    const auto pixels = static_cast<std::ptrdiff_t>(runs.size() / 3);
    for (const std::vector<int>& map : kFourByteMaps) {
        SCOPED_TRACE(::testing::Message() << "map " << map[0] << map[1] << map[2]);
        test_support::Prepared<Op> p = fourBytePixels<Op>(target, map);
        const std::vector<u8> src = inFourBytes(runs, map, 22);
        EXPECT_TRUE((fourByteRowSame<Op, Out>(p.op(), src.data(), pixels)));
        EXPECT_TRUE((fourByteRowSame<Op, Out>(p.op(), src.data() + 4 * 17, pixels - 17)));
        for (std::ptrdiff_t width = 1; width <= 65; ++width)
            ASSERT_TRUE((fourByteRowSame<Op, Out>(p.op(), src.data() + 4 * (width % 5) + 4 * 300, width))) << "width " << width;
        for (std::ptrdiff_t width = 1; width <= 40; ++width) {
            GuardedBuffer srcBuffer(static_cast<std::size_t>(4 * width)), dstBuffer(static_cast<std::size_t>(target.samples * width));
            ASSERT_NE(srcBuffer.data, nullptr);
            ASSERT_NE(dstBuffer.data, nullptr);
            std::memcpy(srcBuffer.data, src.data() + 4 * 500, static_cast<std::size_t>(4 * width));
            EXPECT_TRUE((fourByteRowSame<Op, Out>(p.op(), reinterpret_cast<const u8*>(srcBuffer.data), width,
                                                  reinterpret_cast<u8*>(dstBuffer.data))))
                << "width " << width << " at a page end";
        }
    }
}

TEST(FourBytePixels, RunsRandomWidthsAndPageEnds)
{
    expectFourByteRunsWidthsAndPageEndsSame<GrayOp, 1>(kGrey);
    for (const FourByteTarget& target : kCmykTargets)
        expectFourByteRunsWidthsAndPageEndsSame<CmykOp, 4>(target);
    for (const FourByteTarget& target : kYiqTargets)
        expectFourByteRunsWidthsAndPageEndsSame<YiqOp, 3>(target);
    for (const FourByteTarget& target : kRgbTargets)
        expectFourByteRunsWidthsAndPageEndsSame<FromYiqOp, 3>(target);
}

TEST(FromYiqKernels, RandomEightBitYiq) { expectRandomSame<FromYiq<u8>>(6); }

// Rows of 8-bit planes longer than a block of the staged rows (256 pixels), from unaligned
// starts, the planes in another order than the channels': each family interleaves three or four
// planes, converts and takes apart one, three or four per block.
template <typename Op>
void expectLongPlanesSame(ColorSpace::Scheme dst, int out, ColorSpace::Scheme src, int in, std::uint32_t seed)
{
    constexpr int plane = 1200;
    std::vector<int> dstPlanes, srcPlanes;
    for (int c = 0; c < out; ++c)
        dstPlanes.push_back((out - 1 - c) * plane);
    for (int c = 0; c < in; ++c)
        srcPlanes.push_back(((c + 2) % in) * plane);
    test_support::Prepared<Op> p(test_support::describeSide<u8>({dst, 8, out, 0, dstPlanes, true}),
                                 test_support::describeSide<u8>({src, 8, in, 0, srcPlanes, true}));
    const std::vector<u8> samples = randomSamples<u8>(static_cast<std::size_t>(in * plane), seed);
    for (const std::ptrdiff_t start : {0, 1, 7})
        for (const std::ptrdiff_t width : {31, 255, 256, 257, 1000, 1100})
            EXPECT_TRUE(rowSameAsReference(p, samples.data() + start, width)) << "start " << start << ", width " << width;
}

TEST(PlanesStaged, LongRowsAcrossBlocks)
{
    using C = ColorSpace;
    expectLongPlanesSame<GrayOp>(C::GRAYSCALE, 1, C::RGB, 3, 40);
    expectLongPlanesSame<YiqOp>(C::YIQ, 3, C::RGB, 3, 41);
    expectLongPlanesSame<FromYiqOp>(C::RGB, 3, C::YIQ, 3, 42);
    expectLongPlanesSame<CmykOp>(C::CMYK, 4, C::RGB, 3, 43);
    expectLongPlanesSame<CMYKtoRGBPixelTransformer<u8, u8>>(C::RGB, 3, C::CMYK, 4, 44);
    expectLongPlanesSame<CMYKtoRGBKPixelTransformer<u8, u8>>(C::RGBK, 4, C::CMYK, 4, 45);
    expectLongPlanesSame<YIQKtoCMYKPixelTransformer<u8, u8>>(C::CMYK, 4, C::YIQK, 4, 46);
    expectLongPlanesSame<CMYKtoYIQKPixelTransformer<u8, u8>>(C::YIQK, 4, C::CMYK, 4, 47);
}

// The row takes the operator's own matrix, which a caller may change.
TEST(FromYiqKernels, AChangedMatrixIsTheOneUsed)
{
    Prepared<FromYiq<u8>> p(Layout::Packed, Layout::Packed);
    const float changed[6] = {1.5f, -0.25f, 2.0f, -2.0f, 0.1f, 1.0f};
    std::copy(changed, changed + 6, p.op().inverseMatrix);
    EXPECT_TRUE(sameAsReference(p, randomSamples<u8>(spanOf(p.srcInfo, 1000), 16), 1000));
    Prepared<FromYiqk<u8>> toCmyk(Layout::Packed, Layout::Packed);
    std::copy(changed, changed + 6, toCmyk.op().inverseMatrix);
    EXPECT_TRUE(sameAsReference(toCmyk, randomSamples<u8>(spanOf(toCmyk.srcInfo, 1000), 30), 1000));
    Prepared<FromYiq<u16>> words(Layout::Packed, Layout::Packed);
    std::copy(changed, changed + 6, words.op().inverseMatrix);
    EXPECT_TRUE(sameAsReference(words, randomSamples<u16>(spanOf(words.srcInfo, 1000), 33), 1000));
}


// Long random rows, so that the hand-vectorised steps run many times over mixed pixels.
TEST(InkKernelsRandom, LongRows)
{
    Prepared<ToCmyk<u8>> toCmyk(Layout::Packed, Layout::Packed);
    Prepared<ToCmyk<u16>> toCmyk16(Layout::Packed, Layout::Packed);
    Prepared<FromCmyk<u8>> fromCmyk(Layout::Packed, Layout::Packed);
    Prepared<FromCmyk<u16>> fromCmyk16(Layout::Packed, Layout::Packed);
    Prepared<ToYiq<u8>> toYiq(Layout::Packed, Layout::Packed);
    Prepared<ToYiq<u16>> toYiq16(Layout::Packed, Layout::Packed);
    Prepared<ToGray<u8>> toGray(Layout::Packed, Layout::Packed);
    Prepared<ToGray<u16>> toGray16(Layout::Packed, Layout::Packed);
    Prepared<FromYiq<u8>> fromYiq(Layout::Packed, Layout::Packed);
    Prepared<ToRgbk<u8>> toRgbk(Layout::Packed, Layout::Packed);
    Prepared<ToYiqk<u8>> toYiqk(Layout::Packed, Layout::Packed);
    Prepared<FromYiqk<u8>> fromYiqk(Layout::Packed, Layout::Packed);
    Prepared<FromYiq<u16>> fromYiq16(Layout::Packed, Layout::Packed);
    Prepared<ToRgbk<u16>> toRgbk16(Layout::Packed, Layout::Packed);
    for (const std::ptrdiff_t width : {4097, 100003}) {
        EXPECT_TRUE(sameAsReference(toRgbk, randomSamples<u8>(spanOf(toRgbk.srcInfo, width), 18), width));
        EXPECT_TRUE(sameAsReference(toYiqk, randomSamples<u8>(spanOf(toYiqk.srcInfo, width), 28), width));
        EXPECT_TRUE(sameAsReference(fromYiqk, randomSamples<u8>(spanOf(fromYiqk.srcInfo, width), 31), width));
        EXPECT_TRUE(sameAsReference(fromYiq16, randomSamples<u16>(spanOf(fromYiq16.srcInfo, width), 34), width));
        EXPECT_TRUE(sameAsReference(toRgbk16, randomSamples<u16>(spanOf(toRgbk16.srcInfo, width), 19), width));
        EXPECT_TRUE(sameAsReference(fromYiq, randomSamples<u8>(spanOf(fromYiq.srcInfo, width), 17), width));
        EXPECT_TRUE(sameAsReference(toGray, randomSamples<u8>(spanOf(toGray.srcInfo, width), 15), width));
        EXPECT_TRUE(sameAsReference(toGray16, randomSamples<u16>(spanOf(toGray16.srcInfo, width), 26), width));
        EXPECT_TRUE(sameAsReference(toYiq, randomSamples<u8>(spanOf(toYiq.srcInfo, width), 14), width));
        EXPECT_TRUE(sameAsReference(toYiq16, randomSamples<u16>(spanOf(toYiq16.srcInfo, width), 24), width));
        EXPECT_TRUE(sameAsReference(toCmyk, randomSamples<u8>(spanOf(toCmyk.srcInfo, width), 11), width));
        EXPECT_TRUE(sameAsReference(toCmyk16, randomSamples<u16>(spanOf(toCmyk16.srcInfo, width), 12), width));
        EXPECT_TRUE(sameAsReference(fromCmyk, randomSamples<u8>(spanOf(fromCmyk.srcInfo, width), 13), width));
        EXPECT_TRUE(sameAsReference(fromCmyk16, randomSamples<u16>(spanOf(fromCmyk16.srcInfo, width), 20), width));
    }
}

// ---- Rows that end at an unmapped page -----------------------------------------------------------

// Rows of widths 1 to widest through each variant (or the one named only), each buffer ending at
// an unmapped page: after its last pixel's whole stride, or (tight) after that pixel's last
// mapped sample.
template <typename F>
void expectGuardedSame(Layout dstLayout, Layout srcLayout, std::ptrdiff_t widest = 40, bool tight = false,
                       const std::string& only = {})
{
    using T = typename F::PT::SourceSample;
    Prepared<F> p(dstLayout, srcLayout);
    for (std::ptrdiff_t width = 1; width <= widest; width += width < 70 ? 1 : 23) {
        const std::size_t srcCount = spanOf(p.srcInfo, width, tight), dstCount = spanOf(p.dstInfo, width, tight);
        GuardedBuffer srcBuffer(srcCount * sizeof(T)), dstBuffer(dstCount * sizeof(T));
        ASSERT_NE(srcBuffer.data, nullptr);
        ASSERT_NE(dstBuffer.data, nullptr);
        const std::vector<T> samples = randomSamples<T>(srcCount, static_cast<std::uint32_t>(width));
        std::memcpy(srcBuffer.data, samples.data(), srcCount * sizeof(T));
        std::vector<T> expected(dstCount, sentinel<T>());
        convertRowReference(p.op(), expected.data(), stepOf(p.dstInfo), samples.data(), stepOf(p.srcInfo), width);
        for (const auto& [name, kernel] : variants<F>()) {
            if (!only.empty() && name != only)
                continue;
            const std::vector<T> fill(dstCount, sentinel<T>());
            std::memcpy(dstBuffer.data, fill.data(), dstCount * sizeof(T));
            kernel(p.op(), reinterpret_cast<T*>(dstBuffer.data), stepOf(p.dstInfo), reinterpret_cast<const T*>(srcBuffer.data),
                   stepOf(p.srcInfo), width);
            EXPECT_EQ(std::memcmp(dstBuffer.data, expected.data(), dstCount * sizeof(T)), 0)
                << name << ", layouts " << static_cast<int>(dstLayout) << " " << static_cast<int>(srcLayout) << ", width " << width;
        }
    }
}

TEST(InkKernelsGuarded, RowsEndingAtAnUnmappedPage)
{
    for (const Layout layout : {Layout::Packed, Layout::Padded, Layout::Reordered}) {
        expectGuardedSame<ToCmyk<u8>>(layout, layout);
        expectGuardedSame<ToCmyk<u16>>(layout, layout);
        expectGuardedSame<FromCmyk<u8>>(layout, layout);
        expectGuardedSame<FromCmyk<u16>>(layout, layout);
        expectGuardedSame<ToYiq<u8>>(layout, layout);
        expectGuardedSame<ToYiq<u16>>(layout, layout);
        expectGuardedSame<ToGray<u8>>(layout, layout);
        expectGuardedSame<ToGray<u16>>(layout, layout);
        expectGuardedSame<FromYiq<u8>>(layout, layout);
        expectGuardedSame<ToRgbk<u8>>(layout, layout);
        expectGuardedSame<ToYiqk<u8>>(layout, layout);
        expectGuardedSame<FromYiqk<u8>>(layout, layout);
        expectGuardedSame<FromYiq<u16>>(layout, layout);
        expectGuardedSame<ToRgbk<u16>>(layout, layout);
    }
}

// Padded source pixels staged through the packed rows in 512-bit lanes, the destination packed
// or padded: the staging reads each row no further than its last pixel's last channel, whose
// padding may lie past the row's memory (here on the unmapped page). Rows of up to three steps
// of the staging copies (64 pixels of bytes, 32 of words), the full last step included.
TEST(StagedRowsGuarded, PaddedSourcesReadNoFurtherThanTheLastChannel)
{
    for (const Layout dst : {Layout::Packed, Layout::Padded}) {
        expectGuardedSame<ToGray<u8>>(dst, Layout::Padded, 160, true, "avx512");
        expectGuardedSame<ToGray<u16>>(dst, Layout::Padded, 160, true, "avx512");
        expectGuardedSame<ToYiq<u8>>(dst, Layout::Padded, 160, true, "avx512");
        expectGuardedSame<ToYiq<u16>>(dst, Layout::Padded, 160, true, "avx512");
        expectGuardedSame<FromCmyk<u8>>(dst, Layout::Padded, 160, true, "avx512");
        expectGuardedSame<FromYiq<u8>>(dst, Layout::Padded, 160, true, "avx512");
    }
}

// ---- A whole transform ---------------------------------------------------------------------------

// Several rows with padded row strides through transform(), against the reference rows.
TEST(InkKernelsTransform, WholeTransformMatchesTheReferenceRows)
{
    using PT = CMYKtoRGBPixelTransformer<u8, u8>;
    const int width = 67, height = 5, srcRow = width * 4 + 5, dstRow = width * 3 + 2;
    const ImageBufferInfo dstInfo = describeSide<u8>(ColorSpace::RGB, 8, Layout::Packed);
    const ImageBufferInfo srcInfo = describeSide<u8>(ColorSpace::CMYK, 8, Layout::Packed);
    const std::vector<u8> src = randomSamples<u8>(static_cast<std::size_t>(srcRow) * height, 99);
    std::vector<u8> actual(static_cast<std::size_t>(dstRow) * height, sentinel<u8>()), expected = actual;
    ColorSpaceTransformer<PT> t;
    t.setDestination(actual.data(), _dimension<int>(width, height), dstRow, dstInfo);
    t.setSource(const_cast<u8*>(src.data()), _dimension<int>(width, height), srcRow, srcInfo);
    t.transform();
    for (int row = 0; row < height; ++row)
        convertRowReference(t.pixelTransformer, expected.data() + row * dstRow, 3, src.data() + row * srcRow, 4, width);
    EXPECT_EQ(actual, expected);
}

// One transformer through other channel orders and back: the packed rows' byte shuffles, made
// from the positions, follow each transform's descriptions.
template <typename F>
void expectReusedTransformerFollowsTheOrders()
{
    using PT = typename F::PT;
    const int width = 67, height = 3;
    const std::vector<u8> src = randomSamples<u8>(static_cast<std::size_t>(width * height * F::in), 98);
    std::vector<u8> actual(static_cast<std::size_t>(width * height * F::out)), expected = actual;
    ColorSpaceTransformer<PT> t;
    const std::pair<Layout, Layout> turns[] = {{Layout::Packed, Layout::Packed},
                                               {Layout::Reordered, Layout::Packed},
                                               {Layout::Packed, Layout::Reordered},
                                               {Layout::Reordered, Layout::Reordered},
                                               {Layout::Packed, Layout::Packed}};
    for (const auto& [dstLayout, srcLayout] : turns) {
        SCOPED_TRACE(::testing::Message() << "destination " << int(dstLayout) << ", source " << int(srcLayout));
        std::fill(actual.begin(), actual.end(), sentinel<u8>());
        std::fill(expected.begin(), expected.end(), sentinel<u8>());
        t.setDestination(actual.data(), _dimension<int>(width, height), width * F::out, describeSide<u8>(F::dst, 8, dstLayout));
        t.setSource(const_cast<u8*>(src.data()), _dimension<int>(width, height), width * F::in,
                    describeSide<u8>(F::src, 8, srcLayout));
        t.transform();
        convertRowReference(t.pixelTransformer, expected.data(), F::out, src.data(), F::in, width * height);
        EXPECT_EQ(actual, expected);
    }
}

TEST(InkKernelsTransform, ReusedTransformerFollowsTheChannelOrders)
{
    expectReusedTransformerFollowsTheOrders<FromCmyk<u8>>();
    expectReusedTransformerFollowsTheOrders<ToCmyk<u8>>();
    expectReusedTransformerFollowsTheOrders<ToRgbk<u8>>();
}

}  // namespace
