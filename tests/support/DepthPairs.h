#ifndef VR_TINCTOR_TESTS_SUPPORT_DEPTHPAIRS_H
#define VR_TINCTOR_TESTS_SUPPORT_DEPTHPAIRS_H

// A conversion held to its rule, written out by the test, over rows of spread samples at pairs of
// bit depths of equal and of differing full scale.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/Rasters.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"

namespace test_support {

// For each pair of depths, converts 200 pixels of spreadSamples (seeded by seedBase and the
// depths) from srcScheme, srcSamples a pixel, into dstScheme with a fresh
// ColorSpaceTransformer<PT<D, S>>, and compares every pixel with
// expected(pixel's samples, source full scale, destination full scale), an array of the
// destination's samples. srcName names the source scheme in the trace.
template <template <typename, typename> class PT, typename D, typename S, typename Expected>
void expectRuleAtEachDepth(Vantrel::ColorSpace::Scheme dstScheme, Vantrel::ColorSpace::Scheme srcScheme,
                           const char* srcName, int srcSamples, unsigned seedBase, Expected expected)
{
    using Pixel = decltype(expected(std::declval<const S*>(), 0.0, 0.0));
    const int dstSamples = static_cast<int>(std::tuple_size<Pixel>::value);
    // Equal full scales ({8, 8}, {12, 12} for like types) and differing ones.
    const int depths[][2] = {{8, 8}, {16, 16}, {8, 16}, {16, 8}, {12, 12}, {12, 16}};
    for (const auto& bits : depths) {
        SCOPED_TRACE(testing::Message() << "dst bits " << bits[0] << ", src bits " << bits[1]);
        const double sourceTop = fullScale<S>(bits[1]);
        const double destinationTop = fullScale<D>(bits[0]);
        const int pixels = 200;
        const std::vector<S> src = spreadSamples<S>(sourceTop, pixels * srcSamples, seedBase + bits[0] * 31 + bits[1]);
        std::vector<D> dst(static_cast<std::size_t>(pixels) * dstSamples, D(0));
        convertRow<PT>(dst, describe<D>(dstScheme, bits[0]), src, describe<S>(srcScheme, bits[1]));
        for (int p = 0; p < pixels; ++p) {
            const S* in = &src[static_cast<std::size_t>(p) * srcSamples];
            const Pixel out = expected(in, sourceTop, destinationTop);
            ::testing::Message pixel;
            pixel << "pixel " << p << " " << srcName << " (";
            for (int i = 0; i < srcSamples; ++i)
                pixel << (i ? ", " : "") << +in[i];
            SCOPED_TRACE(pixel << ")");
            for (int c = 0; c < dstSamples; ++c) {
                // Equal scales take exactly the documented operations; a rescaled float side may
                // differ in the last bits of the rescaling product.
                if (sourceTop == destinationTop)
                    EXPECT_EQ(+dst[p * dstSamples + c], +out[c]) << "channel " << c;
                else
                    expectSample(dst[p * dstSamples + c], out[c]);
            }
        }
    }
}

}  // namespace test_support

#endif
