// The public face, as a client sees it: <vr_tinctor/Tinctor.h> and the shared libraries only.
#include <vr_tinctor/Tinctor.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Vantrel;

TEST(PublicApi, InitializeRegistersTheIdentityFactoryLast)
{
    Tinctor::initialize();
    ASSERT_NE(DefaultTransformerRegistry::identityFactory(), nullptr);
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory()->getDestinationScheme(), ColorSpace::UNSPECIFIED);
    Tinctor::clear();
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
}
