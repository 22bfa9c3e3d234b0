// Web elements and bookmarks: marker links in the PDF, element records in the report.
#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// Link annotations that go somewhere inside the document (a destination or a GoTo action).
int InternalLinkCount(const std::string& path) {
    pdfink::Document doc;
    std::string error;
    if (!doc.Open(path, error)) return -1;
    int count = 0;
    for (const auto& page : doc.Pages()) {
        auto annots = doc.Get(page, "Annots");
        if (annots->kind != pdfink::ObjKind::Array) continue;
        for (const auto& item : annots->items) {
            auto annot = doc.Resolve(item);
            if (!annot->IsDict() || !doc.Get(annot, "Subtype")->IsName("Link")) continue;
            auto action = doc.Get(annot, "A");
            bool goTo = action->IsDict() && doc.Get(action, "S")->IsName("GoTo");
            bool dest = doc.Get(annot, "Dest")->kind != pdfink::ObjKind::Null;
            count += (goTo || dest) ? 1 : 0;
        }
    }
    return count;
}

std::vector<FoundMarker> WithId(const std::vector<FoundMarker>& markers, const std::string& id) {
    std::vector<FoundMarker> out;
    for (const auto& m : markers)
        if (m.link.id == id) out.push_back(m);
    return out;
}

}  // namespace

TEST(PageFeatureElements, RecordsMarkersAndTheirLimits) {
    Server server;
    std::string longText(600, 'x');
    std::string longHtml = "<div id=long>" + longText + "<b>" + std::string(1600, 'y') + "</b></div>";
    server.Page("/other", "<p>other</p>");
    server.Page("/", "<!DOCTYPE html><html><head><title>Elements \"page\"</title><meta name=description content="
                     "'Desc text'><meta name=keywords content='k1, k2'></head><body style='margin:8px;font:16px/20px "
                     "sans-serif'><div id=box class='card main'>Box text</div>"
                     "<p style='width:200px'>Intro <span id=sp class=hl>inline span text that is long enough to wrap "
                     "over several lines of the narrow paragraph</span> end</p>"
                     "<a id=jump href='#target'>Jump to target</a> <a id=ext href='/other?x=1'>External</a>" +
                         longHtml +
                         "<h2 id=target>Target heading</h2>"
                         "<div data-pdf-bookmark=pre><span class=inside>Already marked</span></div></body></html>");
    Sandbox box;
    auto c = Convert(box, server.Url("/"),
                     {{"webElementsSelectors", {"#box", ".card", "#sp", "#jump", "#ext", "#long", ".inside", "!!bad"}},
                      {"buildParseInfo", true}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Injecting anchors for 8 selector(s)...\n")) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Anchor injection JS callback received.\n")) << c.run.out;
    EXPECT_FALSE(c.Logged("ERROR: [PdfClient] Anchor injection")) << c.run.out;

    // The anchor script's answer carries the document data and the content height, so the
    // print step does not measure again.
    const json& info = c.ParseInfo();
    EXPECT_EQ(info.at("htmlDocTitle"), "Elements \"page\"");
    EXPECT_EQ(info.at("htmlDocDescription"), "Desc text");
    EXPECT_EQ(info.at("htmlDocKeywords"), "k1, k2");
    EXPECT_GT(info.at("contentHeight").get<int>(), 100);
    EXPECT_FALSE(c.Logged("Measuring page height for PDF auto-fit")) << c.run.out;
    EXPECT_FALSE(c.Logged("Capturing document metadata")) << c.run.out;
    const json& elements = c.report.at("elements");
    ASSERT_EQ(elements.size(), 5u) << elements.dump(2);
    const char* ids[] = {"box", "sp", "jump", "ext", "long"};
    const char* selectors[] = {"#box", "#sp", "#jump", "#ext", "#long"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(elements[i].at("anchorId"), "vlx_" + std::to_string(i));
        EXPECT_EQ(elements[i].at("id"), ids[i]);
        EXPECT_EQ(elements[i].at("selector"), selectors[i]);  // the first selector that matched
    }
    EXPECT_EQ(elements[0].at("tagName"), "DIV");
    EXPECT_EQ(elements[0].at("cssClassName"), "card main");
    EXPECT_EQ(elements[1].at("tagName"), "SPAN");
    EXPECT_EQ(elements[2].at("originalHref"), "#target");
    EXPECT_EQ(elements[3].at("originalHref"), server.Url("/other?x=1"));
    EXPECT_FALSE(elements[0].contains("originalHref"));
    EXPECT_EQ(elements[4].at("text"), longText.substr(0, 500));
    std::string serialized = "<div id=\"long\">" + longText + "<b>" + std::string(1600, 'y') + "</b></div>";
    EXPECT_EQ(elements[4].at("outerHTML"), serialized.substr(0, 2000));

    // The writer's exact layout for one record.
    std::string text = ReadText(box.Path("out.json"));
    EXPECT_NE(text.find("  \"elements\": [\n    {\n      \"anchorId\": \"vlx_0\",\n      \"selector\": \"#box\",\n"
                        "      \"id\": \"box\",\n      \"text\": \"Box text\",\n      \"tagName\": \"DIV\",\n"
                        "      \"outerHTML\": \"<div id=\\\"box\\\" class=\\\"card main\\\">Box text</div>\",\n"
                        "      \"cssClassName\": \"card main\"\n    },\n"),
              std::string::npos)
        << text;

    // One marker link per element, on the web-element host.
    auto markers = c.Of(MarkerKind::WebElement);
    for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(WithId(markers, "vlx_" + std::to_string(i)).empty()) << i;
    // The inline span is wrapped inline-block: one box over all its lines, too wide to follow
    // "Intro" on its line, so it starts on the next one at the paragraph's left edge.
    auto span = WithId(markers, "vlx_1");
    ASSERT_EQ(span.size(), 1u);
    EXPECT_GT(BottomOf(span[0]) - TopOf(span[0]), 2 * 20 * 0.5);
    auto words = PdfWords(c.pdf);
    auto intro = FindWord(words, "Intro"), first = FindWord(words, "inline");
    ASSERT_TRUE(intro && first);
    EXPECT_GT(first->yMin, intro->yMax - 1);
    EXPECT_NEAR(first->xMin, intro->xMin, 1);
    EXPECT_NEAR(TopOf(span[0]), first->yMin, 3);
    // The fragment link's target got its own internal link.
    EXPECT_GE(InternalLinkCount(c.pdf), 1);
    EXPECT_TRUE(WithId(markers, "pre").empty());
}

TEST(PageFeatureElements, BookmarksOnePerHeadingWithItsText) {
    Server server;
    server.Page("/", "<!DOCTYPE html><html><head><meta charset=utf-8></head><body><h1>Intro &amp; overview</h1>"
                     "<p>Some text</p><h2>\xC3\x9C" "ber Stra\xC3\x9F" "e</h2><h2>&nbsp;&nbsp;</h2><h3>Not chosen</h3>"
                     "<h2 class=x>Last heading</h2></body></html>");
    {
        Sandbox box;
        auto c = Convert(box, server.Url("/"), {{"pdfBookmarkOptionsSelectors", {"h1", "h2"}},
                                                {"webElementsSelectors", {"#none"}}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("[PdfClient] Injecting bookmark links for 2 selector(s)...\n")) << c.run.out;
        auto marks = c.Of(MarkerKind::Bookmark);
        ASSERT_EQ(marks.size(), 3u) << c.run.out;
        // Index counts every match, the no-break-space heading included.
        EXPECT_EQ(marks[0].link.id, "0");
        EXPECT_EQ(marks[0].link.text, "Intro & overview");
        EXPECT_NE(marks[0].uri.find("&text=Intro%20%26%20overview"), std::string::npos) << marks[0].uri;
        EXPECT_EQ(marks[1].link.id, "1");
        EXPECT_EQ(marks[1].link.text, "\xC3\x9C" "ber Stra\xC3\x9F" "e");
        EXPECT_NE(marks[1].uri.find("&text=%C3%9Cber%20Stra%C3%9Fe"), std::string::npos) << marks[1].uri;
        EXPECT_EQ(marks[2].link.id, "3");
        EXPECT_EQ(marks[2].link.text, "Last heading");
        // Each link sits at its heading's top-left corner.
        auto words = PdfWords(c.pdf);
        auto last = FindWord(words, "Last");
        ASSERT_TRUE(last);
        EXPECT_NEAR(TopOf(marks[2]), last->yMin, 8);
        EXPECT_LT(std::min(marks[2].rect[0], marks[2].rect[2]), last->xMin);
        EXPECT_EQ(PdfText(c.pdf).find("Not chosen") != std::string::npos, true);
        // Selectors that match nothing still give the elements member, empty.
        EXPECT_NE(ReadText(box.Path("out.json")).find("  \"elements\": [\n\n  ]"), std::string::npos)
            << ReadText(box.Path("out.json"));
    }
    {
        // An invalid selector is named and left out; the others still give their bookmarks.
        Sandbox box;
        auto c = Convert(box, server.Url("/"), {{"pdfBookmarkOptionsSelectors", {"!!bad", "h1", "h2[", "h3"}}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("[PdfClient] Injecting bookmark links for 4 selector(s)...\n")) << c.run.out;
        EXPECT_TRUE(c.Logged("ERROR: [PdfClient] Bookmark selector skipped, it is not valid CSS: !!bad\n")) << c.run.out;
        EXPECT_TRUE(c.Logged("ERROR: [PdfClient] Bookmark selector skipped, it is not valid CSS: h2[\n")) << c.run.out;
        auto marks = c.Of(MarkerKind::Bookmark);
        ASSERT_EQ(marks.size(), 2u) << c.run.out;
        EXPECT_EQ(marks[0].link.text, "Intro & overview");
        EXPECT_EQ(marks[1].link.text, "Not chosen");
    }
}

TEST(PageFeatureElements, AnUnreadableAnswerIsLoggedAndPrintingGoesOn) {
    Server server;
    // The page's own JSON.stringify hands back text that is not JSON.
    server.Page("/", "<!DOCTYPE html><body><p id=p>Para</p><script>JSON.stringify=function(){return 'nope'}</script>"
                     "</body>");
    Sandbox box;
    auto c = Convert(box, server.Url("/"), {{"webElementsSelectors", {"#p"}}, {"buildParseInfo", true}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Anchor injection JS callback received.\n")) << c.run.out;
    EXPECT_TRUE(c.Logged("ERROR: [PdfClient] Anchor injection: failed to parse JS result.\n")) << c.run.out;
    // Nothing was stored: the height is measured by the print step and no element is reported.
    EXPECT_TRUE(c.Logged("[PdfClient] Measuring page height for PDF auto-fit...")) << c.run.out;
    EXPECT_EQ(c.report.at("elements"), json::array());
    EXPECT_NE(PdfText(c.pdf).find("Para"), std::string::npos);
}
