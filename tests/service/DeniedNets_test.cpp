/*
 * Tests for parsing, formatting and combining IP network ranges. Ranges builds a list from texts
 * the test knows are valid and dereferences each parse result without checking it. The tests cover
 * CIDR parsing and its canonical text, subtracting allowed ranges from denied ones, and the
 * default deny list with and without loopback.
 */
#include "service/NetRanges.h"

#include <gtest/gtest.h>

namespace {

std::vector<NetRange> Ranges(std::initializer_list<const char*> texts) {
    std::vector<NetRange> ranges;
    for (const char* text : texts) ranges.push_back(*ParseNetRange(text));
    return ranges;
}

TEST(DeniedNets, ParsesCidrAndRefusesWhatIsNotOne) {
    // A bare address gets the full prefix length, /32 for IPv4 and /128 for IPv6, and IPv6 text is
    // formatted in lowercase.
    const std::pair<const char*, const char*> good[] = {
        {"10.0.0.0/8", "10.0.0.0/8"}, {"127.0.0.1", "127.0.0.1/32"}, {"fe80::/10", "fe80::/10"},
        {"::1", "::1/128"},           {"0.0.0.0/0", "0.0.0.0/0"},     {"FC00::/7", "fc00::/7"}};
    for (const auto& [text, formatted] : good) {
        auto range = ParseNetRange(text);
        ASSERT_TRUE(range) << text;
        EXPECT_EQ(FormatNetRange(*range), formatted);
    }
    for (const char* bad : {"", "10.0.0.1/8", "10.0.0.0/33", "10.0.0.0/", "10/8", "::1/129", "a.b.c.d/8",
                            "10.0.0.0/8x", "10.0.0.0/-1", "fe80::1/10"})
        EXPECT_FALSE(ParseNetRange(bad)) << bad;
}

TEST(DeniedNets, AllowedRangesAreCutOutOfTheDenied) {
    struct Case {
        std::vector<NetRange> denied, allowed;
        std::string expected;
    };
    const Case cases[] = {
        {Ranges({"10.0.0.0/8"}), Ranges({"10.0.0.0/8"}), ""},
        {Ranges({"10.0.0.0/8"}), Ranges({"0.0.0.0/0"}), ""},
        {Ranges({"10.0.0.0/8"}), Ranges({"192.168.0.0/16"}), "10.0.0.0/8"},
        {Ranges({"10.0.0.0/8"}), Ranges({"10.128.0.0/9"}), "10.0.0.0/9"},
        {Ranges({"10.0.0.0/30"}), Ranges({"10.0.0.1"}), "10.0.0.0/32,10.0.0.2/31"},
        {Ranges({"fc00::/7", "10.0.0.0/8"}), Ranges({"fd00::/8"}), "fc00::/8,10.0.0.0/8"},
        // An IPv4 range does not open IPv6 space and the reverse.
        {Ranges({"::/0"}), Ranges({"0.0.0.0/0"}), "::/0"},
    };
    // JoinNets writes the remaining ranges comma-separated in order and gives an empty string when
    // nothing is left.
    for (const Case& c : cases) EXPECT_EQ(JoinNets(SubtractNets(c.denied, c.allowed)), c.expected);
}

TEST(DeniedNets, DefaultsDenyLoopbackUnlessAllowed) {
    std::string all = JoinNets(DefaultDeniedNets(false));
    EXPECT_EQ(all, "127.0.0.0/8,::1/128,169.254.0.0/16,fe80::/10,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,"
                   "100.64.0.0/10,fc00::/7");
    EXPECT_EQ(JoinNets(DefaultDeniedNets(true)), all.substr(std::string("127.0.0.0/8,::1/128,").size()));
}

}  // namespace
