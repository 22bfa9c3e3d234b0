// The finished PDF: slow lazy images waited for, bookmark texts and a real outline, marker links
// removed on request, code boxes that scroll sideways wrapped, a trimmed page that spilled
// printed again as one page.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// Images listed by pdfimages with the given size (placeholders and masks are other sizes).
int PdfImagesOfSize(const std::string& path, int width, int height) {
    // The list goes to a file named from the PDF's path, and a failed pdfimages run returns -1; no
    // test expects that count, so a missing tool fails the check instead of passing as zero.
    std::string list = path + ".sized.txt";
    if (std::system(("pdfimages -list '" + path + "' > '" + list + "' 2>/dev/null").c_str()) != 0) return -1;
    std::istringstream in(ReadText(list));
    std::string line;
    int count = 0;
    // Each data row of `pdfimages -list` begins with page, number, type, width and height. The
    // header and separator rows fail the integer reads, so they are never counted. Soft masks are
    // skipped because their type is not "image". Only rows of exactly width x height count.
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string page, num, type;
        int w = 0, h = 0;
        if (row >> page >> num >> type >> w >> h && type == "image" && w == width && h == height) ++count;
    }
    return count;
}

// Serves /img/N.bmp (8 x 8, a colour of its own) after `delayMs`: a slow image server.
struct SlowImages {
    // The HTTP server that both the image route and the page under test are registered on.
    Server server;
    // Atomic because the handler runs on the server's threads while the test thread reads it after
    // the conversion.
    std::atomic<int> served{0};
    explicit SlowImages(int delayMs) {
        server.Http().Get(R"(/img/(\d+)\.bmp)", [this, delayMs](const httplib::Request& req, httplib::Response& res) {
            // The number comes from the path's capture group, so /img/3.bmp gives n = 3.
            int n = std::stoi(req.matches[1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));  // the server is slow
            // The three colour bytes derive from n, so no two images share pixels. For n = 3 they
            // are 24, 231 and 90. With n at most 30, 8 * n stays at or below 240 and neither byte
            // wraps.
            res.set_content(SolidBmp(8, 8, static_cast<unsigned char>(8 * n), static_cast<unsigned char>(255 - 8 * n), 90),
                            "image/bmp");
            // Counted only after the content is set, so the count is of answered requests, not of
            // requests that arrived.
            ++served;
        });
    }
};

// 30 images behind 1x1 placeholders, swapped in by an IntersectionObserver.
std::string ObservedImagesPage(int count) {
    std::string html = "<!DOCTYPE html><body style='margin:0'>";
    // Each image sits in its own 300 px block, so 30 images span 9000 px. Most of them start below
    // the first view and load only when a scroll brings them into the observer.
    for (int i = 1; i <= count; ++i)
        html += "<div style='height:300px'><img class=lazy width=80 height=80 "
                "src='data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=' data-src='/img/" +
                std::to_string(i) + ".bmp'></div>";
    // Unobserving before setting src makes each image's request start once, at the moment it first
    // intersects the view.
    html += "<script>var io=new IntersectionObserver(function(es){es.forEach(function(e){"
            "if(e.isIntersecting){io.unobserve(e.target);e.target.src=e.target.getAttribute('data-src');}})});"
            "document.querySelectorAll('img.lazy').forEach(function(i){io.observe(i);});</script></body>";
    return html;
}

// Returns null when qpdf fails. Parsing with exceptions off yields a discarded value on bad JSON,
// so callers check is_object() before use.
json QpdfJson(const std::string& path) {
    std::string out = path + ".qpdf.json";
    if (std::system(("qpdf --json '" + path + "' > '" + out + "' 2>/dev/null").c_str()) != 0) return nullptr;
    return json::parse(ReadText(out), nullptr, false);
}

// One outline entry: depth 0 is top level, and page is 1-based as qpdf reports it.
struct OutlineRow {
    std::string title;
    int depth;
    int page;
};

// Depth-first, parent before kids, so rows come out in reading order. A missing title gives "" and
// a missing page gives 0, which no expected row matches.
void FlattenOutline(const json& items, int depth, std::vector<OutlineRow>& out) {
    for (const auto& item : items) {
        out.push_back({item.value("title", ""), depth, item.value("destpageposfrom1", 0)});
        FlattenOutline(item.value("kids", json::array()), depth + 1, out);
    }
}

// Strips every whitespace character, so spaces and line breaks added by wrapping or text
// extraction cannot hide a match.
std::string WithoutSpace(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch))) out += ch;
    return out;
}

}  // namespace

TEST(PageFeatureFinishing, SlowLazyImagesAreWaitedForAfterTheScroll) {
    // Both delays must succeed: 600 ms and 1500 ms, each long enough that loads are still pending
    // when the scroll ends.
    for (int delayMs : {600, 1500}) {
        SCOPED_TRACE(delayMs);
        SlowImages images(delayMs);
        images.server.Page("/", ObservedImagesPage(30));
        Sandbox box;
        // buildParseInfo is needed for ParseInfo() to hold the lazyScroll entry checked below.
        auto c = Convert(box, images.server.Url("/"), {{"buildParseInfo", true}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_EQ(c.ParseInfo().at("lazyScroll"), "done");
        EXPECT_TRUE(c.Logged("[PdfClient] Waiting up to 15000ms for the lazy loads the scroll started...\n"))
            << c.run.out;
        // After() gives the rest of the log line following the prefix, or nothing when the line is
        // absent.
        auto line = c.After("[PdfClient] Lazy loads: ");
        ASSERT_TRUE(line) << c.run.out;
        std::smatch m;
        // The pattern requires zero failures and zero loads still pending; only the image count
        // and the time may vary.
        ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"((\d+) image\(s\), 0 background image\(s\); 0 failed, 0 still loading; \d+ ms)")))
            << *line;
        EXPECT_GT(std::stoi(m[1]), 0);  // at the end of the scroll some were still on their way
        // All 30 served means the scroll reached every image and each was fetched exactly once.
        EXPECT_EQ(images.served.load(), 30);
        // 30 images of 8 x 8 in the PDF means every real image was printed; the 1 x 1 placeholders
        // are a different size and are not counted.
        EXPECT_EQ(PdfImagesOfSize(c.pdf, 8, 8), 30) << c.run.out;
    }
}

TEST(PageFeatureFinishing, BackgroundImagesSetDuringTheScrollAreWaitedFor) {
    SlowImages images(800);
    std::string html = "<!DOCTYPE html><body style='margin:0'>";
    // Four blocks of 900 px put the backgrounds 900 px apart, so each is set only as the scroll
    // reaches it.
    for (int i = 1; i <= 4; ++i)
        html += "<div style='height:900px'><div class=bg data-bg='/img/" + std::to_string(i) +
                ".bmp' style='width:80px;height:80px;background-size:80px 80px;background-repeat:no-repeat'></div></div>";
    html += "<script>var io=new IntersectionObserver(function(es){es.forEach(function(e){if(e.isIntersecting){"
            "io.unobserve(e.target);e.target.style.backgroundImage='url('+e.target.dataset.bg+')';}})});"
            "document.querySelectorAll('.bg').forEach(function(d){io.observe(d);});</script></body>";
    images.server.Page("/", html);
    Sandbox box;
    auto c = Convert(box, images.server.Url("/"), json::object());
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    auto line = c.After("[PdfClient] Lazy loads: ");
    ASSERT_TRUE(line) << c.run.out;
    // The background count may be anything from 1 to 4, depending on how many loads were still
    // pending at the end of the scroll; none may fail or remain loading.
    EXPECT_TRUE(std::regex_match(*line, std::regex(R"(0 image\(s\), [1-4] background image\(s\); 0 failed, 0 still loading; \d+ ms)")))
        << *line;
    EXPECT_EQ(PdfImagesOfSize(c.pdf, 8, 8), 4) << c.run.out;
}

TEST(PageFeatureFinishing, OutlineFromBookmarksAndMarkerLinksStripped) {
    Server server;
    std::string body = "<!DOCTYPE html><html><head><meta charset=utf-8></head><body style='font:16px/20px sans-serif'>"
                       "<h1>Chapter&nbsp;1.&nbsp;GNU/Linux tutorials</h1><p id=intro>Intro text</p>"
                       "<h2>1.1.&nbsp;Console basics</h2><p>Body one</p>"
                       "<h3>1.1.1. Deep&nbsp;&nbsp; detail</h3>"
                       "<div style='height:1400px'></div>"
                       "<h2>1.2. Second section</h2><p>Body two</p>"
                       "<h1>Chapter 2. Next</h1><p>Last words</p></body></html>";
    server.Page("/", body);
    // Three heading levels match five headings, and #intro matches one element, so six markers in
    // all.
    json cfg = {{"pdfBookmarkOptionsSelectors", {"h1", "h2", "h3"}}, {"webElementsSelectors", {"#intro"}}};

    Sandbox plainBox;
    auto plain = Convert(plainBox, server.Url("/"), cfg);
    ASSERT_EQ(plain.run.exitCode, 0) << plain.run.out;
    // By default the markers stay, no outline is made, and no marker list goes to the report.
    ASSERT_EQ(plain.Of(MarkerKind::Bookmark).size(), 5u);
    EXPECT_EQ(plain.Of(MarkerKind::WebElement).size(), 1u);
    EXPECT_EQ(plain.Of(MarkerKind::Bookmark)[0].link.text, "Chapter 1. GNU/Linux tutorials");
    EXPECT_EQ(plain.Of(MarkerKind::Bookmark)[2].link.text, "1.1.1. Deep detail");
    // The unfinished conversion is the baseline for the outline, text, page and position
    // comparisons that follow.
    json plainJson = QpdfJson(plain.pdf);
    ASSERT_TRUE(plainJson.is_object());
    EXPECT_TRUE(plainJson.value("outlines", json::array()).empty());
    EXPECT_FALSE(plain.report.contains("markerLinks"));

    Sandbox box;
    json finished = cfg;
    finished["pdfOutline"] = true;
    finished["stripMarkerLinks"] = true;
    auto c = Convert(box, server.Url("/"), finished);
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] PDF outline: 5 entries from the bookmark links.\n")) << c.run.out;
    // Six removed links are the five bookmarks plus the one web element.
    EXPECT_TRUE(c.Logged("[PdfClient] Removed 6 marker link(s) from the PDF; the report lists them under markerLinks.\n"))
        << c.run.out;
    // An exit code of 0 from qpdf --check means the PDF's structure is still valid after the
    // outline was added and the links removed.
    EXPECT_EQ(std::system(("qpdf --check '" + c.pdf + "' >/dev/null 2>&1").c_str()), 0);
    // No marker links remain in the PDF; markerError is printed if reading the markers failed.
    EXPECT_TRUE(c.markers.empty()) << c.markerError;

    json read = QpdfJson(c.pdf);
    ASSERT_TRUE(read.is_object());
    std::vector<OutlineRow> rows;
    FlattenOutline(read.value("outlines", json::array()), 0, rows);
    // Depth follows h1/h2/h3, and the page numbers reflect the 1400 px spacer that splits the
    // headings over two pages.
    const std::vector<OutlineRow> expected = {
        {"Chapter 1. GNU/Linux tutorials", 0, 1}, {"1.1. Console basics", 1, 1}, {"1.1.1. Deep detail", 2, 1},
        {"1.2. Second section", 1, 2},          {"Chapter 2. Next", 0, 2},
    };
    ASSERT_EQ(rows.size(), expected.size()) << read.value("outlines", json::array()).dump();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, expected[i].title) << i;
        EXPECT_EQ(rows[i].depth, expected[i].depth) << i;
        EXPECT_EQ(rows[i].page, expected[i].page) << i;
    }
    // The outline targets are where the markers were.
    auto plainMarks = plain.Of(MarkerKind::Bookmark);
    auto items = read.value("outlines", json::array());
    ASSERT_FALSE(items.empty());
    // A PDF /XYZ destination is [page, /XYZ, left, top, zoom], so element 3 is the top. It must
    // equal the higher y of the plain conversion's first bookmark rectangle, which is the marker's
    // top edge in PDF coordinates, where y grows upward.
    const json& dest = items[0].at("dest");
    ASSERT_TRUE(dest.is_array() && dest.size() == 5) << dest;
    EXPECT_NEAR(dest[3].get<double>(), std::max(plainMarks[0].rect[1], plainMarks[0].rect[3]), 0.01);

    // Same pages, same text; the markers live on in the report.
    EXPECT_EQ(ReadPdf(c.pdf).pages, ReadPdf(plain.pdf).pages);
    EXPECT_EQ(PdfText(c.pdf), PdfText(plain.pdf));
    ASSERT_TRUE(c.report.is_object()) << c.report;
    const json& links = c.report.at("markerLinks");
    ASSERT_EQ(links.size(), 6u);
    // The report's list matches the plain conversion's markers one for one and in the same order,
    // so they are compared by index.
    ASSERT_EQ(links.size(), plain.markers.size());
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].at("page"), plain.markers[i].page);
        // Each conversion's links carry its own token after "#".
        const std::string uri = links[i].at("uri"), token = "#" + plain.markers[i].link.token;
        EXPECT_EQ(uri.substr(0, uri.find('#')), plain.markers[i].uri.substr(0, plain.markers[i].uri.size() - token.size()));
        EXPECT_EQ(uri.size() - uri.find('#'), token.size());
        // The tokens differ because each conversion makes its own.
        EXPECT_NE(uri.substr(uri.find('#')), token);
        EXPECT_NEAR(links[i].at("rect")[1].get<double>(), plain.markers[i].rect[1], 0.01);
    }
}

TEST(PageFeatureFinishing, CodeBoxesThatScrollSidewaysWrapTheirLongLines) {
    // Builds tokens such as "tok0_" with a comma after every seventh, until the line reaches 458
    // characters; resize then cuts off the overshoot. That is far wider than the 420 px box.
    std::string longLine;
    for (int i = 0; longLine.size() < 458; ++i) longLine += "tok" + std::to_string(i) + (i % 7 == 6 ? "," : "_");
    longLine.resize(458);
    Server server;
    // The second pre holds only 40 characters and is not counted, so the log must report exactly
    // one box.
    server.Page("/", "<!DOCTYPE html><body style='font:14px monospace'><p>Before the box</p>"
                     "<div class=highlight style='overflow-x:auto;width:420px;border:1px solid #888'>"
                     "<pre style='margin:0'><code>short line\n" + longLine + "\nlast line</code></pre></div>"
                     "<pre id=plain style='overflow-x:auto;width:420px'>" + longLine.substr(0, 40) + "</pre>"
                     "<p>After the box</p></body>");
    // Spaces are ignored on both sides because wrapping breaks the line across several text lines.
    auto allThere = [&](const std::string& pdf) {
        return WithoutSpace(PdfText(pdf)).find(WithoutSpace(longLine)) != std::string::npos;
    };
    {
        Sandbox box;
        auto c = Convert(box, server.Url("/"), json::object());
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        // The wrapping step is on by default, so this conversion sets no option.
        EXPECT_TRUE(c.Logged("[PdfClient] Wrapped the long lines of 1 code box(es) that scroll sideways.\n")) << c.run.out;
        EXPECT_TRUE(allThere(c.pdf)) << PdfText(c.pdf);
        // Every word stays on the page.
        for (const auto& w : PdfWords(c.pdf)) EXPECT_LT(w.xMax, 595.3) << w.text;
    }
    {
        // Wide-content fitting keeps its meaning: the page itself is not wider than the view.
        Sandbox box;
        // With fitWideContent on, the log must say the content fits the view: the wrapping made
        // the page no wider than the viewport.
        auto c = Convert(box, server.Url("/"), {{"fitWideContent", true}});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_TRUE(c.Logged("[PdfClient] fitWideContent: the content fits the viewport (")) << c.run.out;
        EXPECT_TRUE(allThere(c.pdf)) << PdfText(c.pdf);
    }
    {
        // Switched off, the box prints clipped as before.
        Sandbox box;
        // The extra argument is a command-line flag rather than a setting.
        auto c = Convert(box, server.Url("/"), json::object(), {"--no-wrap-code-blocks"});
        ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
        EXPECT_FALSE(c.Logged("code box(es)"));
        // Without wrapping, part of the line is clipped by the box, so the whole line is not in
        // the text.
        EXPECT_FALSE(allThere(c.pdf));
    }
}

// A code box inside a frame of the page's own origin wraps too, nested boxes count once, and a
// frame of another site is left alone.
TEST(PageFeatureFinishing, CodeBoxesInsideSameOriginFramesWrap) {
    std::string longLine;
    // At least 300 characters of tokens such as "frm0_", far wider than the 300 px box.
    for (int i = 0; longLine.size() < 300; ++i) longLine += "frm" + std::to_string(i) + "_";
    Server server;
    // An outer and an inner box both scroll sideways, and the log count of 1 shows that nested
    // boxes are counted once.
    const std::string box = "<div style='overflow-x:auto;width:300px'><div style='overflow-x:auto'>"
                            "<pre style='margin:0;font:12px monospace'>" + longLine + "</pre></div></div>";
    server.Page("/frame", "<!DOCTYPE html><body>" + box + "</body>");
    // The second frame comes from another site. It holds the same box, yet the count stays at 1,
    // so it was not touched.
    server.Page("/", "<!DOCTYPE html><body><p>Page text</p>"
                     "<iframe src='/frame' style='width:360px;height:300px;border:0'></iframe>"
                     "<iframe src='" + server.OtherSiteUrl("/frame") + "' style='width:360px;height:100px'></iframe>"
                     "</body>");
    Sandbox sandbox;
    auto c = Convert(sandbox, server.Url("/"), json::object());
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    EXPECT_TRUE(c.Logged("[PdfClient] Wrapped the long lines of 1 code box(es) that scroll sideways.\n")) << c.run.out;
    // The line is searched without spaces removed from it, since it has none; only the PDF text is
    // stripped.
    EXPECT_NE(WithoutSpace(PdfText(c.pdf)).find(longLine), std::string::npos) << PdfText(c.pdf);
}

TEST(PageFeatureFinishing, TrimmedPageThatSpillsIsPrintedAgainAsOnePage) {
    // The page moves its button down when it is printed, below the height it had on screen.
    Server server;
    // The button sits at 370 px in a 400 px block. Before printing, the handler moves it to 460
    // px, below the height measured on screen, so a print trimmed to that height spills onto a
    // second page.
    server.Page("/", "<!DOCTYPE html><body style='margin:0;font:16px/20px sans-serif'>"
                     "<div style='position:relative;height:400px'><p>Short page text</p>"
                     "<button id=b style='position:absolute;top:370px;left:10px;height:28px'>Subscribe</button></div>"
                     "<script>addEventListener('beforeprint',function(){"
                     "document.getElementById('b').style.top='460px';});</script></body>");
    Sandbox box;
    auto c = Convert(box, server.Url("/"), {{"buildParseInfo", true}});
    ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
    // std::stod reads the leading number of the rest of this line, which is the trimmed height in
    // points.
    auto trimmed = c.After("[PdfClient] Trimming paper height from 841.89pt to content height ");
    ASSERT_TRUE(trimmed) << c.run.out;
    // The trimmed print came out as two pages, which triggers printing once more.
    auto again = c.After("[PdfClient] The trimmed print has 2 pages; its ink ends ");
    ASSERT_TRUE(again) << c.run.out;
    PdfFacts facts = ReadPdf(c.pdf);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.pages, 1);
    // The final page is taller than the trimmed height and matches the paperHeight in the parse
    // info to within 0.1 pt.
    EXPECT_GT(facts.height, std::stod(*trimmed));
    EXPECT_NEAR(c.ParseInfo().at("paperHeight").get<double>(), facts.height, 0.1);
    auto words = PdfWords(c.pdf);
    auto button = FindWord(words, "Subscribe");
    ASSERT_TRUE(button) << PdfText(c.pdf);
    EXPECT_EQ(button->page, 1);
    // The page ends just below the button: its ink, not a whole extra page.
    Raster r = RasterPage(c.pdf, 1, 72);
    ASSERT_GT(r.height, 0);
    // At 72 dpi one row is one point, so the lowest ink must fall within the last 6 points of the
    // page.
    EXPECT_GT(r.LowestInkRow(), r.height - 6);
}
