/*
 * Tests the first-page offset arithmetic, the content-end marker script and the reader of its
 * answer, and the marker link format shared by the page script and the PDF side. The link tests
 * cover two-decimal trail formatting, which must match the page's toFixed(2), plus URL building
 * and parsing of the three marker kinds. The node-backed tests run the marker script against a
 * stub document and compare trail formatting with node itself, skipping where node is missing.
 */
#include "page_scripts/FirstPageOffset.h"
#include "markers/MarkerHosts.h"
#include "markers/MarkerLinks.h"
#include "page_scripts/MarkerScript.h"

#include <gtest/gtest.h>

#include "tests/page_scripts/Answers.h"
#include <nlohmann/json.hpp>

#include "NodeRunner.h"

namespace {

// Wraps a JSON value as an evaluation answer whose result has type object.
std::string Answer(const std::string& value) { return R"({"result":{"type":"object","value":)" + value + "}}"; }

TEST(FirstPageOffset, PrintableHeightMinusTheAvailableHeight) {
    ConversionSettings a4;
    a4.paperWidth = 595.28;
    a4.paperHeight = 841.89;
    a4.marginTop = a4.marginBottom = 36;
    struct Case {
        double available;
        bool landscape;
        double offset;
    };
    // The printable height is 841.89 - 36 - 36 = 769.89, so 500 available gives 769.89 - 500 =
    // 269.89. Landscape uses 595.28 - 72 = 523.28, giving 23.28. A zero or negative available
    // height yields 0, as does any height at or above the printable one.
    const Case cases[] = {
        {500, false, 269.89},
        {0, false, 0},
        {-5, false, 0},
        {769.89, false, 0},    // exactly the printable height: nothing to shorten
        {800, false, 0},
        {500, true, 23.28},    // landscape: the paper width is the vertical size
    };
    for (const auto& c : cases) {
        ConversionSettings s = a4;
        s.firstPageAvailableHeight = c.available;
        s.landscape = c.landscape;
        EXPECT_NEAR(FirstPageOffsetPt(s), c.offset, 1e-9) << c.available << (c.landscape ? " landscape" : "");
    }
}

TEST(FirstPageOffset, RuleStatementAndLogLines) {
    EXPECT_EQ(FirstPageRuleStatement(0, 36, 36), "");
    EXPECT_EQ(FirstPageRuleStatement(-1, 36, 36), "");
    // The margin-top is the offset plus the top margin, 269.89 + 36 = 305.89, and the bottom
    // margin passes through. A zero or negative offset yields an empty statement. The style goes
    // into head, or into documentElement when there is no head.
    EXPECT_EQ(FirstPageRuleStatement(269.89, 36, 36),
              "{const fp = document.createElement('style');fp.textContent = \"@page :first { margin-top: 305.89pt "
              "!important; margin-bottom: 36pt !important; }\";(document.head || document.documentElement)"
              ".appendChild(fp);}");
    EXPECT_EQ(ManagedTrimLogLine(0), "[PdfClient] Managed trim: paper trim disabled, appending content-end marker");
    EXPECT_EQ(ManagedTrimLogLine(269.89),
              "[PdfClient] Managed trim: paper trim disabled, appending content-end marker, first-page offset "
              "269.89pt");
    // Large offsets print with six significant digits, as default stream formatting of a double
    // gives.
    EXPECT_EQ(ManagedTrimLogLine(1234567.8),
              "[PdfClient] Managed trim: paper trim disabled, appending content-end marker, first-page offset "
              "1.23457e+06pt");
}

TEST(MarkerScript, SplicesHostFirstPageRuleAndPointsPerPixel) {
    // The fields are the offset, the top margin, the bottom margin, a scale and the token. With an
    // offset of 0 no @page rule is spliced. The trail is multiplied by 0.75 times the scale, so a
    // scale of 1 gives 0.75 and 1.5 gives 1.125, and the token follows "#" in the URL.
    const std::string base = ContentEndMarkerScript({0, 0, 0, 1, "t0k"});
    EXPECT_EQ(base.find("@page"), std::string::npos);
    EXPECT_NE(base.find("mk.href = \"https://content-end.vellix.invalid/\";"), std::string::npos);
    EXPECT_NE(base.find("'?trail=' + (trailPx * 0.75).toFixed(2) + \"#t0k\";"), std::string::npos);
    // The script is a bare arrow-function call with no trailing semicolon, so it is one expression
    // whose value is the result of the evaluation.
    EXPECT_EQ(base.rfind("(() => {", 0), 0u);
    EXPECT_EQ(base.substr(base.size() - 4), "})()");

    const std::string scaled = ContentEndMarkerScript({269.89, 36, 36, 1.5, "t0k"});
    EXPECT_NE(scaled.find("margin-top: 305.89pt !important; margin-bottom: 36pt !important;"), std::string::npos);
    EXPECT_NE(scaled.find("(trailPx * 1.125).toFixed(2)"), std::string::npos);
    // The rule comes first, so a vertical page keeps it.
    EXPECT_LT(scaled.find("@page"), scaled.find("vertical: true"));

    // A NaN scale falls back to the plain 0.75 factor.
    EXPECT_NE(ContentEndMarkerScript({0, 0, 0, std::nan(""), "t0k"}).find("(trailPx * 0.75)"), std::string::npos);
}

TEST(MarkerScript, VerticalPageGetsTheFirstPageRuleAndNoMarker) {
    SKIP_WITHOUT_NODE();
    // The stub reports vertical-rl for body only. head.appendChild collects the style texts, and
    // createElement records each tag it is asked for.
    const std::string harness =
        "const styles = [], made = [];"
        "const document = {documentElement: {tag: 'html'}, body: {tag: 'body'},"
        " head: {appendChild(e) { styles.push(e.textContent); }},"
        " createElement(t) { made.push(t); return {}; }};"
        "const getComputedStyle = e => ({writingMode: e.tag === 'body' ? 'vertical-rl' : 'horizontal-tb'});"
        "const result = " + ContentEndMarkerScript({269.89, 36, 36, 1, "t0k"}) + ";"
        "console.log(JSON.stringify({result, styles, made}));";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto out = nlohmann::json::parse(run.output);
    EXPECT_EQ(out["result"], nlohmann::json::parse(R"({"vertical":true,"writingMode":"vertical-rl"})"));
    EXPECT_EQ(out["styles"][0], "@page :first { margin-top: 305.89pt !important; margin-bottom: 36pt !important; }");
    EXPECT_EQ(out["made"], nlohmann::json::parse(R"(["style"])"));  // no marker element
}

TEST(MarkerAnswer, ReaderAndContentHeight) {
    struct Case {
        std::string answer;
        bool readable;
        std::optional<int> height;
    };
    // 1000.2 + 7.5 = 1007.7, which gives 1008. A trailPx that is not a number adds nothing. A
    // bottom of zero or below is readable but has no height, 1e300 clamps to INT_MAX, and a
    // vertical answer has no height. A null value, a string holding JSON, an exception, truncated
    // JSON and 100000 nested arrays are all unreadable.
    const Case cases[] = {
        {Answer(R"({"markerBottom":1000.2,"trailPx":7.5,"anchor":"P"})"), true, 1008},
        {Answer(R"({"markerBottom":1000,"trailPx":0})"), true, 1000},
        {Answer(R"({"markerBottom":1000,"trailPx":"7"})"), true, 1000},
        {Answer(R"({"markerBottom":0,"trailPx":0})"), true, std::nullopt},
        {Answer(R"({"markerBottom":-5,"trailPx":2})"), true, std::nullopt},
        {Answer(R"({"markerBottom":1e300,"trailPx":0})"), true, 2147483647},
        {Answer(R"({"vertical":true,"writingMode":"vertical-rl"})"), true, std::nullopt},
        {Answer("null"), false, std::nullopt},
        {R"({"result":{"type":"string","value":"{\"markerBottom\":10}"}})", false, std::nullopt},
        {R"({"result":{"type":"object","subtype":"error"},"exceptionDetails":{}})", false, std::nullopt},
        {"{\"result\":", false, std::nullopt},
        {std::string(100000, '[') + std::string(100000, ']'), false, std::nullopt},
    };
    for (const auto& c : cases) {
        MarkerAnswer a = ReadMarkerAnswer(J(c.answer));
        EXPECT_EQ(a.readable, c.readable) << c.answer.substr(0, 80);
        EXPECT_EQ(MarkerContentHeightPx(a), c.height) << c.answer.substr(0, 80);
    }
    // The log line carries the raw answer text.
    EXPECT_EQ(MarkerPlacedLogLine(J(R"({"result":{}})")), R"([PdfClient] Content-end marker placed: {"result":{}})");
}

TEST(MarkerLinks, TrailFormattingMatchesThePage) {
    struct Case {
        double value;
        const char* text;
    };
    // The page writes Number.prototype.toFixed(2): exact halves away from zero, the rest
    // rounded from the binary value.
    const Case cases[] = {{7.5, "7.50"},     {0, "0.00"},         {-0.0, "0.00"},  {0.125, "0.13"},
                          {0.375, "0.38"},   {2.5, "2.50"},       {1.005, "1.00"}, {2.675, "2.67"},
                          {1.125, "1.13"},   {-0.125, "-0.13"},   {-0.001, "-0.00"}, {123456.789, "123456.79"},
                          {std::nan(""), "NaN"}};
    for (const auto& c : cases) EXPECT_EQ(FormatFixed2(c.value), c.text) << c.value;
    EXPECT_EQ(ContentEndMarkerUrl(7.5), "https://content-end.vellix.invalid/?trail=7.50");
    EXPECT_EQ(ContentEndMarkerUrl(7.5, "t0k"), "https://content-end.vellix.invalid/?trail=7.50#t0k");
}

TEST(MarkerLinks, TrailFormattingAgreesWithNode) {
    SKIP_WITHOUT_NODE();
    std::vector<double> values;
    // Steps of 1/8 from -5 to 50, nudged by (i % 3) thousandths. C++ % keeps the sign, so a
    // negative i gives -0.001 or -0.002. The second loop adds 0 to 1 in steps of 0.005, a grid of
    // values near halves.
    for (int i = -40; i <= 400; ++i) values.push_back(i / 8.0 + (i % 3) * 1e-3);
    for (int i = 0; i <= 200; ++i) values.push_back(i * 0.005);
    std::string list;
    for (double v : values) {
        char buf[40];
        // %.17g prints enough digits for node to read back the same double.
        std::snprintf(buf, sizeof buf, "%.17g,", v);
        list += buf;
    }
    auto run = node_runner::Execute("console.log(JSON.stringify([" + list + "].map(v => v.toFixed(2))));");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto expected = nlohmann::json::parse(run.output);
    ASSERT_EQ(expected.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(FormatFixed2(values[i]), expected[i]) << values[i];
}

TEST(MarkerLinks, ParsesTheThreeMarkerKinds) {
    EXPECT_STREQ(kContentEndMarkerHost, "content-end.vellix.invalid");
    EXPECT_EQ(MarkerBaseUrl(kWebElementMarkerHost), "https://element.vellix.invalid/");

    auto end = ParseMarkerLink("https://content-end.vellix.invalid/?trail=7.50");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, MarkerKind::ContentEnd);
    EXPECT_EQ(end->trailPt, 7.5);

    auto element = ParseMarkerLink("https://element.vellix.invalid/?id=vlx_3");
    ASSERT_TRUE(element);
    EXPECT_EQ(element->kind, MarkerKind::WebElement);
    EXPECT_EQ(element->id, "vlx_3");

    // The trailing "%2" is an incomplete escape and stays as literal text, while the complete
    // escapes are decoded to bytes.
    auto bookmark = ParseMarkerLink("https://bookmark.vellix.invalid/?id=2&text=Caf%C3%A9%20%26%20more%2");
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(bookmark->kind, MarkerKind::Bookmark);
    EXPECT_EQ(bookmark->id, "2");
    EXPECT_EQ(bookmark->text, "Caf\xC3\xA9 & more%2");

    // The token follows "#"; a "#" inside a value arrives encoded, so the first one starts it.
    auto owned = ParseMarkerLink("https://bookmark.vellix.invalid/?id=4&text=A%23B#0123abcd");
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->id, "4");
    EXPECT_EQ(owned->text, "A#B");
    EXPECT_EQ(owned->token, "0123abcd");
    EXPECT_EQ(ParseMarkerLink("https://content-end.vellix.invalid/?trail=7.50#t")->trailPt, 7.5);
    // A link with no query still yields its token.
    EXPECT_EQ(ParseMarkerLink("https://content-end.vellix.invalid/#t")->token, "t");
    EXPECT_EQ(end->token, "");

    auto bare = ParseMarkerLink("https://content-end.vellix.invalid/");
    ASSERT_TRUE(bare);
    // Without a trail, or with a trail that is not a number, trailPt is empty while the link is
    // still recognised.
    EXPECT_FALSE(bare->trailPt);
    EXPECT_FALSE(ParseMarkerLink("https://content-end.vellix.invalid/?trail=x")->trailPt);

    // Rejected: an unrelated host, http instead of https, a marker host used as the prefix of a
    // longer host, any path other than the root (with or without a fragment), and empty text.
    for (const char* other : {"https://example.test/?id=1", "http://element.vellix.invalid/?id=1",
                              "https://element.vellix.invalid.evil.test/?id=1", "https://element.vellix.invalid/x?id=1",
                              "https://element.vellix.invalid/x#t", ""})
        EXPECT_FALSE(ParseMarkerLink(other)) << other;
}

}  // namespace
