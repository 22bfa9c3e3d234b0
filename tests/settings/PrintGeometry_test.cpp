#include "settings/PrintGeometry.h"

#include <gtest/gtest.h>

TEST(PrintScale, AutomaticFitAndClamping) {
    struct Case { int scale; int viewport; double paperW, ml, mr; bool landscape; double requested, clamped; };
    const Case cases[] = {
        {0, 1024, 595.28, 0, 0, false, 595.28 / 72 * 96 / 1024, 595.28 / 72 * 96 / 1024},
        {0, 100, 595.28, 0, 0, false, 595.28 / 72 * 96 / 100, 2.0},
        {0, 20000, 595.28, 0, 0, false, 595.28 / 72 * 96 / 20000, 0.1},
        {0, 1024, 595.28, 36, 36, false, (595.28 - 72) / 72 * 96 / 1024, (595.28 - 72) / 72 * 96 / 1024},
        {0, 1024, 595.28, 0, 0, true, 841.89 / 72 * 96 / 1024, 841.89 / 72 * 96 / 1024},
        {300, 1024, 595.28, 0, 0, false, 3.0, 2.0},
        {5, 1024, 595.28, 0, 0, false, 0.05, 0.1},
        {75, 1024, 595.28, 0, 0, false, 0.75, 0.75},
    };
    for (const auto& c : cases) {
        ConversionSettings s;
        s.scale = c.scale;
        s.viewportWidth = c.viewport;
        s.paperWidth = c.paperW;
        s.marginLeft = c.ml;
        s.marginRight = c.mr;
        s.landscape = c.landscape;
        PrintScale p = ComputePrintScale(s);
        EXPECT_DOUBLE_EQ(p.requested, c.requested) << c.scale << " " << c.viewport;
        EXPECT_DOUBLE_EQ(p.clamped, c.clamped) << c.scale << " " << c.viewport;
        EXPECT_EQ(p.automatic, c.scale == 0);
    }
}

TEST(ViewHeight, FollowsViewportPngAndOnePrintedPage) {
    ConversionSettings s;
    EXPECT_EQ(ComputeViewHeight(s), 1);
    s.viewportHeight = 700;
    EXPECT_EQ(ComputeViewHeight(s), 700);
    s.viewportHeight = 0;
    s.outputFormat = "png";
    s.contentEndInk = true;
    EXPECT_EQ(ComputeViewHeight(s), 1);
    s.outputFormat = "pdf";
    EXPECT_EQ(ComputeViewHeight(s), 1448);  // 1024 * 841.89 / 595.28, rounded
    s.landscape = true;
    EXPECT_EQ(ComputeViewHeight(s), 724);
    s.landscape = false;
    s.marginLeft = 300;
    s.marginRight = 300;
    EXPECT_EQ(ComputeViewHeight(s), 1);  // no printable width
    s.marginLeft = s.marginRight = 0;
    s.paperWidth = 1;
    s.paperHeight = 100000;
    EXPECT_EQ(ComputeViewHeight(s), 32767);
    s = ConversionSettings{};
    s.firstPageAvailableHeight = 10;
    EXPECT_EQ(ComputeViewHeight(s), 1448);
}

TEST(PaperTrim, OnlySinglePagesWithoutContentEndOptions) {
    ConversionSettings s;
    s.marginTop = 10;
    s.marginBottom = 20;
    EXPECT_DOUBLE_EQ(TrimmedPaperHeightPt(s, 401, 0.5), 401 * 0.5 * 0.75 + 30);
    EXPECT_EQ(TrimmedPaperHeightPt(s, 0, 0.5), 0);
    EXPECT_EQ(TrimmedPaperHeightPt(s, 100000, 0.5), 0);  // taller than a sheet: never trimmed
    s.viewportHeight = 600;
    s.allowPdfCut = false;
    EXPECT_EQ(TrimmedPaperHeightPt(s, 401, 0.5), 0);
    s.allowPdfCut = true;
    EXPECT_GT(TrimmedPaperHeightPt(s, 401, 0.5), 0);
    for (int option = 0; option < 3; ++option) {
        ConversionSettings c;
        if (option == 0) c.contentEndMarker = true;
        if (option == 1) c.contentEndInk = true;
        if (option == 2) c.firstPageAvailableHeight = 100;
        EXPECT_EQ(TrimmedPaperHeightPt(c, 401, 0.5), 0) << option;
    }
    s = ConversionSettings{};
    s.landscape = true;  // the vertical size is then paperWidth
    EXPECT_EQ(TrimmedPaperHeightPt(s, 1000, 1.0), 0);
    EXPECT_DOUBLE_EQ(TrimmedPaperHeightPt(s, 500, 1.0), 375);
}
