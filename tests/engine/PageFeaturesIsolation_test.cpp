// Partial conversion (one element isolated) and wide content laid out wider.
#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// The target section sits inside a dark, right-to-left, bordered container between siblings. The
// page also holds a right-to-left inline span, an empty div, and a header and footer that
// isolation must drop.
const char* kIsolationPage =
    "<!DOCTYPE html><html><head><title>Iso</title></head><body style='background:#eef'>"
    "<header>Site header</header>"
    "<div id=wrap style='margin:40px;padding:20px;background:rgb(51,51,51);border:5px solid red;direction:rtl'>"
    "<p>Sibling before</p>"
    "<section data-k=\"iso\" id=target style='color:white'>Isolated content<p>Inner line</p></section>"
    "<p>Sibling after</p></div>"
    "<p>Before <span id=rtl style='direction:rtl'>Mixed words</span> after</p>"
    "<div id=empty></div>"
    "<footer>Site footer</footer></body></html>";

}  // namespace

TEST(PageFeatureIsolation, OnlyTheElementIsPrintedThenTheAnchorsRun) {
    Server server;
    server.Page("/", kIsolationPage);
    Sandbox box;
    // The quoted attribute selector must be logged exactly as given.
    const std::string selector = "section[data-k=\"iso\"]";
    auto c = Convert(box, server.Url("/"),
                     {{"visibleWebElementSelector", selector}, {"webElementsSelectors", {"#target"}}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    // Isolation and its size measurement come first, then anchor injection and its callback, and
    // only then printing.
    ExpectInOrder(c.run.out, {"[PdfClient] Isolating element for partial conversion: " + selector + "\n",
                              "[PdfClient] Isolated element size: 1024x", "[PdfClient] Injecting anchors for 1 selector(s)...",
                              "[PdfClient] Anchor injection JS callback received.", "[PdfClient] Starting PrintToPDF..."});
    auto size = c.After("[PdfClient] Isolated element size: ");
    ASSERT_TRUE(size);
    // The width is the 1024 px viewport; the height may be a whole or decimal number of pixels.
    EXPECT_TRUE(std::regex_match(*size, std::regex(R"(1024x\d+(\.\d+)?px)"))) << *size;

    std::string text = PdfText(c.pdf);
    EXPECT_NE(text.find("Isolated content"), std::string::npos) << text;
    EXPECT_NE(text.find("Inner line"), std::string::npos) << text;
    // Everything outside the section is gone, including siblings inside the same container.
    for (const char* gone : {"Site header", "Sibling before", "Sibling after", "Mixed words", "Site footer"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;

    // The element, transparent itself, takes the dark ground of its container; the stripped
    // container is unpainted and written left to right.
    auto elements = c.report.at("elements");
    ASSERT_EQ(elements.size(), 1u) << c.report.dump(2);
    std::string html = elements[0].at("outerHTML");
    // The transparent section gets the container's rgb(51,51,51) as its own background.
    EXPECT_NE(html.find("background-color: rgb(51, 51, 51) !important"), std::string::npos) << html;
    EXPECT_NE(html.find("position: static !important"), std::string::npos) << html;
    // The section has no direction of its own, so rtl is copied from the container.
    EXPECT_NE(html.find("direction: rtl !important"), std::string::npos) << html;  // inherited from the container
    // data-vlx-iso marks the unpainted container, so it must not appear on the element itself.
    EXPECT_EQ(html.find("data-vlx-iso"), std::string::npos) << "the element itself is not unpainted: " << html;

    // The container's ground is gone: the page's top-left corner is the element's own colour.
    Raster r = RasterPage(c.pdf, 1, 36);
    ASSERT_GT(r.width, 0);
    // At 36 dpi, index 2 * width + 2 is the pixel at row 2, column 2. A grey level below 80 means
    // the dark backdrop reaches the page corner.
    EXPECT_LT(r.grey[static_cast<size_t>(2) * r.width + 2], 80) << "expected the dark backdrop at the top-left";
}

TEST(PageFeatureIsolation, AnInlineElementKeepsItsDirectionAndDisplay) {
    Server server;
    server.Page("/", kIsolationPage);
    Sandbox box;
    // The span is both isolated and reported as the single web element.
    auto c = Convert(box, server.Url("/"), {{"visibleWebElementSelector", "#rtl"}, {"webElementsSelectors", {"#rtl"}}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    std::string html = c.report.at("elements").at(0).at("outerHTML");
    EXPECT_NE(html.find("direction: rtl !important"), std::string::npos) << html;
    EXPECT_NE(html.find("unicode-bidi: isolate !important"), std::string::npos) << html;
    // An inline element gets no display rule at all.
    EXPECT_EQ(html.find("display"), std::string::npos) << "an inline element keeps its display: " << html;
    std::string text = PdfText(c.pdf);
    EXPECT_NE(text.find("Mixed words"), std::string::npos) << text;
    // The surrounding text of the same paragraph is dropped.
    EXPECT_EQ(text.find("Before"), std::string::npos) << text;
}

TEST(PageFeatureIsolation, AMissingOrEmptyElementFailsTheConversion) {
    Server server;
    server.Page("/", kIsolationPage);
    // A selector that matches nothing and one that matches an empty div both end the same way.
    for (const char* selector : {"#nothing-here", "#empty"}) {
        Sandbox box;
        auto c = Convert(box, server.Url("/"), {{"visibleWebElementSelector", selector}});
        EXPECT_EQ(c.run.exitCode, 1) << selector << "\n" << c.run.out;
        EXPECT_TRUE(c.Logged("ERROR: [PdfClient] Element with the specified selector could not be found.\n"))
            << c.run.out;
        EXPECT_FALSE(c.Logged("Isolated element size")) << c.run.out;
        // The report holds only the error, in this exact layout.
        EXPECT_EQ(ReadText(box.Path("out.json")),
                  "{\n  \"error\": \"Element with the specified selector could not be found.\"\n}");
        // A failed isolation leaves no PDF behind.
        EXPECT_FALSE(fs::exists(c.pdf));
    }
}

TEST(PageFeatureWideContent, WidePagesAreLaidOutWiderAndThePaperScaled) {
    // The content width served, the expected log line, the layout width and the paper scale
    // factor.
    struct Case {
        int contentWidth;
        std::string line;
        int layoutWidth;
        double factor;
    };
    // 3000 px gives 3000 / 1024 = 2.92969. 5000 px is capped at 4096 px, a factor of 4. 1025 px is
    // logged as fitting, with a factor of 1.
    const Case cases[] = {
        {3000, "[PdfClient] fitWideContent: content 3000px wide in a 1024px viewport; laying out at 3000px, "
               "paper scaled by 2.92969.\n",
         3000, 3000.0 / 1024},
        {5000, "[PdfClient] fitWideContent: content 5000px wide in a 1024px viewport; laying out at 4096px "
               "(the cap), paper scaled by 4.\n",
         4096, 4.0},
        {1025, "[PdfClient] fitWideContent: the content fits the viewport (1025px).\n", 1024, 1.0},
    };
    Server server;
    // Each page rewrites #w on resize, so the PDF text shows the width the view was widened to.
    for (const Case& k : cases)
        server.Page("/" + std::to_string(k.contentWidth),
                    "<!DOCTYPE html><body style='margin:0'><div style='width:" + std::to_string(k.contentWidth) +
                        "px;height:300px;background:#9ab'>Wide content</div><p id=w>Below</p><script>"
                        "addEventListener('resize',function(){document.getElementById('w').textContent='View '+"
                        "innerWidth+' wide'})</script></body>");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.contentWidth);
        Sandbox box;
        // A left margin of 10 sets the expected scaleFactor. (595.28 - 10) pt is 780.37 px at
        // 96/72, and over the 1024 px view that gives about 0.7621 in every case.
        auto c = Convert(box, server.Url("/" + std::to_string(k.contentWidth)),
                         {{"fitWideContent", true}, {"buildParseInfo", true}, {"marginLeft", 10}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        ExpectInOrder(c.run.out, {"[PdfClient] fitWideContent: measuring the laid-out width...\n", k.line,
                                  "[PdfClient] Measuring page height for PDF auto-fit...",
                                  "[PdfClient] Auto scale: "});
        // The auto-scale log must name the widened viewport, such as 3000px or 4096px.
        EXPECT_TRUE(c.Logged("(viewport=" + std::to_string(k.layoutWidth) + "px)")) << c.run.out;
        const json& info = c.ParseInfo();
        EXPECT_EQ(info.at("contentWidth"), k.layoutWidth);
        EXPECT_NEAR(info.at("fitWideContentScale").get<double>(), k.factor, 1e-5);
        // The paper width grows with the factor: for 3000 px, 595.28 x 2.92969 gives about 1744.0
        // pt.
        EXPECT_NEAR(info.at("paperWidth").get<double>(), 595.28 * k.factor, 0.01);
        PdfFacts pdf = ReadPdf(c.pdf);
        ASSERT_TRUE(pdf.ok);
        EXPECT_NEAR(pdf.width, 595.28 * k.factor, 1.5);
        // The view itself was widened before printing (the page saw it resize).
        std::string text = PdfText(c.pdf);
        // Only a widened view fires the resize handler; at a factor of 1 the original text "Below"
        // remains.
        if (k.factor > 1)
            EXPECT_NE(text.find("View " + std::to_string(k.layoutWidth) + " wide"), std::string::npos) << text;
        else
            EXPECT_NE(text.find("Below"), std::string::npos) << text;
        // Margins grow with the paper, so the scale keeps the layout width on the printable width.
        EXPECT_NEAR(info.at("scaleFactor").get<double>(), (595.28 - 10) / 72 * 96 / 1024, 1e-4);
    }
}
