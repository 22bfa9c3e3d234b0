/*
 * Tests two helpers: isolating one element for partial conversion, and fitting content wider than
 * the viewport. The isolation part checks the size reader over well-formed and malformed answers
 * and its log lines. Under Node, it also checks that a selector full of quotes, backslashes and a
 * closing script tag reaches querySelector unchanged. The fit part checks the width reader,
 * DecideWideFit at edge widths up to the int limit, its log line, and how ApplyWideFit scales
 * paper size, margins and first-page height in ConversionSettings by the chosen factor.
 */
#include "page_scripts/IsolationScript.h"
#include "page_scripts/WideContentFit.h"

#include <gtest/gtest.h>

#include "tests/page_scripts/Answers.h"
#include <nlohmann/json.hpp>

#include "NodeRunner.h"

namespace {

// Same envelope as the readers expect; the value text is spliced in unchanged.
std::string Answer(const std::string& value) { return R"({"result":{"type":"object","value":)" + value + "}}"; }

TEST(Isolation, SizeReaderAndLogLines) {
    struct Case {
        std::string answer;
        double width, height;
        bool found;
    };
    // Found is false whenever either dimension is zero, as in the second and third cases. A string
    // width reads as 0 while a numeric height is still kept, and every malformed or string-encoded
    // answer gives 0 by 0.
    const Case cases[] = {
        {Answer(R"({"width":300,"height":120.5})"), 300, 120.5, true},
        {Answer(R"({"width":300,"height":0})"), 300, 0, false},
        {Answer(R"({"width":"300","height":20})"), 0, 20, false},
        {Answer("null"), 0, 0, false},
        {R"({"result":{"type":"object","subtype":"null","value":null}})", 0, 0, false},
        {"", 0, 0, false},
        {R"({"result":[{"width":1,"height":1}]})", 0, 0, false},
        {R"({"result":{"type":"string","value":"{\"width\":1,\"height\":1}"}})", 0, 0, false},
    };
    for (const auto& c : cases) {
        auto size = ReadIsolatedSize(J(c.answer));
        EXPECT_EQ(size.width, c.width) << c.answer;
        EXPECT_EQ(size.height, c.height) << c.answer;
        EXPECT_EQ(size.Found(), c.found) << c.answer;
    }
    EXPECT_EQ(IsolatedSizeLogLine({300, 120.5}), "[PdfClient] Isolated element size: 300x120.5px");
    EXPECT_EQ(IsolationStartLogLine("a[href=\"x\"]"),
              "[PdfClient] Isolating element for partial conversion: a[href=\"x\"]");
}

TEST(Isolation, SelectorReachesQuerySelectorUnchanged) {
    SKIP_WITHOUT_NODE();
    // The selector holds a double quote, a single quote, two backslashes, a newline and a closing
    // script tag, all of which the script must carry as one literal string.
    const std::string selector = "div[data-x=\"a'b\\\\c\"]\n</script>";
    const std::string harness = "let asked = null;"
                                "const document = {querySelector(s) { asked = s; return null; }};"
                                "const result = " + IsolateElementScript(selector) + ";"
                                "console.log(JSON.stringify({asked, result}));";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto out = nlohmann::json::parse(run.output);
    // The stub records what querySelector received, so this equality shows that no character was
    // altered on the way.
    EXPECT_EQ(out["asked"], selector);
    EXPECT_TRUE(out["result"].is_null());  // no match: null, which the reader turns into "not found"
}

TEST(WideContentFit, WidthReader) {
    EXPECT_EQ(ReadContentWidth(J(R"({"result":{"type":"number","value":3000}})")), 3000);
    // Real widths are truncated, so 3000.9 gives 3000; a string, an empty result or unparseable
    // text all give 0.
    EXPECT_EQ(ReadContentWidth(J(R"({"result":{"type":"number","value":3000.9}})")), 3000);
    EXPECT_EQ(ReadContentWidth(J(R"({"result":{"type":"string","value":"3000"}})")), 0);
    EXPECT_EQ(ReadContentWidth(J(R"({"result":{}})")), 0);
    EXPECT_EQ(ReadContentWidth(J("garbage")), 0);
}

TEST(WideContentFit, DecisionCapAndLogLines) {
    struct Case {
        int w, v;
        bool fits;
        int layout;
        double factor;
        const char* log;
    };
    // With content width W and viewport V, content fits while W is at most V + 1 (1025 fits 1024,
    // 1026 does not). Otherwise the layout is W up to a cap, which is 4096 for a 1024 viewport,
    // and the factor is layout over V: 3000/1024 = 2.92969, and a capped 5000 gives 4096/1024 = 4.
    // The 1e9 viewport leaves 2147483647 uncapped. "(the cap)" is logged only when W exceeds the
    // layout, not at exactly 4096.
    const Case cases[] = {
        {3000, 1024, false, 3000, 3000.0 / 1024,
         "[PdfClient] fitWideContent: content 3000px wide in a 1024px viewport; laying out at 3000px, paper scaled "
         "by 2.92969."},
        {5000, 1024, false, 4096, 4,
         "[PdfClient] fitWideContent: content 5000px wide in a 1024px viewport; laying out at 4096px (the cap), "
         "paper scaled by 4."},
        {4096, 1024, false, 4096, 4,
         "[PdfClient] fitWideContent: content 4096px wide in a 1024px viewport; laying out at 4096px, paper scaled "
         "by 4."},
        {1025, 1024, true, 1024, 1, "[PdfClient] fitWideContent: the content fits the viewport (1025px)."},
        {1026, 1024, false, 1026, 1026.0 / 1024, nullptr},
        {0, 1024, true, 1024, 1, "[PdfClient] fitWideContent: the content fits the viewport (0px)."},
        {2147483647, 2147483646, true, 2147483646, 1, nullptr},  // V + 1 must not overflow
        {2147483647, 1000000000, false, 2147483647, 2.147483647, nullptr},
        {500, 0, true, 0, 1, nullptr},  // no viewport to scale against
    };
    for (const auto& c : cases) {
        WideFit fit = DecideWideFit(c.w, c.v);
        EXPECT_EQ(fit.fits, c.fits) << c.w << " in " << c.v;
        EXPECT_EQ(fit.layoutWidth, c.layout) << c.w << " in " << c.v;
        EXPECT_DOUBLE_EQ(fit.factor, c.factor) << c.w << " in " << c.v;
        if (c.log) {
            EXPECT_EQ(WideFitLogLine(fit), c.log);
        }
    }
}

TEST(WideContentFit, ApplyScalesPaperMarginsAndFirstPageHeight) {
    ConversionSettings s;
    s.paperWidth = 100;
    s.paperHeight = 200;
    s.marginTop = 1;
    s.marginBottom = 2;
    s.marginLeft = 3;
    s.marginRight = 4;
    s.firstPageAvailableHeight = 50;
    ConversionSettings unchanged = s;
    // Content of 1000 fits 1024, so the factor is 1: paper stays 100 wide and the viewport takes
    // the decision's 1024.
    ApplyWideFit(DecideWideFit(1000, 1024), unchanged);
    EXPECT_EQ(unchanged.viewportWidth, 1024);
    EXPECT_EQ(unchanged.paperWidth, 100);

    // 5000 in 1024 gives factor 4: paper 100 by 200 becomes 400 by 800, each margin is multiplied
    // by 4, first-page height 50 becomes 200, and the viewport becomes the 4096 layout width.
    ApplyWideFit(DecideWideFit(5000, 1024), s);
    EXPECT_EQ(s.viewportWidth, 4096);
    EXPECT_EQ(s.paperWidth, 400);
    EXPECT_EQ(s.paperHeight, 800);
    EXPECT_EQ(s.marginTop, 4);
    EXPECT_EQ(s.marginBottom, 8);
    EXPECT_EQ(s.marginLeft, 12);
    EXPECT_EQ(s.marginRight, 16);
    EXPECT_EQ(s.firstPageAvailableHeight, 200);

    ConversionSettings none;
    none.firstPageAvailableHeight = 0;
    // A zero first-page height stays zero under factor 2, while the viewport still takes the 2048
    // layout width.
    ApplyWideFit(DecideWideFit(2048, 1024), none);
    EXPECT_EQ(none.firstPageAvailableHeight, 0);
    EXPECT_EQ(none.viewportWidth, 2048);
}

}  // namespace
