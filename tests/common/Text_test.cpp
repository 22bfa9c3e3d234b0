#include "common/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>
#include <set>

TEST(EscapeJsString, EscapesControlQuoteAndBackslashBytesOnly) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir", "C:\\\\dir"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x7f", "\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"'single' </script>", "'single' </script>"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeJsString(c.in), c.out) << c.in;
}

TEST(QuoteJsString, EscapesBetweenDoubleQuotes) {
    EXPECT_EQ(QuoteJsString(""), "\"\"");
    EXPECT_EQ(QuoteJsString("a \"b\"\n"), "\"a \\\"b\\\"\\n\"");
}

TEST(MaskUrlPassword, MasksThePasswordWhereTheUrlParserFindsIt) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"http://u:pw@[::1]:8080/", "http://u:***@[::1]:8080/"},
        {"socks5://u:p@w@proxy:1080", "socks5://u:***@proxy:1080"},
        {"http://u:pw@host\\x@y/", "http://u:***@host\\x@y/"},
        {"http://host/a:b@c?d=e:f@g#h:i@j", "http://host/a:b@c?d=e:f@g#h:i@j"},
        {"http://:pw@host/", "http://:***@host/"},
        {"mailto:user:pw@host", "mailto:user:pw@host"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskUrlPassword(c.in), c.out) << c.in;
}

TEST(FormatReal, MatchesPercentG) {
    struct Case { double in; const char* out; };
    const Case cases[] = {{595.28, "595.28"}, {841.89, "841.89"}, {0, "0"},        {1.0 / 3, "0.333333"},
                          {1e-7, "1e-07"},    {1234567, "1.23457e+06"}, {-2.5, "-2.5"}, {72, "72"}};
    for (const auto& c : cases) EXPECT_EQ(FormatReal(c.in), c.out);
}

TEST(FormatReal, IgnoresProcessLocale) {
    // A locale with a decimal comma must not leak into scripts and reports.
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name)) { chosen = name; break; }
    EXPECT_EQ(FormatReal(1.5), "1.5") << (chosen ? chosen : "no locale");
    std::setlocale(LC_ALL, "C");
}

TEST(NewGuidText, HasUpperCaseGuidFormAndIsFresh) {
    std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string g = NewGuidText();
        EXPECT_TRUE(std::regex_match(g, form)) << g;
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Base64, EncodesRfc4648Vectors) {
    struct Case { std::string in, out; };
    const Case cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                          {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}, {"user:p\xc3\xa4ss", "dXNlcjpww6Rzcw=="},
                          {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.in), c.out);
        EXPECT_EQ(Base64Decode(c.out), c.in);
    }
}

TEST(Base64, DecodeSkipsForeignCharactersAndStopsAtPadding) {
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Base64Decode(" Z m 9 v "), "foo");
    EXPECT_EQ(Base64Decode("Zg==Zm9v"), "f");
    EXPECT_EQ(Base64Decode("Zm9vY"), "foo");  // an incomplete group emits no partial byte
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(FileUrlFromPath, EncodesWhatAUrlWouldReadOtherwise) {
    const std::pair<std::string, std::string> rows[] = {
        {"/tmp/cef_cache_1/index.html", "file:///tmp/cef_cache_1/index.html"},
        {"/data #1/index.html", "file:///data%20%231/index.html"},
        {"/a?b%c/x.html", "file:///a%3Fb%25c/x.html"},
        {"/\xc3\xa9t\xc3\xa9/x.html", "file:///%C3%A9t%C3%A9/x.html"},
        {"/keep-._~!$&'()*+,;=:@/x", "file:///keep-._~!$&'()*+,;=:@/x"},
    };
    for (const auto& [path, url] : rows) EXPECT_EQ(FileUrlFromPath(path), url) << path;
}

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
    const std::pair<std::string, std::string> rows[] = {
        {"a%20b%2F%2f", "a b//"}, {"%C3%BC", "\xc3\xbc"}, {"100%", "100%"},
        {"%4", "%4"},             {"%zz%4g", "%zz%4g"},   {"%%41", "%A"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(PercentDecode(in), out) << in;
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
}

TEST(ValidUtf8, ReplacesEachIllFormedPartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> rows[] = {
        {"plain ascii", "plain ascii"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"http://bad\xff.invalid/", "http://bad" + r + ".invalid/"},
        {"\xc3", r},                        // cut sequence at the end
        {"\xc3(", r + "("},                 // continuation missing
        {"\xe2\x82(", r + "("},             // two good bytes of three: one replacement
        {"\xc0\xaf", r + r},                // overlong lead bytes never start a sequence
        {"\xe0\x80\xaf", r + r + r},        // overlong three-byte form
        {"\xed\xa0\x80", r + r + r},        // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\x80\xbf", r + r},                // stray continuations
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(ValidUtf8(in), out) << in;
}

TEST(MaskUrlPasswordsInText, MasksEveryUrlPasswordInRunningText) {
    const std::pair<std::string, std::string> rows[] = {
        {"see http://u:SECRET@host/x and https://a:b@c:8080?q", "see http://u:***@host/x and https://a:***@c:8080?q"},
        {"\"source\":\"ws://u:SECRET@h/\"", "\"source\":\"ws://u:***@h/\""},
        {"(http://u:p@h)", "(http://u:***@h)"},
        {"http://token@host/ keeps a user without password", "http://token@host/ keeps a user without password"},
        {"http://host/a@b:c mail@x.test", "http://host/a@b:c mail@x.test"},
        {"no url: a:b@c", "no url: a:b@c"},
        {"http://u:p:q@h/", "http://u:***@h/"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(MaskUrlPasswordsInText(in), out) << in;
}
