#include "registration/Tinctor.h"

#include <gtest/gtest.h>

#include "vr_common/DefaultTransformerRegistry.h"

using namespace Vantrel;

TEST(Tinctor, ClearEmptiesTheRegistry)
{
    Tinctor::initialize();
    ASSERT_NE(DefaultTransformerRegistry::identityFactory(), nullptr);
    Tinctor::clear();
    EXPECT_EQ(DefaultTransformerRegistry::identityFactory(), nullptr);
    EXPECT_TRUE(DefaultTransformerRegistry::factories().empty());
}
