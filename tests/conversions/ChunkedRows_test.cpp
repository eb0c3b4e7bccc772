// The chunked row kernels against the reference row, in this binary: every variant this CPU runs
// (the build's baseline and, on x86, AVX2) must write exactly the bytes convertRowReference
// writes, float bit patterns included, and leave every other byte alone. Over every 8-bit RGB
// colour for the 8-bit RGB sources, every 16-bit value for 16-bit sources, and random samples
// (NaN, infinities, values off the scale) otherwise, through odd widths, unaligned starts,
// reordered maps, padded pixels, planar layouts, range settings and rows that end at an
// unmapped page. Also that a transform really selects the chunked kernel.
#include "framework/ChunkedRows.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "conversions/CMYKtoRGB.h"
#include "conversions/PixelCopier.h"
#include "conversions/RGBtoCMYK.h"
#include "conversions/RGBtoGrayscale.h"
#include "conversions/RGBtoYIQ.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/ImageBufferInfo.h"

namespace {

using namespace Vantrel;
using namespace test_support;

// One interleaved or planar side of a conversion: scheme, bits, samples per pixel, pixel step
// (interleaved: the stride; 0 for numSamples) and map (empty: the default).
struct Side {
    ColorSpace::Scheme scheme;
    int bits;
    int samples;
    int stride = 0;
    std::vector<int> map = {};
    bool planar = false;
};

template <typename T>
ImageBufferInfo describeSide(const Side& side)
{
    ImageBufferInfo info(side.scheme, dataTypeOf<T>(), side.bits);
    info.numSamples = side.samples;
    info.pixelStride = side.stride == 0 ? side.samples : side.stride;
    info.planar = side.planar;
    info.setSampleMap(side.map.empty() ? nullptr : side.map.data());
    return info;
}

// The pixel step of a side and the number of samples a run of `pixels` pixels spans.
std::ptrdiff_t stepOf(const ImageBufferInfo& info) { return info.planar ? 1 : info.pixelStride; }
std::size_t spanOf(const ImageBufferInfo& info, std::ptrdiff_t pixels)
{
    int highest = 0;
    for (int i = 0; i < info.numSamples; ++i)
        highest = std::max(highest, info.sampleMap[i]);
    return static_cast<std::size_t>((pixels - 1) * stepOf(info) + std::max(highest + 1, info.planar ? 1 : info.pixelStride));
}

// A transformer of PT prepared for two descriptions and range settings by one transform of a
// single pixel; its operator is then what every row of a real transform is converted with.
template <typename PT>
struct Prepared {
    using D = typename PT::DestinationSample;
    using S = typename PT::SourceSample;
    ColorSpaceTransformer<PT> transformer;
    ImageBufferInfo dstInfo, srcInfo;

    Prepared(const ImageBufferInfo& dst, const ImageBufferInfo& src, const RangeSettings& settings = {})
        : dstInfo(dst), srcInfo(src)
    {
        std::vector<D> d(spanOf(dst, 1), D(0));
        std::vector<S> s(spanOf(src, 1), S(0));
        transformer.setDestination(d.data(), _dimension<int>(1, 1), static_cast<int>(d.size() * sizeof(D)), dst);
        transformer.setSource(s.data(), _dimension<int>(1, 1), static_cast<int>(s.size() * sizeof(S)), src);
        transformer.setSourceRangeWidth(settings.sourceWidth);
        transformer.setSourceRangeCenter(settings.sourceCenter);
        transformer.setDestinationRangeWidth(settings.destinationWidth);
        transformer.setDestinationRangeCenter(settings.destinationCenter);
        transformer.transform();
    }
    PT& op() { return transformer.pixelTransformer; }
};

// Converts count pixels from src (first pixel at sample `first`) with the reference row and with
// kernel, each into a destination filled with a sentinel, and expects the same bytes.
template <typename PT>
::testing::AssertionResult sameAsReference(Prepared<PT>& p, RowKernel<PT> kernel, const std::vector<typename PT::SourceSample>& src,
                                           std::ptrdiff_t count, std::ptrdiff_t firstPixel = 0)
{
    using D = typename PT::DestinationSample;
    const std::ptrdiff_t dstStep = stepOf(p.dstInfo), srcStep = stepOf(p.srcInfo);
    const std::size_t dstSize = spanOf(p.dstInfo, firstPixel + count);
    std::vector<D> expected(dstSize, sentinel<D>()), actual(dstSize, sentinel<D>());
    const auto* s = src.data() + firstPixel * srcStep;
    convertRowReference(p.op(), expected.data() + firstPixel * dstStep, dstStep, s, srcStep, count);
    kernel(p.op(), actual.data() + firstPixel * dstStep, dstStep, s, srcStep, count);
    if (std::memcmp(expected.data(), actual.data(), dstSize * sizeof(D)) == 0)
        return ::testing::AssertionSuccess();
    for (std::size_t i = 0; i < dstSize; ++i) {
        if (std::memcmp(&expected[i], &actual[i], sizeof(D)) != 0)
            return ::testing::AssertionFailure() << "first differing destination sample " << i << ": reference "
                                                 << +expected[i] << ", kernel " << +actual[i];
    }
    return ::testing::AssertionFailure();
}

// The variants of the chunked kernel this binary can run here, with a name for messages.
template <typename PT, int In, int Out>
std::vector<std::pair<std::string, RowKernel<PT>>> variants()
{
    const ChunkedRowKernels<PT, In, Out> kernels = availableChunkedRowKernels<PT, In, Out>();
    std::vector<std::pair<std::string, RowKernel<PT>>> list;
    for (int i = 0; i < kernels.count; ++i)
        list.emplace_back(i == 0 ? "baseline" : "avx2", kernels.variants[i]);
    return list;
}

// ---- The families, as the tests drive them ------------------------------------------------------

// Each family: its operator, the channels its chunk form reads and writes, and its two sides.
template <typename D, typename S>
struct Gray {
    using PT = RGBtoGrayscalePixelTransformer<D, S>;
    static constexpr int in = 3, out = 1;
    static Side dst(int bits) { return {ColorSpace::GRAYSCALE, bits, 1}; }
    static Side src(int bits) { return {ColorSpace::RGB, bits, 3}; }
};
template <typename D, typename S>
struct Yiq {
    using PT = RGBtoYIQPixelTransformer<D, S>;
    static constexpr int in = 3, out = 3;
    static Side dst(int bits) { return {ColorSpace::YIQ, bits, 3}; }
    static Side src(int bits) { return {ColorSpace::RGB, bits, 3}; }
};
template <typename D, typename S>
struct ToCmyk {
    using PT = RGBtoCMYKPixelTransformer<D, S>;
    static constexpr int in = 3, out = 4;
    static Side dst(int bits) { return {ColorSpace::CMYK, bits, 4}; }
    static Side src(int bits) { return {ColorSpace::RGB, bits, 3}; }
};
template <typename D, typename S>
struct FromCmyk {
    using PT = CMYKtoRGBPixelTransformer<D, S>;
    static constexpr int in = 4, out = 3;
    static Side dst(int bits) { return {ColorSpace::RGB, bits, 3}; }
    static Side src(int bits) { return {ColorSpace::CMYK, bits, 4}; }
};
template <typename D, typename S>
struct CopyRgb {
    using PT = PixelCopier<D, S>;
    static constexpr int in = 3, out = 3;
    static Side dst(int bits) { return {ColorSpace::RGB, bits, 3}; }
    static Side src(int bits) { return {ColorSpace::RGB, bits, 3}; }
};
template <typename D, typename S>
struct CopyGray {
    using PT = PixelCopier<D, S>;
    static constexpr int in = 1, out = 1;
    static Side dst(int bits) { return {ColorSpace::GRAYSCALE, bits, 1}; }
    static Side src(int bits) { return {ColorSpace::GRAYSCALE, bits, 1}; }
};
template <typename D, typename S>
struct CopyCmyk {
    using PT = PixelCopier<D, S>;
    static constexpr int in = 4, out = 4;
    static Side dst(int bits) { return {ColorSpace::CMYK, bits, 4}; }
    static Side src(int bits) { return {ColorSpace::CMYK, bits, 4}; }
};
// The luminance of a YIQ image into one grey sample: a copier whose sides differ in width.
template <typename D, typename S>
struct CopyLuminance {
    using PT = PixelCopier<D, S>;
    static constexpr int in = 1, out = 1;
    static Side dst(int bits) { return {ColorSpace::GRAYSCALE, bits, 1}; }
    static Side src(int bits) { return {ColorSpace::YIQ, bits, 3, 0, {2, 0, 1}}; }
};

// Bits giving the type's full scale (float: 8, a top of 255).
template <typename T>
int fullScaleBits()
{
    return std::is_same_v<T, u16> ? 16 : 8;
}

// ---- The selection --------------------------------------------------------------------------------

template <typename P>
class ChunkedRowSelection : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowSelection, AllSamplePairs, SamplePairNames);

// A transform hands its rows to the best chunked variant this CPU runs (unless the build has no
// fast rows), so the equality tests below cover the code that really runs.
template <template <typename, typename> class F, typename D, typename S>
void expectChunkedKernelSelected()
{
    using Family = F<D, S>;
    using PT = typename Family::PT;
    Prepared<PT> p(describeSide<D>(Family::dst(fullScaleBits<D>())), describeSide<S>(Family::src(fullScaleBits<S>())));
    const RowKernel<PT> chosen = chooseRowKernel(p.op(), stepOf(p.dstInfo), stepOf(p.srcInfo), 1 << 20);
    const auto list = variants<PT, Family::in, Family::out>();
#if VR_TINCTOR_ROW_KERNELS
    EXPECT_EQ(chosen, list.back().second);
    EXPECT_NE(chosen, &convertRowReference<PT>);
    EXPECT_EQ(list.size(), cpuHasAVX2() && VR_TINCTOR_AVX2_VARIANT ? 2u : 1u);
#else
    EXPECT_EQ(chosen, &convertRowReference<PT>);
#endif
}

TYPED_TEST(ChunkedRowSelection, EveryChunkedFamilySelectsItsKernel)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    expectChunkedKernelSelected<Gray, D, S>();
    expectChunkedKernelSelected<Yiq, D, S>();
    expectChunkedKernelSelected<ToCmyk, D, S>();
    expectChunkedKernelSelected<FromCmyk, D, S>();
    expectChunkedKernelSelected<CopyRgb, D, S>();
    expectChunkedKernelSelected<CopyGray, D, S>();
    expectChunkedKernelSelected<CopyCmyk, D, S>();
    expectChunkedKernelSelected<CopyLuminance, D, S>();
}

// A copier of more than four samples keeps the reference row.
TEST(ChunkedRowSelection, WidePixelsKeepTheReferenceRow)
{
    using PT = PixelCopier<u8, u8>;
    Prepared<PT> p(describeSide<u8>({ColorSpace::UNSPECIFIED, 8, 5}), describeSide<u8>({ColorSpace::UNSPECIFIED, 8, 5}));
    EXPECT_EQ(chooseRowKernel(p.op(), 5, 5, 1 << 20), &convertRowReference<PT>);
}

// ---- Every 8-bit RGB colour -------------------------------------------------------------------------

template <typename D>
class ChunkedRowsCube : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowsCube, AllSampleTypes);

template <template <typename, typename> class F, typename D>
void expectCubeSame(const std::vector<u8>& cube)
{
    using Family = F<D, u8>;
    using PT = typename Family::PT;
    Prepared<PT> p(describeSide<D>(Family::dst(fullScaleBits<D>())), describeSide<u8>(Family::src(8)));
    const auto list = variants<PT, Family::in, Family::out>();
    const std::ptrdiff_t dstStep = stepOf(p.dstInfo);
    // Row by row, so that the buffers stay in cache.
    std::vector<D> expected(static_cast<std::size_t>(kCubeWidth * dstStep)), actual(expected.size());
    for (int row = 0; row < kCubeRows; ++row) {
        const u8* src = cube.data() + static_cast<std::size_t>(row) * kCubeWidth * 3;
        convertRowReference(p.op(), expected.data(), dstStep, src, 3, kCubeWidth);
        for (const auto& [name, kernel] : list) {
            std::fill(actual.begin(), actual.end(), sentinel<D>());
            kernel(p.op(), actual.data(), dstStep, src, 3, kCubeWidth);
            ASSERT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(D)), 0) << name << ", row " << row;
        }
    }
}

// The cube raster, built once for all the tests that read it.
const std::vector<u8>& sharedCube()
{
    static const std::vector<u8> cube = cubeRaster();
    return cube;
}

TYPED_TEST(ChunkedRowsCube, GrayFromEveryRgbColour) { expectCubeSame<Gray, TypeParam>(sharedCube()); }
TYPED_TEST(ChunkedRowsCube, YiqFromEveryRgbColour) { expectCubeSame<Yiq, TypeParam>(sharedCube()); }
TYPED_TEST(ChunkedRowsCube, CmykFromEveryRgbColour) { expectCubeSame<ToCmyk, TypeParam>(sharedCube()); }
TYPED_TEST(ChunkedRowsCube, RgbCopiedFromEveryRgbColour) { expectCubeSame<CopyRgb, TypeParam>(sharedCube()); }

// CMYK sources cannot be covered whole; their 8-bit inks are covered with the black ink fixed
// per row and the other three running over the cube.
TYPED_TEST(ChunkedRowsCube, RgbFromCmykOverTheCubeAtSeveralBlacks)
{
    using D = TypeParam;
    using PT = CMYKtoRGBPixelTransformer<D, u8>;
    const std::vector<u8>& cube = sharedCube();
    const std::size_t pixels = kCubePixels / 16;
    for (const int black : {0, 1, 127, 254, 255}) {
        std::vector<u8> src(pixels * 4);
        for (std::size_t q = 0; q < pixels; ++q) {
            const std::size_t c = (q * 16 + static_cast<std::size_t>(black)) % kCubePixels;
            src[4 * q] = cube[3 * c], src[4 * q + 1] = cube[3 * c + 1], src[4 * q + 2] = cube[3 * c + 2];
            src[4 * q + 3] = static_cast<u8>(black);
        }
        Prepared<PT> p(describeSide<D>(FromCmyk<D, u8>::dst(fullScaleBits<D>())), describeSide<u8>(FromCmyk<D, u8>::src(8)));
        for (const auto& [name, kernel] : variants<PT, 4, 3>()) {
            SCOPED_TRACE(name + " black " + std::to_string(black));
            EXPECT_TRUE(sameAsReference(p, kernel, src, static_cast<std::ptrdiff_t>(pixels)));
        }
    }
}

// ---- Every 16-bit value ------------------------------------------------------------------------------

template <typename D>
class ChunkedRowsSixteenBit : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowsSixteenBit, AllSampleTypes);

// Every 16-bit value in every channel: channel c of pixel q is a different permutation of q.
std::vector<u16> everySixteenBitValue(int channels)
{
    std::vector<u16> src(65536u * static_cast<unsigned>(channels));
    for (std::uint32_t q = 0; q < 65536; ++q)
        for (int c = 0; c < channels; ++c)
            src[q * static_cast<unsigned>(channels) + static_cast<unsigned>(c)] =
                static_cast<u16>((q * (2u * static_cast<unsigned>(c) + 1u) * 40503u + 977u * static_cast<unsigned>(c)) & 0xFFFF);
    return src;
}

// At 16 bits and at 12 (samples above the top), into the destination's full scale and into a
// narrower one, so that the copier's scale and the ink rescaling both take part.
template <template <typename, typename> class F, typename D>
void expectSixteenBitSame()
{
    using Family = F<D, u16>;
    using PT = typename Family::PT;
    for (const int srcBits : {16, 12}) {
        for (const int dstBits : {fullScaleBits<D>(), 7}) {
            Prepared<PT> p(describeSide<D>(Family::dst(dstBits)), describeSide<u16>(Family::src(srcBits)));
            const std::vector<u16> src = everySixteenBitValue(p.srcInfo.pixelStride);
            for (const auto& [name, kernel] : variants<PT, Family::in, Family::out>()) {
                SCOPED_TRACE(name + " bits " + std::to_string(dstBits) + " from " + std::to_string(srcBits));
                EXPECT_TRUE(sameAsReference(p, kernel, src, 65536));
            }
        }
    }
}

TYPED_TEST(ChunkedRowsSixteenBit, GrayCopiedFromEveryValue) { expectSixteenBitSame<CopyGray, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, LuminanceCopiedFromEveryValue) { expectSixteenBitSame<CopyLuminance, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, GrayFromEveryValue) { expectSixteenBitSame<Gray, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, YiqFromEveryValue) { expectSixteenBitSame<Yiq, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, CmykFromEveryValue) { expectSixteenBitSame<ToCmyk, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, RgbFromCmykOfEveryValue) { expectSixteenBitSame<FromCmyk, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, RgbCopiedFromEveryValue) { expectSixteenBitSame<CopyRgb, TypeParam>(); }

// ---- Random pixels in every layout -------------------------------------------------------------------

template <typename P>
class ChunkedRowsRandom : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowsRandom, AllSamplePairs, SamplePairNames);

// Random samples: any value of an integer type; for float, values around and beyond [0, top]
// with NaN, infinities, zeros of both signs, huge and tiny magnitudes mixed in.
template <typename S>
std::vector<S> randomSamples(std::size_t count, double top, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<S> samples(count);
    for (S& s : samples) {
        const std::uint32_t r = random();
        if constexpr (std::is_integral_v<S>) {
            s = static_cast<S>(r);
        } else {
            const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, FLT_MAX, -FLT_MAX,
                                      1e-40f, -1e30f, 3e9f, static_cast<float>(top), 0.5f};
            if (r % 8 == 0)
                s = specials[(r >> 3) % (sizeof specials / sizeof specials[0])];
            else if (r % 8 == 1)
                s = static_cast<float>((r >> 3) % 256);  // whole numbers
            else
                s = static_cast<float>((static_cast<double>(r >> 3) / double(1u << 29) * 1.4 - 0.2) * top);
        }
    }
    return samples;
}

// How a family's sides are laid out in a case: the default, reordered maps, padded pixels with
// the samples moved inside them, and planar.
enum class Layout { Packed, Reordered, Padded, Planar };

Side laidOut(Side side, Layout layout)
{
    const int n = side.samples;
    switch (layout) {
    case Layout::Packed:
        break;
    case Layout::Reordered:
        side.map.clear();
        for (int i = 0; i < n; ++i)
            side.map.push_back(n - 1 - i);
        break;
    case Layout::Padded:
        side.stride = n + 3;
        side.map.clear();
        for (int i = 0; i < n; ++i)
            side.map.push_back((i * 2 + 1) % (n + 3));
        break;
    case Layout::Planar:
        side.planar = true;
        side.map.clear();
        for (int i = 0; i < n; ++i)
            side.map.push_back((n - 1 - i) * 80);  // planes of 80 samples, in reverse order
        break;
    }
    return side;
}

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

template <template <typename, typename> class F, typename D, typename S>
void expectRandomSame(std::uint32_t seed)
{
    using Family = F<D, S>;
    using PT = typename Family::PT;
    const auto list = variants<PT, Family::in, Family::out>();
    for (const auto& bits : kBits) {
        const int dstBits = bits[0] < 0 ? fullScaleBits<D>() : bits[0];
        const int srcBits = bits[1] < 0 ? fullScaleBits<S>() : bits[1];
        for (const Layout layout : {Layout::Packed, Layout::Reordered, Layout::Padded, Layout::Planar}) {
            for (const RangeSettings& settings : kSettings) {
                const Side dstSide = laidOut(Family::dst(dstBits), layout);
                const Side srcSide = laidOut(Family::src(srcBits), layout == Layout::Planar ? Layout::Padded : layout);
                Prepared<PT> p(describeSide<D>(dstSide), describeSide<S>(srcSide), settings);
                const double top = std::is_integral_v<S> ? 65535.0 : std::ldexp(1.0, std::max(srcBits, 1)) - 1.0;
                const std::vector<S> src = randomSamples<S>(spanOf(p.srcInfo, 70), top, seed++);
                for (const auto& [name, kernel] : list) {
                    for (std::ptrdiff_t width = 1; width <= 65; ++width) {
                        const std::ptrdiff_t first = width % 4;  // starts that are not the buffer's first pixel
                        ASSERT_TRUE(sameAsReference(p, kernel, src, width, first))
                            << name << ", bits " << dstBits << " from " << srcBits << ", layout "
                            << static_cast<int>(layout) << ", settings " << (&settings - kSettings) << ", width " << width;
                    }
                }
            }
        }
    }
}

TYPED_TEST(ChunkedRowsRandom, Gray) { expectRandomSame<Gray, typename TypeParam::Dst, typename TypeParam::Src>(1); }
TYPED_TEST(ChunkedRowsRandom, Yiq) { expectRandomSame<Yiq, typename TypeParam::Dst, typename TypeParam::Src>(2); }
TYPED_TEST(ChunkedRowsRandom, CmykFromRgb) { expectRandomSame<ToCmyk, typename TypeParam::Dst, typename TypeParam::Src>(3); }
TYPED_TEST(ChunkedRowsRandom, RgbFromCmyk) { expectRandomSame<FromCmyk, typename TypeParam::Dst, typename TypeParam::Src>(4); }
TYPED_TEST(ChunkedRowsRandom, CopierRgb) { expectRandomSame<CopyRgb, typename TypeParam::Dst, typename TypeParam::Src>(5); }
TYPED_TEST(ChunkedRowsRandom, CopierGray) { expectRandomSame<CopyGray, typename TypeParam::Dst, typename TypeParam::Src>(6); }
TYPED_TEST(ChunkedRowsRandom, CopierCmyk) { expectRandomSame<CopyCmyk, typename TypeParam::Dst, typename TypeParam::Src>(7); }
TYPED_TEST(ChunkedRowsRandom, CopierLuminance) { expectRandomSame<CopyLuminance, typename TypeParam::Dst, typename TypeParam::Src>(8); }

// ---- Rows that end at an unmapped page -------------------------------------------------------------

// A buffer of `bytes` whose last byte is the last one before a page that is mapped without
// access: a kernel reading or writing past the row's end faults.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t bytes)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        pages = (bytes + page - 1) / page + 1;
        base = static_cast<unsigned char*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED)
            base = nullptr;
        else
            mprotect(base + (pages - 1) * page, page, PROT_NONE);
        data = base == nullptr ? nullptr : base + (pages - 1) * page - bytes;
        size = pages * page;
    }
    ~GuardedBuffer()
    {
        if (base != nullptr)
            munmap(base, size);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    unsigned char* data;

private:
    unsigned char* base;
    std::size_t pages, size;
};

template <template <typename, typename> class F, typename D, typename S>
void expectGuardedSame()
{
    using Family = F<D, S>;
    using PT = typename Family::PT;
    for (const std::ptrdiff_t width : {1, 63, 64, 65, 200}) {
        Prepared<PT> p(describeSide<D>(Family::dst(fullScaleBits<D>())), describeSide<S>(Family::src(fullScaleBits<S>())));
        const std::size_t srcCount = spanOf(p.srcInfo, width), dstCount = spanOf(p.dstInfo, width);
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
            kernel(p.op(), reinterpret_cast<D*>(dstBuffer.data), stepOf(p.dstInfo), reinterpret_cast<const S*>(srcBuffer.data),
                   stepOf(p.srcInfo), width);
            EXPECT_EQ(std::memcmp(dstBuffer.data, expected.data(), dstCount * sizeof(D)), 0) << name << ", width " << width;
        }
    }
}

TYPED_TEST(ChunkedRowsRandom, RowsEndingAtAnUnmappedPage)
{
    using D = typename TypeParam::Dst;
    using S = typename TypeParam::Src;
    expectGuardedSame<Gray, D, S>();
    expectGuardedSame<Yiq, D, S>();
    expectGuardedSame<ToCmyk, D, S>();
    expectGuardedSame<FromCmyk, D, S>();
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
