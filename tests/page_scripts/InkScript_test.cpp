/*
 * Checks the ink-trim helpers: the log lines, the first-page @page rule spliced into the
 * measurement script, the reader that turns an answer into an InkMeasurements record, and the
 * script itself run under Node. The reader tests feed hand-written answers wrapped by Answer. The
 * last test builds a harness that defines window, getComputedStyle and document before the script,
 * prints the script's result as JSON, and wraps that output in the same envelope before reading
 * it.
 */
#include "page_scripts/InkScript.h"

#include <gtest/gtest.h>

#include "tests/page_scripts/Answers.h"
#include <nlohmann/json.hpp>

#include "NodeRunner.h"

namespace {

// Wraps a JSON value text in the result/type/value envelope the readers expect; value is spliced
// in raw, so it must itself be valid JSON text.
std::string Answer(const std::string& value) { return R"({"result":{"type":"object","value":)" + value + "}}"; }

TEST(InkScript, LogLinesAndFirstPageRule) {
    EXPECT_EQ(InkTrimLogLine(0),
              "[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and canvas");
    EXPECT_EQ(InkTrimLogLine(12.5),
              "[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and canvas, "
              "first-page offset 12.5pt");
    EXPECT_EQ(InkMeasurementsLogLine(J("{}")), "[PdfClient] Ink measurements: {}");
    // With a zero first-page offset the script carries no @page rule at all.
    EXPECT_EQ(InkMeasurementScript(0, 10, 10).find("@page"), std::string::npos);
    // The top margin is the offset plus the second argument, 12.5 + 10 giving 22.5pt, while the
    // bottom margin is the third argument, 20pt.
    EXPECT_NE(InkMeasurementScript(12.5, 10, 20).find(
                  "\"@page :first { margin-top: 22.5pt !important; margin-bottom: 20pt !important; }\""),
              std::string::npos);
}

TEST(InkScript, ReaderStoresEveryValue) {
    auto m = ReadInkMeasurements(J(Answer(
        R"({"tailPx":100.5,"flowEnd":900,"paintEnd":799.5,"anchorBottom":800,"bodyClips":false,)"
        R"("canvasPainted":true,"canvasImage":false,"canvasR":0.5,"canvasG":0.5,"canvasB":1,)"
        R"("fixedRects":[[0,0,1024,60],[1.5,2,3,4,99],[1,2,3],"x",[1,null,3,4],[5,6,7,8]],"quirks":false})")));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tailPx, 100.5);
    EXPECT_EQ(m->paintEnd, 799.5);
    EXPECT_TRUE(m->canvasPainted);
    EXPECT_FALSE(m->canvasImage);
    EXPECT_EQ(m->canvasR, 0.5);
    EXPECT_EQ(m->canvasG, 0.5);
    EXPECT_EQ(m->canvasB, 1);
    // Short, non-list and non-numeric entries are passed over; extra items ignored.
    const std::vector<std::array<double, 4>> rects = {{0, 0, 1024, 60}, {1.5, 2, 3, 4}, {5, 6, 7, 8}};
    // Kept rectangles stay in the order they had in the answer.
    EXPECT_EQ(m->fixedRects, rects);
}

TEST(InkScript, ReaderDefaultsMissingMembersAndRefusesUnreadableAnswers) {
    // Members of the wrong JSON type read as if missing: a string tailPx gives 0, a numeric
    // canvasPainted gives false and an object fixedRects gives no rectangles.
    auto m = ReadInkMeasurements(J(Answer(R"({"tailPx":"12","canvasPainted":1,"fixedRects":{"0":[1,2,3,4]}})")));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tailPx, 0);
    // A missing paintEnd reads as 0, not the -1 a fresh record starts with, and canvasR reads as
    // 0, not 1.
    EXPECT_EQ(m->paintEnd, 0);
    EXPECT_FALSE(m->canvasPainted);
    EXPECT_EQ(m->canvasR, 0);
    EXPECT_TRUE(m->fixedRects.empty());

    // Refused: empty text, a non-object, a null result, a non-object value, and an object encoded
    // as a string, which is not parsed a second time.
    for (const char* bad : {"", "[]", R"({"result":null})", R"({"result":{"value":[]}})", R"({"result":{"value":null}})",
                            R"({"result":{"type":"string","value":"{\"tailPx\":5}"}})"})
        EXPECT_FALSE(ReadInkMeasurements(J(bad))) << bad;
    // Unread answers leave the values of the record as they start.
    InkMeasurements initial;
    EXPECT_EQ(initial.paintEnd, -1);
    EXPECT_EQ(initial.canvasR, 1);
}

TEST(InkScript, FixedRectanglesAreCappedAtFiveHundred) {
    std::string rects;
    // Each rectangle's first coordinate is its index, so the last kept one shows where the cut
    // falls.
    for (int i = 0; i < 700; ++i) rects += (i ? "," : "") + std::string("[") + std::to_string(i) + ",0,1,1]";
    auto m = ReadInkMeasurements(J(Answer(R"({"fixedRects":[)" + rects + "]}")));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->fixedRects.size(), kMaxFixedRects);
    // The first kMaxFixedRects entries are kept, so the last one has index 499.
    EXPECT_EQ(m->fixedRects.back()[0], 499);
}

// A page without body or a document with no root: the script answers without throwing.
TEST(InkScript, RunsAgainstAnEmptyStubbedDocument) {
    SKIP_WITHOUT_NODE();
    // The stub style gives a half-transparent blue background, and body is null, so the script
    // must answer without a body.
    const std::string harness =
        "const window = {scrollY: 0, innerWidth: 1024, innerHeight: 768};"
        "const style = {backgroundColor: 'rgba(0, 0, 255, 0.5)', backgroundImage: 'none', overflowX: 'visible',"
        " overflowY: 'visible', paddingBottom: '0px', borderBottomWidth: '0px'};"
        "const getComputedStyle = () => style;"
        "const document = {documentElement: {clientWidth: 1009}, body: null, compatMode: 'CSS1Compat'};"
        "console.log(JSON.stringify(" + InkMeasurementScript(0, 0, 0) + "));";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The printed JSON goes into the same envelope Answer builds, so the reader treats it as a
    // page answer.
    auto m = ReadInkMeasurements(J(R"({"result":{"type":"object","value":)" + run.output + "}}"));
    ASSERT_TRUE(m) << run.output;
    EXPECT_TRUE(m->canvasPainted);
    EXPECT_EQ(m->canvasR, 0.5);  // half-transparent blue over white
    EXPECT_EQ(m->canvasG, 0.5);
    EXPECT_EQ(m->canvasB, 1);
    // With no body there is no trailing space and no fixed rectangle.
    EXPECT_EQ(m->tailPx, 0);
    EXPECT_TRUE(m->fixedRects.empty());
}

}  // namespace
