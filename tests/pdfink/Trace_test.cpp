// Runs with VELLIX_INK_TRACE=1 set before the first ink pass of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pdfink/Ink.h"
#include "tests/pdfink/PdfBuilder.h"

using namespace pdfink;
using namespace pdfink_test;

namespace {

// Builds a one-page PDF around the content and captures stdout while measuring, so the trace lines
// can be compared as exact text; a failed measure prints result.error.
std::string Trace(const std::string& content, const InkOptions& options) {
    PdfBuilder b = PagesPdf({{content}});
    InkResult result;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(MeasureInkData(b.Build(), options, result)) << result.error;
    return testing::internal::GetCapturedStdout();
}

TEST(InkTrace, LinesAsWritten) {
    // Tracing must already be on; main sets the variable before any test runs.
    ASSERT_TRUE(InkTraceEnabled());
    InkOptions options;
    // With canvasPainted set, the first paint covering the whole 612 by 792 page is traced as
    // skipped canvas. Only the blue box is painted: 10 20 30 40 re spans x 10 to 40 and y 20 to
    // 60.
    options.canvasPainted = true;
    EXPECT_EQ(Trace("1 0 0 rg 0 0 612 792 re f 0 0 1 rg 10 20 30 40 re f", options),
              "[ink] canvas skipped (first page-covering paint)\n"
              "[ink] fill rgb 0.000 0.000 1.000 y 20.0-60.0\n"
              "[ink] paint y 20.0-60.0 x 10.0-40.0 solid \n");
    // Without that option, the black page-covering fill is painted and marked as covering the
    // page. The 1-wide stroke from 0,0 to 10,0 is traced as y 0 to 1 and x 0 to 11.
    EXPECT_EQ(Trace("0 g 0 0 612 792 re f 1 w 0 0 m 10 0 l S", {}),
              "[ink] fill rgb 0.000 0.000 0.000 y 0.0-792.0 (covers page)\n"
              "[ink] paint y 0.0-792.0 x 0.0-612.0 solid (covers page)\n"
              "[ink] paint y 0.0-1.0 x 0.0-11.0 \n");
    InkOptions fixed;
    // On a 792-high page, the box at y 700 to 730 lies 62 to 92 units from the top, inside the
    // 100-high fixed rectangle, so its paint is skipped. Every op fell inside, so the page is
    // measured again without the rule, and the fill and paint lines appear a second time.
    fixed.fixedRects = {{0, 0, 612, 100}};
    EXPECT_EQ(Trace("0 g 10 700 20 30 re f", fixed),
              "[ink] fill rgb 0.000 0.000 0.000 y 700.0-730.0\n"
              "[ink] fixed-box paint skipped y 700.0-730.0 x 10.0-30.0 (rect 0.0,0.0-612.0,100.0 from top)\n"
              "[ink] fill rgb 0.000 0.000 0.000 y 700.0-730.0\n"
              "[ink] paint y 700.0-730.0 x 10.0-30.0 solid \n"
              "[ink] page 1: every op was inside a fixed rectangle (1) - measured without the rule\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The final argument 1 overwrites any value already set, and the call runs before
    // InitGoogleTest, so the variable is set before the first ink pass.
    setenv("VELLIX_INK_TRACE", "1", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
