#include "common/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr const char* kName = "VELLIX_ENVIRONMENT_TEST_FLAG";

TEST(Environment, FlagsCountByTheirFirstCharacter) {
    ::unsetenv(kName);
    EXPECT_FALSE(EnvValue(kName));
    EXPECT_FALSE(EnvFlagStartsWith(kName, '1'));

    ::setenv(kName, "", 1);
    EXPECT_EQ(EnvValue(kName), "");
    EXPECT_FALSE(EnvFlagStartsWith(kName, '1'));

    ::setenv(kName, "1yes", 1);
    EXPECT_EQ(EnvValue(kName), "1yes");
    EXPECT_TRUE(EnvFlagStartsWith(kName, '1'));
    EXPECT_FALSE(EnvFlagStartsWith(kName, '0'));

    ::setenv(kName, " 1", 1);
    EXPECT_FALSE(EnvFlagStartsWith(kName, '1'));
    ::unsetenv(kName);
}

}  // namespace
