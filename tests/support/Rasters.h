#ifndef VR_TINCTOR_TESTS_SUPPORT_RASTERS_H
#define VR_TINCTOR_TESTS_SUPPORT_RASTERS_H

// Small rasters for the unit tests: buffer descriptions, running a transformer over one row of
// pixels, the checks a refused transform is held to, and the raster of every 8-bit RGB colour.

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "framework/Dimension.h"
#include "framework/RasterTransformer.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"
#include "vr_common/ImageTransformer.h"

namespace test_support {

// ---- Descriptions -------------------------------------------------------------------------------

// T samples in `scheme` at `bits` bits, laid out as the constructor does, with `map` if one is given.
template <typename T>
Vantrel::ImageBufferInfo describe(Vantrel::ColorSpace::Scheme scheme, int bits, const std::vector<int>& map = {})
{
    Vantrel::ImageBufferInfo info(scheme, dataTypeOf<T>(), bits);
    if (!map.empty())
        info.setSampleMap(map.data());
    return info;
}

// An interleaved description: numSamples = pixelStride = samples, and the map (null: the default).
inline Vantrel::ImageBufferInfo describe(Vantrel::ColorSpace::Scheme scheme, int dataType, int bits, int samples,
                                         const int* map = nullptr)
{
    Vantrel::ImageBufferInfo info(scheme, dataType, bits);
    info.numSamples = samples;
    info.pixelStride = samples;
    info.setSampleMap(map);
    return info;
}

// Expects the colour space, layout, sample type and bits of `expected` in `actual` (not the maps).
inline void expectSameFields(const Vantrel::ImageBufferInfo& actual, const Vantrel::ImageBufferInfo& expected)
{
    EXPECT_EQ(actual.colorSpace, expected.colorSpace);
    EXPECT_EQ(actual.planar, expected.planar);
    EXPECT_EQ(actual.numSamples, expected.numSamples);
    EXPECT_EQ(actual.bitsPerSample, expected.bitsPerSample);
    EXPECT_EQ(actual.pixelStride, expected.pixelStride);
    EXPECT_EQ(actual.dataType, expected.dataType);
}

// A recognisable fill for destinations, to see which samples a transform leaves alone.
template <typename T>
T sentinel()
{
    if constexpr (std::is_same_v<T, u8>)
        return 0xEE;
    else if constexpr (std::is_same_v<T, u16>)
        return 0xBEEF;
    else
        return -12345.5f;
}

// ---- One row through a transformer ----------------------------------------------------------------

// A transformer's four range settings; the defaults are those of a new transformer.
struct RangeSettings {
    float sourceWidth = FLT_MAX;
    float sourceCenter = 0.0f;
    float destinationWidth = FLT_MAX;
    float destinationCenter = 0.0f;
};

// Range settings that narrow only the destination, to `width`.
inline RangeSettings destinationWidth(float width)
{
    RangeSettings settings;
    settings.destinationWidth = width;
    return settings;
}

// Sets one-row rasters and the range settings on t and runs one transform; dst keeps what it does not write.
template <typename Transformer, typename D, typename S>
void runRow(Transformer& t, std::vector<D>& dst, const Vantrel::ImageBufferInfo& dstInfo, const std::vector<S>& src,
            const Vantrel::ImageBufferInfo& srcInfo, const RangeSettings& settings = {})
{
    const int width = static_cast<int>(src.size()) / srcInfo.pixelStride;
    ASSERT_EQ(dst.size(), static_cast<std::size_t>(width) * dstInfo.pixelStride);
    t.setDestination(dst.data(), Vantrel::_dimension<int>(width, 1), static_cast<int>(dst.size() * sizeof(D)), dstInfo);
    t.setSource(const_cast<S*>(src.data()), Vantrel::_dimension<int>(width, 1), static_cast<int>(src.size() * sizeof(S)),
                srcInfo);
    t.setSourceRangeWidth(settings.sourceWidth);
    t.setSourceRangeCenter(settings.sourceCenter);
    t.setDestinationRangeWidth(settings.destinationWidth);
    t.setDestinationRangeCenter(settings.destinationCenter);
    t.transform();
}

// runRow on a fresh ColorSpaceTransformer<PT<D, S>>.
template <template <typename, typename> class PT, typename D, typename S>
void convertRow(std::vector<D>& dst, const Vantrel::ImageBufferInfo& dstInfo, const std::vector<S>& src,
                const Vantrel::ImageBufferInfo& srcInfo, const RangeSettings& settings = {})
{
    Vantrel::ColorSpaceTransformer<PT<D, S>> t;
    runRow(t, dst, dstInfo, src, srcInfo, settings);
}

// The row a fresh ColorSpaceTransformer<PT<D, S>> writes over a destination filled with `fill`.
template <template <typename, typename> class PT, typename D, typename S>
std::vector<D> convertedRow(const Vantrel::ImageBufferInfo& dstInfo, const Vantrel::ImageBufferInfo& srcInfo,
                            const std::vector<S>& src, D fill = D(0))
{
    const int pixels = static_cast<int>(src.size()) / srcInfo.pixelStride;
    std::vector<D> dst(static_cast<std::size_t>(pixels) * dstInfo.pixelStride, fill);
    convertRow<PT>(dst, dstInfo, src, srcInfo);
    return dst;
}

// ---- Refusals -------------------------------------------------------------------------------------

// Runs f and checks that it throws exactly E (not a class derived from it) with the message.
template <typename E, typename F>
void expectThrowsExactly(F&& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    } catch (const std::exception& e) {
        EXPECT_TRUE(typeid(e) == typeid(E)) << "thrown: " << typeid(e).name();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Runs transform and expects a Vantrel::Exception of exactly type E carrying message.
template <typename E>
void expectTransformThrows(Vantrel::ImageTransformer& t, const char* message)
{
    try {
        t.transform();
        ADD_FAILURE() << "transform did not throw; expected \"" << message << "\"";
    } catch (const Vantrel::Exception& e) {
        EXPECT_EQ(typeid(e), typeid(E)) << "thrown: " << typeid(e).name();
        EXPECT_STREQ(e.what(), message);
    }
}

// Sets one-pixel rasters on t and expects transform refused: exactly Vantrel::Exception, message, dst untouched.
template <typename Transformer, typename D, typename S>
void expectPixelRefused(Transformer& t, std::vector<D>& dst, const Vantrel::ImageBufferInfo& dstInfo,
                        std::vector<S>& src, const Vantrel::ImageBufferInfo& srcInfo, const std::string& message)
{
    const std::vector<D> before = dst;
    t.setDestination(dst.data(), Vantrel::_dimension<int>(1, 1), static_cast<int>(dst.size() * sizeof(D)), dstInfo);
    t.setSource(src.data(), Vantrel::_dimension<int>(1, 1), static_cast<int>(src.size() * sizeof(S)), srcInfo);
    expectThrowsExactly<Vantrel::Exception>([&] { t.transform(); }, message);
    EXPECT_EQ(dst, before) << "a refused transform wrote the destination";
}

// Two 8-bit descriptions, by scheme and data type of each side, that a conversion refuses with message.
struct Refusal {
    Vantrel::ColorSpace::Scheme dst;
    int dstType;
    Vantrel::ColorSpace::Scheme src;
    int srcType;
    const char* message;

    // The two descriptions, for a trace.
    std::string trace() const
    {
        return (::testing::Message() << "dst scheme " << dst << " type " << dstType << ", src scheme " << src
                                     << " type " << srcType)
            .GetString();
    }
    Vantrel::ImageBufferInfo dstInfo() const { return Vantrel::ImageBufferInfo(dst, dstType, 8); }
    Vantrel::ImageBufferInfo srcInfo() const { return Vantrel::ImageBufferInfo(src, srcType, 8); }
};

// The destination and source schemes of a refused pair of four-sample descriptions.
struct SchemeCase {
    Vantrel::ColorSpace::Scheme dst;
    Vantrel::ColorSpace::Scheme src;
};

// expectPixelRefused on a fresh ColorSpaceTransformer<PT<u8, u8>> and a four-sample 8-bit pixel in c's schemes.
template <template <typename, typename> class PT>
void expectRefused(const SchemeCase& c, const char* message)
{
    const int samples = 4;  // enough for every scheme involved
    std::vector<u8> src(samples, 10);
    std::vector<u8> dst(samples, 0xEE);
    Vantrel::ColorSpaceTransformer<PT<u8, u8>> t;
    expectPixelRefused(t, dst, describe(c.dst, Vantrel::ImageBufferInfo::UINT8, 8, samples), src,
                       describe(c.src, Vantrel::ImageBufferInfo::UINT8, 8, samples), message);
}

// ---- Every 8-bit RGB colour -----------------------------------------------------------------------

// Under AddressSanitizer the whole cube takes seconds; there a spread-out eighth of it is checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::uint32_t kCube = 1u << 24;
constexpr int kCubeWidth = 4096;
constexpr int kCubeRows = kSanitized ? 512 : 4096;
// The pixels of the kCubeWidth x kCubeRows cube raster.
constexpr std::size_t kCubePixels = std::size_t(kCubeWidth) * kCubeRows;

// The colour of pixel q: q times an odd constant modulo 2^24, a permutation of the cube, so that
// all 4096 rows visit every colour once and any leading part of them is spread over the cube.
// The colour is R = c >> 16, G = (c >> 8) & 255, B = c & 255.
inline std::uint32_t cubeColour(std::uint32_t q)
{
    return (q * 0x9E3779B1u) & (kCube - 1);
}

// 65,536 pixels of `channels` interleaved 16-bit samples, channel c of pixel q a different
// permutation of q (q times an odd factor, plus an offset, modulo 2^16): every 16-bit value in
// each channel.
inline std::vector<std::uint16_t> everySixteenBitValue(int channels)
{
    const auto n = static_cast<std::uint32_t>(channels);
    std::vector<std::uint16_t> samples(65536u * n);
    for (std::uint32_t q = 0; q < 65536; ++q)
        for (std::uint32_t c = 0; c < n; ++c)
            samples[q * n + c] = static_cast<std::uint16_t>((q * (2u * c + 1u) * 40503u + 977u * c) & 0xFFFF);
    return samples;
}

// The interleaved 8-bit RGB samples of the cube raster: pixel q has colour cubeColour(q).
inline std::vector<u8> cubeRaster()
{
    std::vector<u8> src(kCubePixels * 3);
    for (std::size_t q = 0; q < kCubePixels; ++q) {
        const std::uint32_t c = cubeColour(std::uint32_t(q));
        src[3 * q] = u8(c >> 16);
        src[3 * q + 1] = u8(c >> 8);
        src[3 * q + 2] = u8(c);
    }
    return src;
}

}  // namespace test_support

#endif
