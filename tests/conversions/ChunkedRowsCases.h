#ifndef VR_TINCTOR_TESTS_CONVERSIONS_CHUNKEDROWSCASES_H
#define VR_TINCTOR_TESTS_CONVERSIONS_CHUNKEDROWSCASES_H

// What the chunked-row tests share: the families as the tests drive them, their layouts, a
// transformer prepared for one layout, the comparison of a kernel with the reference row, the
// kernel variants this binary runs and random samples.

#include <gtest/gtest.h>


#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "conversions/CMYKtoRGB.h"
#include "conversions/CMYKtoRGBK.h"
#include "conversions/CMYKtoYIQK.h"
#include "conversions/PixelCopier.h"
#include "conversions/RGBtoCMYK.h"
#include "conversions/GrayscaleToRGB.h"
#include "conversions/RGBtoGrayscale.h"
#include "conversions/RGBtoYIQ.h"
#include "conversions/YIQKtoCMYK.h"
#include "conversions/YIQtoRGB.h"
#include "framework/ChunkedRows.h"
#include "registration/FactoryImps.h"
#include "support/GuardedBuffer.h"
#include "support/KernelSides.h"
#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/ImageBufferInfo.h"

namespace chunked_rows {

using namespace Vantrel;
using namespace test_support;

// Converts count pixels from src (first pixel at pixel `firstPixel`) with the reference row and
// with kernel, each into a destination filled with a sentinel, and expects the same bytes.
template <typename PT>
::testing::AssertionResult sameAsReference(Prepared<PT>& p, RowKernel<PT> kernel,
                                           const std::vector<typename PT::SourceSample>& src, std::ptrdiff_t count,
                                           std::ptrdiff_t firstPixel = 0)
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
    return namedVariants(availableChunkedRowKernels<PT, In, Out>());
}

// ---- The families, as the tests drive them ------------------------------------------------------

// Each family: its operator, the channels its chunk form reads and writes, and its two sides.
#define CHUNKED_ROWS_FAMILY(Name, Operator, In, Out, DstScheme, DstSamples, SrcScheme, SrcSamples) \
    template <typename D, typename S>                                                             \
    struct Name {                                                                                 \
        using PT = Operator<D, S>;                                                                \
        static constexpr int in = In, out = Out;                                                  \
        static SideSpec dst(int bits) { return {ColorSpace::DstScheme, bits, DstSamples}; }           \
        static SideSpec src(int bits) { return {ColorSpace::SrcScheme, bits, SrcSamples}; }           \
    };
CHUNKED_ROWS_FAMILY(Gray, RGBtoGrayscalePixelTransformer, 3, 1, GRAYSCALE, 1, RGB, 3)
CHUNKED_ROWS_FAMILY(FromGray, GrayscaleToRGBPixelTransformer, 1, 3, RGB, 3, GRAYSCALE, 1)
CHUNKED_ROWS_FAMILY(Yiq, RGBtoYIQPixelTransformer, 3, 3, YIQ, 3, RGB, 3)
CHUNKED_ROWS_FAMILY(FromYiq, YIQtoRGBPixelTransformer, 3, 3, RGB, 3, YIQ, 3)
CHUNKED_ROWS_FAMILY(ToCmyk, RGBtoCMYKPixelTransformer, 3, 4, CMYK, 4, RGB, 3)
CHUNKED_ROWS_FAMILY(FromCmyk, CMYKtoRGBPixelTransformer, 4, 3, RGB, 3, CMYK, 4)
CHUNKED_ROWS_FAMILY(ToRgbk, CMYKtoRGBKPixelTransformer, 4, 4, RGBK, 4, CMYK, 4)
CHUNKED_ROWS_FAMILY(ToYiqk, CMYKtoYIQKPixelTransformer, 4, 4, YIQK, 4, CMYK, 4)
CHUNKED_ROWS_FAMILY(FromYiqk, YIQKtoCMYKPixelTransformer, 4, 4, CMYK, 4, YIQK, 4)
CHUNKED_ROWS_FAMILY(CopyRgb, PixelCopier, 3, 3, RGB, 3, RGB, 3)
CHUNKED_ROWS_FAMILY(CopyGray, PixelCopier, 1, 1, GRAYSCALE, 1, GRAYSCALE, 1)
CHUNKED_ROWS_FAMILY(CopyCmyk, PixelCopier, 4, 4, CMYK, 4, CMYK, 4)
#undef CHUNKED_ROWS_FAMILY

// The luminance of a YIQ image into one grey sample: a copier whose sides differ in width.
template <typename D, typename S>
struct CopyLuminance {
    using PT = PixelCopier<D, S>;
    static constexpr int in = 1, out = 1;
    static SideSpec dst(int bits) { return {ColorSpace::GRAYSCALE, bits, 1}; }
    static SideSpec src(int bits) { return {ColorSpace::YIQ, bits, 3, 0, {2, 0, 1}}; }
};

// Bits giving the type's full scale (float: 8, a top of 255).
template <typename T>
int fullScaleBits()
{
    return std::is_same_v<T, u16> ? 16 : 8;
}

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

}  // namespace chunked_rows

#endif
