// The chunked row kernels against the reference row over whole input spaces, in this binary:
// every variant this CPU runs (the build's baseline and, on x86, AVX2) must write exactly the
// bytes convertRowReference writes. Every 8-bit colour for 8-bit sources of three channels, the
// 8-bit cube under several fourth channels for sources of four, and every 16-bit value in every
// channel for 16-bit sources, at full scale and on narrower ones.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ChunkedRowsCases.h"

namespace {

using namespace chunked_rows;

// ---- Every 8-bit colour -----------------------------------------------------------------------------

template <typename D>
class ChunkedRowsCube : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowsCube, AllSampleTypes);

// The cube raster, built once for all the tests that read it.
const std::vector<u8>& sharedCube()
{
    static const std::vector<u8> cube = cubeRaster();
    return cube;
}

// Sources of three 8-bit channels (RGB, or YIQ read as the same samples): the cube itself.
template <template <typename, typename> class F, typename D>
void expectCubeSame()
{
    using Family = F<D, u8>;
    using PT = typename Family::PT;
    const std::vector<u8>& cube = sharedCube();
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

TYPED_TEST(ChunkedRowsCube, GrayFromEveryRgbColour) { expectCubeSame<Gray, TypeParam>(); }
TYPED_TEST(ChunkedRowsCube, YiqFromEveryRgbColour) { expectCubeSame<Yiq, TypeParam>(); }
TYPED_TEST(ChunkedRowsCube, RgbFromEveryYiqTriple) { expectCubeSame<FromYiq, TypeParam>(); }
TYPED_TEST(ChunkedRowsCube, CmykFromEveryRgbColour) { expectCubeSame<ToCmyk, TypeParam>(); }
TYPED_TEST(ChunkedRowsCube, RgbCopiedFromEveryRgbColour) { expectCubeSame<CopyRgb, TypeParam>(); }

// Sources of four 8-bit channels cannot be covered whole: the first three run over a sixteenth
// of the cube with the fourth (the black ink, or YIQK's grey) fixed per run, at both ends of its
// scale and between.
template <template <typename, typename> class F, typename D>
void expectCubeUnderFourthChannelSame()
{
    using Family = F<D, u8>;
    using PT = typename Family::PT;
    const std::vector<u8>& cube = sharedCube();
    const std::size_t pixels = kCubePixels / 16;
    Prepared<PT> p(describeSide<D>(Family::dst(fullScaleBits<D>())), describeSide<u8>(Family::src(8)));
    const auto list = variants<PT, Family::in, Family::out>();
    for (const int fourth : {0, 1, 127, 254, 255}) {
        std::vector<u8> src(pixels * 4);
        for (std::size_t q = 0; q < pixels; ++q) {
            const std::size_t c = (q * 16 + static_cast<std::size_t>(fourth)) % kCubePixels;
            src[4 * q] = cube[3 * c], src[4 * q + 1] = cube[3 * c + 1], src[4 * q + 2] = cube[3 * c + 2];
            src[4 * q + 3] = static_cast<u8>(fourth);
        }
        for (const auto& [name, kernel] : list) {
            SCOPED_TRACE(name + " fourth channel " + std::to_string(fourth));
            EXPECT_TRUE(sameAsReference(p, kernel, src, static_cast<std::ptrdiff_t>(pixels)));
        }
    }
}

TYPED_TEST(ChunkedRowsCube, RgbFromCmykOverTheCubeAtSeveralBlacks) { expectCubeUnderFourthChannelSame<FromCmyk, TypeParam>(); }
TYPED_TEST(ChunkedRowsCube, RgbkFromCmykOverTheCubeAtSeveralBlacks) { expectCubeUnderFourthChannelSame<ToRgbk, TypeParam>(); }
TYPED_TEST(ChunkedRowsCube, YiqkFromCmykOverTheCubeAtSeveralBlacks) { expectCubeUnderFourthChannelSame<ToYiqk, TypeParam>(); }
TYPED_TEST(ChunkedRowsCube, CmykFromYiqkOverTheCubeAtSeveralGreys) { expectCubeUnderFourthChannelSame<FromYiqk, TypeParam>(); }

// ---- Every 16-bit value ------------------------------------------------------------------------------

template <typename D>
class ChunkedRowsSixteenBit : public ::testing::Test {};
TYPED_TEST_SUITE(ChunkedRowsSixteenBit, AllSampleTypes);

// At 16 bits and at 12 (samples above the top), into the destination's full scale and into a
// narrower one, so that the mappings' scale and the ink rescaling both take part.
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
TYPED_TEST(ChunkedRowsSixteenBit, RgbFromEveryGreyValue) { expectSixteenBitSame<FromGray, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, YiqFromEveryValue) { expectSixteenBitSame<Yiq, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, RgbFromYiqOfEveryValue) { expectSixteenBitSame<FromYiq, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, CmykFromEveryValue) { expectSixteenBitSame<ToCmyk, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, RgbFromCmykOfEveryValue) { expectSixteenBitSame<FromCmyk, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, RgbkFromCmykOfEveryValue) { expectSixteenBitSame<ToRgbk, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, YiqkFromCmykOfEveryValue) { expectSixteenBitSame<ToYiqk, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, CmykFromYiqkOfEveryValue) { expectSixteenBitSame<FromYiqk, TypeParam>(); }
TYPED_TEST(ChunkedRowsSixteenBit, RgbCopiedFromEveryValue) { expectSixteenBitSame<CopyRgb, TypeParam>(); }

}  // namespace
