/*
 * Tests for the PDF object parser and the content-stream tokenizer, run on short literal texts.
 * Parse reads one object or reference from offset 0 and can report where reading stopped, so a
 * test can check both the object and how many bytes were consumed. Parameterized suites fix how
 * name and string escapes decode. The remaining tests cover reference detection, dictionaries,
 * unfinished or malformed input, nesting and budget limits, decimal conversion matching strtod,
 * and agreement between ReadContentToken and ParseObject on the same text.
 */
#include "pdfink/Parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pdfink;

namespace {

// Copies the final position into end when one is given, so a caller can see exactly where parsing
// stopped; the third argument is 0 in every call in this file.
ObjPtr Parse(const std::string& text, size_t* end = nullptr) {
    size_t pos = 0;
    ObjPtr obj = ParseObjectOrReference(text, pos, 0);
    if (end) *end = pos;
    return obj;
}

struct NameCase {
    std::string input;
    std::string expected;
};

class NameEscapes : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameEscapes, DecodeAsWritten) {
    ObjPtr obj = Parse(GetParam().input);
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->kind, ObjKind::Name);
    EXPECT_EQ(obj->text, GetParam().expected);
}

// #42 is a full two-hex-digit escape giving B, and #2f decodes to a slash, so lowercase hex is
// accepted. #4 at the end or before a space, and #GG with non-hex digits, stay as written.
// /Type/Page stops at the second slash, so only Type is read, and a bare slash gives an empty
// name.
INSTANTIATE_TEST_SUITE_P(Parser, NameEscapes,
                         ::testing::Values(NameCase{"/A#42", "AB"}, NameCase{"/A#4", "A#4"},
                                           NameCase{"/A#GG", "A#GG"}, NameCase{"/a#2fb", "a/b"},
                                           NameCase{"/Type/Page", "Type"}, NameCase{"/", ""},
                                           NameCase{"/A#4 ", "A#4"}));

struct StringCase {
    std::string input;
    std::string expected;
};

class StringEscapes : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringEscapes, DecodeAsWritten) {
    ObjPtr obj = Parse(GetParam().input);
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->kind, ObjKind::String);
    EXPECT_EQ(obj->text, GetParam().expected);
}

// A backslash before LF, CRLF or CR joins the lines and is dropped. Octal escapes take at most
// three digits, so \1012 gives A and then a literal 2. An unknown escape such as \q drops the
// backslash, balanced parentheses need no escape, and an unclosed string keeps what it read. Hex
// strings skip whitespace and non-hex characters, pad an odd last digit with 0 (<414> gives 0x41
// 0x40) and may lack the closing >.
INSTANTIATE_TEST_SUITE_P(
    Parser, StringEscapes,
    ::testing::Values(StringCase{"(a\\\nb)", "ab"}, StringCase{"(a\\\r\nb)", "ab"}, StringCase{"(a\\\rb)", "ab"},
                      StringCase{"(\\101)", "A"}, StringCase{"(\\0)", std::string(1, '\0')},
                      StringCase{"(\\501)", "A"},  // 0501 = 321, taken modulo 256
                      StringCase{"(\\1012)", "A2"}, StringCase{"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
                      StringCase{"(\\q\\(\\)\\\\)", "q()\\"}, StringCase{"(a(b)c)", "a(b)c"},
                      StringCase{"(never (closed", "never (closed"}, StringCase{"(end\\", "end"},
                      StringCase{"<414>", "\x41\x40"}, StringCase{"<4 1\n4 2>", "AB"},
                      StringCase{"<zz41>", "A"}, StringCase{"<41", "A"}, StringCase{"<>", ""}));

// Two numbers followed by the word R fold into one Reference item. In the mixed array, 1 stays a
// number because the token after 2 0 is not R; reading then restarts at 2, and 2 0 R becomes a
// reference, giving four items.
TEST(Parser, ReferencesInsideArrays) {
    ObjPtr refs = Parse("[12 0 R]");
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->kind, ObjKind::Array);
    ASSERT_EQ(refs->items.size(), 1u);
    EXPECT_EQ(refs->items[0]->kind, ObjKind::Reference);
    EXPECT_EQ(refs->items[0]->refNumber, 12);
    EXPECT_EQ(refs->items[0]->refGeneration, 0);

    ObjPtr plain = Parse("[12 0 S]");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->items.size(), 3u);
    EXPECT_EQ(plain->items[0]->kind, ObjKind::Number);
    EXPECT_EQ(plain->items[0]->number, 12);
    EXPECT_EQ(plain->items[1]->kind, ObjKind::Number);
    EXPECT_EQ(plain->items[2]->kind, ObjKind::Keyword);
    EXPECT_EQ(plain->items[2]->text, "S");

    ObjPtr mixed = Parse("[1 2 0 R 3 4 R 5]");
    ASSERT_EQ(mixed->items.size(), 4u);
    EXPECT_EQ(mixed->items[0]->kind, ObjKind::Number);
    EXPECT_EQ(mixed->items[1]->kind, ObjKind::Reference);
    EXPECT_EQ(mixed->items[1]->refNumber, 2);
    EXPECT_EQ(mixed->items[2]->kind, ObjKind::Reference);
    EXPECT_EQ(mixed->items[2]->refNumber, 3);
    EXPECT_EQ(mixed->items[2]->refGeneration, 4);
    EXPECT_EQ(mixed->items[3]->number, 5);
}

// -1 is refused as an object number, and end 2 shows the position rewinds to just after that first
// number. The accepted 999999999 and refused 1000000000 place the upper bound between them. RG is
// a different word, but R directly followed by the delimiter / still counts. With (s) as the
// second token, reading rewinds to offset 1.
TEST(Parser, ReferenceNeedsNumbersInRangeAndAWordR) {
    size_t end = 0;
    ObjPtr negative = Parse("-1 0 R", &end);
    EXPECT_EQ(negative->kind, ObjKind::Number);
    EXPECT_EQ(end, 2u);
    EXPECT_EQ(Parse("1000000000 0 R")->kind, ObjKind::Number);
    EXPECT_EQ(Parse("999999999 0 R")->kind, ObjKind::Reference);
    EXPECT_EQ(Parse("1 0 RG")->kind, ObjKind::Number);
    EXPECT_EQ(Parse("1 0 R/X")->kind, ObjKind::Reference);
    ObjPtr rewound = Parse("7 (s) R", &end);
    EXPECT_EQ(rewound->kind, ObjKind::Number);
    EXPECT_EQ(end, 1u);
}

// (junk) sits where a key belongs and is skipped, so the parser goes on to the second /A, whose
// value 3 0 R replaces the earlier 1. That leaves two entries.
TEST(Parser, DictionaryKeepsLastOfRepeatedKeysAndSkipsNonNameKeys) {
    ObjPtr dict = Parse("<< /A 1 /B [2] (junk) /A 3 0 R >>");
    ASSERT_TRUE(dict);
    ASSERT_EQ(dict->kind, ObjKind::Dictionary);
    EXPECT_EQ(dict->entries.size(), 2u);
    EXPECT_EQ(dict->Entry("A")->kind, ObjKind::Reference);
    EXPECT_EQ(dict->Entry("B")->kind, ObjKind::Array);
}

// /B has no value and is dropped, leaving one entry; the array keeps all three items even though
// no closing bracket comes.
TEST(Parser, UnfinishedContainersKeepWhatTheyRead) {
    ObjPtr dict = Parse("<< /A 1 /B");
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->entries.size(), 1u);
    ObjPtr array = Parse("[1 2 (x)");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->items.size(), 3u);
}

// A number ends at the first character that cannot continue it: 1.2.3 gives 1.2 and 12abc gives
// 12. A lone sign gives 0, and so does -inf. Unrecognized words such as endobj and T* become
// keywords holding their text, and a % comment runs to the end of its line.
TEST(Parser, NumbersBooleansNullAndKeywords) {
    EXPECT_DOUBLE_EQ(Parse("-.5")->number, -0.5);
    EXPECT_DOUBLE_EQ(Parse("+3")->number, 3);
    EXPECT_DOUBLE_EQ(Parse("1.2.3")->number, 1.2);
    EXPECT_DOUBLE_EQ(Parse("12abc")->number, 12);
    EXPECT_DOUBLE_EQ(Parse("-")->number, 0);
    EXPECT_DOUBLE_EQ(Parse("-inf")->number, 0);
    EXPECT_EQ(Parse("true")->kind, ObjKind::Boolean);
    EXPECT_EQ(Parse("true")->boolValue, 1);
    EXPECT_EQ(Parse("false")->boolValue, 0);
    EXPECT_EQ(Parse("null")->kind, ObjKind::Null);
    EXPECT_EQ(Parse("endobj")->text, "endobj");
    EXPECT_EQ(Parse("  % comment\n T*")->text, "T*");
}

// Closers with no matching opener are passed over to reach 5. Text holding only such closers, or
// only whitespace and a comment, gives a null result.
TEST(Parser, StrayClosersAreSkipped) {
    ObjPtr obj = Parse(") ] } > 5");
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->number, 5);
    EXPECT_FALSE(Parse("))))"));
    EXPECT_FALSE(Parse("   % only a comment"));
}

// The walk follows each array's first item downward and counts the levels that hold a child, so 64
// shows that nesting stops at that depth and does not follow all 100000 brackets.
TEST(Parser, NestingDeeperThanTheLimitStops) {
    std::string deep(100000, '[');
    ObjPtr obj = Parse(deep);
    ASSERT_TRUE(obj);
    int depth = 0;
    for (const Obj* o = obj.get(); o && !o->items.empty(); o = o->items[0].get()) ++depth;
    EXPECT_EQ(depth, 64);
}

TEST(Parser, NestedArraysOfNumbersParseInLinearTime) {
    // Each level starts with a number, which reference detection must not answer by parsing
    // the following array twice.
    std::string text;
    // Sixty unclosed levels: if each level parsed its successor twice, the work would double at
    // every level.
    for (int i = 0; i < 60; ++i) text += "[1 ";
    ObjPtr obj = Parse(text);
    ASSERT_TRUE(obj);
}

TEST(Parser, BudgetStopsAHugeArray) {
    std::string text = "[";
    for (int i = 0; i < 1000; ++i) text += "1 ";
    text += "]";
    size_t pos = 0;
    int64_t budget = 100;
    // The budget is passed by pointer and spent as the parser works. Starting at 100 against 1000
    // numbers, it runs out, so the array is cut to fewer than 100 items and the counter ends at
    // zero or below.
    ObjPtr obj = ParseObject(text, pos, 0, &budget);
    ASSERT_TRUE(obj);
    EXPECT_LT(obj->items.size(), 100u);
    EXPECT_LE(budget, 0);
}

}  // namespace

namespace {

TEST(Parser, DecimalNumbersEqualTheCLibraryConversion) {
    // The parser's fast path for plain decimals must give exactly what strtod gives.
    const char* tokens[] = {"0", "-0", ".5", "-.23999999", "3066.6992", "2316.6992", "115.625", "123456789012345",
                            "0.000000000000001", "99999.999999999", "1.7976931348623157", "792", "-12.75",
                            "0.1", "0.2", "0.3", "4.35", "1e5", "2.5E-3", "007.5000"};
    // The fixed tokens include exponents, leading and trailing zeros, a 15-digit integer and
    // values with no exact binary form such as 0.1. EXPECT_EQ compares the doubles exactly, so
    // each result must match strtod bit for bit.
    for (const char* token : tokens) {
        size_t pos = 0;
        ObjPtr obj = ParseObject(token, pos, 0);
        ASSERT_TRUE(obj) << token;
        EXPECT_EQ(obj->number, std::strtod(token, nullptr)) << token;
    }
    // A 64-bit linear congruential step with a fixed seed makes the same 20000 tokens on every
    // run. The whole part comes from the bits above 20 modulo 100000, the fraction from the bits
    // above 40 as eight zero-padded digits, and the sign from the low bit; for example, whole 42
    // and fraction 1234 give 42.00001234 or -42.00001234.
    uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const int whole = static_cast<int>((seed >> 20) % 100000);
        const int frac = static_cast<int>((seed >> 40) % 100000000);
        char token[64];
        std::snprintf(token, sizeof token, "%s%d.%08d", (seed & 1) ? "-" : "", whole, frac);
        size_t pos = 0;
        ObjPtr obj = ParseObject(token, pos, 0);
        ASSERT_EQ(obj->number, std::strtod(token, nullptr)) << token;
        pos = 0;
        // The content tokenizer must produce the same double as the object parser, so both reading
        // paths agree.
        ContentToken fast = ReadContentToken(token, pos);
        ASSERT_EQ(fast.kind, ContentToken::Kind::Number);
        ASSERT_EQ(fast.number, obj->number) << token;
    }
}

}  // namespace

namespace {

// The kind ReadContentToken returns decides what must hold for ParseObject on the same text. For
// numbers, names and operators, the value and the stop position must match. For hex strings, the
// decoded length and the stop position must match.
TEST(Parser, ContentTokensMatchTheObjectParser) {
    const char* inputs[] = {"12", "-.5", "1.2.3", "12abc", "-", "1e5", "/F1", "/A#42", "<0041 00 4>", "<<", "(x)",
                            "Tj", "true", "null", "] ) 7", "% c\n q", "<41", "/"};
    for (const char* input : inputs) {
        size_t fastPos = 0;
        ContentToken token = ReadContentToken(input, fastPos);
        size_t pos = 0;
        ObjPtr obj = ParseObject(input, pos, 0);
        switch (token.kind) {
            case ContentToken::Kind::Number:
                ASSERT_TRUE(obj && obj->IsNumber()) << input;
                EXPECT_EQ(token.number, obj->number) << input;
                EXPECT_EQ(fastPos, pos) << input;
                break;
            case ContentToken::Kind::Name:
                ASSERT_TRUE(obj && obj->kind == ObjKind::Name) << input;
                EXPECT_EQ(token.text, obj->text) << input;
                EXPECT_EQ(fastPos, pos) << input;
                break;
            case ContentToken::Kind::HexString:
                ASSERT_TRUE(obj && obj->kind == ObjKind::String) << input;
                EXPECT_EQ(token.length, obj->text.size()) << input;
                EXPECT_EQ(fastPos, pos) << input;
                break;
            case ContentToken::Kind::Operator:
                ASSERT_TRUE(obj && obj->kind == ObjKind::Keyword) << input;
                EXPECT_EQ(token.text, obj->text) << input;
                EXPECT_EQ(fastPos, pos) << input;
                break;
            case ContentToken::Kind::Other: {
                // Left at the token for the object parser, which reads the same object from there.
                size_t from = fastPos;
                ObjPtr again = ParseObject(input, from, 0);
                EXPECT_EQ(!obj, !again) << input;
                if (obj && again) {
                    EXPECT_EQ(obj->kind, again->kind) << input;
                }
                // Any text the object parser reads as a number must have been claimed as Number by
                // the tokenizer, never left as Other.
                EXPECT_NE(obj && obj->kind == ObjKind::Number, true) << input;
                break;
            }
        }
    }
}

}  // namespace
