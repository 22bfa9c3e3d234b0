/*
 * Tests the ink measurement. MeasureInkData and MeasureInk open a PDF, walk its pages from the
 * last one backwards, and report on InkResult the last page carrying visible paint and inkEnd, the
 * distance from that page's top down to its lowest painted point. MeasureContent puts one content
 * string on a 612 by 792 page with a fixed set of resources, and the parameterized ContentInk
 * cases each check one operator or graphics-state rule. The other tests cover InkOptions (painted
 * canvas, first-page offset, fixed rectangles, page limit), font metrics, forms, media boxes,
 * unreadable pages, work budgets and error texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdfink/Ink.h"
#include "tests/pdfink/PdfBuilder.h"

using namespace pdfink;
using namespace pdfink_test;

namespace {

const std::string kFontRes = "<< /Font << /F1 100 0 R >> >>";
// Resource names used by the content strings: F1 is object 100, GS1 and GS2 are objects 101 and
// 102, and Im0 is object 103; MeasureContent defines those objects.
const std::string kPageRes =
    "<< /Font << /F1 100 0 R >> /ExtGState << /GS1 101 0 R /GS2 102 0 R >> /XObject << /Im0 103 0 R >> >>";

// Runs MeasureInkData on in-memory bytes and checks success against expectOk, printing the error
// text on a mismatch; the result is returned either way so failures can be inspected.
InkResult Measure(const std::string& bytes, const InkOptions& options = {}, bool expectOk = true) {
    InkResult result;
    bool ok = MeasureInkData(bytes, options, result);
    EXPECT_EQ(ok, expectOk) << result.error;
    return result;
}

// One page, content as given, with a Helvetica-like font F1 (no descriptor).
InkResult MeasureContent(const std::string& content, const InkOptions& options = {}) {
    PdfBuilder b = PagesPdf({{content, "[0 0 612 792]", kPageRes}});
    b.Add(100, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // GS1 sets fill alpha ca to 0 and GS2 sets stroke alpha CA to 0; the alpha cases select them
    // with gs.
    b.Add(101, "<< /Type /ExtGState /ca 0 >>");
    b.Add(102, "<< /Type /ExtGState /CA 0 >>");
    // A 1 by 1 image, which paints the unit square wherever the CTM maps it.
    b.AddStream(103, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x");
    return Measure(b.Build(), options);
}

// One parameter row: inkEnd is the expected distance from the page top to the lowest ink, 0 when
// hasInk is false.
struct InkCase {
    const char* name;
    std::string content;
    bool hasInk;
    double inkEnd;
};

// Clipped and cut paint: ClipLimitsPaint and PaintBelowIsCutAtPageBottom both end at y 0, giving
// 792, and ImageXObject maps the unit image to y 300..350, giving 492.
class ContentInk : public ::testing::TestWithParam<InkCase> {};

// With one page, examined has a single entry, lastPage is 1 when that page has ink and 0
// otherwise, and the height stays 792.
TEST_P(ContentInk, LowestPaintFromTheTop) {
    // TextTD traced: the first TD sets the leading to -700, the second moves to y 670 and sets it
    // to 30, and T* drops to 640, so the glyph bottom at 637.5 gives 154.5.
    InkResult r = MeasureContent(GetParam().content);
    ASSERT_EQ(r.examined.size(), 1u);
    EXPECT_EQ(r.examined[0].hasInk, GetParam().hasInk);
    EXPECT_EQ(r.lastPage, GetParam().hasInk ? 1 : 0);
    EXPECT_NEAR(r.inkEnd, GetParam().inkEnd, 1e-9);
    EXPECT_EQ(r.pageHeight, 792);
}

// Each end is 792 minus the lowest painted y. BlackRect fills y 100..200, giving 692. A default
// stroke at y 100 reaches 99 (half the width plus 0.5), giving 693, and width 10 reaches 94.5,
// giving 697.5. The curve's control points dip to y 50, giving 742, though the curve itself stays
// higher. Hello at y 700, size 10, descends 2.5, giving 94.5.
INSTANTIATE_TEST_SUITE_P(
    Ink, ContentInk,
    ::testing::Values(
        InkCase{"BlackRect", "0 0 0 rg 100 100 50 100 re f", true, 692},
        InkCase{"WhiteRectIsCanvas", "1 1 1 rg 100 100 50 100 re f", false, 0},
        InkCase{"NearWhiteWithinTolerance", "0.995 1 1 rg 100 100 50 100 re f", false, 0},
        InkCase{"CmykWhite", "0 0 0 0 k 100 100 50 100 re f", false, 0},
        InkCase{"CmykBlack", "0 0 0 1 k 100 100 50 100 re f", true, 692},
        InkCase{"GrayWhiteThroughSc", "/DeviceGray cs 1 sc 100 100 50 100 re f", false, 0},
        InkCase{"PatternFillIsNotSolid", "/Pattern cs /P0 scn 100 100 50 100 re f", true, 692},
        InkCase{"PatternSpaceKeepsColoursUnsolid", "/Pattern cs 1 1 1 rg 100 100 50 100 re f", true, 692},
        InkCase{"SeparationTwoComponentsNotSolid", "/CS0 cs 1 1 sc 100 100 50 100 re f", true, 692},
        InkCase{"StrokeWidth10Grows5Point5", "10 w 100 100 m 200 100 l S", true, 697.5},
        InkCase{"StrokeIgnoresFillColour", "1 1 1 rg 100 100 m 200 100 l S", true, 693},
        InkCase{"StrokeAlphaZero", "/GS2 gs 100 100 m 200 100 l S", false, 0},
        InkCase{"FillAlphaZeroKeepsStrokes", "/GS1 gs 0 g 100 100 m 200 100 l S", true, 693},
        InkCase{"FillAndStrokeUseFillAlpha", "/GS1 gs 0 g 100 100 m 200 100 l B", false, 0},
        InkCase{"FillAlphaZero", "/GS1 gs 0 g 100 100 50 50 re f", false, 0},
        InkCase{"PathWithoutPaint", "100 100 50 100 re n", false, 0},
        InkCase{"CurveExtendsBox", "0 g 100 300 m 150 50 200 50 250 300 c f", true, 742},
        InkCase{"CtmTranslates", "1 0 0 1 0 -50 cm 0 g 100 100 50 100 re f", true, 742},
        InkCase{"SaveRestoreCtm", "q 1 0 0 1 0 -50 cm Q 0 g 100 100 50 100 re f", true, 692},
        InkCase{"ClipLimitsPaint", "0 0 612 300 re W n 0 g 0 0 612 792 re f", true, 792},
        InkCase{"ClipAboveRemovesPaint", "0 500 612 292 re W n 0 g 100 100 50 100 re f", false, 0},
        InkCase{"PaintOffThePage", "0 g 100 -200 50 100 re f", false, 0},
        InkCase{"PaintBelowIsCutAtPageBottom", "0 g 100 -50 50 100 re f", true, 792},
        InkCase{"Text", "BT /F1 10 Tf 100 700 Td (Hello) Tj ET", true, 94.5},
        InkCase{"TextRenderMode3", "BT /F1 10 Tf 3 Tr 100 700 Td (Hello) Tj ET", false, 0},
        InkCase{"TextRenderMode7", "BT /F1 10 Tf 7 Tr 100 700 Td (Hello) Tj ET", false, 0},
        InkCase{"TextFontSize0", "BT /F1 0 Tf 100 700 Td (Hello) Tj ET", false, 0},
        InkCase{"TextEmptyString", "BT /F1 10 Tf 100 700 Td () Tj ET", false, 0},
        InkCase{"TextAlphaZero", "/GS1 gs BT /F1 10 Tf 100 700 Td (Hello) Tj ET", false, 0},
        InkCase{"TextRise", "BT /F1 10 Tf 5 Ts 100 700 Td (Hello) Tj ET", true, 89.5},
        InkCase{"TextMatrix", "BT /F1 10 Tf 1 0 0 1 100 600 Tm (Hello) Tj ET", true, 194.5},
        InkCase{"TextNextLineLeading", "BT /F1 10 Tf 100 700 Td 20 TL T* (Hello) Tj ET", true, 114.5},
        InkCase{"TextTD", "BT /F1 10 Tf 100 700 TD (a) Tj 0 -30 TD (b) Tj T* (c) Tj ET", true, 154.5},
        InkCase{"TextApostrophe", "BT /F1 10 Tf 100 700 Td 15 TL (Hello) ' ET", true, 109.5},
        InkCase{"TextArray", "BT /F1 10 Tf 100 700 Td [(He) 120 (llo)] TJ ET", true, 94.5},
        InkCase{"ImageXObject", "q 100 0 0 50 200 300 cm /Im0 Do Q", true, 492},
        InkCase{"InlineImage", "q 100 0 0 50 200 300 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \xff\x00 EI Q", true, 492},
        InkCase{"InlineImageDataLooksLikeOps",
                "q 10 0 0 10 0 700 cm BI /W 2 /H 1 ID EIQ 0 0 9999 9999 re f EI Q 0 g 0 0 1 1 re f", true, 792},
        InkCase{"InlineImageWithoutEnd", "BI /W 1 ID abc 0 g 0 0 612 792 re f", true, 792},
        InkCase{"Shading", "q 0 0 612 400 re W n /Sh0 sh Q", true, 792},
        InkCase{"UnknownOperatorsIgnored", "/Tag BDC 1 0 0 RG [3] 0 d 0 J 0 j EMC 0 g 10 10 10 10 re f", true, 782}),
    [](const ::testing::TestParamInfo<InkCase>& info) { return std::string(info.param.name); });

TEST(Ink, ExtGStateAndResourcesAreRead) {
    PdfBuilder b = PagesPdf({{"/GS0 gs 0 g 100 100 50 100 re f /GS2 gs 100 50 m 200 50 l S",
                              "[0 0 612 792]", "<< /ExtGState << /GS0 101 0 R /GS2 102 0 R >> >>"}});
    b.Add(101, "<< /ca 0 >>");
    b.Add(102, "<< /CA 1 /LW 20 >>");
    InkResult r = Measure(b.Build());
    EXPECT_EQ(r.lastPage, 1);
    // GS0 sets fill alpha to 0, hiding the rectangle; GS2's LW 20 widens the stroke at y 50 by
    // half the width plus 0.5, which is 10.5, down to y 39.5.
    EXPECT_DOUBLE_EQ(r.inkEnd, 792 - (50 - 10.5));
}

TEST(Ink, BlankLastPageMovesToThePreviousPage) {
    PdfBuilder b = PagesPdf({{"0 g 100 300 50 100 re f"}, {"1 1 1 rg 0 0 612 792 re f"}});
    InkResult r = Measure(b.Build());
    // The blank page 2 is examined first, as pageIndex 1, and is readable but inkless; then page
    // 1's rectangle bottom at y 300 gives 492. lastPage counts from 1 and pageIndex from 0.
    EXPECT_EQ(r.pages, 2);
    EXPECT_EQ(r.lastPage, 1);
    EXPECT_DOUBLE_EQ(r.inkEnd, 492);
    ASSERT_EQ(r.examined.size(), 2u);
    EXPECT_EQ(r.examined[0].pageIndex, 1);
    EXPECT_FALSE(r.examined[0].hasInk);
    EXPECT_TRUE(r.examined[0].readable);
    EXPECT_EQ(r.examined[1].pageIndex, 0);
}

TEST(Ink, PaintedCanvasSkipsTheFirstCoveringFillOnly) {
    InkOptions options;
    options.canvasPainted = true;
    options.canvasRgb = {0.2, 0.4, 0.6};
    // Red covering fill first: the canvas. Then a fill in the canvas colour: not ink.
    InkResult one = MeasureContent("1 0 0 rg 0 0 612 792 re f 0.2 0.4 0.6 rg 0 0 100 100 re f", options);
    EXPECT_EQ(one.lastPage, 0);
    // A second covering fill counts.
    InkResult two = MeasureContent("1 0 0 rg 0 0 612 792 re f 0 0 612 792 re f", options);
    EXPECT_EQ(two.lastPage, 1);
    EXPECT_DOUBLE_EQ(two.inkEnd, 792);
    // The first paint that is not covering uses up the rule.
    InkResult three = MeasureContent("0 g 0 0 10 10 re f 1 0 0 rg 0 0 612 792 re f", options);
    // The small black fill used up the canvas rule, so the later page-covering red fill is ink
    // reaching y 0.
    EXPECT_DOUBLE_EQ(three.inkEnd, 792);
    // Without a painted canvas a covering red fill is ink, a white one is not.
    EXPECT_EQ(MeasureContent("1 0 0 rg 0 0 612 792 re f").lastPage, 1);
    // A white fill is not ink, even when it overhangs the page on every side.
    EXPECT_EQ(MeasureContent("1 g -5 -5 700 900 re f").lastPage, 0);
}

TEST(Ink, FirstPageOffsetLowersTheCanvasBox) {
    InkOptions options;
    options.canvasPainted = true;
    options.firstPageOffset = 100;
    // Covers the page below a 100-point band: the canvas on page 1.
    PdfBuilder b = PagesPdf({{"1 0 0 rg 0 0 612 692 re f"}});
    EXPECT_EQ(Measure(b.Build(), options).lastPage, 0);
    // On page 2 the same fill is ink.
    PdfBuilder two = PagesPdf({{"0 g 0 0 1 1 re f"}, {"1 0 0 rg 0 0 612 692 re f"}});
    InkResult r = Measure(two.Build(), options);
    // The same fill on page 2 makes page 2 the last page with ink.
    EXPECT_EQ(r.lastPage, 2);
}

TEST(Ink, FixedBoxRuleAndTheSecondMeasurement) {
    InkOptions options;
    options.fixedRects = {{0, 0, 612, 50}};  // a 50-point header on every page
    // Page 2 paints only inside the header; page 1 has flow content.
    PdfBuilder b = PagesPdf({{"0 g 100 300 50 100 re f"}, {"0 g 10 750 100 30 re f 0 g 10 745 50 40 re f"}});
    InkResult r = Measure(b.Build(), options);
    ASSERT_FALSE(r.examined.empty());
    // Both page 2 fills lie inside the top 50 points: y 750..780 and 745..785 are 12..42 and 7..47
    // from the top. Excluding them would leave nothing, so the page is measured without the rule,
    // stays the last page and ends at 47, which is 792 minus 745.
    EXPECT_EQ(r.lastPage, 2);
    EXPECT_TRUE(r.examined[0].measuredWithoutRule);
    EXPECT_EQ(r.examined[0].excludedCount, 2);
    EXPECT_EQ(r.examined[0].paintCount, 2);
    EXPECT_DOUBLE_EQ(r.inkEnd, 47);

    // Header paint plus flow paint on the last page: the header paint is excluded.
    PdfBuilder c = PagesPdf({{"0 g 10 750 100 30 re f 0 g 100 600 50 10 re f"}});
    InkResult s = Measure(c.Build(), options);
    EXPECT_FALSE(s.examined[0].measuredWithoutRule);
    EXPECT_EQ(s.examined[0].excludedCount, 1);
    EXPECT_EQ(s.examined[0].paintCount, 1);
    // The flow fill at y 600 is kept, so the rule holds and inkEnd is 792 minus 600.
    EXPECT_DOUBLE_EQ(s.inkEnd, 192);
}

TEST(Ink, FixedBoxRuleOnTheFirstPageOnlyWhenAsked) {
    InkOptions options;
    options.fixedRects = {{0, 700, 612, 792}};  // a footer
    PdfBuilder b = PagesPdf({{"0 g 100 300 50 100 re f 0 g 0 10 612 30 re f"}});
    // The fill at y 10..40 lies 752..782 from the top, inside the footer, so by default it is
    // excluded and the other rectangle's 492 remains; with the rule off for page 1 it counts,
    // giving 782.
    EXPECT_DOUBLE_EQ(Measure(b.Build(), options).inkEnd, 492);
    options.fixedRuleOnFirstPage = false;
    EXPECT_DOUBLE_EQ(Measure(b.Build(), options).inkEnd, 782);
}

TEST(Ink, TextSpillingPastAFixedBoxIsInsideWithinTolerance) {
    // "Hello" at 10 pt: x 100..127.5, y 697.5..709 (83..94.5 from the top).
    InkOptions options;
    options.fixedRects = {{90, 80, 120, 100}};  // 120 + 27.5 * 0.25 + 2 = 128.875 >= 127.5
    const std::string content = "BT /F1 10 Tf 100 700 Td (Hello) Tj ET 0 g 100 400 10 10 re f";
    InkResult inside = MeasureContent(content, options);
    EXPECT_EQ(inside.examined[0].excludedCount, 1);
    // With the text excluded, the rectangle at y 400 sets the end at 392.
    EXPECT_DOUBLE_EQ(inside.inkEnd, 392);
    options.fixedRects = {{90, 80, 118, 100}};  // 118 + 8.875 = 126.875 < 127.5
    InkResult outside = MeasureContent(content, options);
    EXPECT_EQ(outside.examined[0].excludedCount, 0);
    // Geometry gets no tolerance.
    options.fixedRects = {{90, 370, 109.9, 400}};
    InkResult geom = MeasureContent("0 g 100 400 10 10 re f", options);
    // The rectangle reaches x 110, past the box edge at 109.9, so even this 0.1-point overhang
    // keeps it as flow paint.
    EXPECT_EQ(geom.examined[0].excludedCount, 0);
    EXPECT_FALSE(geom.examined[0].measuredWithoutRule);
}

TEST(Ink, TextAndGeometryEndsAreSeparate) {
    InkResult r = MeasureContent("0 g 100 600 10 10 re f BT /F1 10 Tf 100 400 Td (x) Tj ET");
    EXPECT_DOUBLE_EQ(r.inkEndGeom, 192);
    // Geometry ends at 792 minus 600; the text baseline at 400 less the 2.5 descent gives 394.5,
    // and inkEnd takes the larger of the two.
    EXPECT_DOUBLE_EQ(r.inkEndText, 394.5);
    EXPECT_DOUBLE_EQ(r.inkEnd, 394.5);
    InkResult geomOnly = MeasureContent("0 g 100 600 10 10 re f");
    // With no text, the text end stays 0.
    EXPECT_DOUBLE_EQ(geomOnly.inkEndText, 0);
}

TEST(Ink, FontMetricsFromDescriptorsAndType3) {
    PdfBuilder b = PagesPdf({{"BT /F2 10 Tf 100 700 Td (x) Tj ET", "[0 0 612 792]",
                              "<< /Font << /F2 100 0 R >> >>"}});
    b.Add(100, "<< /Type /Font /Subtype /TrueType /FontDescriptor 101 0 R >>");
    b.Add(101, "<< /Ascent 800 /Descent 300 >>");  // positive descent is negated
    // Descent 300 is taken as -300, which is -3 points at size 10, so the glyph bottom is y 697
    // and the end 95.
    EXPECT_DOUBLE_EQ(Measure(b.Build()).inkEnd, 95);

    PdfBuilder c = PagesPdf({{"BT /F2 10 Tf 100 700 Td (x) Tj ET", "[0 0 612 792]",
                              "<< /Font << /F2 100 0 R >> >>"}});
    c.Add(100, "<< /Type /Font /Subtype /Type0 /DescendantFonts [101 0 R] >>");
    c.Add(101, "<< /Subtype /CIDFontType2 /FontDescriptor 102 0 R >>");
    c.Add(102, "<< /FontBBox [0 -400 1000 600] >>");  // ascent 0.6 -> 0.75, descent -0.4
    // The descent from the BBox is 0.4 em, 4 points, so the bottom is 696 and the end 96.
    EXPECT_DOUBLE_EQ(Measure(c.Build()).inkEnd, 96);

    PdfBuilder d = PagesPdf({{"BT /F3 10 Tf 100 700 Td (x) Tj ET", "[0 0 612 792]",
                              "<< /Font << /F3 100 0 R >> >>"}});
    d.Add(100, "<< /Type /Font /Subtype /Type3 /FontBBox [0 -100 500 800] /FontMatrix [0.001 0 0 0.001 0 0] >>");
    // The BBox bottom of -100, scaled by the matrix's 0.001, is -0.1 em, 1 point at size 10, so
    // the bottom is 699 and the end 93.
    EXPECT_DOUBLE_EQ(Measure(d.Build()).inkEnd, 93);
}

TEST(Ink, TwoByteFontsHalveTheGlyphCount) {
    PdfBuilder b = PagesPdf({{"BT /F2 10 Tf 100 700 Td <0001000200> Tj ET", "[0 0 612 792]",
                              "<< /Font << /F2 100 0 R >> >>"}});
    b.Add(100, "<< /Type /Font /Subtype /Type0 >>");
    InkOptions options;
    options.fixedRects = {{0, 0, 100 + 3 * 5.5 - 0.01, 792}};  // three glyphs wide, no slack
    // As three glyphs, the box edge 116.49 plus 16.5 times 0.25 plus 2 passes the text end 116.5,
    // so the text is excluded; as five glyphs, 27.5 wide, the edge plus 8.875 would fall short of
    // 127.5.
    InkResult r = Measure(b.Build(), options);
    // 5 bytes -> 3 glyphs -> 16.5 points wide; the rectangle ends just short of it plus tolerance.
    EXPECT_EQ(r.examined[0].excludedCount, 1);
}

TEST(Ink, FormsWithMatrixBBoxAndDepth) {
    PdfBuilder b = PagesPdf({{"/Fm0 Do", "[0 0 612 792]", "<< /XObject << /Fm0 100 0 R >> >>"}});
    // The Matrix moves the form up 300, and the BBox clips its fill from -50..150 to 0..100, so it
    // covers page y 300..400.
    b.AddStream(100, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 0 300]",
                "0 g 0 -50 100 200 re f");
    EXPECT_DOUBLE_EQ(Measure(b.Build()).inkEnd, 492);  // clipped to the BBox at y 300

    // A form that draws itself: stops at the depth limit.
    PdfBuilder self = PagesPdf({{"/Fm0 Do", "[0 0 612 792]", "<< /XObject << /Fm0 100 0 R >> >>"}});
    self.AddStream(100, "/Subtype /Form /Resources << /XObject << /Fm0 100 0 R >> >>",
                   "/Fm0 Do /Fm0 Do 0 g 0 0 1 1 re f");
    InkResult r = Measure(self.Build());
    // The self-draws stop at the depth limit without making the page unreadable, and the unit
    // square painted at y 0 sets the end at 792.
    EXPECT_DOUBLE_EQ(r.inkEnd, 792);
    EXPECT_TRUE(r.examined[0].readable);

    // A BBox outside the clip skips the form.
    PdfBuilder off = PagesPdf({{"/Fm0 Do", "[0 0 612 792]", "<< /XObject << /Fm0 100 0 R >> >>"}});
    off.AddStream(100, "/Subtype /Form /BBox [0 -100 100 -50]", "0 g 0 -100 100 50 re f");
    // With nothing else on the page, no ink is found.
    EXPECT_EQ(Measure(off.Build()).lastPage, 0);
}

TEST(Ink, UndecodableFormPaintsItsClippedBBox) {
    PdfBuilder b = PagesPdf({{"/Fm0 Do", "[0 0 612 792]", "<< /XObject << /Fm0 100 0 R >> >>"}});
    b.AddStream(100, "/Subtype /Form /BBox [0 -100 100 200] /Filter /DCTDecode", "whatever");
    InkResult r = Measure(b.Build());
    // The DCT-filtered content is not decoded; the form counts as painting its BBox, whose part
    // below y 0 is cut off.
    EXPECT_EQ(r.lastPage, 1);
    EXPECT_DOUBLE_EQ(r.inkEnd, 792);  // 0..200 clipped at the page bottom
}

TEST(Ink, UnreadablePageCountsAsFullyInked) {
    PdfBuilder b = PagesPdf({{"0 g 0 0 1 1 re f"}});
    b.Add(20, "<< /Type /Page /Parent 2 0 R /Contents 21 0 R >>");
    // A PNG predictor on data not written with it makes this page's contents fail to decode.
    b.AddStream(21, "/Filter /FlateDecode /DecodeParms << /Predictor 12 >>", Deflate("x"));
    std::string bytes = b.Build();
    // Make page 20 the last kid.
    bytes.replace(bytes.find("/Kids [10 0 R ]"), 15, "/Kids [10 0 R 20 0 R]");
    InkResult r = Measure(bytes);
    ASSERT_EQ(r.examined.size(), 1u);
    // An unreadable last page counts as inked over its full height, as geometry, so it ends the
    // search at once with the end 792 and a text end of 0.
    EXPECT_EQ(r.lastPage, 2);
    EXPECT_FALSE(r.examined[0].readable);
    EXPECT_DOUBLE_EQ(r.inkEnd, 792);
    EXPECT_DOUBLE_EQ(r.inkEndGeom, 792);
    EXPECT_DOUBLE_EQ(r.inkEndText, 0);
}

TEST(Ink, ContentArraysAreJoined) {
    PdfBuilder b = PagesPdf({{"0 g 0 0 1 1 re"}});
    b.AddStream(30, "", "f");
    std::string bytes = b.Build();
    bytes.replace(bytes.find("/Contents 11 0 R"), 16, "/Contents [11 0 R 30 0 R]");
    // The path built in stream 11 is filled by the operator in stream 30, which works only when
    // the streams are read as one, giving a rectangle at y 0..1.
    EXPECT_DOUBLE_EQ(Measure(bytes).inkEnd, 792);
}

TEST(Ink, MediaBoxRules) {
    PdfBuilder none = PagesPdf({{"0 g 0 100 10 10 re f", ""}});
    InkResult r = Measure(none.Build());
    EXPECT_DOUBLE_EQ(r.pageHeight, 792);
    // Without a MediaBox the height defaults to 792, and the fill at y 100 ends at 692.
    EXPECT_DOUBLE_EQ(r.inkEnd, 692);

    PdfBuilder swapped = PagesPdf({{"0 g 0 100 10 10 re f", "[612 500 0 -100]"}});
    r = Measure(swapped.Build());
    // Corners given in reverse are ordered into y -100..500: the height is 600, and the fill at
    // 100 sits 400 below the top.
    EXPECT_DOUBLE_EQ(r.pageHeight, 600);
    EXPECT_DOUBLE_EQ(r.inkEnd, 400);

    PdfBuilder flat = PagesPdf({{"0 g 0 0 10 10 re f", "[0 0 612 1]"}});
    // A box 1 point high is refused, as is one a million points wide below.
    r = Measure(flat.Build(), {}, false);
    EXPECT_EQ(r.error, "unusable MediaBox");

    PdfBuilder huge = PagesPdf({{"", "[0 0 1000000 792]"}});
    EXPECT_EQ(Measure(huge.Build(), {}, false).error, "unusable MediaBox");

    PdfBuilder shortBox = PagesPdf({{"0 g 0 100 10 10 re f", "[0 0 300]"}});
    // A box with three numbers is ignored, and the default height applies.
    EXPECT_DOUBLE_EQ(Measure(shortBox.Build()).pageHeight, 792);
}

TEST(Ink, MaxPagesAndNoInk) {
    PdfBuilder b = PagesPdf({{"0 g 0 0 10 10 re f"}, {"", "[0 0 612 500]"}});
    InkOptions options;
    options.maxPages = 1;
    // Only the last page, blank and 500 high, is examined, so no ink is found and that page's
    // height is reported.
    InkResult r = Measure(b.Build(), options);
    EXPECT_EQ(r.lastPage, 0);
    EXPECT_DOUBLE_EQ(r.pageHeight, 500);
    EXPECT_EQ(r.examined.size(), 1u);
    options.maxPages = 0;
    r = Measure(b.Build(), options);
    EXPECT_EQ(r.lastPage, 0);
    // With no page examined, the height stays 0.
    EXPECT_DOUBLE_EQ(r.pageHeight, 0);
    EXPECT_TRUE(r.examined.empty());
}

TEST(Ink, BudgetMakesThePageFullyInked) {
    std::string content;
    content.reserve(10200000);
    // Each n is one token with no paint; 5.1 million of them exceed the per-page budget, while the
    // 4.8 million in the next test do not, so the page is unreadable and fully inked.
    for (int i = 0; i < 5100000; ++i) content += "n ";
    PdfBuilder b = PagesPdf({{content}}, true);
    InkResult r = Measure(b.Build());
    EXPECT_EQ(r.lastPage, 1);
    EXPECT_FALSE(r.examined[0].readable);
    EXPECT_DOUBLE_EQ(r.inkEnd, 792);

    // One huge array costs as many tokens as it has elements.
    std::string array = "[";
    // The array's elements count as tokens even though they form a single operand.
    for (int i = 0; i < 5100000; ++i) array += "0 ";
    PdfBuilder c = PagesPdf({{array + "] TJ"}}, true);
    r = Measure(c.Build());
    EXPECT_FALSE(r.examined[0].readable);
}

TEST(Ink, GigabyteBombContentStopsAtTheInflateLimit) {
    // 1 GiB of zeros in about 1 MiB: decoding keeps the first 128 MiB (white space), and the
    // page is measured, without ink, in bounded time and memory.
    PdfBuilder b = PagesPdf({{"0 g 0 0 10 10 re f"}, {""}});
    b.AddStream(30, "/Filter /FlateDecode", DeflateZeros(size_t{1} << 30));
    std::string bytes = b.Build();
    // Page 2's contents are switched to the bomb stream 30.
    bytes.replace(bytes.find("/Contents 13 0 R"), 16, "/Contents 30 0 R");
    InkResult r = Measure(bytes);
    ASSERT_EQ(r.examined.size(), 2u);
    EXPECT_FALSE(r.examined[0].hasInk);
    EXPECT_TRUE(r.examined[0].readable);
    // Page 2 decodes to blank space within the limit, so page 1 is the last with ink.
    EXPECT_EQ(r.lastPage, 1);

    // The same stream listed twice in a content array passes the joined limit: unreadable.
    bytes.replace(bytes.find("/Contents 30 0 R"), 16, "/Contents [30 0 R 30 0 R]");
    r = Measure(bytes);
    EXPECT_FALSE(r.examined[0].readable);
    // Unreadable, page 2 counts as fully inked and becomes the last page.
    EXPECT_EQ(r.lastPage, 2);
}

TEST(Ink, TheWholeDocumentHasAWorkBudget) {
    // Each page alone stays within its own budget; together they would run for minutes.
    struct Case {
        const char* what;
        std::string form;   // drawn `draws` times on each of 64 pages
        int draws;
    };
    std::string tokens;
    tokens.reserve(9600000);
    // 4.8 million tokens stay within one page's budget, but the sixth page brings the total to
    // 28.8 million, past the document's 25 million.
    for (int i = 0; i < 4800000; ++i) tokens += "n ";
    const Case cases[] = {
        {"a 64 MiB form nine times a page", std::string(), 9},
        {"a form of 4.8 million operators once a page", tokens, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string draws;
        for (int i = 0; i < c.draws; ++i) draws += "/Big Do ";
        // Sixty-four pages, each drawing the form draws times.
        std::vector<PageSpec> pages(64, PageSpec{draws, "[0 0 612 792]", "<< /XObject << /Big 100 0 R >> >>"});
        PdfBuilder b = PagesPdf(pages);
        // Either 64 MiB of deflated zeros or the token-heavy content.
        if (c.form.empty())
            b.AddStream(100, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode",
                        DeflateZeros(size_t{64} << 20));
        else
            b.AddFlateStream(100, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]", c.form);
        InkResult r = Measure(b.Build(), {}, false);
        EXPECT_EQ(r.error,
                  "the document needs more work than the ink pass allows (over 512 MB decoded or 25000000 content "
                  "tokens)");
        // Stopped within the first few pages, not after all 64.
        EXPECT_LT(r.examined.size(), 8u);
        // The page count is still reported, though measuring stopped early.
        EXPECT_EQ(r.pages, 64);
    }

    // The same form drawn on a few pages is measured as usual: blank forms, no ink.
    std::vector<PageSpec> few(3, PageSpec{"/Big Do", "[0 0 612 792]", "<< /XObject << /Big 100 0 R >> >>"});
    PdfBuilder b = PagesPdf(few);
    b.AddFlateStream(100, "/Type /XObject /Subtype /Form /BBox [0 0 612 792]", tokens);
    // Three pages of 4.8 million tokens, 14.4 million in all, stay under the document budget; the
    // blank forms leave every page examined and none inked.
    InkResult r = Measure(b.Build());
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.examined.size(), 3u);
    EXPECT_EQ(r.lastPage, 0);
}

TEST(Ink, FailuresAndTheirTexts) {
    InkResult r;
    EXPECT_FALSE(MeasureInk("/no/such/file.pdf", {}, r));
    // MeasureInk passes on the open error text for a missing file.
    EXPECT_EQ(r.error, "cannot open /no/such/file.pdf");
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [] >>");
    // An empty Kids array gives the "no pages" error.
    EXPECT_EQ(Measure(b.Build(), {}, false).error, "no pages");
}

TEST(Ink, FileAndMemoryGiveTheSameResult) {
    PdfBuilder b = PagesPdf({{"0 g 100 100 50 100 re f"}, {"BT /F1 10 Tf 100 700 Td (Hello) Tj ET", "[0 0 612 792]", kFontRes}}, true);
    b.Add(100, "<< /Type /Font /Subtype /Type1 >>");
    TempFile file(b.Build());
    InkResult fromFile;
    // Reading from a path and reading the same bytes from memory give the same last page and end.
    ASSERT_TRUE(MeasureInk(file.path(), {}, fromFile));
    InkResult fromMemory = Measure(b.Build());
    EXPECT_EQ(fromFile.lastPage, 2);
    EXPECT_EQ(fromFile.lastPage, fromMemory.lastPage);
    EXPECT_DOUBLE_EQ(fromFile.inkEnd, fromMemory.inkEnd);
}

}  // namespace
