#include "client/ConsoleMessages.h"

#include <gtest/gtest.h>

TEST(ConsoleMessages, CountAndSizeAreBoundedAndTheFirstLossIsSignalledOnce) {
    ConsoleMessages messages;
    int signalled = 0;
    const std::string big(kMaxConsoleTextBytes + 100, 'x');
    for (size_t i = 0; i < kMaxConsoleMessages + 40; ++i) {
        std::string text = i == 5 ? big : "m" + std::to_string(i);
        std::string source = i == 7 ? big : "http://a.test/p.js";
        signalled += messages.Add({"log", text, source, static_cast<int>(i)});
    }
    EXPECT_EQ(signalled, 1);
    ASSERT_EQ(messages.kept.size(), kMaxConsoleMessages);
    EXPECT_EQ(messages.dropped, 40);
    EXPECT_EQ(messages.cut, 2);
    EXPECT_EQ(messages.kept[5].message, big.substr(0, kMaxConsoleTextBytes));
    EXPECT_EQ(messages.kept[7].source, big.substr(0, kMaxConsoleTextBytes));
    EXPECT_EQ(messages.kept[7].message, "m7");
    EXPECT_EQ(messages.kept.back().message, "m" + std::to_string(kMaxConsoleMessages - 1));
    EXPECT_EQ(messages.kept.back().line, static_cast<int>(kMaxConsoleMessages - 1));

    // Dropping alone signals too, once.
    ConsoleMessages only;
    for (size_t i = 0; i < kMaxConsoleMessages; ++i) EXPECT_FALSE(only.Add({"log", "m", "", 0}));
    EXPECT_TRUE(only.Add({"log", "m", "", 0}));
    EXPECT_FALSE(only.Add({"log", "m", "", 0}));
    EXPECT_EQ(only.dropped, 2);
}

TEST(ConsoleMessages, CutsNeverSplitAUtf8Sequence) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Row {
        std::string text;
        size_t bytes;
        std::string expected;
    };
    const Row rows[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"a" + euro, 1, "a"},
        {"a" + euro, 2, "a"},
        {"a" + euro, 3, "a"},
        {"a" + euro + "b", 4, "a" + euro},
        {euro, 0, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(CutUtf8(row.text, row.bytes), row.expected) << row.text << " " << row.bytes;
}
