/*
 * Checks that a Pixel holds its own samples, description and range settings, whatever later
 * happens to the data it was built or copied from. The typed tests run once per type in
 * AllSampleTypes: PixelCase supplies four literal samples, cmykOf a description with a reversed
 * sample map, and expectSamples reads the pixel's storage back against a literal array. Each test
 * then disturbs one side, by overwriting the inputs, the storage or the original of a copy, and
 * checks that the other side still holds its values.
 */
#include "vr_common/Pixel.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "support/SampleTypes.h"
#include "vr_common/ImageBufferInfo.h"

using namespace Vantrel;

namespace {

using namespace test_support;

// Declared without a body, so a type in AllSampleTypes that has no specialisation fails to
// compile.
template <typename T>
struct PixelCase;
template <>
struct PixelCase<unsigned char> {
    // No sample in any specialisation is 0, so a kept value cannot pass for the zeros written over
    // the inputs or given for null samples.
    static constexpr unsigned char samples[4] = {1, 128, 254, 255};
};
template <>
struct PixelCase<unsigned short> {
    // 300 and above need both bytes, so a copy of one byte per sample would show.
    static constexpr unsigned short samples[4] = {1, 300, 65534, 65535};
};
template <>
struct PixelCase<float> {
    static constexpr float samples[4] = {-1.25f, 0.5f, 1e30f, FLT_MAX};
};

template <typename T>
ImageBufferInfo cmykOf()
{
    ImageBufferInfo info(ColorSpace::CMYK, dataTypeOf<T>(), static_cast<int>(8 * sizeof(T)));
    // The array dies with this function, so the tests rely on setSampleMap copying its entries.
    const int map[] = {3, 2, 1, 0};
    info.setSampleMap(map);
    return info;
}

template <typename T>
const T* samplesOf(const Pixel& pixel)
{
    return static_cast<const T*>(pixel.data());
}

template <typename T>
void expectSamples(const Pixel& pixel, const T (&expected)[4])
{
    // Stops before the loop could read past a shorter pixel; it leaves only this helper, not the
    // calling test.
    ASSERT_EQ(pixel.numSamples(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(samplesOf<T>(pixel)[i], expected[i]) << "sample " << i;
}

}  // namespace

template <typename T>
class PixelOf : public testing::Test {};
TYPED_TEST_SUITE(PixelOf, AllSampleTypes);

TYPED_TEST(PixelOf, KeepsCopiesOfSamplesAndDescription)
{
    using T = TypeParam;
    T samples[4];
    for (int i = 0; i < 4; ++i)
        samples[i] = PixelCase<T>::samples[i];
    ImageBufferInfo info = cmykOf<T>();

    const Pixel pixel(samples, info, 7.5f, -3.0f);

    // The caller frees or reuses both at once.
    for (T& sample : samples)
        sample = T(0);
    info.setSampleMap(nullptr);
    info.setColorSpace(ColorSpace::RGB);

    EXPECT_NE(pixel.data(), static_cast<const void*>(samples));
    expectSamples<T>(pixel, PixelCase<T>::samples);
    EXPECT_EQ(pixel.info().colorSpace, ColorSpace(ColorSpace::CMYK));
    EXPECT_EQ(pixel.info().dataType, dataTypeOf<T>());
    // Compares addresses; the loop below compares the entries.
    EXPECT_NE(pixel.info().sampleMap, info.sampleMap);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pixel.info().sampleMap[i], 3 - i);
    EXPECT_EQ(pixel.rangeWidth(), 7.5f);
    EXPECT_EQ(pixel.rangeCenter(), -3.0f);
}

TYPED_TEST(PixelOf, StorageIsWritable)
{
    using T = TypeParam;
    Pixel pixel(PixelCase<T>::samples, cmykOf<T>(), FLT_MAX, 0.0f);
    T* storage = static_cast<T*>(pixel.data());
    // Only the two ends change, so the middle samples show whether a write spills over.
    storage[3] = T(42);
    storage[0] = T(7);
    const T expected[4] = {T(7), PixelCase<T>::samples[1], PixelCase<T>::samples[2], T(42)};
    expectSamples<T>(pixel, expected);
    EXPECT_EQ(pixel.rangeWidth(), FLT_MAX);
    EXPECT_EQ(pixel.rangeCenter(), 0.0f);
}

TYPED_TEST(PixelOf, NullSamplesGiveZeros)
{
    using T = TypeParam;
    const Pixel pixel(static_cast<const T*>(nullptr), cmykOf<T>(), FLT_MAX, 0.0f);
    const T zeros[4] = {};
    expectSamples<T>(pixel, zeros);
}

TYPED_TEST(PixelOf, CopiesAreDeep)
{
    using T = TypeParam;
    Pixel original(PixelCase<T>::samples, cmykOf<T>(), 2.0f, 1.0f);
    const Pixel copied(original);

    // Assignment over a pixel of another sample type and size.
    const unsigned char grey[] = {9};
    // One byte of storage has to become four samples of T, 16 bytes for float.
    Pixel assigned(grey, ImageBufferInfo(ColorSpace::GRAYSCALE, ImageBufferInfo::UINT8, 8), 5.0f, 6.0f);
    assigned = original;

    // Writing into the original, then replacing it, reaches neither copy.
    static_cast<T*>(original.data())[1] = T(3);
    const unsigned short rgb[] = {1, 2, 3};
    original = Pixel(rgb, ImageBufferInfo(ColorSpace::RGB, ImageBufferInfo::UINT16, 16), 0.0f, 0.0f);

    // Holds pointers because a list of Pixel values would copy them again and test those copies
    // instead.
    for (const Pixel* copy : std::initializer_list<const Pixel*>{&copied, &assigned}) {
        EXPECT_NE(copy->data(), original.data());
        expectSamples<T>(*copy, PixelCase<T>::samples);
        EXPECT_EQ(copy->info().colorSpace, ColorSpace(ColorSpace::CMYK));
        EXPECT_EQ(copy->info().sampleMap[0], 3);
        EXPECT_EQ(copy->rangeWidth(), 2.0f);
        EXPECT_EQ(copy->rangeCenter(), 1.0f);
    }
    EXPECT_NE(copied.data(), assigned.data());

    ASSERT_EQ(original.numSamples(), 3);
    EXPECT_EQ(original.info().colorSpace, ColorSpace(ColorSpace::RGB));
    EXPECT_EQ(static_cast<const unsigned short*>(original.data())[2], 3);

    // Self-assignment: an operator= that released its storage before copying would lose the
    // samples.
    Pixel& alias = assigned;
    assigned = alias;
    expectSamples<T>(assigned, PixelCase<T>::samples);
}
