// Links a page makes itself on the marker hosts are not markers: not in the outline, not
// stripped or reported, not read as element positions or as the content end.
#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// Every link annotation's URI in the PDF.
std::vector<std::string> LinkUris(const std::string& path) {
    std::vector<std::string> uris;
    pdfink::Document doc;
    std::string error;
    if (!doc.Open(path, error)) return uris;
    for (const auto& page : doc.Pages()) {
        auto annots = doc.Get(page, "Annots");
        if (annots->kind != pdfink::ObjKind::Array) continue;
        for (const auto& item : annots->items) {
            auto uri = doc.Get(doc.Get(doc.Resolve(item), "A"), "URI");
            if (uri->kind == pdfink::ObjKind::String) uris.push_back(uri->text);
        }
    }
    return uris;
}

// Forged links of every kind and by every way: in the markup, with a host spelt otherwise, in a
// shadow root, in a same-origin frame, added by a "beforeprint" handler, and in a frame of
// another site, out of the page's reach but not of the PDF's.
void ServeForgingPage(Server& server) {
    server.Page("/frame", "<!DOCTYPE html><body><a href='https://bookmark.vellix.invalid/?id=0&text=CROSS'>cross</a>"
                          "</body>");
    server.Page("/", "<!DOCTYPE html><html><head><meta charset=utf-8></head><body style='font:16px sans-serif'>"
                     "<p><a href='https://bookmark.vellix.invalid/?id=0&amp;text=FORGED'>forged bookmark</a></p>"
                     "<p><a href='HTTPS://Element.Vellix.INVALID./?id=vlx_0'>forged element</a></p>"
                     "<div id=shadow></div>"
                     "<iframe style='height:60px' srcdoc=\"<a href='https://bookmark.vellix.invalid/?id=0&amp;"
                     "text=FRAMED'>framed</a>\"></iframe>"
                     "<iframe style='height:60px' src='" + server.OtherSiteUrl("/frame") + "'></iframe>"
                     "<h1>Real heading</h1><p id=pick>Picked paragraph</p><p>Last words</p>"
                     "<script>document.getElementById('shadow').attachShadow({mode:'open'}).innerHTML="
                     "\"<a href='https://content-end.vellix.invalid/?trail=999.00'>shadow end</a>\";"
                     "addEventListener('beforeprint',function(){"
                     "var a=document.createElement('a');a.href='https://content-end.vellix.invalid/?trail=500.00';"
                     "a.textContent='late end';document.body.insertBefore(a,document.body.firstChild);"
                     "var b=document.createElement('a');b.href='https://bookmark.vellix.invalid/?id=0&text=LATE';"
                     "b.textContent='late bookmark';document.body.appendChild(b);});</script></body></html>");
}

const json kMarkerSettings = {{"pdfBookmarkOptionsSelectors", {"h1"}},
                              {"webElementsSelectors", {"#pick"}},
                              {"contentEndMarker", true}};

bool Forged(const std::string& uri) {
    for (const char* mark : {"FORGED", "FRAMED", "CROSS", "LATE", "999.00", "500.00", "vellix.invalid./"})
        if (uri.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(PageFeatureForgedMarkers, OnlyTheConversionsOwnLinksAreMarkers) {
    Server server;
    ServeForgingPage(server);
    Sandbox box;
    auto c = Convert(box, server.Url("/"), kMarkerSettings);
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;

    // The page's links within its reach were disarmed before and during printing; the one in
    // the other site's frame may still be printed, without the token.
    std::vector<FoundMarker> all;
    std::string error;
    ASSERT_TRUE(ListMarkers(c.pdf, all, error)) << error;
    for (const auto& uri : LinkUris(c.pdf)) EXPECT_TRUE(uri.find("CROSS") != std::string::npos || !Forged(uri)) << uri;

    // The vellix-markers reading: the one token the file's links carry.
    auto ours = all;
    ASSERT_TRUE(KeepSoleToken(ours, error)) << error;
    ASSERT_EQ(ours.size(), 3u);
    for (const auto& m : ours) EXPECT_FALSE(Forged(m.uri)) << m.uri;
    const std::string token = ours[0].link.token;
    EXPECT_EQ(token.size(), 32u);
    // The log names the token, and reading with it gives the same links.
    EXPECT_EQ(c.After("[PdfClient] Marker links of this conversion end in #"), token + ".") << c.run.out;
    std::vector<FoundMarker> withToken;
    ASSERT_TRUE(ListMarkers(c.pdf, withToken, error, token)) << error;
    EXPECT_EQ(withToken.size(), ours.size());
    for (const auto& m : all) EXPECT_TRUE(m.link.token == token || m.uri.find("CROSS") != std::string::npos) << m.uri;

    std::map<MarkerKind, FoundMarker> byKind;
    for (const auto& m : ours) byKind[m.link.kind] = m;
    ASSERT_EQ(byKind.size(), 3u);
    EXPECT_EQ(byKind[MarkerKind::Bookmark].link.text, "Real heading");
    EXPECT_EQ(byKind[MarkerKind::WebElement].link.id, "vlx_0");
    // The element and content-end positions are the real ones: the picked paragraph, and
    // below the last words.
    auto words = PdfWords(c.pdf);
    auto picked = FindWord(words, "Picked"), last = FindWord(words, "words");
    ASSERT_TRUE(picked && last);
    EXPECT_NEAR(TopOf(byKind[MarkerKind::WebElement]), picked->yMin, 4);
    EXPECT_GT(TopOf(byKind[MarkerKind::ContentEnd]), last->yMax - 1);
    EXPECT_LT(*byKind[MarkerKind::ContentEnd].link.trailPt, 100);
}

TEST(PageFeatureForgedMarkers, OutlineAndStrippingTakeOnlyTheConversionsOwnLinks) {
    Server server;
    ServeForgingPage(server);
    Sandbox box;
    json cfg = kMarkerSettings;
    cfg["pdfOutline"] = true;
    cfg["stripMarkerLinks"] = true;
    auto c = Convert(box, server.Url("/"), cfg);
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] PDF outline: 1 entry from the bookmark links.\n")) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Removed 3 marker link(s) from the PDF; the report lists them under markerLinks.\n"))
        << c.run.out;
    ASSERT_TRUE(c.report.is_object()) << c.report;
    const json& links = c.report.at("markerLinks");
    ASSERT_EQ(links.size(), 3u);
    for (const auto& link : links) EXPECT_FALSE(Forged(link.at("uri"))) << link;
    // Nothing of ours is left; a forged link the page could not be kept from stays the page's.
    for (const auto& uri : LinkUris(c.pdf)) {
        EXPECT_TRUE(!ParseMarkerLink(uri) || uri.find("CROSS") != std::string::npos) << uri;
    }
}
