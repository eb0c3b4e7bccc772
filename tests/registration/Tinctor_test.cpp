#include "registration/Tinctor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "registration/Factories.h"
#include "registration/FactoryImps.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/DefaultTransformerRegistry.h"
#include "vr_common/TransformerFactory.h"

using namespace Vantrel;

TEST(Tinctor, ClearEmptiesTheRegistry)
{
    Tinctor::initialize();
    ASSERT_NE(DefaultTransformerRegistry::identityFactory(), nullptr);
    Tinctor::clear();
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
    EXPECT_TRUE(DefaultTransformerRegistry::factories().empty());
}

namespace {

using IdentityFactory = XColorSpaceTransformerFactory<IdentityImp>;
using SchemePair = std::pair<ColorSpace::Scheme, ColorSpace::Scheme>;

// A factory of our own that reports its destruction, so that a test can see when the registry
// lets go of it and what the registry held at that moment.
template <typename Base>
class ProbeFactory final : public Base {
public:
    ProbeFactory(ColorSpace::Scheme dst, ColorSpace::Scheme src, std::function<void()> onDelete)
        : dst_(dst), src_(src), onDelete_(std::move(onDelete))
    {
    }
    ~ProbeFactory() override
    {
        if (onDelete_)
            onDelete_();
    }
    ImageTransformer* create(const ImageBufferInfo&, const ImageBufferInfo&) override { return nullptr; }
    ColorSpace::Scheme getDestinationScheme() const override { return dst_; }
    ColorSpace::Scheme getSourceScheme() const override { return src_; }
    ImageTransformer* createTransformer(const ImageBufferInfo&, const ImageBufferInfo&) override { return nullptr; }

private:
    ColorSpace::Scheme dst_;
    ColorSpace::Scheme src_;
    std::function<void()> onDelete_;
};

std::vector<SchemePair> schemePairs(const std::vector<ColorSpaceTransformerFactory*>& factories)
{
    std::vector<SchemePair> pairs;
    for (const ColorSpaceTransformerFactory* f : factories)
        pairs.emplace_back(f->getDestinationScheme(), f->getSourceScheme());
    return pairs;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Every test starts and ends with an empty registry.
class TinctorEntry : public ::testing::Test {
protected:
    void SetUp() override { DefaultTransformerRegistry::clear(); }
    void TearDown() override { DefaultTransformerRegistry::clear(); }

    // What initialize leaves: the colour-space factories report distinct scheme pairs, none of
    // them is the identity's pair, and the identity factory is the copier's, set apart from them.
    static void expectInitializedRegistry()
    {
        const std::vector<ColorSpaceTransformerFactory*> factories = DefaultTransformerRegistry::factories();
        const std::vector<SchemePair> pairs = schemePairs(factories);
        EXPECT_EQ(std::set<SchemePair>(pairs.begin(), pairs.end()).size(), pairs.size()) << "a scheme pair twice";
        for (const SchemePair& p : pairs)
            EXPECT_NE(p, SchemePair(ColorSpace::UNSPECIFIED, ColorSpace::UNSPECIFIED));

        TransformerFactory* identity = DefaultTransformerRegistry::identityFactory();
        ASSERT_NE(identity, nullptr);
        EXPECT_NE(dynamic_cast<IdentityFactory*>(identity), nullptr);
        for (const ColorSpaceTransformerFactory* f : factories)
            EXPECT_NE(static_cast<const TransformerFactory*>(f), identity);
    }
};

TEST_F(TinctorEntry, InitializeSetsTheIdentityFactoryLast)
{
    // A stand-in identity factory is in place beforehand. initialize's setIdentityFactory
    // replaces it, and the registry deletes it once it has released its lock; at that moment every
    // colour-space factory that initialize registers must be there already.
    bool replaced = false;
    std::vector<ColorSpaceTransformerFactory*> registeredBeforeIdentity;
    DefaultTransformerRegistry::setIdentityFactory(
        new ProbeFactory<TransformerFactory>(ColorSpace::UNSPECIFIED, ColorSpace::UNSPECIFIED, [&] {
            replaced = true;
            registeredBeforeIdentity = DefaultTransformerRegistry::factories();
        }));

    Tinctor::initialize();

    ASSERT_TRUE(replaced);
    EXPECT_EQ(registeredBeforeIdentity, DefaultTransformerRegistry::factories())
        << "a colour-space factory was registered after the identity factory";
    expectInitializedRegistry();
}

TEST_F(TinctorEntry, CapitalInitializeDoesTheSame)
{
    Tinctor::initialize();
    const std::vector<SchemePair> byInitialize = schemePairs(DefaultTransformerRegistry::factories());
    DefaultTransformerRegistry::clear();

    Tinctor::Initialize();
    EXPECT_EQ(schemePairs(DefaultTransformerRegistry::factories()), byInitialize);
    expectInitializedRegistry();
}

TEST_F(TinctorEntry, SecondInitializeHandsOverNewFactories)
{
    Tinctor::initialize();
    const std::vector<SchemePair> firstPairs = schemePairs(DefaultTransformerRegistry::factories());
    // Kept as numbers: the registry deletes the first set as the second replaces it.
    std::vector<std::uintptr_t> first;
    for (const ColorSpaceTransformerFactory* f : DefaultTransformerRegistry::factories())
        first.push_back(address(f));
    const std::uintptr_t firstIdentity = address(DefaultTransformerRegistry::identityFactory());

    Tinctor::initialize();

    // Each replacement is allocated while the factory it replaces still lives, so a factory of
    // the second set can never sit at the address of the first set's factory in the same place.
    const std::vector<ColorSpaceTransformerFactory*> second = DefaultTransformerRegistry::factories();
    ASSERT_EQ(schemePairs(second), firstPairs);
    for (std::size_t i = 0; i < second.size(); ++i)
        EXPECT_NE(address(second[i]), first[i]) << "factory " << i << " was not replaced";
    EXPECT_NE(address(DefaultTransformerRegistry::identityFactory()), firstIdentity);
    expectInitializedRegistry();
}

TEST_F(TinctorEntry, ClearWorksWithoutInitialize)
{
    EXPECT_NO_THROW(Tinctor::clear());
    EXPECT_NO_THROW(Tinctor::clear());
    EXPECT_TRUE(DefaultTransformerRegistry::factories().empty());
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);

    // clear() is the registry's clear: it deletes whatever was registered, by whoever.
    int deleted = 0;
    DefaultTransformerRegistry::registerFactory(new ProbeFactory<ColorSpaceTransformerFactory>(
        static_cast<ColorSpace::Scheme>(98), static_cast<ColorSpace::Scheme>(99), [&] { ++deleted; }));
    DefaultTransformerRegistry::setIdentityFactory(
        new ProbeFactory<TransformerFactory>(ColorSpace::UNSPECIFIED, ColorSpace::UNSPECIFIED, [&] { ++deleted; }));
    Tinctor::clear();
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(DefaultTransformerRegistry::factories().empty());
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
}

TEST_F(TinctorEntry, AssignmentReturnsTheLeftOperand)
{
    Tinctor a;
    const Tinctor b;
    EXPECT_EQ(&(a = b), &a);
    EXPECT_EQ(&(a = a), &a);
}

}  // namespace
