/*
 * Exercises the process-wide transformer registry through fake factories whose products carry an
 * id, so that a test can tell which factory served a request. The tests hand raw factory pointers
 * to the registry, which owns them from then on, and read the outcome back by creating
 * transformers or by looking at the factory list and the identity factory. Counters passed to the
 * fakes by reference show when the registry deletes one. The fixture empties the registry around
 * each test, and the last test drives the same calls from several threads at once.
 */
#include "vr_common/DefaultTransformerRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/Dimension.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"
#include "vr_common/ImageTransformer.h"
#include "vr_common/TransformerFactory.h"

using namespace Vantrel;

namespace {

// A transformer that only remembers which factory made it and what it was asked for.
class FakeTransformer : public ImageTransformer {
public:
    // Copies the two data types out of the descriptions, because createdBy() passes temporaries
    // that are gone once the create call has finished.
    FakeTransformer(int factoryId, const ImageBufferInfo& dst, const ImageBufferInfo& src)
        : factoryId(factoryId), dstType(dst.dataType), srcType(src.dataType)
    {
    }
    // The overrides do nothing: no test here converts pixels, only which object came back matters.
    void setDestination(void*, _dimension<int>, int, const ImageBufferInfo&) override {}
    void setDestinationClut(const Clut&) override {}
    void setSource(void*, _dimension<int>, int, const ImageBufferInfo&) override {}
    void setSourceClut(const Clut&) override {}
    void setSourceRangeWidth(float) override {}
    void setSourceRangeCenter(float) override {}
    void setDestinationRangeWidth(float) override {}
    void setDestinationRangeCenter(float) override {}
    void transform() override {}

    // Held by value, so it can still be read after the factory that made this object has been
    // deleted, as happens in the concurrent test.
    const int factoryId;
    const int dstType;
    const int srcType;
};

// Counts the fakes' destructor calls, so that a test sees what the registry deleted.
struct Deaths {
    // Atomic, so that the count stays exact even when factories die on different threads.
    std::atomic<int> count{0};
};

// Stands for a factory serving a single pair of schemes. It keeps a reference to its counter, so
// the Deaths object must live until the registry has deleted the factory.
class FakeFactory : public ColorSpaceTransformerFactory {
public:
    // The destination scheme comes before the source scheme, as in the registry's create().
    // Swapping them would compile and register the opposite pair.
    FakeFactory(ColorSpace::Scheme dst, ColorSpace::Scheme src, int id, Deaths& deaths)
        : dst_(dst), src_(src), id_(id), deaths_(deaths)
    {
    }
    // Deletion by replacement and deletion by clear() count alike. Tests that must tell them apart
    // give the factory a counter of its own.
    ~FakeFactory() override { deaths_.count.fetch_add(1); }

    // Forwards to createTransformer(), so the result is the same whichever of the two the registry
    // calls.
    ImageTransformer* create(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        return createTransformer(dstInfo, srcInfo);
    }
    ColorSpace::Scheme getDestinationScheme() const override { return dst_; }
    ColorSpace::Scheme getSourceScheme() const override { return src_; }
    ImageTransformer* createTransformer(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        // The new object belongs to whoever asked for it; the factory keeps no pointer to it.
        return new FakeTransformer(id_, dstInfo, srcInfo);
    }

private:
    ColorSpace::Scheme dst_;
    ColorSpace::Scheme src_;
    int id_;
    Deaths& deaths_;
};

// Derives from the plain TransformerFactory, which is enough for the identity role. The list
// returned by factories() holds ColorSpaceTransformerFactory pointers instead.
class FakeIdentity : public TransformerFactory {
public:
    FakeIdentity(int id, Deaths& deaths) : id_(id), deaths_(deaths) {}
    ~FakeIdentity() override { deaths_.count.fetch_add(1); }

    ImageTransformer* create(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        return createTransformer(dstInfo, srcInfo);
    }
    // An identity factory is not tied to a pair, so both schemes are UNSPECIFIED. The tests expect
    // it to serve pairs that have no factory of their own.
    ColorSpace::Scheme getDestinationScheme() const override { return ColorSpace::UNSPECIFIED; }
    ColorSpace::Scheme getSourceScheme() const override { return ColorSpace::UNSPECIFIED; }
    ImageTransformer* createTransformer(const ImageBufferInfo& dstInfo, const ImageBufferInfo& srcInfo) override
    {
        return new FakeTransformer(id_, dstInfo, srcInfo);
    }

private:
    int id_;
    Deaths& deaths_;
};

// Bits per sample stay at 8 even for UINT16 or FLOAT32. That is enough here, since the fakes
// record the data type and nothing else.
ImageBufferInfo described(ColorSpace::Scheme scheme, int dataType = ImageBufferInfo::UINT8)
{
    return ImageBufferInfo(scheme, dataType, 8);
}

// The id of the factory that built the registry's transformer for (dst, src), 0 for none.
int createdBy(ColorSpace::Scheme dst, ColorSpace::Scheme src)
{
    ImageTransformer* t = DefaultTransformerRegistry::create(described(dst), described(src));
    if (t == nullptr)
        return 0;
    // A transformer that is not a fake gives -1, which no test expects, so it cannot be mistaken
    // for 0, the answer for no transformer. For the same reason factory ids must not be 0.
    const auto* fake = dynamic_cast<FakeTransformer*>(t);
    const int id = fake ? fake->factoryId : -1;
    delete t;
    return id;
}

// The registry is process-wide: every test starts from and leaves behind an empty one. The
// counters are members, so they outlive the clear() in TearDown.
class Registry : public testing::Test {
protected:
    // Clearing here as well as in TearDown covers factories registered by other code in the same
    // process before the test starts.
    void SetUp() override { DefaultTransformerRegistry::clear(); }
    void TearDown() override { DefaultTransformerRegistry::clear(); }

    // GoogleTest builds a new fixture for each test, so the count starts at 0 every time.
    Deaths deaths;
};

}  // namespace

TEST_F(Registry, CreatePicksTheFactoryByDestinationThenSourceScheme)
{
    // The pairs overlap on purpose: RGB is the destination of factories 1 and 3, and CMYK the
    // source of 1 and 4. A lookup that compared only one of the schemes could return the wrong id.
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths));
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::CMYK, ColorSpace::RGB, 2, deaths));
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::GRAYSCALE, 3, deaths));
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::YIQK, ColorSpace::CMYK, 4, deaths));

    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::CMYK), 1);
    EXPECT_EQ(createdBy(ColorSpace::CMYK, ColorSpace::RGB), 2);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::GRAYSCALE), 3);
    EXPECT_EQ(createdBy(ColorSpace::YIQK, ColorSpace::CMYK), 4);
    // Neither swapped pairs nor related schemes match; with no identity factory, nothing does.
    EXPECT_EQ(createdBy(ColorSpace::GRAYSCALE, ColorSpace::RGB), 0);
    EXPECT_EQ(createdBy(ColorSpace::CMYK, ColorSpace::YIQK), 0);
    // This differs from factory 1 only in the destination, RGBK instead of RGB; the next line
    // differs from factory 4 in the same way, YIQ instead of YIQK.
    EXPECT_EQ(createdBy(ColorSpace::RGBK, ColorSpace::CMYK), 0);
    EXPECT_EQ(createdBy(ColorSpace::YIQ, ColorSpace::CMYK), 0);
    // Equal schemes get no special treatment: without an identity factory even RGB to RGB yields
    // null.
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::RGB), 0);
}

TEST_F(Registry, CreateFallsBackToTheIdentityFactory)
{
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::RGB), 0);

    DefaultTransformerRegistry::setIdentityFactory(new FakeIdentity(99, deaths));
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::RGB), 99);
    EXPECT_EQ(createdBy(ColorSpace::GRAYSCALE, ColorSpace::RGB), 99);
    // Scheme values outside the enumeration must take the fallback too, so a lookup may not use a
    // scheme unchecked as an index. The expected 99 is the factory's id and has nothing to do with
    // the scheme value.
    EXPECT_EQ(createdBy(static_cast<ColorSpace::Scheme>(99), static_cast<ColorSpace::Scheme>(99)), 99);

    // A factory for the exact pair wins over the identity factory although it was registered
    // later. The reversed pair still falls back.
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::GRAYSCALE, ColorSpace::RGB, 5, deaths));
    EXPECT_EQ(createdBy(ColorSpace::GRAYSCALE, ColorSpace::RGB), 5);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::GRAYSCALE), 99);
}

TEST_F(Registry, CreatePassesBothDescriptionsInOrder)
{
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths));
    DefaultTransformerRegistry::setIdentityFactory(new FakeIdentity(2, deaths));
    struct Row {
        ColorSpace::Scheme dst;
        ColorSpace::Scheme src;
        int factory;
    };
    // The first row goes through a registered pair, the second through the identity fallback, so
    // both paths are checked for argument order.
    for (const Row& row : {Row{ColorSpace::RGB, ColorSpace::CMYK, 1}, Row{ColorSpace::YIQ, ColorSpace::YIQ, 2}}) {
        // Destination and source get different data types, since equal ones would hide a swap.
        ImageTransformer* t = DefaultTransformerRegistry::create(described(row.dst, ImageBufferInfo::FLOAT32),
                                                                 described(row.src, ImageBufferInfo::UINT16));
        auto* fake = dynamic_cast<FakeTransformer*>(t);
        // Stops the test before the null pointer would be dereferenced below.
        ASSERT_NE(fake, nullptr);
        EXPECT_EQ(fake->factoryId, row.factory);
        EXPECT_EQ(fake->dstType, ImageBufferInfo::FLOAT32);
        EXPECT_EQ(fake->srcType, ImageBufferInfo::UINT16);
        delete t;
    }
}

TEST_F(Registry, EachCreateIsANewTransformer)
{
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths));
    ImageTransformer* a = DefaultTransformerRegistry::create(described(ColorSpace::RGB), described(ColorSpace::CMYK));
    // Created while the first transformer is still alive. Had that been deleted already, the
    // allocator could reuse its address and the comparison below would mean nothing.
    ImageTransformer* b = DefaultTransformerRegistry::create(described(ColorSpace::RGB), described(ColorSpace::CMYK));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    delete a;
    delete b;
    EXPECT_EQ(deaths.count, 0);  // transformers belong to the caller, the factory stays
}

TEST_F(Registry, ClearDeletesEveryFactory)
{
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths));
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::CMYK, ColorSpace::RGB, 2, deaths));
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::YIQ, ColorSpace::RGB, 3, deaths));
    DefaultTransformerRegistry::setIdentityFactory(new FakeIdentity(4, deaths));
    // The identity factory is not part of this list: three entries here, yet clear() has four
    // objects to delete.
    ASSERT_EQ(DefaultTransformerRegistry::factories().size(), 3u);

    DefaultTransformerRegistry::clear();
    EXPECT_EQ(deaths.count, 4);
    EXPECT_TRUE(DefaultTransformerRegistry::factories().empty());
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
    // Finds neither the pair's factory nor a fallback, since clear() removed both.
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::CMYK), 0);

    // Clearing an empty registry deletes nothing more; the registry is usable afterwards.
    DefaultTransformerRegistry::clear();
    EXPECT_EQ(deaths.count, 4);
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 5, deaths));
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::CMYK), 5);
}

TEST_F(Registry, ReplacementDeletesTheOldFactoryAndKeepsItsPlace)
{
    // A separate counter for the factory to be replaced shows that it, and not one of the others,
    // was deleted. As a local it dies before TearDown runs, so its factory must be gone by the end
    // of the test.
    Deaths replaced;
    auto* first = new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, replaced);
    auto* second = new FakeFactory(ColorSpace::CMYK, ColorSpace::RGB, 2, deaths);
    auto* third = new FakeFactory(ColorSpace::RGB, ColorSpace::YIQ, 3, deaths);
    auto* newFirst = new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 4, deaths);
    DefaultTransformerRegistry::registerFactory(first);
    DefaultTransformerRegistry::registerFactory(second);
    DefaultTransformerRegistry::registerFactory(third);
    DefaultTransformerRegistry::registerFactory(newFirst);

    EXPECT_EQ(replaced.count, 1);
    EXPECT_EQ(deaths.count, 0);
    // The replacement takes slot 0, where the old factory stood, instead of going to the end of
    // the list.
    const std::vector<ColorSpaceTransformerFactory*> expected = {newFirst, second, third};
    EXPECT_EQ(DefaultTransformerRegistry::factories(), expected);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::CMYK), 4);

    DefaultTransformerRegistry::clear();
    EXPECT_EQ(replaced.count, 1);  // deleted once, not again by clear
    // The three still registered at that point: newFirst, second and third.
    EXPECT_EQ(deaths.count, 3);
}

TEST_F(Registry, RegisteringTheSameFactoryTwiceKeepsIt)
{
    auto* factory = new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths);
    auto* other = new FakeFactory(ColorSpace::CMYK, ColorSpace::RGB, 2, deaths);
    DefaultTransformerRegistry::registerFactory(factory);
    DefaultTransformerRegistry::registerFactory(other);
    // The pair is already taken, so this looks like a replacement. Deleting the old entry without
    // comparing pointers would destroy the very factory being registered and leave a dangling
    // pointer in the list.
    DefaultTransformerRegistry::registerFactory(factory);

    EXPECT_EQ(deaths.count, 0);
    const std::vector<ColorSpaceTransformerFactory*> expected = {factory, other};
    EXPECT_EQ(DefaultTransformerRegistry::factories(), expected);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::CMYK), 1);  // still alive and in use

    DefaultTransformerRegistry::clear();
    EXPECT_EQ(deaths.count, 2);  // each deleted exactly once
}

// One object in both roles would be owned, and deleted, twice: the second role is refused.
TEST_F(Registry, OneObjectCannotServeInBothRoles)
{
    // FakeFactory is used for both halves of this test because a ColorSpaceTransformerFactory is
    // accepted by either call, which makes the mix-up possible.
    auto* factory = new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths);
    DefaultTransformerRegistry::registerFactory(factory);
    // Written out instead of using EXPECT_THROW because the message is checked as well.
    try {
        DefaultTransformerRegistry::setIdentityFactory(factory);
        FAIL() << "a registered colour-space factory was accepted as the identity factory";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "DefaultTransformerRegistry: the factory is already registered for its schemes");
    }
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);

    // The same conflict in the other order: identity role first, then registration for a pair.
    auto* identity = new FakeFactory(ColorSpace::YIQ, ColorSpace::RGB, 2, deaths);
    DefaultTransformerRegistry::setIdentityFactory(identity);
    EXPECT_THROW(DefaultTransformerRegistry::registerFactory(identity), InvalidArgumentException);
    EXPECT_EQ(DefaultTransformerRegistry::factories().size(), 1u);

    DefaultTransformerRegistry::clear();
    // A refused object stays with the role it already had, so the two factories give two
    // deletions.
    EXPECT_EQ(deaths.count, 2);
}

TEST_F(Registry, NullFactoryIsIgnored)
{
    auto* factory = new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths);
    DefaultTransformerRegistry::registerFactory(factory);
    // There is no object to ask for its schemes, so the call must return before reading them and
    // leave the list as it was.
    DefaultTransformerRegistry::registerFactory(nullptr);
    const std::vector<ColorSpaceTransformerFactory*> expected = {factory};
    EXPECT_EQ(DefaultTransformerRegistry::factories(), expected);
    EXPECT_EQ(deaths.count, 0);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::CMYK), 1);
}

TEST_F(Registry, IdentityFactoryReplacementAndRemoval)
{
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);

    // Lives only as long as the test body, so the factory bound to it has to be replaced before
    // the end; the second setIdentityFactory call does that.
    Deaths firstDeaths;
    auto* first = new FakeIdentity(1, firstDeaths);
    auto* second = new FakeIdentity(2, deaths);
    DefaultTransformerRegistry::setIdentityFactory(first);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), first);

    DefaultTransformerRegistry::setIdentityFactory(second);
    EXPECT_EQ(firstDeaths.count, 1);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), second);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::RGB), 2);

    // The one it holds again: nothing changes.
    DefaultTransformerRegistry::setIdentityFactory(second);
    EXPECT_EQ(deaths.count, 0);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::RGB), 2);

    // Null removes it, deleting it; the colour-space factories stay.
    DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 3, deaths));
    DefaultTransformerRegistry::setIdentityFactory(nullptr);
    // Only the second identity factory has died; factory 3 shares the counter and would have
    // raised it to 2.
    EXPECT_EQ(deaths.count, 1);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::RGB), 0);
    EXPECT_EQ(createdBy(ColorSpace::RGB, ColorSpace::CMYK), 3);
    EXPECT_EQ(DefaultTransformerRegistry::factories().size(), 1u);

    DefaultTransformerRegistry::setIdentityFactory(nullptr);  // removing nothing is harmless
    EXPECT_EQ(deaths.count, 1);
}

TEST_F(Registry, FactoriesAreListedInRegistrationOrder)
{
    EXPECT_TRUE(DefaultTransformerRegistry::factories().empty());
    std::vector<ColorSpaceTransformerFactory*> expected;
    // Each row is destination, then source. The six pairs are distinct, so no registration
    // replaces another and the list grows to six.
    const ColorSpace::Scheme pairs[][2] = {
        {ColorSpace::RGB, ColorSpace::CMYK},  {ColorSpace::RGBK, ColorSpace::CMYK},
        {ColorSpace::CMYK, ColorSpace::RGB},  {ColorSpace::GRAYSCALE, ColorSpace::RGB},
        {ColorSpace::RGB, ColorSpace::YIQ},   {ColorSpace::YIQ, ColorSpace::RGB},
    };
    int id = 1;
    for (const auto& pair : pairs) {
        auto* factory = new FakeFactory(pair[0], pair[1], id++, deaths);
        DefaultTransformerRegistry::registerFactory(factory);
        expected.push_back(factory);
    }
    EXPECT_EQ(DefaultTransformerRegistry::factories(), expected);
    // The identity factory is kept apart from the list.
    auto* identity = new FakeIdentity(100, deaths);
    DefaultTransformerRegistry::setIdentityFactory(identity);
    EXPECT_EQ(DefaultTransformerRegistry::factories(), expected);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), identity);
}

TEST_F(Registry, ConcurrentCreateRegisterAndClear)
{
    // Creators run while another thread keeps replacing and clearing. Every transformer must come
    // from a live factory (the sanitizers see a use after free otherwise), and every factory handed
    // over must be deleted exactly once.
    constexpr int creators = 4;
    constexpr int creations = 300;
    constexpr int rounds = 100;
    // Counts factories given to the registry, to be compared with the deaths once everything has
    // been cleared.
    std::atomic<int> handedOver{0};
    // Start gate: the threads spin until it opens, so that they overlap instead of running one
    // after another as they are created.
    std::atomic<bool> go{false};

    std::vector<std::thread> threads;
    for (int c = 0; c < creators; ++c) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < creations; ++i) {
                // Even rounds ask for the pair served by factories 1 and 2. Odd rounds ask for a
                // pair that nobody registers, so they can only be served by identity factory 3.
                const bool colour = i % 2 == 0;
                ImageTransformer* t = DefaultTransformerRegistry::create(
                    described(ColorSpace::RGB), described(colour ? ColorSpace::CMYK : ColorSpace::YIQ));
                // Null is a valid answer here: nothing is registered at the start or just after a
                // clear().
                if (t != nullptr) {
                    auto* fake = dynamic_cast<FakeTransformer*>(t);
                    EXPECT_NE(fake, nullptr);
                    if (fake) {
                        // The factory may already have been deleted by now, so the id is read from
                        // the transformer's own copy.
                        EXPECT_TRUE(fake->factoryId == 1 || fake->factoryId == 2 || fake->factoryId == 3);
                    }
                }
                delete t;
                (void)DefaultTransformerRegistry::factories();
                (void)DefaultTransformerRegistry::identityFactory();
            }
        });
    }
    threads.emplace_back([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int r = 0; r < rounds; ++r) {
            // The second registration uses the same pair as the first, so it replaces and deletes
            // that factory while creators may be asking for it.
            DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 1, deaths));
            DefaultTransformerRegistry::registerFactory(new FakeFactory(ColorSpace::RGB, ColorSpace::CMYK, 2, deaths));
            DefaultTransformerRegistry::setIdentityFactory(new FakeIdentity(3, deaths));
            handedOver += 3;
            // Clears after rounds 2, 5 and so on up to 98, 33 times in all. In the other rounds
            // the next registrations replace what is there, and round 99 leaves its factories for
            // the final clear().
            if (r % 3 == 2)
                DefaultTransformerRegistry::clear();
        }
    });
    go = true;
    // The lambdas capture locals by reference, so the threads must end before those go away.
    // Joining also makes both counters final before they are compared.
    for (std::thread& thread : threads)
        thread.join();

    DefaultTransformerRegistry::clear();
    // 100 rounds with three factories each, so both sides should be 300. Fewer deaths would mean a
    // leak, more a double deletion.
    EXPECT_EQ(deaths.count.load(), handedOver.load());
    EXPECT_TRUE(DefaultTransformerRegistry::factories().empty());
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
}
