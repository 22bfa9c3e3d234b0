/*
 * Checks the mapping from error names to numeric codes: the net:: prefix is optional, and an
 * unknown or empty name falls back to -2.
 */
#include "chromium/NetError.h"

#include <gtest/gtest.h>

using namespace chromium;

TEST(NetError, NamesWithAndWithoutPrefixGiveTheCode) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"net::ERR_NAME_NOT_RESOLVED", -105}, {"ERR_NAME_NOT_RESOLVED", -105}, {"net::ERR_ABORTED", -3},
        {"net::ERR_BLOCKED_BY_CLIENT", -20},  {"ERR_CERT_AUTHORITY_INVALID", -202},
        {"net::ERR_CONNECTION_REFUSED", -102}, {"net::ERR_SOMETHING_NEW", -2}, {"", -2},
    };
    for (const auto& c : cases) EXPECT_EQ(NetErrorCode(c.name), c.code) << c.name;
}

TEST(NetError, NameDropsThePrefix) {
    // The prefix is removed when present, and a bare name comes back unchanged.
    EXPECT_EQ(NetErrorName("net::ERR_ABORTED"), "ERR_ABORTED");
    EXPECT_EQ(NetErrorName("ERR_ABORTED"), "ERR_ABORTED");
}
