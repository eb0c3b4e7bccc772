// The factory template, through the identity conversion: which transformer class it builds for a
// pair of descriptions, and what it refuses.
#include "registration/Factories.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <type_traits>

#include "conversions/PixelCopier.h"
#include "framework/RasterTransformer.h"
#include "framework/SampleTypes.h"
#include "registration/FactoryImps.h"
#include "support/SampleTypes.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/ImageBufferInfo.h"
#include "vr_common/ImageTransformer.h"
#include "vr_common/TransformerFactory.h"

using namespace Vantrel;

namespace {

using namespace test_support;

using IdentityFactory = XColorSpaceTransformerFactory<IdentityImp>;
static_assert(std::is_base_of_v<ColorSpaceTransformerFactory, IdentityFactory>,
              "the registry takes factories as ColorSpaceTransformerFactory");

// The depth stays 8 even for 16-bit and float samples: these tests build transformers but never
// run them, and the choice of class depends on the data type alone.
ImageBufferInfo describe(int dataType, ColorSpace::Scheme scheme = ColorSpace::RGB)
{
    return ImageBufferInfo(scheme, dataType, 8);
}

// One of the nine copier transformer classes, recognised by its dynamic type.
struct Instantiation {
    int dstType;
    int srcType;
    // A plain function pointer, so that one array can hold the checks for different template
    // instantiations.
    bool (*is)(ImageTransformer*);
    const char* name;
};

// Instantiations with other sample types are unrelated classes, so the cast succeeds for the exact
// pair only. A null transformer gives false, which lets callers pass a factory's result without
// testing it first.
template <typename D, typename S>
bool isCopier(ImageTransformer* t)
{
    return dynamic_cast<ColorSpaceTransformer<PixelCopier<D, S>>*>(t) != nullptr;
}

// Each use yields one table row with the destination type first. The trailing comma belongs to the
// macro because the list macro puts the expansions side by side.
#define VR_FACTORY_TEST_INSTANTIATION(D, S) {dataTypeOf<D>(), dataTypeOf<S>(), &isCopier<D, S>, #D " <- " #S},
const Instantiation kInstantiations[] = {VR_TINCTOR_FOR_EACH_SAMPLE_PAIR(VR_FACTORY_TEST_INSTANTIATION)};
#undef VR_FACTORY_TEST_INSTANTIATION

const int kValidTypes[] = {ImageBufferInfo::UINT8, ImageBufferInfo::UINT16, ImageBufferInfo::FLOAT32};
// UINT32 is a data type that ImageBufferInfo itself names, yet no copier exists for it; the
// extremes of int check that odd values are refused as well.
const int kInvalidTypes[] = {ImageBufferInfo::UINT32, -1, 3, 9, 11, INT_MIN, INT_MAX};

// Tries each row as the wanted pair and then asks all rows about the result. Rows are compared by
// address, so the expected answer is true just once, where the inner loop meets the wanted row
// itself.
TEST(IdentityFactory, PicksTheInstantiationByDataTypesDestinationFirst)
{
    IdentityFactory factory;
    for (const Instantiation& wanted : kInstantiations) {
        SCOPED_TRACE(wanted.name);
        std::unique_ptr<ImageTransformer> t(
            factory.createTransformer(describe(wanted.dstType), describe(wanted.srcType)));
        ASSERT_NE(t, nullptr);
        // Exactly one of the nine classes matches: the wanted one.
        for (const Instantiation& other : kInstantiations)
            EXPECT_EQ(other.is(t.get()), &other == &wanted) << "also a " << other.name;
    }
}

TEST(IdentityFactory, SwappingTheDescriptionsSwapsTheSampleTypes)
{
    IdentityFactory factory;
    const ImageBufferInfo floats = describe(ImageBufferInfo::FLOAT32);
    const ImageBufferInfo bytes = describe(ImageBufferInfo::UINT8);
    std::unique_ptr<ImageTransformer> floatFromBytes(factory.createTransformer(floats, bytes));
    std::unique_ptr<ImageTransformer> bytesFromFloats(factory.createTransformer(bytes, floats));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_TRUE((isCopier<float, unsigned char>(floatFromBytes.get())));
    EXPECT_TRUE((isCopier<unsigned char, float>(bytesFromFloats.get())));
    EXPECT_FALSE((isCopier<unsigned char, float>(floatFromBytes.get())));
}

TEST(IdentityFactory, ReturnsNullForAnUnsupportedDataTypeOnEitherSide)
{
    IdentityFactory factory;
    for (const int bad : kInvalidTypes) {
        for (const int good : kValidTypes) {
            SCOPED_TRACE(testing::Message() << "unsupported " << bad << ", supported " << good);
            // The bad type is tried on each side with a good one opposite, so a factory that
            // examined only one description would be caught.
            EXPECT_EQ(factory.createTransformer(describe(bad), describe(good)), nullptr);
            EXPECT_EQ(factory.createTransformer(describe(good), describe(bad)), nullptr);
            EXPECT_EQ(factory.create(describe(bad), describe(good)), nullptr);
            EXPECT_EQ(factory.create(describe(good), describe(bad)), nullptr);
        }
        EXPECT_EQ(factory.createTransformer(describe(bad), describe(bad)), nullptr) << "both " << bad;
    }
}

TEST(IdentityFactory, LooksAtNothingButTheDataTypes)
{
    // Colour spaces, depths and layout are the transformer's business when it runs.
    IdentityFactory factory;
    // The fields set below would make no sense for a real conversion, but the transformer is never
    // given buffers or run.
    ImageBufferInfo dst = describe(ImageBufferInfo::UINT16, ColorSpace::CMYK);
    dst.bitsPerSample = -7;
    dst.planar = true;
    ImageBufferInfo src = describe(ImageBufferInfo::UINT8, ColorSpace::YIQ);
    src.numSamples = 99;
    std::unique_ptr<ImageTransformer> t(factory.createTransformer(dst, src));
    EXPECT_TRUE((isCopier<unsigned short, unsigned char>(t.get())));
}

TEST(IdentityFactory, ReportsUnspecifiedForBothSchemes)
{
    const IdentityFactory factory;
    EXPECT_EQ(factory.getDestinationScheme(), ColorSpace::UNSPECIFIED);
    EXPECT_EQ(factory.getSourceScheme(), ColorSpace::UNSPECIFIED);
    // Pins the numeric value too, not just the enumerator's name.
    EXPECT_EQ(static_cast<int>(factory.getDestinationScheme()), -1);
    EXPECT_EQ(static_cast<int>(factory.getSourceScheme()), -1);
}

TEST(IdentityFactory, EveryCreateGivesANewObject)
{
    IdentityFactory factory;
    const ImageBufferInfo info = describe(ImageBufferInfo::UINT8);
    // Both objects stay alive until the comparison; had the first been deleted, the allocator
    // could reuse its address for the second.
    std::unique_ptr<ImageTransformer> first(factory.create(info, info));
    std::unique_ptr<ImageTransformer> second(factory.create(info, info));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
}

TEST(IdentityFactory, CreateGivesWhatCreateTransformerGives)
{
    IdentityFactory factory;
    // The call goes through the base class, so it is the virtual create that must arrive at the
    // right instantiation.
    TransformerFactory& asRegistrySeesIt = factory;
    for (const Instantiation& wanted : kInstantiations) {
        SCOPED_TRACE(wanted.name);
        std::unique_ptr<ImageTransformer> t(
            asRegistrySeesIt.create(describe(wanted.dstType), describe(wanted.srcType)));
        EXPECT_TRUE(wanted.is(t.get()));
    }
}

// A factory whose createTransformer records its call, to see what create hands on.
class RecordingFactory final : public SlimColorSpaceTransformerFactory<IdentityImp> {
public:
    // Keeps the addresses of the arguments rather than copies, so the test can tell whether create
    // passed on the very objects it was given.
    ImageTransformer* createTransformer(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        ++calls;
        seenDst = &dstInfo;
        seenSrc = &srcInfo;
        return result;
    }

    int calls = 0;
    const ImageBufferInfo* seenDst = nullptr;
    const ImageBufferInfo* seenSrc = nullptr;
    // Borrowed: the factory returns this pointer but never deletes it.
    ImageTransformer* result = nullptr;
};

TEST(IdentityFactory, CreateForwardsItsArgumentsInOrderAndReturnsTheResult)
{
    RecordingFactory factory;
    IdentityFactory real;
    const ImageBufferInfo dst = describe(ImageBufferInfo::UINT16);
    const ImageBufferInfo src = describe(ImageBufferInfo::UINT8);
    // `made` remains the only owner. The pointer that create returns below is the same object, so
    // it is compared and not put into a second unique_ptr.
    std::unique_ptr<ImageTransformer> made(real.createTransformer(dst, src));
    factory.result = made.get();

    TransformerFactory& base = factory;
    EXPECT_EQ(base.create(dst, src), made.get());
    EXPECT_EQ(factory.calls, 1);
    EXPECT_EQ(factory.seenDst, &dst);
    EXPECT_EQ(factory.seenSrc, &src);
    // RecordingFactory overrides only createTransformer, so these answers come from its base
    // template.
    EXPECT_EQ(base.getDestinationScheme(), ColorSpace::UNSPECIFIED);
    EXPECT_EQ(base.getSourceScheme(), ColorSpace::UNSPECIFIED);
}

}  // namespace
