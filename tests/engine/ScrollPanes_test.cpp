// Application-shell pages: content in panes that scroll on their own is printed whole.
#include <string>
#include <vector>

#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// Paragraphs with one word each that pdftotext must find: "<tag>p01" ... "<tag>pNN".
std::string Paragraphs(const std::string& tag, int count) {
    std::string html;
    for (int i = 1; i <= count; ++i) {
        std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        html += "<p>" + tag + "p" + n + " lorem ipsum</p>";
    }
    return html;
}

std::vector<std::string> Words(const std::string& tag, int count) {
    std::vector<std::string> words;
    for (int i = 1; i <= count; ++i) words.push_back(tag + "p" + (i < 10 ? "0" : "") + std::to_string(i));
    return words;
}

struct Fixture {
    std::string name;
    std::string html;
    std::vector<std::string> words;  // every one must be printed
    int panes;                       // the count the log line must give
    int pages;                       // 1: the sheet is trimmed to the content
};

const char* kHead = "<!DOCTYPE html><html><head><style>body{margin:0;font:16px/20px sans-serif}p{margin:4px 0}"
                    "header{height:60px;background:#ddd}</style>";

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> all;
    // Sized by its script on load and resize, never below 0 px.
    all.push_back({"script", std::string(kHead) + "</head><body><header>Site header</header><div id=pane "
                   "style='overflow:auto'>" + Paragraphs("sc", 45) + "</div><script>function fit(){"
                   "document.getElementById('pane').style.height=Math.max(0,innerHeight-60)+'px'}fit();"
                   "addEventListener('resize',fit)</script></body></html>", Words("sc", 45), 1, 1});
    // Sized by CSS, beside fixed side navigation that scrolls on its own and stays as it is.
    all.push_back({"vh", std::string(kHead) + "<style>header{position:fixed;top:0;left:0;right:0}"
                   "nav{position:fixed;top:60px;bottom:0;left:0;width:150px;overflow:auto}"
                   "main{margin:60px 0 0 160px;height:calc(100vh - 60px);overflow-y:auto}</style></head><body>"
                   "<header>Site header</header><nav>" + Paragraphs("nv", 60) + "</nav><main>" +
                   Paragraphs("vh", 45) + "</main></body></html>", Words("vh", 45), 1, 1});
    // An absolutely placed pane holding text and a pane of its own.
    all.push_back({"nested", std::string(kHead) + "<style>#outer{position:absolute;top:60px;bottom:0;left:0;"
                   "right:0;overflow:auto}#inner{height:50%;overflow:auto;border:1px solid #999}</style></head><body>"
                   "<header>Site header</header><div id=outer>" + Paragraphs("ou", 15) + "<div id=inner>" +
                   Paragraphs("in", 20) + "</div>" + Paragraphs("ot", 10) + "</div></body></html>",
                   [] {
                       auto w = Words("ou", 15);
                       for (auto& x : Words("in", 20)) w.push_back(x);
                       for (auto& x : Words("ot", 10)) w.push_back(x);
                       return w;
                   }(), 2, 1});
    // The body scrolls inside a root that hides its overflow (both count as panes). A print lays
    // them out a sheet tall, so only content beyond one sheet is lost without unfolding.
    all.push_back({"body", std::string(kHead) + "<style>html{overflow:hidden;height:100%}body{height:100%;"
                   "overflow:auto}</style></head><body><header>Site header</header>" + Paragraphs("bo", 80) +
                   "</body></html>", Words("bo", 80), 2, 2});
    // An ordinary page with a small scroll box on purpose.
    all.push_back({"box", std::string(kHead) + "</head><body><header>Site header</header>" + Paragraphs("pg", 30) +
                   "<div style='max-height:80px;overflow:auto;border:1px solid #999'>" + Paragraphs("bx", 12) +
                   "</div>" + Paragraphs("pt", 5) + "</body></html>",
                   [] {
                       auto w = Words("pg", 30);
                       for (auto& x : Words("bx", 12)) w.push_back(x);
                       for (auto& x : Words("pt", 5)) w.push_back(x);
                       return w;
                   }(), 1, 1});
    return all;
}

std::vector<std::string> Missing(const std::string& text, const std::vector<std::string>& words) {
    std::vector<std::string> missing;
    for (const auto& w : words)
        if (text.find(w) == std::string::npos) missing.push_back(w);
    return missing;
}

}  // namespace

// Every paragraph is printed, with the one-pixel view and with a window-sized one (the content
// is taller than that window), and a sheet trimmed to the content holds all of it; without
// unfolding each fixture loses paragraphs.
TEST(ScrollPanes, EveryParagraphOfEveryFixtureIsPrinted) {
    Server server;
    for (const auto& f : Fixtures()) server.Page("/" + f.name, f.html);
    for (const auto& f : Fixtures()) {
        for (const std::vector<std::string>& extra : {std::vector<std::string>{},
                                                      std::vector<std::string>{"--viewport-height=900"}}) {
            SCOPED_TRACE(f.name + (extra.empty() ? "" : " " + extra[0]));
            Sandbox box;
            auto c = Convert(box, server.Url("/" + f.name), json::object(), extra);
            ASSERT_EQ(c.run.exitCode, 0) << c.run.out;
            EXPECT_TRUE(c.Logged("[PdfClient] Unfolded " + std::to_string(f.panes) +
                                 " scroll pane(s) into the document.\n"))
                << c.run.out;
            auto missing = Missing(PdfText(c.pdf), f.words);
            EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << (missing.empty() ? "" : missing[0]);
            // The trim follows the measured content: a sheet cut too short would push the end
            // of the content onto a page of its own.
            PdfFacts pdf = ReadPdf(c.pdf);
            EXPECT_EQ(pdf.pages, f.pages);
            if (f.pages == 1) {
                EXPECT_LT(pdf.height, 841.0);
            }
            auto last = FindWord(PdfWords(c.pdf), f.words.back());
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(last->page, f.pages);
            EXPECT_LE(last->yMax, pdf.height);
        }
        Sandbox box;
        auto folded = Convert(box, server.Url("/" + f.name), {{"unfoldScrollPanes", false}});
        ASSERT_EQ(folded.run.exitCode, 0) << folded.run.out;
        EXPECT_FALSE(folded.Logged("scroll pane(s)")) << folded.run.out;
        EXPECT_FALSE(Missing(PdfText(folded.pdf), f.words).empty()) << f.name << " shows no fault without unfolding";
    }
}

// The PNG branch measures the page after unfolding too: the image is as tall as the whole pane.
TEST(ScrollPanes, PngCaptureHoldsTheWholePane) {
    Server server;
    const auto fixture = Fixtures().front();
    server.Page("/", fixture.html);
    Sandbox box;
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.png"), "--output-format=png", "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    auto height = run.out.find("[PdfClient] PNG content height: ");
    ASSERT_NE(height, std::string::npos) << run.out;
    // 45 paragraphs of 24 px and the 60 px header.
    EXPECT_GE(std::stoi(run.out.substr(height + 32)), 60 + 45 * 24) << run.out;
}
