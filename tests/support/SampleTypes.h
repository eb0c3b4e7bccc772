#ifndef VR_TINCTOR_TESTS_SUPPORT_SAMPLETYPES_H
#define VR_TINCTOR_TESTS_SUPPORT_SAMPLETYPES_H

// The sample types as the unit tests see them: gtest type lists over the three sample types and
// the nine (destination, source) pairs, their names, data-type codes and full scales, and the
// per-type rules the expected values are formed with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/SampleTypes.h"
#include "vr_common/ImageBufferInfo.h"

namespace test_support {

using u8 = unsigned char;
using u16 = unsigned short;

// The three sample types as a gtest type list.
using AllSampleTypes = ::testing::Types<unsigned char, unsigned short, float>;

namespace detail {
// Takes the list VR_TINCTOR_FOR_EACH_SAMPLE_PAIR writes; the leading void only absorbs the first comma.
template <typename Ignored, typename... Pairs>
struct DropFirst {
    using type = ::testing::Types<Pairs...>;
};
}  // namespace detail

// The nine (destination, source) pairs as a gtest type list of Pair<DstT, SrcT>.
#define VR_TEST_SUPPORT_PAIR(D, S) , Pair<D, S>
template <template <typename, typename> class Pair>
using SamplePairsOf = typename detail::DropFirst<void VR_TINCTOR_FOR_EACH_SAMPLE_PAIR(VR_TEST_SUPPORT_PAIR)>::type;
#undef VR_TEST_SUPPORT_PAIR

// "u8", "u16" or "f32".
template <typename T>
std::string sampleName()
{
    return std::is_same_v<T, u8> ? "u8" : std::is_same_v<T, u16> ? "u16" : "f32";
}

// Names a typed test over a sample pair P (with P::Dst, P::Src) as "<dst>_from_<src>".
struct SamplePairNames {
    template <typename P>
    static std::string GetName(int)
    {
        return sampleName<typename P::Dst>() + "_from_" + sampleName<typename P::Src>();
    }
};

// The ImageBufferInfo data-type code of samples of type T.
template <typename T>
constexpr int dataTypeOf()
{
    using Vantrel::ImageBufferInfo;
    return std::is_same_v<T, u8> ? ImageBufferInfo::UINT8 : std::is_same_v<T, u16> ? ImageBufferInfo::UINT16
                                                                                    : ImageBufferInfo::FLOAT32;
}

// A data-type code whose sample size is not that of T.
template <typename T>
constexpr int otherSizeThan()
{
    using Vantrel::ImageBufferInfo;
    return std::is_same_v<T, u8> ? ImageBufferInfo::UINT16 : ImageBufferInfo::UINT8;
}

// Bits giving an integer type's full range: 16 for u16, else 8 (float: [0, 255]); the copier's scale is then 1.
template <typename T>
constexpr int fullBits()
{
    return std::is_same_v<T, u16> ? 16 : 8;
}

// 2^bits - 1 as a description of T prepares it: saturated at 255 or 65535 for integers, rounded to float for float.
template <typename T>
double fullScale(int bits)
{
    const double top = std::ldexp(1.0, bits) - 1.0;
    if constexpr (std::is_integral_v<T>)
        return std::min(top, static_cast<double>(std::numeric_limits<T>::max()));
    else
        return static_cast<double>(static_cast<float>(top));
}

// The largest value a range of T may hold: 255, 65535 or FLT_MAX.
template <typename T>
constexpr T highest()
{
    return std::is_integral_v<T> ? std::numeric_limits<T>::max() : static_cast<T>(FLT_MAX);
}

// The smallest value a range of T may hold: 0, or -FLT_MAX for float.
template <typename T>
constexpr T lowest()
{
    return std::is_integral_v<T> ? T(0) : static_cast<T>(-FLT_MAX);
}

// `count` samples over [0, top], and beyond where the type allows (u16: 1 in 8 anywhere; float: -10 % to 110 %).
template <typename S>
std::vector<S> spreadSamples(double top, int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<S> samples;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t r = random();
        if constexpr (std::is_same_v<S, u8>)
            samples.push_back(static_cast<S>(r % 256));
        else if constexpr (std::is_same_v<S, u16>)
            samples.push_back(static_cast<S>(r % 8 == 0 ? (r >> 3) % 65536 : (r >> 3) % (static_cast<std::uint32_t>(top) + 1)));
        else
            samples.push_back(static_cast<S>((static_cast<double>(r % 12001) / 10000.0 - 0.1) * top));
    }
    return samples;
}

// The final bound into [lo, hi]: integer destinations truncate and take NaN as max, float ones take NaN as min.
template <typename D>
D bound(double v, double lo, double hi)
{
    if constexpr (std::is_integral_v<D>) {
        if (!(v <= hi))
            return static_cast<D>(hi);
        if (v >= lo)
            return static_cast<D>(std::trunc(v));
        return static_cast<D>(lo);
    } else {
        if (v > hi)
            return static_cast<D>(hi);
        if (!(v >= lo))
            return static_cast<D>(lo);
        return static_cast<D>(v);
    }
}

// Integer samples compare exactly, float samples to within four units in the last place.
template <typename D>
void expectSample(D actual, D expected)
{
    if constexpr (std::is_integral_v<D>)
        EXPECT_EQ(+actual, +expected);
    else
        EXPECT_FLOAT_EQ(actual, expected);
}

}  // namespace test_support

// Outside test_support on purpose: gtest lists a typed test's parameter by its type's name, which
// stays "(anonymous namespace)::SamplePair<D, S>" as each test file used to declare it.
namespace {

// A (destination, source) sample-type pair as a typed-test parameter.
template <typename D, typename S>
struct SamplePair {
    using Dst = D;
    using Src = S;
};

// The nine pairs as SamplePair types.
using AllSamplePairs = test_support::SamplePairsOf<SamplePair>;

}  // namespace

#endif
