/*
 * Checks that MessageSplitter cuts a byte stream at each NUL into messages, returns every complete
 * message from Feed, and holds an unfinished tail, counted by Buffered, until later chunks
 * complete it.
 */
#include "chromium/MessageSplitter.h"

#include <gtest/gtest.h>

using chromium::MessageSplitter;

TEST(MessageSplitter, WholeMessageInOneChunk) {
    MessageSplitter s;
    // The length argument keeps the trailing NUL, which a plain literal converted to std::string
    // would drop.
    auto m = s.Feed(std::string("{\"a\":1}\0", 8));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "{\"a\":1}");
    EXPECT_EQ(s.Buffered(), 0u);
}

TEST(MessageSplitter, MessageSplitAcrossChunks) {
    MessageSplitter s;
    EXPECT_TRUE(s.Feed("{\"a\"").empty());
    EXPECT_TRUE(s.Feed(":").empty());
    auto m = s.Feed(std::string("1}\0", 3));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "{\"a\":1}");
}

TEST(MessageSplitter, SeveralMessagesMergedInOneChunk) {
    MessageSplitter s;
    auto m = s.Feed(std::string("one\0two\0thr", 11));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "one");
    EXPECT_EQ(m[1], "two");
    // The three bytes after the second NUL stay held until a NUL ends them.
    EXPECT_EQ(s.Buffered(), 3u);
    m = s.Feed(std::string("ee\0", 3));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "three");
}

TEST(MessageSplitter, EmptyMessagesAreKept) {
    MessageSplitter s;
    // Two NULs in a row yield two empty messages, not none.
    auto m = s.Feed(std::string("\0\0", 2));
    EXPECT_EQ(m.size(), 2u);
}
