/*
 * Checks the _range<T> value type, which holds a min and a max and can set, measure and clamp
 * against them. Tests that must hold whatever the sample type are typed over AllSampleTypes, while
 * those with worked numbers name unsigned char, unsigned short or float directly. Most start from
 * makeRange, which fills the two fields without going through setRange, then call one method and
 * compare exact results. Expected values are exact because integer ranges truncate and float
 * ranges round once, so a change in rounding or in the order of compare and convert shows up as a
 * failure.
 */
#include "framework/Range.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/SampleTypes.h"
#include "vr_common/Exception.h"

using namespace Vantrel;

namespace {

using namespace test_support;

// Compared as a whole string with what(), so a change of wording in setRange has to be made here
// too.
const char* const kMinAboveMax = "Attempt to set range with min > max.";

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const double kNaND = std::numeric_limits<double>::quiet_NaN();
const double kInfD = std::numeric_limits<double>::infinity();

// Writes the fields directly and checks nothing, so the other tests do not depend on setRange
// accepting the bounds.
template <typename T>
_range<T> makeRange(T min, T max)
{
    _range<T> r;
    r.min = min;
    r.max = max;
    return r;
}

// One table row: the two arguments, always float, and the bounds expected in the range's own
// sample type.
template <typename T>
struct WidthCenterRow {
    float width;
    float center;
    T min;
    T max;
};

// Runs each row on a fresh range of 3 to 4. No row in this file expects a min of 3 or a max of 4,
// so a bound that setWidthAndCenter left unwritten is noticed.
template <typename T>
void expectWidthAndCenter(const std::vector<WidthCenterRow<T>>& rows)
{
    for (const auto& row : rows) {
        _range<T> r = makeRange<T>(T(3), T(4));
        r.setWidthAndCenter(row.width, row.center);
        EXPECT_EQ(r.min, row.min) << "width " << row.width << " centre " << row.center;
        EXPECT_EQ(r.max, row.max) << "width " << row.width << " centre " << row.center;
    }
}

// Empty fixture: it exists to carry the sample type into the typed tests as TypeParam.
template <typename T>
class RangeOfSampleType : public ::testing::Test {};

TYPED_TEST_SUITE(RangeOfSampleType, AllSampleTypes);

}  // namespace

// ---------------------------------------------------------------------------------------------
// setRange

TYPED_TEST(RangeOfSampleType, SetRangeStoresBothBoundsAndAcceptsEqualBounds)
{
    _range<TypeParam> r = makeRange<TypeParam>(TypeParam(0), TypeParam(1));
    // Equal bounds are legal because the refusal is for min strictly above max; 7 to 7 is a range
    // of one value.
    r.setRange(TypeParam(7), TypeParam(7));
    EXPECT_EQ(r.min, TypeParam(7));
    EXPECT_EQ(r.max, TypeParam(7));

    r.setRange(TypeParam(2), TypeParam(200));
    EXPECT_EQ(r.min, TypeParam(2));
    EXPECT_EQ(r.max, TypeParam(200));

    // The widest range of the type must pass too, so the check may not rely on a difference that
    // could overflow.
    r.setRange(lowest<TypeParam>(), highest<TypeParam>());
    EXPECT_EQ(r.min, lowest<TypeParam>());
    EXPECT_EQ(r.max, highest<TypeParam>());
}

TYPED_TEST(RangeOfSampleType, SetRangeWithMinAboveMaxThrowsAndKeepsTheOldBounds)
{
    _range<TypeParam> r = makeRange<TypeParam>(TypeParam(10), TypeParam(20));
    // The first two pairs are wrong by just one step, the last by the full span of the type.
    const std::pair<TypeParam, TypeParam> refused[] = {
        {TypeParam(8), TypeParam(7)},
        {TypeParam(1), TypeParam(0)},
        {highest<TypeParam>(), lowest<TypeParam>()},
    };
    for (const auto& bounds : refused) {
        // A try block is used instead of EXPECT_THROW so that the message can be compared as well
        // as the type.
        try {
            r.setRange(bounds.first, bounds.second);
            // The unary plus promotes an 8-bit sample to int, so the failure text shows a number
            // and not a character.
            ADD_FAILURE() << "setRange(" << +bounds.first << ", " << +bounds.second << ") did not throw";
        } catch (const InvalidArgumentException& e) {
            EXPECT_EQ(std::string(e.what()), kMinAboveMax);
        }
        // The bounds must be compared before either is stored; storing min first would leave 8
        // here after the first refused pair.
        EXPECT_EQ(r.min, TypeParam(10));
        EXPECT_EQ(r.max, TypeParam(20));
    }
}

// The comparison is made in float: a NaN bound is not "min > max", so it is stored.
TEST(Range, FloatSetRangeAcceptsANaNBound)
{
    _range<float> r = makeRange(1.0f, 2.0f);
    r.setRange(kNaN, 5.0f);
    EXPECT_TRUE(std::isnan(r.min));
    EXPECT_EQ(r.max, 5.0f);

    // Comparisons with NaN are false on either side, so -3 > NaN does not refuse this call, and
    // the NaN min from the call before is replaced.
    r.setRange(-3.0f, kNaN);
    EXPECT_EQ(r.min, -3.0f);
    EXPECT_TRUE(std::isnan(r.max));
}

// ---------------------------------------------------------------------------------------------
// setWidthAndCenter: integer ranges take h = (width - 1) / 2 and truncate both bounds; float ranges
// take h = width / 2 and keep the bounds unrounded.

TEST(Range, SetWidthAndCenter8Bit)
{
    // For width 100 at 128, h = 49.5 gives 78.5 and 177.5, which truncate to 78 and 177: exactly
    // 100 values. Width 0 needs h held at 0: an h of -0.5 would give 128.5 and 127.5, which
    // truncate to the crossed pair 128 and 127. For width 256 at 200, the bounds 72.5 and 327.5
    // become 72 and 255.
    expectWidthAndCenter<unsigned char>({
        {100.0f, 128.0f, 78, 177},
        {0.0f, 128.0f, 128, 128},   // width 0 or 1: a single value at the truncated centre
        {1.0f, 128.0f, 128, 128},
        {1.0f, 100.9f, 100, 100},
        {0.0f, 127.0f, 127, 127},
        {1.0f, 127.0f, 127, 127},
        {-5.0f, 60.0f, 60, 60},     // a negative width counts as 0
        {256.0f, 128.0f, 0, 255},
        {256.0f, 200.0f, 72, 255},  // shrinks at the top rather than shifting down
        {256.0f, 40.0f, 0, 167},
        {128.0f, 127.5f, 64, 191},
        {2.0f, 10.0f, 9, 10},       // h = 0.5: 9.5 and 10.5 truncate to 9 and 10
        {2.5f, 10.2f, 9, 10},
        {3.0f, 0.5f, 0, 1},         // lo = -0.5 is below 0
    });
}

TEST(Range, SetWidthAndCenter16Bit)
{
    // Width 1000 at 10 has h = 499.5, so lo = -489.5 is raised to 0 and hi = 509.5 truncates to
    // 509. Width 3 at 65534.5 gives 65533.5 and 65535.5, and the upper one ends on the type's
    // limit.
    expectWidthAndCenter<unsigned short>({
        {1000.0f, 10.0f, 0, 509},
        {1000.0f, 2048.0f, 1548, 2547},
        {65536.0f, 32767.5f, 0, 65535},
        {3.0f, 65534.5f, 65533, 65535},
        {1.0f, 300.7f, 300, 300},
    });
}

TEST(Range, SetWidthAndCenterFloat)
{
    // In the last row h is FLT_MAX / 2, so the upper bound would be 1.5 times FLT_MAX. It has to
    // be limited to FLT_MAX before it is narrowed to float.
    expectWidthAndCenter<float>({
        {-3.0f, 2.5f, 2.5f, 2.5f},
        {0.0f, 2.5f, 2.5f, 2.5f},
        {0.5f, 0.5f, 0.25f, 0.75f},
        {3.0f, 1.0f, -0.5f, 2.5f},  // no - 1 on a float width
        {255.0f, 127.5f, 0.0f, 255.0f},
        {FLT_MAX, FLT_MAX, FLT_MAX / 2, FLT_MAX},
    });

    // The bounds are taken in double precision and rounded once to float.
    _range<float> r = makeRange(0.0f, 1.0f);
    r.setWidthAndCenter(1.0f, 0.1f);
    EXPECT_EQ(r.min, static_cast<float>(static_cast<double>(0.1f) - 0.5));
    EXPECT_EQ(r.max, static_cast<float>(0.5 + static_cast<double>(0.1f)));
}

// Values that leave the formula's guards: a NaN width counts as 0, infinite or far-away centres
// give a single-value range at the near limit, a NaN bound becomes its side's limit.
TEST(Range, SetWidthAndCenterWithHostileValuesFollowsTheDocumentedChoices)
{
    // With width 10, h = 4.5, so centre -1000 puts both bounds below 0 and they meet at 0, while
    // centre 1000 sends both to 255. A NaN centre makes both bounds NaN, and each then takes its
    // own side's limit, giving 0 to 255.
    expectWidthAndCenter<unsigned char>({
        {kNaN, 100.0f, 100, 100},
        {-kInf, 100.0f, 100, 100},
        {kInf, 100.0f, 0, 255},
        {1e38f, 100.0f, 0, 255},
        {10.0f, -1000.0f, 0, 0},
        {10.0f, 1000.0f, 255, 255},
        {10.0f, 1e38f, 255, 255},
        {10.0f, -1e38f, 0, 0},
        {10.0f, kInf, 255, 255},
        {10.0f, -kInf, 0, 0},
        {10.0f, kNaN, 0, 255},
        {kInf, kInf, 0, 255},  // lo = inf - inf is NaN: min takes its limit
        {kInf, -kInf, 0, 255},
    });
    // Width 1 gives h = 0, so these rows show the centre being truncated: 65534.9 becomes 65534,
    // not 65535.
    expectWidthAndCenter<unsigned short>({
        {1.0f, 65535.9f, 65535, 65535},
        {1.0f, 65534.9f, 65534, 65534},
        {10.0f, 70000.0f, 65535, 65535},
        {10.0f, 1e38f, 65535, 65535},
        {10.0f, -1000.0f, 0, 0},
        {kNaN, 1000.0f, 1000, 1000},
        {10.0f, kNaN, 0, 65535},
    });
    // For a float range the limits are -FLT_MAX and FLT_MAX, never infinity. In the last row lo
    // would be -1.5 times FLT_MAX and is limited, while hi = -FLT_MAX / 2 is kept.
    expectWidthAndCenter<float>({
        {kNaN, 2.5f, 2.5f, 2.5f},
        {-kInf, 2.5f, 2.5f, 2.5f},
        {kInf, 0.0f, -FLT_MAX, FLT_MAX},
        {1.0f, kInf, FLT_MAX, FLT_MAX},
        {1.0f, -kInf, -FLT_MAX, -FLT_MAX},
        {10.0f, kNaN, -FLT_MAX, FLT_MAX},
        {kInf, kInf, -FLT_MAX, FLT_MAX},
        {kInf, -kInf, -FLT_MAX, FLT_MAX},
        {FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX / 2},
    });
}

// Whatever the arguments, the result is a usable range: finite, inside the type's limits,
// min <= max.
TYPED_TEST(RangeOfSampleType, SetWidthAndCenterAlwaysGivesAFiniteOrderedRange)
{
    // Each value serves as both width and centre, 529 pairs in total. 1e-45f is the smallest
    // positive denormal, and 2147483648 is one past the largest 32-bit signed integer.
    const float values[] = {kNaN,    -kInf,    kInf,    -FLT_MAX, FLT_MAX, -1e38f,  1e38f,    -1e30f,
                            1e30f,   -1000.0f, 1000.0f, -1.0f,    -0.0f,   0.0f,    1e-45f,   0.5f,
                            1.0f,    100.0f,   255.5f,  65535.9f, 70000.0f, 2147483648.0f, -2147483648.0f};
    for (float width : values) {
        for (float center : values) {
            _range<TypeParam> r = makeRange<TypeParam>(TypeParam(1), TypeParam(2));
            r.setWidthAndCenter(width, center);
            // Widening to double lets the same checks serve integer and float ranges. A NaN bound
            // would fail them, since it is not finite and compares false.
            const double lo = static_cast<double>(r.min);
            const double hi = static_cast<double>(r.max);
            EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi)) << "width " << width << " centre " << center;
            EXPECT_LE(static_cast<double>(lowest<TypeParam>()), lo) << "width " << width << " centre " << center;
            EXPECT_LE(lo, hi) << "width " << width << " centre " << center;
            EXPECT_LE(hi, static_cast<double>(highest<TypeParam>())) << "width " << width << " centre " << center;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// extent and midpoint

TEST(Range, ExtentCountsIntegerValuesAndMeasuresFloatLength)
{
    // An integer extent is max - min + 1, so the full 8-bit range gives 256, which does not fit
    // the sample type. The range 78 to 177 gives back the width of 100 it was built from above.
    EXPECT_EQ(makeRange<unsigned char>(0, 255).extent(), 256.0);
    EXPECT_EQ(makeRange<unsigned char>(7, 7).extent(), 1.0);
    EXPECT_EQ(makeRange<unsigned char>(78, 177).extent(), 100.0);
    EXPECT_EQ(makeRange<unsigned short>(0, 65535).extent(), 65536.0);
    EXPECT_EQ(makeRange<unsigned short>(0, 0).extent(), 1.0);

    // A float extent has no + 1, so equal bounds measure 0 here but 1 in an integer range.
    EXPECT_EQ(makeRange(0.0f, 255.0f).extent(), 255.0);
    EXPECT_EQ(makeRange(2.5f, 2.5f).extent(), 0.0);
    EXPECT_EQ(makeRange(0.25f, 0.75f).extent(), 0.5);
    EXPECT_EQ(makeRange(0.0f, 4294967296.0f).extent(), 4294967296.0);
    // The float extent is a float difference: 1 - 1e-10 rounds to 1 in single precision.
    EXPECT_EQ(makeRange(1e-10f, 1.0f).extent(), 1.0);
}

// FLT_MAX - (-FLT_MAX) overflows a float, so this range needs its extent in double, even though
// the test above expects an ordinary difference to be rounded to single precision. Both results
// must survive a change to extent.
TEST(Range, ExtentOfTheWidestFloatRangeIsFinite)
{
    const double e = makeRange(-FLT_MAX, FLT_MAX).extent();
    EXPECT_TRUE(std::isfinite(e));
    EXPECT_EQ(e, 2.0 * static_cast<double>(FLT_MAX));
    EXPECT_EQ(makeRange(-FLT_MAX, 0.0f).extent(), static_cast<double>(FLT_MAX));
}

TEST(Range, MidpointIsHalfTheSumOfTheBounds)
{
    // The half is kept: (0 + 255) / 2 is 127.5, not 127. The range 78 to 177 has the same sum and
    // so the same midpoint.
    EXPECT_EQ(makeRange<unsigned char>(0, 255).midpoint(), 127.5f);
    EXPECT_EQ(makeRange<unsigned char>(78, 177).midpoint(), 127.5f);
    EXPECT_EQ(makeRange<unsigned char>(200, 200).midpoint(), 200.0f);
    // 65535 + 65535 does not fit 16 bits; the sum must not wrap.
    EXPECT_EQ(makeRange<unsigned short>(0, 65535).midpoint(), 32767.5f);
    EXPECT_EQ(makeRange<unsigned short>(65535, 65535).midpoint(), 65535.0f);

    EXPECT_EQ(makeRange(1.0f, 2.0f).midpoint(), 1.5f);
    EXPECT_EQ(makeRange(-FLT_MAX, FLT_MAX).midpoint(), 0.0f);
    // FLT_MAX + FLT_MAX overflows a float; the midpoint stays finite.
    EXPECT_EQ(makeRange(FLT_MAX, FLT_MAX).midpoint(), FLT_MAX);
    // The negative sum is as far out of float range as the positive one, so the addition needs a
    // wider type on both sides.
    EXPECT_EQ(makeRange(-FLT_MAX, -FLT_MAX).midpoint(), -FLT_MAX);
}

// ---------------------------------------------------------------------------------------------
// clamp: a whole-number overload (integer argument, compared exactly) and a real-number overload
// (floating argument).

TEST(Range, IntegerRangeClampsWholeNumbersExactly)
{
    const _range<unsigned char> r = makeRange<unsigned char>(10, 200);
    // The value is compared at its full 64 bits before it is narrowed to the sample type; the rows
    // marked "would be" show what narrowing first would return.
    const struct {
        std::int64_t value;
        unsigned char expected;
    } rows[] = {
        {std::numeric_limits<std::int64_t>::min(), 10},
        {-4294967296LL + 100, 10},  // would be 100 if cut to 32 bits
        {-1, 10},
        {0, 10},
        {9, 10},
        {10, 10},
        {11, 11},
        {199, 199},
        {200, 200},
        {201, 200},
        {256, 200},  // would be 0 if wrapped to 8 bits
        {266, 200},
        {4294967296LL + 50, 200},  // would be 50 if cut to 32 bits
        {std::numeric_limits<std::int64_t>::max(), 200},
    };
    // The plus signs turn 8-bit samples into int, so a failure prints numbers.
    for (const auto& row : rows)
        EXPECT_EQ(+r.clamp(row.value), +row.expected) << "value " << row.value;

    // Other integer argument types take the same overload.
    EXPECT_EQ(+r.clamp(-5), 10);
    EXPECT_EQ(+r.clamp(150), 150);
    // Read as a signed 32-bit value this argument would be -1 and clamp to 10; its real value is
    // above the range, so it gives 200.
    EXPECT_EQ(+r.clamp(4294967295u), 200);
    EXPECT_EQ(+r.clamp(static_cast<unsigned char>(255)), 200);
    EXPECT_EQ(+r.clamp(static_cast<short>(-300)), 10);

    // Cut to 16 bits, 65536 would become 0, 70000 would become 4464 and -1 would become 65535.
    // Each must stop at the nearer bound instead.
    const _range<unsigned short> wide = makeRange<unsigned short>(0, 65535);
    EXPECT_EQ(wide.clamp(std::int64_t{65536}), 65535);
    EXPECT_EQ(wide.clamp(std::int64_t{70000}), 65535);
    EXPECT_EQ(wide.clamp(std::int64_t{4294967296LL + 5}), 65535);
    EXPECT_EQ(wide.clamp(std::int64_t{-1}), 0);
    EXPECT_EQ(wide.clamp(std::int64_t{65535}), 65535);
    EXPECT_EQ(wide.clamp(std::int64_t{12345}), 12345);
}

// The bounds are applied before the conversion to integer, because converting NaN, an infinity or
// 1e300 to an integer type is undefined in C++. NaN goes to max here, whereas a float range sends
// it to min.
TEST(Range, IntegerRangeClampsRealNumbersTruncatingTowardZero)
{
    const _range<unsigned char> r = makeRange<unsigned char>(10, 200);
    const struct {
        double value;
        unsigned char expected;
    } rows[] = {
        {kNaND, 200},  // not a number: max
        {kInfD, 200},
        {-kInfD, 10},
        {1e300, 200},
        {-1e300, 10},
        {9.999, 10},
        {10.0, 10},
        {10.99, 10},
        {150.7, 150},
        {199.999, 199},
        {200.0, 200},
        {200.0001, 200},
        {-0.0, 10},
    };
    for (const auto& row : rows)
        EXPECT_EQ(+r.clamp(row.value), +row.expected) << "value " << row.value;

    // A float argument takes the same overload.
    EXPECT_EQ(+r.clamp(150.7f), 150);
    // NaN keeps its meaning when a float argument widens to double, so the result matches the
    // kNaND row.
    EXPECT_EQ(+r.clamp(kNaN), 200);
    EXPECT_EQ(+r.clamp(-kInf), 10);
    EXPECT_EQ(+r.clamp(FLT_MAX), 200);

    const _range<unsigned char> full = makeRange<unsigned char>(0, 255);
    // A min of 0 shows truncation near zero: -0.7 and 0.99 both give 0. Rounding to nearest would
    // give 1 for 0.99 and 255 for 254.99.
    EXPECT_EQ(+full.clamp(-0.7), 0);
    EXPECT_EQ(+full.clamp(0.99), 0);
    EXPECT_EQ(+full.clamp(254.99), 254);
    EXPECT_EQ(+full.clamp(255.5), 255);
    EXPECT_EQ(+full.clamp(kNaND), 255);

    const _range<unsigned short> wide = makeRange<unsigned short>(0, 65535);
    EXPECT_EQ(wide.clamp(65535.9), 65535);
    EXPECT_EQ(wide.clamp(65534.9), 65534);
    EXPECT_EQ(wide.clamp(1e10), 65535);
    EXPECT_EQ(wide.clamp(-1.0), 0);
    EXPECT_EQ(wide.clamp(kNaND), 65535);
}

TEST(Range, FloatRangeClampsWholeNumbers)
{
    // The bounds are fractional on purpose: -11 lies below -10.5 and returns that bound, while -10
    // lies inside and is returned as itself.
    const _range<float> r = makeRange(-10.5f, 20.25f);
    const struct {
        std::int64_t value;
        float expected;
    } rows[] = {
        {std::numeric_limits<std::int64_t>::min(), -10.5f},
        {-11, -10.5f},
        {-10, -10.0f},
        {0, 0.0f},
        {20, 20.0f},
        {21, 20.25f},
        {std::numeric_limits<std::int64_t>::max(), 20.25f},
    };
    for (const auto& row : rows)
        EXPECT_EQ(r.clamp(row.value), row.expected) << "value " << row.value;

    // Inside the range a whole number becomes the nearest float.
    const _range<float> widest = makeRange(-FLT_MAX, FLT_MAX);
    // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even neighbour
    // 16777216. 16777219 is also halfway and goes up to 16777220.
    EXPECT_EQ(widest.clamp(std::int64_t{16777217}), 16777216.0f);
    EXPECT_EQ(widest.clamp(std::int64_t{16777219}), 16777220.0f);
    // The largest 64-bit value is 2^63 - 1, which has no exact float and rounds up to 2^63; the
    // smallest, -2^63, is exact.
    EXPECT_EQ(widest.clamp(std::numeric_limits<std::int64_t>::max()), 9223372036854775808.0f);
    EXPECT_EQ(widest.clamp(std::numeric_limits<std::int64_t>::min()), -9223372036854775808.0f);
    EXPECT_EQ(widest.clamp(-7), -7.0f);
}

TEST(Range, FloatRangeClampsRealNumbers)
{
    // Values inside the range are narrowed to float but keep their fraction, so -0.75 stays -0.75
    // where an integer range would truncate.
    const _range<float> r = makeRange(-10.5f, 20.25f);
    const struct {
        double value;
        float expected;
    } rows[] = {
        {kNaND, -10.5f},  // not a number: min
        {kInfD, 20.25f},
        {-kInfD, -10.5f},
        {1e300, 20.25f},
        {-1e300, -10.5f},
        {-10.5, -10.5f},
        {-10.50001, -10.5f},
        {20.25, 20.25f},
        {20.2500001, 20.25f},
        {3.0, 3.0f},
        {-0.75, -0.75f},  // not truncated
    };
    for (const auto& row : rows)
        EXPECT_EQ(r.clamp(row.value), row.expected) << "value " << row.value;
    EXPECT_EQ(r.clamp(3.3), static_cast<float>(3.3));
    EXPECT_EQ(r.clamp(kNaN), -10.5f);

    // Doubles beyond FLT_MAX never reach the float conversion.
    const _range<float> widest = makeRange(-FLT_MAX, FLT_MAX);
    EXPECT_EQ(widest.clamp(1e300), FLT_MAX);
    EXPECT_EQ(widest.clamp(-1e300), -FLT_MAX);
    // This is the smallest double above FLT_MAX, so the comparison has to be made in double to see
    // that it is out of range.
    EXPECT_EQ(widest.clamp(std::nextafter(static_cast<double>(FLT_MAX), kInfD)), FLT_MAX);
    EXPECT_EQ(widest.clamp(kInfD), FLT_MAX);
    EXPECT_EQ(widest.clamp(-kInfD), -FLT_MAX);
    EXPECT_EQ(widest.clamp(kNaND), -FLT_MAX);
}

// The argument is a double that already holds a whole number. It can be far beyond any integer
// type, as 1e300 is, so it must be compared with the bounds before any conversion.
TEST(Range, ClampWholeBoundsAWholeNumberHeldInADouble)
{
    const _range<unsigned char> r = makeRange<unsigned char>(10, 200);
    EXPECT_EQ(+r.clampWhole(150.0), 150);
    EXPECT_EQ(+r.clampWhole(10.0), 10);
    EXPECT_EQ(+r.clampWhole(200.0), 200);
    EXPECT_EQ(+r.clampWhole(-1.0), 10);
    // 266 cut to 8 bits is 10, and 4294967306 cut to 32 bits is also 10. Both would look like
    // valid samples, yet the answer has to be 200.
    EXPECT_EQ(+r.clampWhole(266.0), 200);
    EXPECT_EQ(+r.clampWhole(4294967306.0), 200);
    EXPECT_EQ(+r.clampWhole(9007199254740992.0), 200);
    EXPECT_EQ(+r.clampWhole(1e300), 200);
    EXPECT_EQ(+r.clampWhole(-1e300), 10);
    EXPECT_EQ(+r.clampWhole(kInfD), 200);
    EXPECT_EQ(+r.clampWhole(-kInfD), 10);

    const _range<unsigned short> wide = makeRange<unsigned short>(0, 65535);
    EXPECT_EQ(wide.clampWhole(65536.0), 65535);
    EXPECT_EQ(wide.clampWhole(-65536.0), 0);
    EXPECT_EQ(wide.clampWhole(40000.0), 40000);

    const _range<float> f = makeRange(-10.5f, 20.25f);
    // A whole argument can still give a fractional result, because an out-of-range value returns
    // the float bound itself.
    EXPECT_EQ(f.clampWhole(21.0), 20.25f);
    EXPECT_EQ(f.clampWhole(-11.0), -10.5f);
    EXPECT_EQ(f.clampWhole(7.0), 7.0f);

    const _range<float> widest = makeRange(-FLT_MAX, FLT_MAX);
    EXPECT_EQ(widest.clampWhole(1e300), FLT_MAX);
    EXPECT_EQ(widest.clampWhole(-1e300), -FLT_MAX);
    EXPECT_EQ(widest.clampWhole(1152921504606846976.0), 1152921504606846976.0f);  // 2^60
    // As with the integer overload of clamp, 2^24 + 1 is a tie and rounds to the even float.
    EXPECT_EQ(widest.clampWhole(16777217.0), 16777216.0f);
}
