#include "client/ContentEndFromInk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdfink/PdfBuilder.h"

using namespace pdfink;
using namespace pdfink_test;

namespace {

struct LogLine {
    bool error;
    std::string text;
};

struct Recorder {
    std::vector<LogLine> lines;
    ContentEndLogger Logger() {
        return [this](bool error, const std::string& text) { lines.push_back({error, text}); };
    }
};

// A scripted ink pass: answers the calls in turn and records the options it was given.
struct FakePass {
    struct Answer {
        bool ok;
        InkResult result;
    };
    std::vector<Answer> answers;
    std::vector<InkOptions> calls;
    InkRunner Runner() {
        return [this](const std::string&, const InkOptions& options, InkResult& result) {
            calls.push_back(options);
            const Answer& a = answers.at(calls.size() - 1);
            result = a.result;
            return a.ok;
        };
    }
};

InkResult Found(int32_t pages, int32_t lastPage, double inkEndText, double inkEndGeom, double pageHeight = 792) {
    InkResult r;
    r.pages = pages;
    r.lastPage = lastPage;
    r.inkEndText = inkEndText;
    r.inkEndGeom = inkEndGeom;
    r.inkEnd = std::max(inkEndText, inkEndGeom);
    r.pageHeight = pageHeight;
    PageInk page;
    page.pageIndex = lastPage - 1;
    page.height = pageHeight;
    page.hasInk = true;
    page.readable = true;
    page.paintCount = 7;
    r.examined.push_back(page);
    return r;
}

ContentEndInputs Inputs(double printScale = 1, int32_t viewHeight = 1056) {
    ContentEndInputs in;
    in.pdfPath = "/unused.pdf";
    in.printScale = printScale;
    in.viewHeight = viewHeight;
    return in;
}

TEST(ContentEnd, BlankLastPageEndsOnThePreviousPage) {
    PdfBuilder b = PagesPdf({{"0 g 100 400 50 100 re f"}, {"1 1 1 rg 0 0 612 792 re f"}});
    TempFile file(b.Build());
    ContentEndInputs in = Inputs();  // f = 0.75
    in.pdfPath = file.path();
    in.tailPx = 20;
    Recorder log;
    ContentEndOutputs out = DecideContentEnd(in, log.Logger());
    EXPECT_EQ(out.contentEndPage, 1);
    EXPECT_DOUBLE_EQ(out.contentEndInkEnd, 392.75);  // geometry gets one CSS pixel more
    EXPECT_DOUBLE_EQ(out.tail, 15);
    EXPECT_DOUBLE_EQ(out.contentEndCut, 407.75);
    EXPECT_DOUBLE_EQ(out.contentEndPageHeight, 792);
    EXPECT_EQ(out.contentHeightPx, 544);  // ceil(407.75 / 0.75)
    EXPECT_TRUE(out.contentEndInkError.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_FALSE(log.lines[0].error);
    EXPECT_EQ(log.lines[0].text.rfind("[PdfClient] Content end (ink): page 1/2, ink 392.75pt, tail 15pt, cut "
                                      "407.75pt of 792, 0 painting ops [read+xref ",
                                      0),
              0u)
        << log.lines[0].text;
}

TEST(ContentEnd, NoInkAnywhere) {
    FakePass pass;
    InkResult none;
    none.pages = 3;
    none.pageHeight = 700;
    pass.answers = {{true, none}};
    ContentEndInputs in = Inputs();
    in.tailPx = 40;
    Recorder log;
    ContentEndOutputs out = DecideContentEnd(in, log.Logger(), pass.Runner());
    EXPECT_EQ(out.contentEndPage, 1);
    EXPECT_DOUBLE_EQ(out.contentEndInkEnd, 0);
    EXPECT_DOUBLE_EQ(out.contentEndCut, 30);
    EXPECT_DOUBLE_EQ(out.contentEndPageHeight, 700);
    EXPECT_EQ(out.contentHeightPx, 40);
    EXPECT_EQ(log.lines.back().text,
              "[PdfClient] Content end (ink): page 1/3, ink 0pt, tail 30pt, cut 30pt of 700 [read+xref 0ms, page tree "
              "0ms, measure 0ms]");

    // No page examined at all: the printed paper height (its width in landscape).
    pass.calls.clear();
    none.pageHeight = 0;
    pass.answers = {{true, none}};
    in.landscape = true;
    in.paperWidth = 842;
    in.paperHeight = 595;
    in.tailPx = 2000;
    out = DecideContentEnd(in, log.Logger(), pass.Runner());
    EXPECT_DOUBLE_EQ(out.contentEndPageHeight, 842);
    EXPECT_DOUBLE_EQ(out.contentEndCut, 842);
}

TEST(ContentEnd, CutIsLimitedToThePage) {
    FakePass pass;
    pass.answers = {{true, Found(2, 2, 780, 0)}};
    ContentEndInputs in = Inputs();
    in.tailPx = 40;
    ContentEndOutputs out = DecideContentEnd(in, Recorder().Logger(), pass.Runner());
    EXPECT_EQ(out.contentEndPage, 2);
    EXPECT_DOUBLE_EQ(out.contentEndInkEnd, 780);
    EXPECT_DOUBLE_EQ(out.contentEndCut, 792);

    pass.calls.clear();
    pass.answers = {{true, Found(2, 2, 0, 791.9)}};  // 791.9 + 0.75 passes the page too
    out = DecideContentEnd(in, Recorder().Logger(), pass.Runner());
    EXPECT_DOUBLE_EQ(out.contentEndInkEnd, 792);
}

TEST(ContentEnd, ContentHeightOverPages) {
    FakePass pass;
    pass.answers = {{true, Found(2, 2, 300, 0)}};
    ContentEndInputs in = Inputs(0.75, 1448);  // f = 0.5625
    ContentEndOutputs out = DecideContentEnd(in, Recorder().Logger(), pass.Runner());
    EXPECT_DOUBLE_EQ(out.contentEndCut, 300);
    EXPECT_EQ(out.contentHeightPx, 1982);  // ceil(1448 + 300 / 0.5625)
}

TEST(ContentEnd, FixedBoxesBecomePointsOnThePaper) {
    FakePass pass;
    pass.answers = {{true, Found(1, 1, 100, 0)}};
    ContentEndInputs in = Inputs(1);
    in.fixedRects = {0, 0, 800, 60, 10, 700, 810, 760, 1, 2, 3};  // the incomplete group is dropped
    in.marginLeft = 10;
    in.marginTop = 20;
    in.canvasPainted = true;
    in.canvasR = 0.5;
    in.canvasG = 0.25;
    in.canvasB = 1;
    DecideContentEnd(in, Recorder().Logger(), pass.Runner());
    ASSERT_EQ(pass.calls.size(), 1u);
    const InkOptions& o = pass.calls[0];
    ASSERT_EQ(o.fixedRects.size(), 2u);
    EXPECT_DOUBLE_EQ(o.fixedRects[0].left, 10);
    EXPECT_DOUBLE_EQ(o.fixedRects[0].top, 20);
    EXPECT_DOUBLE_EQ(o.fixedRects[0].right, 610);
    EXPECT_DOUBLE_EQ(o.fixedRects[0].bottom, 65);
    EXPECT_DOUBLE_EQ(o.fixedRects[1].top, 545);
    EXPECT_TRUE(o.canvasPainted);
    EXPECT_DOUBLE_EQ(o.canvasRgb[1], 0.25);
    EXPECT_EQ(o.maxPages, 64);
    EXPECT_TRUE(o.fixedRuleOnFirstPage);
    EXPECT_DOUBLE_EQ(o.firstPageOffset, 0);
}

TEST(ContentEnd, FixedBoxRuleThatAteTheFlowIsMeasuredAgainWithout) {
    // Header and footer removed; the flow paints two pages further than the ink says.
    FakePass pass;
    InkResult withRule = Found(3, 1, 40, 0);
    InkResult without = Found(3, 3, 0, 200);
    without.examined.front().excludedCount = 0;
    pass.answers = {{true, withRule}, {true, without}};
    ContentEndInputs in = Inputs(1, 1056);
    in.fixedRects = {0, 0, 816, 50, 0, 1000, 816, 1056};
    in.paintEnd = 1056 * 2 + 300;  // page 3, 300 px down
    Recorder log;
    ContentEndOutputs out = DecideContentEnd(in, log.Logger(), pass.Runner());
    ASSERT_EQ(pass.calls.size(), 2u);
    EXPECT_TRUE(pass.calls[1].fixedRects.empty());
    EXPECT_EQ(out.contentEndPage, 3);
    EXPECT_DOUBLE_EQ(out.contentEndInkEnd, 200.75);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text,
              "[PdfClient] Content end (ink): the fixed-box rule cut into the flow's paint (page 1 at 40pt, the flow "
              "paints to page 3 at 225pt) - measuring without it");
    // The summary names no fixed boxes: the list was cleared.
    EXPECT_EQ(log.lines[1].text.find("fixed boxes"), std::string::npos);
}

TEST(ContentEnd, FlowCheckOnTheSamePageUsesATolerance) {
    ContentEndInputs in = Inputs(1, 1056);
    in.fixedRects = {0, 0, 816, 50};
    in.paintEnd = 500;  // page 1 at 375 pt; tolerance max(0.015 * 792, 12) = 12
    for (double measured : {364.0, 362.0}) {
        FakePass pass;
        pass.answers = {{true, Found(1, 1, measured, 0)}, {true, Found(1, 1, 380, 0)}};
        DecideContentEnd(in, Recorder().Logger(), pass.Runner());
        EXPECT_EQ(pass.calls.size(), measured < 363 ? 2u : 1u) << measured;
    }
}

TEST(ContentEnd, FlowCheckSecondPassFailingRunsOnceMore) {
    FakePass pass;
    InkResult failed;
    failed.error = "unusable MediaBox";
    failed.pages = 4;
    pass.answers = {{true, Found(4, 1, 40, 0)}, {false, failed}, {true, Found(4, 4, 100, 0)}};
    ContentEndInputs in = Inputs(1, 1056);
    in.fixedRects = {0, 0, 816, 50};
    in.paintEnd = 3500;
    ContentEndOutputs out = DecideContentEnd(in, Recorder().Logger(), pass.Runner());
    EXPECT_EQ(pass.calls.size(), 3u);
    EXPECT_EQ(out.contentEndPage, 4);
    EXPECT_TRUE(out.contentEndInkError.empty());
}

TEST(ContentEnd, FlowCheckIsSkippedWithAFirstPageOffset) {
    FakePass pass;
    pass.answers = {{true, Found(3, 1, 40, 0)}};
    ContentEndInputs in = Inputs(1, 1056);
    in.fixedRects = {0, 0, 816, 50};
    in.paintEnd = 3000;
    in.firstPageOffset = 72;
    DecideContentEnd(in, Recorder().Logger(), pass.Runner());
    ASSERT_EQ(pass.calls.size(), 1u);
    EXPECT_FALSE(pass.calls[0].fixedRuleOnFirstPage);
    EXPECT_DOUBLE_EQ(pass.calls[0].firstPageOffset, 72);

    // Nor without a known paint end, or with a one-pixel view.
    FakePass again;
    again.answers = {{true, Found(3, 1, 40, 0)}};
    in.firstPageOffset = 0;
    in.paintEnd = -1;
    DecideContentEnd(in, Recorder().Logger(), again.Runner());
    EXPECT_EQ(again.calls.size(), 1u);
}

TEST(ContentEnd, UnreadableFileKeepsEveryPageWhole) {
    ContentEndInputs in = Inputs();
    in.pdfPath = "/no/such/output.pdf";
    in.paperHeight = 842;
    Recorder log;
    ContentEndOutputs out = DecideContentEnd(in, log.Logger());
    EXPECT_EQ(out.contentEndInkError, "cannot open /no/such/output.pdf");
    EXPECT_EQ(out.contentEndPage, 1);
    EXPECT_DOUBLE_EQ(out.contentEndCut, 842);
    EXPECT_DOUBLE_EQ(out.contentEndInkEnd, 842);
    EXPECT_DOUBLE_EQ(out.contentEndPageHeight, 842);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(log.lines[0].error);
    EXPECT_EQ(log.lines[0].text,
              "[PdfClient] Ink pass could not read the output (cannot open /no/such/output.pdf); keeping every page "
              "whole");
    EXPECT_EQ(log.lines[1].text,
              "[PdfClient] Content end (ink): page 1/0, ink 842pt, tail 0pt, cut 842pt of 842 [read+xref 0ms, page "
              "tree 0ms, measure 0ms]");

    FakePass pass;
    InkResult failed;
    failed.pages = 5;
    pass.answers = {{false, failed}};
    out = DecideContentEnd(in, log.Logger(), pass.Runner());
    EXPECT_EQ(out.contentEndPage, 5);
    EXPECT_EQ(out.contentEndInkError, "ink pass failed");
}

TEST(ContentEnd, SummaryLineWithFixedBoxes) {
    FakePass pass;
    InkResult r = Found(9, 8, 123.456789, 0);
    r.examined.front().pageIndex = 8;
    r.examined.front().hasInk = false;
    r.examined.front().paintCount = 0;
    r.examined.front().excludedCount = 3;
    PageInk end;
    end.pageIndex = 7;
    end.hasInk = true;
    end.measuredWithoutRule = true;
    r.examined.push_back(end);
    r.readMs = 1.25;
    r.treeMs = 0.5;
    r.measureMs = 12.3456789;
    pass.answers = {{true, r}};
    ContentEndInputs in = Inputs(1);
    in.fixedRects = {0, 0, 816, 50, 0, 1000, 816, 1056};
    in.tailPx = 10;
    Recorder log;
    DecideContentEnd(in, log.Logger(), pass.Runner());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text,
              "[PdfClient] Content end (ink): page 8/9, ink 123.457pt, tail 7.5pt, cut 130.957pt of 792, 0 painting "
              "ops, 2 fixed boxes (3 ops excluded, emptied page 8 - measured without the rule) [read+xref 1.25ms, "
              "page tree 0.5ms, measure 12.3457ms]");
}

}  // namespace
