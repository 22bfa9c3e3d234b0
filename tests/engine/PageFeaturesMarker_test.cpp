// The content-end marker and the first-page offset, read back from the printed PDF.
#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

const char* kPlacedPrefix = "[PdfClient] Content-end marker placed: ";

const std::string kStyle = "<style>body{margin:8px;font:16px/20px sans-serif}p{margin:0 0 16px}</style>";

// The single content-end marker of a conversion.
FoundMarker OnlyContentEnd(const Conversion& c) {
    auto found = c.Of(MarkerKind::ContentEnd);
    EXPECT_EQ(found.size(), 1u) << c.markerError << "\n" << c.run.out;
    return found.empty() ? FoundMarker{} : found[0];
}

}  // namespace

TEST(PageFeatureMarker, APlainPageGetsTheMarkerAtTheEndOfItsFlow) {
    Server server;
    // Three 20 px lines with 16 px gaps: the last paragraph ends at 8 + 60 + 32 = 100 px and its
    // 16 px bottom margin (collapsed with the body's 8 px) is the trail.
    server.Page("/", "<!DOCTYPE html><html><head>" + kStyle + "</head><body><p>First paragraph</p>"
                     "<p>Second paragraph</p><p id=last>Last paragraph</p></body></html>");
    Sandbox box;
    auto c = Convert(box, server.Url("/"), {{"contentEndMarker", true}, {"buildParseInfo", true}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Managed trim: paper trim disabled, appending content-end marker\n")) << c.run.out;
    json answer = c.Answer(kPlacedPrefix);
    ASSERT_TRUE(answer.is_object()) << c.run.out;
    EXPECT_EQ(answer.at("anchor"), "P#last");
    EXPECT_NEAR(answer.at("flowEnd").get<double>(), 100, 0.01);
    EXPECT_NEAR(answer.at("markerBottom").get<double>(), 100, 0.01);
    EXPECT_NEAR(answer.at("trailPx").get<double>(), 16, 0.01);
    EXPECT_EQ(answer.at("bodyClips"), false);

    const json& info = c.ParseInfo();
    EXPECT_EQ(info.at("contentEndMarker"), true);
    EXPECT_EQ(info.at("firstPageOffset"), 0);
    EXPECT_EQ(info.at("contentHeight"), 116);
    EXPECT_NEAR(info.at("paperHeight").get<double>(), 841.89, 1e-6);  // never trimmed in this mode

    const double f = PointsPerPx(c);
    FoundMarker m = OnlyContentEnd(c);
    EXPECT_EQ(m.page, 1);
    EXPECT_NEAR(BottomOf(m), 100 * f, 1.0);
    ASSERT_TRUE(m.link.trailPt);
    EXPECT_NEAR(*m.link.trailPt, 16 * f, 0.006);
    // The last word of the page sits just above the marker.
    auto words = PdfWords(c.pdf);
    ASSERT_FALSE(words.empty());
    EXPECT_NEAR(words.back().yMax, BottomOf(m), 20 * f);
    EXPECT_LE(words.back().yMax, BottomOf(m) + 0.5);
}

TEST(PageFeatureMarker, TheTrailCoversAShadowBelowTheLastElement) {
    Server server;
    // The card ends at 16 + 20 + 16 + 50 = 102 px; its shadow paints 40 px further.
    server.Page("/", "<!DOCTYPE html><html><head>" + kStyle + "<style>p{margin:16px 0}</style></head><body>"
                     "<p>Text</p><div id=card style='height:50px;background:#ccc;box-shadow:0 40px 0 #888'></div>"
                     "</body></html>");
    Sandbox box;
    auto c = Convert(box, server.Url("/"), {{"contentEndMarker", true}, {"buildParseInfo", true}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    json answer = c.Answer(kPlacedPrefix);
    ASSERT_TRUE(answer.is_object()) << c.run.out;
    EXPECT_EQ(answer.at("anchor"), "DIV#card(clips)");
    EXPECT_EQ(answer.at("paintedTail"), true);
    EXPECT_NEAR(answer.at("markerBottom").get<double>(), 102, 0.01);
    EXPECT_NEAR(answer.at("trailPx").get<double>(), 40, 0.01);
    const double f = PointsPerPx(c);
    FoundMarker m = OnlyContentEnd(c);
    EXPECT_NEAR(BottomOf(m), 102 * f, 1.0);
    ASSERT_TRUE(m.link.trailPt);
    EXPECT_NEAR(*m.link.trailPt, 40 * f, 0.006);
    // The shadow's paint ends where marker and trail say.
    Raster r = RasterPage(c.pdf, 1, 144);
    ASSERT_GT(r.height, 0);
    EXPECT_NEAR(r.LowestInkRow() / 2.0, BottomOf(m) + *m.link.trailPt, 2.0);
}

TEST(PageFeatureMarker, ABodyScrollingInsideAClippedRootGetsAStickyMarker) {
    Server server;
    server.Page("/", "<!DOCTYPE html><html style='overflow:hidden;height:100%'><body style='margin:0;overflow:auto;"
                     "height:100%'><div style='height:3000px;background:#def'>Tall scrolling body</div></body></html>");
    Sandbox box;
    // Unfolding would let the body flow whole; the clipped body is what this marker case is about.
    auto c = Convert(box, server.Url("/"),
                     {{"contentEndMarker", true}, {"buildParseInfo", true}, {"unfoldScrollPanes", false}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    json answer = c.Answer(kPlacedPrefix);
    ASSERT_TRUE(answer.is_object()) << c.run.out;
    EXPECT_EQ(answer.at("bodyClips"), true);
    EXPECT_EQ(answer.at("trailPx"), 0);
    FoundMarker m = OnlyContentEnd(c);
    // Sticky at the bottom of the body's scrollport, which is the first page's height.
    EXPECT_EQ(m.page, 1);
    EXPECT_NEAR(BottomOf(m), m.pageHeight, 2.0);
}

TEST(PageFeatureMarker, AVerticalPageGetsNoMarkerAndStillPrints) {
    Server server;
    server.Page("/", "<!DOCTYPE html><body style='writing-mode:vertical-rl'><p>Vertical text</p></body>");
    Sandbox box;
    auto c = Convert(box, server.Url("/"), {{"contentEndMarker", true}, {"buildParseInfo", true}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    json answer = c.Answer(kPlacedPrefix);
    EXPECT_EQ(answer, (json{{"vertical", true}, {"writingMode", "vertical-rl"}})) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] PDF saved to: ")) << c.run.out;
    EXPECT_TRUE(c.Of(MarkerKind::ContentEnd).empty());
    EXPECT_TRUE(c.markerError.empty()) << c.markerError;
    // The content height measured before stays.
    auto measured = c.After("[PdfClient] PDF content height: ");
    ASSERT_TRUE(measured) << c.run.out;
    EXPECT_EQ(std::to_string(c.ParseInfo().at("contentHeight").get<int>()) + "px (incl. +1px rounding guard)",
              *measured);
}

TEST(PageFeatureMarker, FirstPageOffsetShortensTheFirstPage) {
    Server server;
    std::string html = "<!DOCTYPE html><html><head>" + kStyle + "</head><body><p>Opening words</p>";
    for (int i = 0; i < 80; ++i) html += "<p>Line " + std::to_string(i) + "</p>";
    server.Page("/", html + "<p>Closing words</p></body></html>");
    struct Case {
        double available;
        std::string suffix;
        double offset;
    };
    // A4 portrait with 36 pt margins prints 769.89 pt: 500 leaves an offset of 269.89; 800 none.
    for (const Case& k : {Case{500, ", first-page offset 269.89pt", 269.89}, Case{800, "", 0}}) {
        SCOPED_TRACE(k.available);
        Sandbox box;
        auto c = Convert(box, server.Url("/"),
                         {{"firstPageAvailableHeight", k.available}, {"buildParseInfo", true}, {"marginTop", 36},
                          {"marginBottom", 36}, {"marginLeft", 36}, {"marginRight", 36}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("[PdfClient] Managed trim: paper trim disabled, appending content-end marker" + k.suffix +
                             "\n"))
            << c.run.out;
        const json& info = c.ParseInfo();
        EXPECT_EQ(info.at("contentEndMarker"), true);
        EXPECT_NEAR(info.at("firstPageOffset").get<double>(), k.offset, 1e-9);
        auto words = PdfWords(c.pdf);
        auto opening = FindWord(words, "Opening");
        ASSERT_TRUE(opening);
        EXPECT_EQ(opening->page, 1);
        // The "@page :first" rule moves the first page's top margin to 36 + offset points.
        const double firstTop = 36 + k.offset + 8 * PointsPerPx(c);  // below the body's margin
        EXPECT_GT(opening->yMin, firstTop - 1);
        EXPECT_LT(opening->yMin, firstTop + 6);
        // Later pages keep the plain margin.
        auto second = std::find_if(words.begin(), words.end(), [](const Word& w) { return w.page == 2; });
        ASSERT_NE(second, words.end());
        EXPECT_GT(second->yMin, 36 - 0.5);
        EXPECT_LT(second->yMin, 36 + 20);
        // The marker sits on the last page below the closing words.
        auto closing = FindWord(words, "Closing");
        ASSERT_TRUE(closing);
        FoundMarker m = OnlyContentEnd(c);
        EXPECT_EQ(m.page, closing->page);
        EXPECT_GT(BottomOf(m), closing->yMax);
        EXPECT_LT(BottomOf(m), closing->yMax + 10);
    }
}
