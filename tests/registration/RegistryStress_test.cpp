// The shared registry under contention: worker threads ask it for transformers and run them while
// another thread clears and re-initialises it. A worker either gets no transformer (the registry
// was empty at that moment) or one that converts correctly, even after the factory that made it
// has been deleted. Run under ThreadSanitizer in CI as well (a build of this file alone), and under
// AddressSanitizer with the unit tests, which also catches a leaked or doubly deleted factory.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "framework/Dimension.h"
#include "registration/Tinctor.h"
#include "vr_common/DefaultTransformerRegistry.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"
#include "vr_common/ImageTransformer.h"

using namespace Vantrel;

namespace {

// Converts four CMYK pixels of ink (0, 0, 0, k) into RGB and returns the first red sample.
std::uint8_t convertInk(ImageTransformer& t, std::uint8_t k)
{
    const ImageBufferInfo rgb(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const ImageBufferInfo cmyk(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8);
    std::uint8_t src[4 * 4] = {};
    for (int i = 0; i < 4; ++i)
        src[i * 4 + 3] = k;
    std::uint8_t dst[4 * 3] = {};
    t.setDestination(dst, _dimension<int>(4, 1), 12, rgb);
    t.setSource(src, _dimension<int>(4, 1), 16, cmyk);
    t.transform();
    for (std::uint8_t v : dst)
        if (v != dst[0])
            return 0xA5;  // not grey: never what a conversion of grey ink gives
    return dst[0];
}

}  // namespace

TEST(RegistryStress, TransformersFromARegistryBeingClearedAndReinitialised)
{
    Tinctor::initialize();
    const ImageBufferInfo rgb(ColorSpace::RGB, ImageBufferInfo::UINT8, 8);
    const ImageBufferInfo cmyk(ColorSpace::CMYK, ImageBufferInfo::UINT8, 8);
    const ImageBufferInfo grey(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8);

    // The expected results, from a transformer made before the contention starts.
    std::uint8_t expected[2];
    {
        std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(rgb, cmyk));
        ASSERT_NE(t, nullptr);
        expected[0] = convertInk(*t, 0);
        expected[1] = convertInk(*t, 255);
        ASSERT_NE(expected[0], expected[1]);
    }

    constexpr int workers = 6;
    constexpr int rounds = 400;
    std::atomic<int> running{workers};
    std::atomic<long> made{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            // Transformers kept across rounds: some outlive many re-initialisations.
            std::vector<std::unique_ptr<ImageTransformer>> kept;
            for (int i = 0; i < rounds; ++i) {
                std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(rgb, cmyk));
                if (t) {
                    ++made;
                    if (convertInk(*t, i % 2 ? 255 : 0) != expected[i % 2])
                        ++wrong;
                    if ((i + w) % 16 == 0)
                        kept.push_back(std::move(t));
                }
                // The identity path and the lists the registry hands out.
                std::unique_ptr<ImageTransformer> copier(DefaultTransformerRegistry::create(grey, grey));
                for (ColorSpaceTransformerFactory* f : DefaultTransformerRegistry::factories())
                    if (f == nullptr)
                        ++wrong;
            }
            for (const std::unique_ptr<ImageTransformer>& t : kept)
                if (convertInk(*t, 255) != expected[1])
                    ++wrong;
            --running;
        });
    }
    // Re-initialises and clears until every worker is done: the cycle count follows the workers.
    std::thread churn([&] {
        while (running.load() > 0) {
            Tinctor::clear();
            Tinctor::initialize();
            Tinctor::initialize();  // a second initialisation replaces every factory again
        }
    });
    for (std::thread& t : threads)
        t.join();
    churn.join();

    Tinctor::initialize();
    EXPECT_FALSE(DefaultTransformerRegistry::factories().empty());
    EXPECT_NE(DefaultTransformerRegistry::identityFactory(), nullptr);
    std::unique_ptr<ImageTransformer> t(DefaultTransformerRegistry::create(rgb, cmyk));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(convertInk(*t, 255), expected[1]);
    EXPECT_EQ(wrong.load(), 0);
    // Between a clear and the next initialisation the registry is empty, so a worker may miss;
    // but after initialize() it never does, and the churn leaves it initialised most of the time.
    EXPECT_GT(made.load(), 0);
}
