/*
 * Tests Inflate, which decodes deflate data, zlib-wrapped or raw, into a string. Inputs come from
 * the helpers Deflate and DeflateZeros or from zlib directly. The checks cover the ignored
 * checksum, partial output kept from truncated or damaged input, failure on empty or malformed
 * data, and the output cap kInflateLimit, which holds even for a stream that would expand to a
 * gigabyte.
 */
#include "pdfink/Inflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>

#include "tests/pdfink/PdfBuilder.h"

using namespace pdfink;
using pdfink_test::Deflate;
using pdfink_test::DeflateZeros;

namespace {

// Builds n bytes of numbered lines; i * 7919 % 10007 scatters the numbers so consecutive lines
// differ.
std::string Text(size_t n) {
    std::string text;
    for (size_t i = 0; text.size() < n; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of text\n";
    text.resize(n);
    return text;
}

// Adapts a std::string to Inflate's pointer-and-length interface.
bool InflateText(const std::string& data, std::string& out) {
    return Inflate(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out);
}

TEST(Inflate, ZlibWrappedAndRawBothDecode) {
    const std::string text = Text(50000);
    std::string out;
    EXPECT_TRUE(InflateText(Deflate(text, true), out));
    EXPECT_EQ(out, text);
    EXPECT_TRUE(InflateText(Deflate(text, false), out));
    EXPECT_EQ(out, text);
}

TEST(Inflate, ChecksumIsIgnored) {
    const std::string text = Text(1000);
    std::string data = Deflate(text, true);
    // The last byte belongs to the zlib trailer's Adler-32 checksum; corrupting it does not change
    // the result.
    data[data.size() - 1] ^= 0x55;
    std::string out;
    EXPECT_TRUE(InflateText(data, out));
    EXPECT_EQ(out, text);
    // Without the checksum at all.
    EXPECT_TRUE(InflateText(data.substr(0, data.size() - 4), out));
    EXPECT_EQ(out, text);
}

TEST(Inflate, TruncatedStreamKeepsItsPrefix) {
    const std::string text = Text(200000);
    const std::string data = Deflate(text, true);
    std::string out;
    // Inflate reports failure but leaves every byte decoded so far in out, which must be a prefix
    // of the text.
    EXPECT_FALSE(InflateText(data.substr(0, data.size() / 2), out));
    EXPECT_GT(out.size(), 10000u);
    EXPECT_LT(out.size(), text.size());
    EXPECT_EQ(out, text.substr(0, out.size()));
}

TEST(Inflate, DamageKeepsWhatCameBefore) {
    // First half compressed and flushed to a byte boundary, then a block of the invalid type 3.
    const std::string text = Text(100000);
    z_stream zs{};
    // Raw deflate at level 9: negative window bits mean no zlib header.
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string data(deflateBound(&zs, text.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    // Only the first 50000 bytes are compressed.
    zs.avail_in = 50000;
    zs.next_out = reinterpret_cast<Bytef*>(data.data());
    zs.avail_out = static_cast<uInt>(data.size());
    // A full flush ends on a byte boundary, so the appended bytes start a fresh block header.
    deflate(&zs, Z_FULL_FLUSH);
    data.resize(zs.total_out);
    deflateEnd(&zs);
    data += "\x07\x00\x00";
    std::string out;
    EXPECT_FALSE(InflateText(data, out));
    // Exactly the flushed first half survives.
    EXPECT_EQ(out, text.substr(0, 50000));
}

TEST(Inflate, EmptyAndGarbageFail) {
    // out starts with stale text to show that a failed call clears it.
    std::string out = "stale";
    EXPECT_FALSE(InflateText("", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(InflateText("\xFF\xFF\xFF\xFF", out));  // block type 3
}

TEST(Inflate, StoredBlockWithBadLengthFails) {
    // Final stored block, LEN 5 with a wrong NLEN.
    const std::string data("\x01\x05\x00\x00\x00hello", 10);
    std::string out;
    EXPECT_FALSE(InflateText(data, out));
    // The same block with a corrected NLEN decodes to its five stored bytes.
    const std::string good("\x01\x05\x00\xFA\xFFhello", 10);
    EXPECT_TRUE(InflateText(good, out));
    EXPECT_EQ(out, "hello");
}

TEST(Inflate, OutputAtTheLimitSucceedsAndPastItFails) {
    std::string out;
    // Exactly kInflateLimit zeros succeed; one byte more fails, with the output cut at the limit
    // rather than left empty.
    EXPECT_TRUE(InflateText(DeflateZeros(kInflateLimit), out));
    EXPECT_EQ(out.size(), kInflateLimit);
    EXPECT_FALSE(InflateText(DeflateZeros(kInflateLimit + 1), out));
    EXPECT_EQ(out.size(), kInflateLimit);
}

TEST(Inflate, GigabyteBombStopsAtTheLimit) {
    const std::string bomb = DeflateZeros(size_t{1} << 30);
    EXPECT_LT(bomb.size(), 8u << 20);  // 1 GiB from a few MiB
    std::string out;
    EXPECT_FALSE(InflateText(bomb, out));
    // The gigabyte is stopped at the cap instead of being expanded in memory.
    EXPECT_EQ(out.size(), kInflateLimit);
}

}  // namespace
