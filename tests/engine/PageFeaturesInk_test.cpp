// The ink measurement script and the content end read back from the printed PDF.
#include <functional>

#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// Answer() parses the rest of this log line as JSON.
const char* kMeasuredPrefix = "[PdfClient] Ink measurements: ";

// Turns on ink measurement but not contentEndMarker, so the parse info reports the marker as false
// and no content-end marker link is made.
json InkConfig() { return {{"contentEndInk", true}, {"buildParseInfo", true}}; }

}  // namespace

TEST(PageFeatureInk, CanvasColourFixedBoxesAndTail) {
    Server server;
    server.Page("/blue", "<!DOCTYPE html><html style='background:rgba(0,0,255,0.5)'><body><p>Blue canvas</p>"
                         "</body></html>");
    server.Page("/fixed", "<!DOCTYPE html><body><div id=h style='position:fixed;top:0;left:0;width:600px;height:40px;"
                          "background:#222;color:#fff'>Header</div><p style='margin-top:60px'>Flow</p></body>");
    server.Page("/transformed", "<!DOCTYPE html><body><div style='transform:translateX(0)'><div style='position:fixed;"
                                "top:0;left:0;width:600px;height:40px;background:#222;color:#fff'>Header</div></div>"
                                "<p style='margin-top:60px'>Flow</p></body>");
    server.Page("/padded", "<!DOCTYPE html><body style='margin:0;padding-bottom:100px'><p style='margin:0'>Last words"
                           "</p></body>");
    // One page to convert, with the checks on its ink measurements and the expected trim suffix
    // and first-page offset.
    struct Case {
        std::string path;
        std::function<void(const json&)> check;
        json extra;              // settings added to the ink configuration
        std::string trimSuffix;  // of the trim log line
        double firstPageOffset;
    };
    // In "/transformed", the fixed header's ancestor has a transform, so the header is not fixed
    // to the view, and no fixed rectangle is expected.
    const Case cases[] = {
        {"/blue",
         [](const json& v) {
             EXPECT_EQ(v.at("canvasPainted"), true);
             EXPECT_EQ(v.at("canvasImage"), false);
             // Half-transparent blue over white gives 0.5, 0.5, 1.0.
             EXPECT_NEAR(v.at("canvasR").get<double>(), 0.5, 1e-9);
             EXPECT_NEAR(v.at("canvasG").get<double>(), 0.5, 1e-9);
             EXPECT_NEAR(v.at("canvasB").get<double>(), 1.0, 1e-9);
             EXPECT_EQ(v.at("fixedRects"), json::array());
         },
         // A shorter first page works in this mode too.
         {{"firstPageAvailableHeight", 500}, {"marginTop", 36}, {"marginBottom", 36}},
         ", first-page offset 269.89pt", 269.89},
        {"/fixed",
         [](const json& v) {
             EXPECT_EQ(v.at("canvasPainted"), false);
             // The canvas is unpainted here, so its red channel reads as the white default of 1.
             EXPECT_EQ(v.at("canvasR"), 1);
             // The header paints itself; its rectangle grows by 2 px on every side.
             EXPECT_EQ(v.at("fixedRects"), json::parse("[[-2,-2,602,42]]"));
         },
         json::object(), "", 0},
        {"/transformed", [](const json& v) { EXPECT_EQ(v.at("fixedRects"), json::array()); }, json::object(), "", 0},
        {"/padded",
         [](const json& v) {
             // The 100 px bottom padding is the tail; up to 4 px more is allowed.
             EXPECT_GE(v.at("tailPx").get<double>(), 100);
             EXPECT_LT(v.at("tailPx").get<double>(), 104);
             EXPECT_EQ(v.at("bodyClips"), false);
         },
         json::object(), "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        Sandbox box;
        json cfg = InkConfig();
        // update() merges each case's extra settings over the ink configuration.
        cfg.update(k.extra);
        auto c = Convert(box, server.Url(k.path), cfg);
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and "
                             "canvas" + k.trimSuffix + "\n"))
            << c.run.out;
        json v = c.Answer(kMeasuredPrefix);
        ASSERT_TRUE(v.is_object()) << c.run.out;
        k.check(v);
        const json& info = c.ParseInfo();
        EXPECT_EQ(info.at("contentEndMarker"), false);
        EXPECT_EQ(info.at("contentEndInk"), true);
        EXPECT_EQ(info.at("contentEnd").at("page"), 1);
        // For "/blue", 841.89 - 36 - 36 - 500 = 269.89 pt. The first page starts that far down, so
        // "Blue" must lie within 20 pt below the top margin plus the offset.
        EXPECT_NEAR(info.at("firstPageOffset").get<double>(), k.firstPageOffset, 1e-9);
        if (k.firstPageOffset > 0) {
            auto blue = FindWord(PdfWords(c.pdf), "Blue");
            ASSERT_TRUE(blue);
            EXPECT_GT(blue->yMin, 36 + k.firstPageOffset);
            EXPECT_LT(blue->yMin, 36 + k.firstPageOffset + 20);
        }
        EXPECT_TRUE(c.Of(MarkerKind::ContentEnd).empty());
    }
}

TEST(PageFeatureInk, TheContentEndOfATwoPageDocumentMatchesItsRaster) {
    Server server;
    // A dark block ends the paint at 2000 px; 40 px of body padding follow it.
    server.Page("/", "<!DOCTYPE html><body style='margin:0;padding-bottom:40px'><div style='height:1900px'>"
                     "<p style='margin:0'>Top text</p></div><div style='height:100px;background:#000'></div></body>");
    // The page paints 2000 px; with the 40 px of padding it fills two pages.
    Sandbox box;
    auto c = Convert(box, server.Url("/"), InkConfig());
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    json v = c.Answer(kMeasuredPrefix);
    ASSERT_TRUE(v.is_object()) << c.run.out;
    EXPECT_NEAR(v.at("paintEnd").get<double>(), 2000, 0.5);
    EXPECT_NEAR(v.at("tailPx").get<double>(), 40, 0.5);

    PdfFacts pdf = ReadPdf(c.pdf);
    ASSERT_TRUE(pdf.ok);
    ASSERT_EQ(pdf.pages, 2);
    const json& end = c.ParseInfo().at("contentEnd");
    // Points per CSS pixel, used to turn the 40 px tail into points.
    const double f = PointsPerPx(c);
    EXPECT_EQ(end.at("page"), 2);
    EXPECT_NEAR(end.at("pageHeight").get<double>(), pdf.height, 0.5);
    EXPECT_NEAR(end.at("tail").get<double>(), 40 * f, 0.05);

    // The lowest painted row of the last page, at 144 dpi (two rows per point).
    Raster r = RasterPage(c.pdf, 2, 144);
    ASSERT_GT(r.height, 0);
    // 144 dpi gives two rows per point. The +1 turns the lowest ink row's index into its bottom
    // edge, so a row index of 99 gives 50 pt.
    const double rasterEnd = (r.LowestInkRow() + 1) / 2.0;
    ASSERT_GT(rasterEnd, 0);
    EXPECT_NEAR(end.at("inkEnd").get<double>(), rasterEnd, 2.0);
    // The cut is the ink end plus the tail.
    EXPECT_NEAR(end.at("cut").get<double>(), rasterEnd + 40 * f, 2.0);

    EXPECT_TRUE(c.Logged("[PdfClient] Content end (ink): page 2/2, ink ")) << c.run.out;
    // 2000 px of paint plus 40 px of padding gives 2040 px.
    EXPECT_NEAR(c.ParseInfo().at("contentHeight").get<double>(), 2040, 3);
    // The report writes the block on one line.
    std::string text = ReadText(box.Path("out.json"));
    // The pattern requires the whole contentEnd block on a single line, with its keys in this
    // order.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n    "contentEnd": \{ "page": 2, "cut": [\d.]+, "inkEnd": [\d.]+, )"
                                                   R"("tail": [\d.]+, "pageHeight": [\d.]+ \},\n)")))
        << text;
}
