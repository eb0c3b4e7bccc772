/*
 * Checks the sample conversion base class: what its constructor leaves, how prepare turns two
 * buffer descriptions into ranges and a scale, what convertSample returns, and how the channel and
 * position helpers refuse bad layouts. Typed tests repeat the type-independent rules for each
 * destination and source pair, while the plain tests trace worked numbers for chosen pairs. Most
 * cases get a prepared operator from preparedAt and compare exact results. A test that changes a
 * range afterwards calls updateScale before converting, because the scale is stored and setRange
 * on a range does not refresh it.
 */
#include "framework/PixelOperator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/SampleTypes.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"

using namespace Vantrel;

namespace {

using namespace test_support;

// These texts are compared in full by expectThrows, so a change of wording in the operator has to
// be made here as well. The source and destination variants differ so that a test can tell which
// side was refused.
const char* const kSourceMismatch = "PixelOperator: source buffer properties mismatch";
const char* const kDestinationMismatch = "PixelOperator: destination buffer properties mismatch";
const char* const kMinAboveMax = "Attempt to set range with min > max.";
const char* const kDestinationChannels = "PixelOperator: destination has fewer samples than the conversion writes";
const char* const kSourceChannels = "PixelOperator: source has fewer samples than the conversion reads";
const char* const kDestinationOutside = "PixelOperator: destination sample map names a position outside the pixel";
const char* const kSourceOutside = "PixelOperator: source sample map names a position outside the pixel";

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The smallest possible operator: the base as it is, with its protected helpers made reachable.
template <typename DstT, typename SrcT>
struct TestOperator final : PixelOperator<DstT, SrcT> {
    using Base = PixelOperator<DstT, SrcT>;
    using Base::requireChannels;
    using Base::requireInsidePixel;
    using Base::samplePosition;
};

// The data type comes from T, so the description passes the sample size check of an operator built
// on T. The bit count is independent and may exceed the width of T, as in 16 bits for unsigned
// char, which the saturation tests rely on.
template <typename T>
ImageBufferInfo describe(int bits)
{
    return ImageBufferInfo(ColorSpace::RGB, dataTypeOf<T>(), bits);
}

// Takes the data type as a plain number so that a test can describe a buffer that does not fit the
// instantiation, or pass a number such as 99.
ImageBufferInfo describeAs(int dataType, int bits)
{
    return ImageBufferInfo(ColorSpace::RGB, dataType, bits);
}

// The number of values of [0, top] of an integer type, or its length for float.
template <typename T>
double extentOf(double top)
{
    // An integer range counts both ends, so [0, 255] has extent 256, while the same float range
    // has length 255. This is why 8-bit to float scales by 255/256 and not by 1.
    return std::is_integral_v<T> ? top + 1.0 : top;
}

// Runs f and passes only when it throws Exc, or a type derived from it, with exactly this message.
// An exception of an unrelated type is not caught here and leaves through the test body, where
// gtest records it as a failure.
template <typename Exc, typename F>
void expectThrows(F&& f, const std::string& message)
{
    try {
        f();
        // ADD_FAILURE records the failure without throwing or returning, so the checks after this
        // call still run and show the state the operator was left in.
        ADD_FAILURE() << "nothing thrown; expected \"" << message << "\"";
    } catch (const Exc& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// T is deduced from all three arguments and must agree, which is why callers write Dst(0) or 0.0f;
// a plain 0 next to an unsigned char range would not compile.
template <typename T>
void expectRange(const _range<T>& r, T min, T max)
{
    EXPECT_EQ(r.min, min);
    EXPECT_EQ(r.max, max);
}

// The input is a double whatever the source type is, so a row can hold values that the source type
// cannot, such as 256 or -1 for 8-bit samples.
template <typename DstT>
struct ConversionRow {
    double value;
    DstT expected;
};

// Comparison is exact, for float destinations too, so expected values have to be the precise float
// result. DstT is deduced from the operator, which lets callers pass the rows as a bare braced
// list.
template <typename DstT, typename SrcT>
void expectConversions(const TestOperator<DstT, SrcT>& op, const std::vector<ConversionRow<DstT>>& rows)
{
    for (const auto& row : rows)
        EXPECT_EQ(op.convertSample(row.value), row.expected) << "value " << row.value;
}

// Both the template arguments and the bit counts go destination first, then source. Swapping the
// counts still compiles and gives the inverse ratio.
template <typename DstT, typename SrcT>
TestOperator<DstT, SrcT> preparedAt(int dstBits, int srcBits)
{
    TestOperator<DstT, SrcT> op;
    op.prepare(describe<DstT>(dstBits), describe<SrcT>(srcBits));
    return op;
}

// The nine (destination, source) pairs as gtest types.
using SamplePairs = SamplePairsOf<std::pair>;

// Gives each typed test its pair under short names; first is the destination and second the
// source. The two flags drive the expectations that differ between integer and float sides.
template <typename Pair>
class PixelOperatorPair : public ::testing::Test {
protected:
    using Dst = typename Pair::first_type;
    using Src = typename Pair::second_type;
    using Op = TestOperator<Dst, Src>;
    static constexpr bool dstIsInteger = std::is_integral_v<Dst>;
    static constexpr bool srcIsInteger = std::is_integral_v<Src>;
};
TYPED_TEST_SUITE(PixelOperatorPair, SamplePairs);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and prepare, for every pair

TYPED_TEST(PixelOperatorPair, ConstructorSetsFullRangesAndTheRoundingOffset)
{
    using Dst = typename TestFixture::Dst;
    using Src = typename TestFixture::Src;
    // No prepare call here: these are the values an operator has before it has seen a description,
    // with ranges spanning the whole sample type and sample counts of 0.
    const typename TestFixture::Op op;

    expectRange(op.destinationRange, lowest<Dst>(), highest<Dst>());
    expectRange(op.sourceRange, lowest<Src>(), highest<Src>());
    // Round to nearest only from float samples into integer samples.
    const Src offset = !TestFixture::srcIsInteger && TestFixture::dstIsInteger ? Src(0.5) : Src(0);
    EXPECT_EQ(op.roundingOffset, offset);
    EXPECT_EQ(op.destinationInfo.numSamples, 0);
    EXPECT_EQ(op.sourceInfo.numSamples, 0);
    EXPECT_EQ(op.destinationInfo.colorSpace, ColorSpace(ColorSpace::UNSPECIFIED));
}

TYPED_TEST(PixelOperatorPair, PrepareDerivesRangesAndScaleFromTheBitDepths)
{
    using Dst = typename TestFixture::Dst;
    using Src = typename TestFixture::Src;
    // The depths include 0, where an integer side still has one value but a float side has length
    // 0, and 12 and 16, which are wider than an 8-bit sample and make its range saturate.
    const int bitCounts[] = {0, 1, 8, 12, 16};
    for (int dstBits : bitCounts) {
        for (int srcBits : bitCounts) {
            typename TestFixture::Op op;
            ImageBufferInfo dst = describe<Dst>(dstBits);
            // The stride here and the planar flag below are found again in the operator at the end
            // of the loop, which shows that prepare keeps the description and not only its bit
            // depth.
            dst.pixelStride = 5;
            ImageBufferInfo src = describe<Src>(srcBits);
            src.planar = true;
            op.prepare(dst, src);

            const double dstTop = fullScale<Dst>(dstBits);
            const double srcTop = fullScale<Src>(srcBits);
            EXPECT_EQ(op.destinationRange.min, Dst(0));
            EXPECT_EQ(static_cast<double>(op.destinationRange.max), dstTop);
            EXPECT_EQ(op.sourceRange.min, Src(0));
            EXPECT_EQ(static_cast<double>(op.sourceRange.max), srcTop);

            // A float source of extent 0 gives scale 0.
            const double srcExtent = extentOf<Src>(srcTop);
            // The ratio is formed in double and rounded to float once, since the comparison below
            // is exact. For 16 bits from 8 bits, both integer, it is 65536 / 256 = 256.
            const float scale = srcExtent == 0.0 ? 0.0f : static_cast<float>(extentOf<Dst>(dstTop) / srcExtent);
            EXPECT_EQ(op.scale, scale) << "destination bits " << dstBits << ", source bits " << srcBits;

            EXPECT_EQ(op.destinationInfo.bitsPerSample, dstBits);
            EXPECT_EQ(op.destinationInfo.pixelStride, 5);
            EXPECT_EQ(op.sourceInfo.bitsPerSample, srcBits);
            EXPECT_TRUE(op.sourceInfo.planar);
        }
    }
}

// A failed prepare leaves the members it has not reached as they were: the source side is checked
// and stored first, then the destination side, then scale.
TYPED_TEST(PixelOperatorPair, SampleSizeMismatchesAreReportedSourceFirst)
{
    using Dst = typename TestFixture::Dst;
    using Src = typename TestFixture::Src;
    typename TestFixture::Op op;
    // The starting depths 7 and 5 differ from the 3 and 2 used in the failing calls, so a side
    // that was updated despite the error shows up in its bit count and in its range.
    op.prepare(describe<Dst>(7), describe<Src>(5));
    const _range<Dst> dstRange = op.destinationRange;
    const _range<Src> srcRange = op.sourceRange;
    const float scale = op.scale;

    // Source of the wrong size: nothing changes.
    for (int wrong : {otherSizeThan<Src>(), 99, -1}) {
        // Data types 99 and -1 must be refused with the same message as a real type of another
        // size. The destination description is valid here, so only the source can be the cause.
        expectThrows<Exception>([&] { op.prepare(describe<Dst>(3), describeAs(wrong, 2)); }, kSourceMismatch);
        EXPECT_EQ(op.sourceInfo.bitsPerSample, 5);
        EXPECT_EQ(op.sourceInfo.dataType, dataTypeOf<Src>());
        expectRange(op.sourceRange, srcRange.min, srcRange.max);
        EXPECT_EQ(op.destinationInfo.bitsPerSample, 7);
        expectRange(op.destinationRange, dstRange.min, dstRange.max);
        EXPECT_EQ(op.scale, scale);
    }

    // Both of the wrong size: the source is reported.
    expectThrows<Exception>(
        [&] { op.prepare(describeAs(otherSizeThan<Dst>(), 3), describeAs(otherSizeThan<Src>(), 2)); },
        kSourceMismatch);
    EXPECT_EQ(op.sourceInfo.bitsPerSample, 5);
    EXPECT_EQ(op.destinationInfo.bitsPerSample, 7);

    // Destination of the wrong size: the source side already holds its new values, the
    // destination side and scale keep their old ones.
    expectThrows<Exception>([&] { op.prepare(describeAs(otherSizeThan<Dst>(), 3), describe<Src>(2)); },
                            kDestinationMismatch);
    EXPECT_EQ(op.sourceInfo.bitsPerSample, 2);
    // Two bits give a top of 2^2 - 1 = 3, so both the description and the range of the source come
    // from the failed call.
    expectRange(op.sourceRange, Src(0), Src(3));
    EXPECT_EQ(op.destinationInfo.bitsPerSample, 7);
    EXPECT_EQ(op.destinationInfo.dataType, dataTypeOf<Dst>());
    expectRange(op.destinationRange, dstRange.min, dstRange.max);
    // After this failure the scale still belongs to the 7 and 5 bit ranges, 128 / 32 = 4 for an
    // integer pair, and no longer matches the source range. A caller that catches the error has to
    // prepare again before converting.
    EXPECT_EQ(op.scale, scale);

    // The operator is still usable.
    op.prepare(describe<Dst>(8), describe<Src>(8));
    expectRange(op.destinationRange, Dst(0), Dst(255));
    expectRange(op.sourceRange, Src(0), Src(255));
}

// Only the sample size is compared with the instantiation: a 32-bit integer description has the
// size of a float sample.
TEST(PixelOperator, OnlyTheSampleSizeIsChecked)
{
    // The range still follows the float instantiation and the bit count: 8 bits give a top of 255
    // although the description names an integer type.
    TestOperator<float, float> op;
    op.prepare(describeAs(ImageBufferInfo::UINT32, 8), describeAs(ImageBufferInfo::UINT32, 8));
    expectRange(op.sourceRange, 0.0f, 255.0f);

    TestOperator<unsigned char, unsigned short> narrow;
    expectThrows<Exception>(
        [&] { narrow.prepare(describe<unsigned char>(8), describeAs(ImageBufferInfo::UINT32, 16)); },
        kSourceMismatch);
    expectThrows<Exception>(
        [&] { narrow.prepare(describeAs(ImageBufferInfo::UINT32, 8), describe<unsigned short>(16)); },
        kDestinationMismatch);
}

// A negative bit count gives [0, 0] on an integer side; a float side's top is negative, which
// setRange refuses, leaving that range as it was (the description before it is already stored).
TYPED_TEST(PixelOperatorPair, NegativeBitCounts)
{
    using Dst = typename TestFixture::Dst;
    using Src = typename TestFixture::Src;
    // For a float side, -1 bits means a top of 2^-1 - 1 = -0.5, below the minimum of 0. INT_MIN is
    // included because negating it would overflow an int.
    for (int negative : {-1, -24, INT_MIN}) {
        typename TestFixture::Op op;
        op.prepare(describe<Dst>(8), describe<Src>(8));
        const float scale = op.scale;

        if constexpr (TestFixture::srcIsInteger) {
            op.prepare(describe<Dst>(8), describe<Src>(negative));
            expectRange(op.sourceRange, Src(0), Src(0));
        } else {
            // The destination is described with 4 bits here, so finding 8 bits and [0, 255] below
            // proves that the failure on the source side came before the destination was touched.
            expectThrows<InvalidArgumentException>([&] { op.prepare(describe<Dst>(4), describe<Src>(negative)); },
                                                   kMinAboveMax);
            EXPECT_EQ(op.sourceInfo.bitsPerSample, negative);
            expectRange(op.sourceRange, Src(0), Src(255));
            EXPECT_EQ(op.destinationInfo.bitsPerSample, 8);
            expectRange(op.destinationRange, Dst(0), Dst(255));
            EXPECT_EQ(op.scale, scale);
        }

        // Brings both sides back to 8 bits, since the source case above left either an empty-depth
        // range or a new description behind. The scale is then again the one saved at the top of
        // the loop.
        op.prepare(describe<Dst>(8), describe<Src>(8));
        if constexpr (TestFixture::dstIsInteger) {
            op.prepare(describe<Dst>(negative), describe<Src>(8));
            expectRange(op.destinationRange, Dst(0), Dst(0));
        } else {
            // The source changes to 4 bits in the same call. It is handled first, so its new range
            // [0, 15] stays although the destination then fails.
            expectThrows<InvalidArgumentException>([&] { op.prepare(describe<Dst>(negative), describe<Src>(4)); },
                                                   kMinAboveMax);
            EXPECT_EQ(op.sourceInfo.bitsPerSample, 4);
            expectRange(op.sourceRange, Src(0), Src(15));
            EXPECT_EQ(op.destinationInfo.bitsPerSample, negative);
            expectRange(op.destinationRange, Dst(0), Dst(255));
            EXPECT_EQ(op.scale, scale);
        }
    }
}

// The top of a prepared range, 2^bits - 1: integer types saturate at their width, float rounds to
// the nearest float and takes FLT_MAX where that would overflow.
TEST(PixelOperator, TopOfRangeFromBitsPerSample)
{
    // Each row holds a bit count and the expected top for 8-bit, 16-bit and float samples. The
    // tops are doubles because a double holds powers of two such as 2^64, and FLT_MAX, exactly.
    const struct {
        int bits;
        double top8, top16, topFloat;
    } rows[] = {
        {0, 0, 0, 0},
        {1, 1, 1, 1},
        {7, 127, 127, 127},
        {8, 255, 255, 255},
        {9, 255, 511, 511},
        {12, 255, 4095, 4095},
        {15, 255, 32767, 32767},
        {16, 255, 65535, 65535},
        {17, 255, 65535, 131071},
        {24, 255, 65535, 16777215},
        {25, 255, 65535, 33554432},  // 2^25 - 1 rounds up to 2^25 in float
        {31, 255, 65535, 2147483648.0},
        {32, 255, 65535, 4294967296.0},
        {33, 255, 65535, 8589934592.0},
        {53, 255, 65535, 9007199254740992.0},
        {54, 255, 65535, 18014398509481984.0},
        {64, 255, 65535, 18446744073709551616.0},
        {127, 255, 65535, std::ldexp(1.0, 127)},
        {128, 255, 65535, FLT_MAX},  // 2^128 - 1 is beyond FLT_MAX
        {1024, 255, 65535, FLT_MAX},
        {INT_MAX, 255, 65535, FLT_MAX},
    };
    for (const auto& row : rows) {
        const auto u8 = preparedAt<unsigned char, unsigned char>(row.bits, row.bits);
        // The unary plus promotes unsigned char to int, so a failure prints a number and not a
        // character.
        EXPECT_EQ(+u8.sourceRange.max, row.top8) << row.bits << " bits";
        EXPECT_EQ(+u8.destinationRange.max, row.top8) << row.bits << " bits";
        EXPECT_EQ(u8.sourceRange.min, 0);

        const auto u16 = preparedAt<unsigned short, unsigned short>(row.bits, row.bits);
        EXPECT_EQ(u16.sourceRange.max, row.top16) << row.bits << " bits";
        EXPECT_EQ(u16.destinationRange.max, row.top16) << row.bits << " bits";

        const auto f = preparedAt<float, float>(row.bits, row.bits);
        EXPECT_EQ(static_cast<double>(f.sourceRange.max), row.topFloat) << row.bits << " bits";
        EXPECT_EQ(static_cast<double>(f.destinationRange.max), row.topFloat) << row.bits << " bits";
        EXPECT_EQ(f.sourceRange.min, 0.0f);
        // A top of infinity would make the extent infinite as well, and infinity divided by
        // infinity is NaN, which would spoil the scale checked below.
        EXPECT_TRUE(std::isfinite(f.sourceRange.extent()));
        // Equal extents give 1, except a float extent of 0, which gives 0.
        EXPECT_EQ(f.scale, row.topFloat == 0 ? 0.0f : 1.0f) << row.bits << " bits";
        EXPECT_EQ(u8.scale, 1.0f) << row.bits << " bits";
    }
}

TEST(PixelOperator, ScaleIsTheRatioOfTheExtents)
{
    // The extra parentheses keep the comma between the template arguments from being read by the
    // macro as a separator between its own arguments.
    EXPECT_EQ((preparedAt<unsigned char, unsigned char>(8, 8).scale), 1.0f);
    EXPECT_EQ((preparedAt<unsigned short, unsigned char>(16, 8).scale), 256.0f);
    EXPECT_EQ((preparedAt<unsigned char, unsigned short>(8, 16).scale), 0.00390625f);
    EXPECT_EQ((preparedAt<unsigned char, float>(8, 8).scale), static_cast<float>(256.0 / 255.0));
    EXPECT_EQ((preparedAt<float, unsigned char>(8, 8).scale), 0.99609375f);
    // A float top for 32 bits rounds to 2^32, and 2^32 / 256 is 2^24 = 16777216.
    EXPECT_EQ((preparedAt<float, unsigned char>(32, 8).scale), 16777216.0f);
    EXPECT_EQ((preparedAt<unsigned short, unsigned short>(12, 16).scale), 0.0625f);
    EXPECT_EQ((preparedAt<float, float>(0, 0).scale), 0.0f);  // a float source of extent 0
    EXPECT_EQ((preparedAt<unsigned char, unsigned char>(0, 0).scale), 1.0f);  // integer extents are at least 1
    EXPECT_EQ((preparedAt<float, unsigned char>(128, 0).scale), FLT_MAX);

    // updateScale follows a changed range.
    auto op = preparedAt<unsigned char, unsigned char>(8, 8);
    // Setting a range leaves the scale as it was until updateScale is called. [50, 200] counts
    // both ends and has 151 values; [64, 191] below has 128.
    op.sourceRange.setRange(50, 200);
    op.updateScale();
    EXPECT_EQ(op.scale, static_cast<float>(256.0 / 151.0));
    op.destinationRange.setRange(64, 191);
    op.updateScale();
    EXPECT_EQ(op.scale, static_cast<float>(128.0 / 151.0));
}

// ---------------------------------------------------------------------------------------------
// convertSample: worked examples

TEST(PixelOperatorConvert, IdentityEightBit)
{
    // 256 and -1 lie outside the source range and end on the nearest destination bound instead of
    // wrapping to 0 and 255.
    const auto op = preparedAt<unsigned char, unsigned char>(8, 8);
    expectConversions(op, {{0, 0}, {1, 1}, {128, 128}, {255, 255}, {256, 255}, {-1, 0}});
}

// The scale is 65536 / 256 = 256, so the brightest 8-bit value gives 255 * 256 = 65280 and does
// not reach 65535.
TEST(PixelOperatorConvert, EightBitToSixteenBit)
{
    const auto op = preparedAt<unsigned short, unsigned char>(16, 8);
    expectConversions(op, {{0, 0}, {1, 256}, {128, 32768}, {255, 65280}});
}

// Integer sources are truncated, not rounded: 65535 / 256 is about 255.996 and gives 255, and 255
// / 256 gives 0.
TEST(PixelOperatorConvert, SixteenBitToEightBit)
{
    const auto op = preparedAt<unsigned char, unsigned short>(8, 16);
    expectConversions(op, {{65535, 255}, {32768, 128}, {256, 1}, {255, 0}, {0, 0}});
}

TEST(PixelOperatorConvert, FloatToEightBitRoundsToNearest)
{
    const auto op = preparedAt<unsigned char, float>(8, 8);
    // The scale is 256/255, about 1.0039. 127 becomes about 127.498, and adding 0.5 before
    // truncation still gives 127; 254 becomes about 254.996 and gives 255; 255 becomes 256 and is
    // capped at 255.
    expectConversions(op, {{0.0, 0}, {127.0, 127}, {254.0, 255}, {255.0, 255}});

    // With scale 1, halves go up, values just below a half go down.
    auto unit = preparedAt<unsigned char, float>(8, 8);
    // A prepared 8-bit float range has length 255, which cannot give scale 1 against 256 integer
    // values. Widening the source to a length of 256 does, so the rows below show the rounding
    // alone.
    unit.sourceRange.setRange(0.0f, 256.0f);
    unit.updateScale();
    ASSERT_EQ(unit.scale, 1.0f);
    expectConversions(unit, {{9.5, 10}, {9.49, 9}, {0.49, 0}, {-0.5, 0}, {253.5, 254}, {254.5, 255}, {-3.0, 0}});
}

TEST(PixelOperatorConvert, EightBitToFloatKeepsWholeNumbers)
{
    const auto op = preparedAt<float, unsigned char>(8, 8);
    // The scale is 255/256 and the fraction is dropped even though the destination is float: 1
    // gives 0.996 and becomes 0, 128 gives 127.5 and becomes 127, 255 gives 254.004 and becomes
    // 254.
    expectConversions(op, {{0, 0.0f}, {1, 0.0f}, {128, 127.0f}, {255, 254.0f}});
}

// 2^32 as a float top: products past 2^31 are neither clamped nor wrapped.
TEST(PixelOperatorConvert, EightBitToThirtyTwoBitFloat)
{
    // The scale is 2^24, so 128 lands on 2^31, just past the largest signed 32-bit integer. 256 is
    // above the source range and gives exactly the top, 2^32; 1000 is capped there.
    const auto op = preparedAt<float, unsigned char>(32, 8);
    expectConversions(op, {{0, 0.0f}, {1, 16777216.0f}, {128, 2147483648.0f}, {255, 4278190080.0f},
                           {256, 4294967296.0f}, {1000, 4294967296.0f}});
}

TEST(PixelOperatorConvert, FloatToFloatIsUnrounded)
{
    // Equal depths give scale 1, so 3.7 keeps its fraction, unlike an integer source going to
    // float. Clamping still applies: -5 becomes 0 and 1e38 becomes the top, 2^32.
    const auto op = preparedAt<float, float>(32, 32);
    expectConversions(op, {{3.7f, 3.7f}, {0.25, 0.25f}, {-5.0, 0.0f}, {1e38, 4294967296.0f}});
}

TEST(PixelOperatorConvert, NarrowedDestinationRange)
{
    auto op = preparedAt<unsigned char, unsigned char>(8, 8);
    // [64, 191] has 128 values, so the scale is 0.5 and the result is offset by 64: 128 gives 64 +
    // 64 = 128, and 255 gives 127.5 + 64, truncated to 191.
    op.destinationRange.setRange(64, 191);
    op.updateScale();
    expectConversions(op, {{0, 64}, {128, 128}, {255, 191}, {-100, 64}, {1000, 191}});
}

// A source range narrowed to [50, 200]: values outside it land on the destination's bounds.
TYPED_TEST(PixelOperatorPair, NarrowedSourceRangeClampsOutsideValues)
{
    using Dst = typename TestFixture::Dst;
    using Src = typename TestFixture::Src;
    typename TestFixture::Op op = preparedAt<Dst, Src>(8, 8);
    op.sourceRange.setRange(Src(50), Src(200));
    op.updateScale();
    // The sample is measured from the source minimum, so 20 is 30 below it and falls under the
    // destination range, while 50 maps onto the destination minimum itself.
    EXPECT_EQ(op.convertSample(20), op.destinationRange.min);
    EXPECT_EQ(op.convertSample(230), op.destinationRange.max);
    EXPECT_EQ(op.convertSample(50), op.destinationRange.min);
    EXPECT_EQ(op.destinationRange.min, Dst(0));
    EXPECT_EQ(op.destinationRange.max, Dst(255));
}

// Values far outside any range, infinities and NaN: always clamped, never cast out of range (the
// sanitizer build reports a float-to-integer overflow as an error).
TYPED_TEST(PixelOperatorPair, HostileValuesAreClampedIntoTheDestinationRange)
{
    using Dst = typename TestFixture::Dst;
    using Src = typename TestFixture::Src;
    const int dstBits = fullBits<Dst>();
    const int srcBits = fullBits<Src>();
    const typename TestFixture::Op op = preparedAt<Dst, Src>(dstBits, srcBits);
    const Dst lo = op.destinationRange.min;
    const Dst hi = op.destinationRange.max;

    // The powers of two sit one past the largest signed 32-bit and 64-bit integers. 2^32 + 5 would
    // turn into 5 if it were cut to 32 bits, so it must give the maximum. The rows need a source
    // top no larger than 2^31 at these depths.
    const std::pair<double, Dst> rows[] = {
        {kInf, hi},
        {-kInf, lo},
        {static_cast<double>(FLT_MAX), hi},
        {-static_cast<double>(FLT_MAX), lo},
        {1e300, hi},
        {-1e300, lo},
        {9223372036854775808.0, hi},
        {-9223372036854775808.0, lo},
        {2147483648.0, hi},
        {-2147483648.0, lo},
        {4294967296.0 + 5.0, hi},
        {-0.0, lo},
    };
    for (const auto& row : rows)
        EXPECT_EQ(op.convertSample(row.first), row.second) << "value " << row.first;

    const Dst fromNaN = op.convertSample(kNaN);
    if constexpr (!TestFixture::srcIsInteger) {
        // NaN: the maximum of an integer destination, the minimum of a float one.
        EXPECT_EQ(fromNaN, TestFixture::dstIsInteger ? hi : lo);
    } else {
        // For an integer source the test fixes no particular result for NaN, just that it lies
        // within the range. Comparisons with NaN are false, so this also fails if a float
        // destination returned NaN.
        EXPECT_TRUE(fromNaN >= lo && fromNaN <= hi);
    }
}

// The three identity-range integer cases, and the other power-of-two depths between 8-bit and
// 16-bit samples, over every source value (and a few above the source's top): the result is
// floor(v * extentD / extentS), capped at the destination's top. The scale of two powers of two
// is exact in float, so the closed form is exact.
template <typename DstT, typename SrcT>
void expectFloorFormula(int dstBits, int srcBits)
{
    // The expected value is computed in 64-bit integers, independent of the float scale. Both
    // depths must fit their sample types, because a saturated range would no longer match the tops
    // computed here.
    const auto op = preparedAt<DstT, SrcT>(dstBits, srcBits);
    const std::uint64_t dstTop = (std::uint64_t{1} << dstBits) - 1;
    const std::uint64_t srcTop = (std::uint64_t{1} << srcBits) - 1;
    int failures = 0;
    // Runs three values past the source top to cover the cap, and stops after five failures so
    // that a broken conversion does not flood the log.
    for (std::uint64_t v = 0; v <= srcTop + 3 && failures < 5; ++v) {
        // Multiplying before dividing keeps the fraction until the final shift drops it. From 8 to
        // 4 bits, 255 gives (255 * 16) / 256 = 15; from 8 to 8 bits, 258 stays 258 and is then
        // capped at 255.
        std::uint64_t expected = (v << dstBits) >> srcBits;
        if (expected > dstTop)
            expected = dstTop;
        const DstT got = op.convertSample(static_cast<double>(v));
        if (static_cast<std::uint64_t>(got) != expected) {
            ++failures;
            ADD_FAILURE() << "destination bits " << dstBits << ", source bits " << srcBits << ": " << v << " gave "
                          << +got << ", expected " << expected;
        }
    }
}

TEST(PixelOperatorConvert, IdentityRangesMatchTheFloorFormulaExhaustively)
{
    expectFloorFormula<unsigned char, unsigned char>(8, 8);
    expectFloorFormula<unsigned short, unsigned char>(16, 8);
    expectFloorFormula<unsigned char, unsigned short>(8, 16);
    expectFloorFormula<unsigned short, unsigned short>(16, 16);
    for (int dstBits : {1, 4, 8}) {
        for (int srcBits : {1, 4, 8}) {
            expectFloorFormula<unsigned char, unsigned char>(dstBits, srcBits);
        }
        // Source depths above 8 need unsigned short samples. The loops below do the same on the
        // destination side, and also use 4 bits in a 16-bit type, so depths narrower than the type
        // are covered.
        for (int srcBits : {12, 16})
            expectFloorFormula<unsigned char, unsigned short>(dstBits, srcBits);
    }
    for (int dstBits : {4, 12, 16}) {
        for (int srcBits : {1, 8})
            expectFloorFormula<unsigned short, unsigned char>(dstBits, srcBits);
        for (int srcBits : {4, 12})
            expectFloorFormula<unsigned short, unsigned short>(dstBits, srcBits);
    }
}

// A float source range of extent 0 gives scale 0: every finite sample lands on the destination
// minimum, and infinities, like NaN, give the maximum of an integer destination and the minimum of
// a float one.
template <typename DstT>
void expectExtentZeroRule(TestOperator<DstT, float>& op)
{
    // The expectations below hold only for scale 0. ASSERT_EQ leaves just this helper when it
    // fails; the calling test goes on.
    ASSERT_EQ(op.scale, 0.0f);
    const DstT lo = op.destinationRange.min;
    const DstT nanResult = std::is_integral_v<DstT> ? op.destinationRange.max : lo;
    for (double v : {-1e30, -1.0, 0.0, 0.4, 5.0, 1e30, static_cast<double>(FLT_MAX), -static_cast<double>(FLT_MAX)})
        EXPECT_EQ(op.convertSample(v), lo) << "value " << v;
    // Infinity times a scale of 0 is NaN in IEEE arithmetic, which puts both infinities with NaN.
    // Even negative infinity therefore gives the maximum of an integer destination here, although
    // with a nonzero scale it gives the minimum.
    for (double v : {kInf, -kInf, kNaN})
        EXPECT_EQ(op.convertSample(v), nanResult) << "value " << v;
}

TEST(PixelOperatorConvert, FloatSourceOfExtentZero)
{
    // A depth of 0 gives a float source the range [0, 0]. The operators are named variables
    // because the helper takes a non-const reference, which cannot bind to a temporary.
    auto toU8 = preparedAt<unsigned char, float>(8, 0);
    expectExtentZeroRule(toU8);
    auto toU16 = preparedAt<unsigned short, float>(16, 0);
    expectExtentZeroRule(toU16);
    auto toFloat = preparedAt<float, float>(8, 0);
    expectExtentZeroRule(toFloat);

    // Equal bounds set later behave the same, with the destination minimum moved.
    auto moved = preparedAt<unsigned char, float>(8, 8);
    // The source is now [5, 5], away from zero, and the destination minimum is 10, so a result of
    // 0 would show that the minimum was not added. NaN and infinities are expected at 250.
    moved.sourceRange.setRange(5.0f, 5.0f);
    moved.destinationRange.setRange(10, 250);
    moved.updateScale();
    expectExtentZeroRule(moved);
    EXPECT_EQ(moved.convertSample(5.0), 10);
}

// ---------------------------------------------------------------------------------------------
// The sample-position checks the families run in prepare

using Helpers = TestOperator<unsigned char, unsigned char>;

TEST(PixelOperatorPositions, RequireChannels)
{
    // The range of the sample count takes precedence over the comparison with the needed count: -1
    // samples with 0 needed is too few as well, but is reported as out of range. 17 samples with 1
    // needed is refused although it would be enough.
    enum Outcome { Accepted, TooFew, OutOfRange };
    const struct {
        int numSamples, count;
        Outcome outcome;
    } rows[] = {
        {3, 3, Accepted},  {4, 3, Accepted},   {0, 0, Accepted},     {16, 16, Accepted},
        {3, 4, TooFew},    {0, 1, TooFew},     {-1, 0, OutOfRange},  {INT_MIN, 0, OutOfRange},
        {17, 1, OutOfRange},  // more samples than a description holds
    };
    for (const auto& row : rows) {
        ImageBufferInfo info = describe<unsigned char>(8);
        info.numSamples = row.numSamples;
        // The side selects the wording of the message and nothing else, so each row must have the
        // same outcome for both.
        for (Side side : {Side::Destination, Side::Source}) {
            const bool destination = side == Side::Destination;
            if (row.outcome == Accepted) {
                EXPECT_NO_THROW(Helpers::requireChannels(info, row.count, side))
                    << row.numSamples << " samples, " << row.count << " needed";
            } else if (row.outcome == TooFew) {
                expectThrows<InvalidArgumentException>([&] { Helpers::requireChannels(info, row.count, side); },
                                                       destination ? kDestinationChannels : kSourceChannels);
            } else {
                expectThrows<InvalidArgumentException>(
                    [&] { Helpers::requireChannels(info, row.count, side); },
                    destination ? "PixelOperator: destination sample count outside 0 to 16"
                                : "PixelOperator: source sample count outside 0 to 16");
            }
        }
    }
}

TEST(PixelOperatorPositions, RequireInsidePixel)
{
    // An interleaved position must satisfy 0 <= position < pixelStride, so a stride of 0 accepts
    // none. A planar position must only be non-negative, and the stride is ignored.
    const struct {
        bool planar;
        int pixelStride, position;
        bool accepted;
    } rows[] = {
        {false, 3, 0, true},
        {false, 3, 2, true},
        {false, 3, 3, false},  // == pixelStride
        {false, 3, 4, false},
        {false, 3, -1, false},
        {false, 3, INT_MIN, false},
        {false, 3, INT_MAX, false},
        {false, 0, 0, false},
        {true, 3, 0, true},
        {true, 3, 3, true},  // planar positions are plane offsets
        {true, 1, 1000000, true},
        {true, 3, INT_MAX, true},
        {true, 3, -1, false},
        {true, 3, INT_MIN, false},
    };
    for (const auto& row : rows) {
        ImageBufferInfo info = describe<unsigned char>(8);
        info.planar = row.planar;
        info.pixelStride = row.pixelStride;
        for (Side side : {Side::Destination, Side::Source}) {
            if (row.accepted) {
                EXPECT_NO_THROW(Helpers::requireInsidePixel(info, row.position, side))
                    << "position " << row.position << (row.planar ? " planar" : " interleaved");
            } else {
                expectThrows<InvalidArgumentException>(
                    [&] { Helpers::requireInsidePixel(info, row.position, side); },
                    side == Side::Destination ? kDestinationOutside : kSourceOutside);
            }
        }
    }
}

TEST(PixelOperatorPositions, SamplePositionReadsTheMapAndChecksIt)
{
    ImageBufferInfo info = describe<unsigned char>(8);
    info.pixelStride = 4;
    // Channel i lies at the position in entry i, so with a stride of 4 the first channel is at
    // position 2 and position 1 belongs to no channel.
    const int reordered[] = {2, 0, 3};
    info.setSampleMap(reordered);
    EXPECT_EQ(Helpers::samplePosition(info, 0, Side::Source), 2);
    EXPECT_EQ(Helpers::samplePosition(info, 1, Side::Source), 0);
    EXPECT_EQ(Helpers::samplePosition(info, 2, Side::Destination), 3);

    // A channel the description does not have.
    expectThrows<InvalidArgumentException>([&] { Helpers::samplePosition(info, 3, Side::Source); }, kSourceChannels);
    // Channel index 3 needs four samples and the RGB description has three, so the error names the
    // sample count and not a position.
    expectThrows<InvalidArgumentException>([&] { Helpers::samplePosition(info, 3, Side::Destination); },
                                           kDestinationChannels);

    // A map entry at pixelStride, or negative.
    const int atStride[] = {0, 4, 1};
    info.setSampleMap(atStride);
    expectThrows<InvalidArgumentException>([&] { Helpers::samplePosition(info, 1, Side::Destination); },
                                           kDestinationOutside);
    // Only the entry of the requested channel is checked: channel 1 is refused for its entry 4,
    // while channel 2 of the same map still resolves to 1.
    EXPECT_EQ(Helpers::samplePosition(info, 2, Side::Destination), 1);
    const int negative[] = {0, 1, -1};
    info.setSampleMap(negative);
    expectThrows<InvalidArgumentException>([&] { Helpers::samplePosition(info, 2, Side::Source); }, kSourceOutside);

    // Planar: plane offsets beyond pixelStride are positions; negative ones are not.
    info.planar = true;
    // The stride is still 4, so 12 and 24 would be refused for interleaved data; they pass because
    // the planar flag was set first.
    const int planes[] = {0, 12, 24};
    info.setSampleMap(planes);
    EXPECT_EQ(Helpers::samplePosition(info, 1, Side::Source), 12);
    EXPECT_EQ(Helpers::samplePosition(info, 2, Side::Source), 24);
    // A negative entry is refused for planar data too, even at the far end of the int range.
    const int wrapped[] = {0, 12, INT_MIN};
    info.setSampleMap(wrapped);
    expectThrows<InvalidArgumentException>([&] { Helpers::samplePosition(info, 2, Side::Source); }, kSourceOutside);
}
