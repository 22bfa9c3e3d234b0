/*
 * Builds small PDFs with qpdf, where each page carries its own link plus marker links, runs
 * FinishPdf on them, and reads the result back with qpdf. The reads check the outline tree, which
 * links were stripped, and that the page text survives. Bookmark ids are matched against
 * options.levels to nest outline entries, and a token, when set, limits which links count as
 * markers. The failure cases check that bad or missing input leaves the files as they were.
 */
#include "pdffinish/PdfFinish.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

namespace {

struct Link {
    int page;  // 0-based
    double top;
    std::string uri;
};

// A PDF with one line of text per page and the given link annotations, written by the library.
std::string MakePdf(const fs::path& file, int pages, const std::vector<Link>& links) {
    // Pages are 300 by 400. Each marker link gets a rectangle one unit tall whose top edge is
    // l.top, so the finisher can read that top back.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    Handle font = pdf.makeIndirectObject(Handle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    for (int p = 0; p < pages; ++p) {
        Handle page = pdf.makeIndirectObject(Handle::parse("<< /Type /Page /MediaBox [0 0 300 400] >>"));
        Handle fonts = Handle::newDictionary();
        fonts.replaceKey("/F1", font);
        Handle resources = Handle::newDictionary();
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", Handle::newStream(&pdf, "BT /F1 12 Tf 20 350 Td (Page text " +
                                                               std::to_string(p + 1) + ") Tj ET"));
        Handle annots = Handle::newArray();
        // A link of the page's own stays.
        annots.appendItem(Handle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 50 10] "
                                        "/A << /S /URI /URI (https://example.test/keep) >> >>"));
        for (const auto& l : links)
            if (l.page == p) {
                // Each marker link is an indirect object, while the page's own link stays direct.
                Handle a = Handle::parse("<< /Type /Annot /Subtype /Link /A << /S /URI >> >>");
                a.replaceKey("/Rect", Handle::newArray({Handle::newReal(20, 2), Handle::newReal(l.top - 1, 2),
                                                        Handle::newReal(21, 2), Handle::newReal(l.top, 2)}));
                a.getKey("/A").replaceKey("/URI", Handle::newString(l.uri));
                annots.appendItem(pdf.makeIndirectObject(a));
            }
        page.replaceKey("/Annots", annots);
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf, file.c_str());
    writer.write();
    return file.string();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ReadEntry {
    std::string title;
    int depth;
    int page;  // 1-based
    double top;
};

// Follows /Next across siblings and /First into children, depth first, giving document order. The
// page is 1-based, found by matching the destination's first element to a page object, and stays 0
// if nothing matches. The top is the destination's fourth element.
void Walk(QPDF& pdf, Handle first, int depth, std::vector<ReadEntry>& out) {
    auto pages = pdf.getAllPages();
    for (Handle item = first; item.isDictionary(); item = item.getKey("/Next")) {
        Handle dest = item.getKey("/Dest");
        int page = 0;
        for (size_t i = 0; i < pages.size(); ++i)
            if (pages[i].getObjGen() == dest.getArrayItem(0).getObjGen()) page = static_cast<int>(i + 1);
        out.push_back({item.getKey("/Title").getUTF8Value(), depth, page, dest.getArrayItem(3).getNumericValue()});
        Walk(pdf, item.getKey("/First"), depth + 1, out);
    }
}

std::string Bookmark(int id, const std::string& encodedText) {
    return "https://bookmark.vellix.invalid/?id=" + std::to_string(id) + "&text=" + encodedText;
}

class PdfFinishTest : public ::testing::Test {
protected:
    // One directory per process id, created before each test and removed after it, so runs in
    // parallel processes do not share files.
    fs::path dir = fs::temp_directory_path() / ("vellix_finish_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(PdfFinishTest, OutlineNestsByLevelInDocumentOrderAndMarkersAreStripped) {
    // Ids in document order; the links sit on the pages out of that order (a page holds several).
    std::vector<Link> links = {
        {0, 380, Bookmark(0, "Chapter%201")},
        {0, 300, Bookmark(1, "Caf%C3%A9%20%26%20more")},
        {1, 390, Bookmark(3, "Deep%20jump")},
        {0, 200, Bookmark(2, "Section%201.1")},
        {1, 250, Bookmark(4, "Chapter%202")},
        {1, 240, Bookmark(4, "Chapter%202")},  // a second link of the same heading
        {1, 100, Bookmark(5, "Back%20to%20level%201")},
        {1, 50, "https://element.vellix.invalid/?id=vlx_0"},
        {1, 20, "https://content-end.vellix.invalid/?trail=12.50"},
    };
    std::string path = MakePdf(dir / "a.pdf", 2, links);
    pdffinish::FinishOptions options;
    options.outline = true;
    options.stripMarkers = true;
    // Id 5 has no level and goes to the top level. Id 3, at level 2, nests under id 2, the last
    // level-1 entry before it.
    options.levels = {{"0", 0}, {"1", 1}, {"2", 1}, {"3", 2}, {"4", 0}};  // 5 unknown: top level
    auto result = pdffinish::FinishPdf(path, options);
    ASSERT_TRUE(result.ok) << result.error;
    // All nine marker links are found and removed: seven bookmark links (two for id 4), one
    // element link and one content-end link. The outline has six entries because the two links of
    // id 4 make a single entry.
    EXPECT_EQ(result.markers.size(), 9u);
    EXPECT_EQ(result.removedLinks, 9);
    ASSERT_EQ(result.outline.size(), 6u);

    EXPECT_EQ(std::system(("qpdf --check '" + path + "' >/dev/null 2>&1").c_str()), 0);
    QPDF pdf;
    pdf.processFile(path.c_str());
    Handle outlines = pdf.getRoot().getKey("/Outlines");
    ASSERT_TRUE(outlines.isDictionary());
    std::vector<ReadEntry> read;
    Walk(pdf, outlines.getKey("/First"), 0, read);
    // The order follows the ids, not the positions on the page: id 2 comes after id 1 although its
    // link was added later and sits lower. Chapter 2 keeps 250, the first and higher of its two
    // links.
    const std::vector<ReadEntry> expected = {
        {"Chapter 1", 0, 1, 380},  {"Café & more", 1, 1, 300}, {"Section 1.1", 1, 1, 200},
        {"Deep jump", 2, 2, 390},  {"Chapter 2", 0, 2, 250},   {"Back to level 1", 0, 2, 100},
    };
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].title, expected[i].title);
        EXPECT_EQ(read[i].depth, expected[i].depth);
        EXPECT_EQ(read[i].page, expected[i].page);
        EXPECT_DOUBLE_EQ(read[i].top, expected[i].top);
    }
    // /Count on the root equals the six entries.
    EXPECT_EQ(outlines.getKey("/Count").getIntValue(), 6);

    // Only the page's own link is left on each page; the page text is untouched.
    for (Handle page : pdf.getAllPages()) {
        Handle annots = page.getKey("/Annots");
        ASSERT_EQ(annots.getArrayNItems(), 1);
        EXPECT_EQ(annots.getArrayItem(0).getKey("/A").getKey("/URI").getStringValue(), "https://example.test/keep");
    }
    std::vector<FoundMarker> left;
    std::string error;
    ASSERT_TRUE(ListMarkers(path, left, error)) << error;
    EXPECT_TRUE(left.empty());
    // pdftotext confirms that each page's text still extracts after the rewrite.
    EXPECT_EQ(std::system(("pdftotext '" + path + "' '" + path + ".txt'").c_str()), 0);
    std::string text = ReadAll(path + ".txt");
    EXPECT_NE(text.find("Page text 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Page text 2"), std::string::npos) << text;
}

TEST_F(PdfFinishTest, EachOptionAlone) {
    // Each block makes a fresh file, so every option runs on the same untouched input.
    std::vector<Link> links = {{0, 300, Bookmark(0, "Only")}, {0, 100, "https://element.vellix.invalid/?id=vlx_0"}};
    {
        std::string path = MakePdf(dir / "outline.pdf", 1, links);
        pdffinish::FinishOptions options;
        options.outline = true;
        auto result = pdffinish::FinishPdf(path, options);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.removedLinks, 0);
        std::vector<FoundMarker> left;
        std::string error;
        ASSERT_TRUE(ListMarkers(path, left, error)) << error;
        EXPECT_EQ(left.size(), 2u);  // the links stay
        QPDF pdf;
        pdf.processFile(path.c_str());
        EXPECT_EQ(pdf.getRoot().getKey("/Outlines").getKey("/First").getKey("/Title").getUTF8Value(), "Only");
    }
    {
        std::string path = MakePdf(dir / "strip.pdf", 1, links);
        pdffinish::FinishOptions options;
        options.stripMarkers = true;
        auto result = pdffinish::FinishPdf(path, options);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.removedLinks, 2);
        EXPECT_TRUE(result.outline.empty());
        QPDF pdf;
        pdf.processFile(path.c_str());
        EXPECT_FALSE(pdf.getRoot().hasKey("/Outlines"));
    }
    {
        // Nothing asked: the file is not rewritten.
        std::string path = MakePdf(dir / "none.pdf", 1, links);
        std::string before = ReadAll(path);
        // Default options ask for nothing, so the bytes still match what was written.
        auto result = pdffinish::FinishPdf(path, {});
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(ReadAll(path), before);
    }
}

// With the conversion's token, links the page made on the marker hosts are neither outline
// entries nor stripped: they are the page's own links.
TEST_F(PdfFinishTest, ForgedMarkerLinksAreLeftAlone) {
    const std::string forged = "https://bookmark.vellix.invalid/?id=0&text=FORGED";
    // Kept as the page's own: a bookmark with no token, one with another token, and a content-end
    // link with no token. Only the two #k1 links are taken as markers.
    const std::vector<Link> links = {
        {0, 390, forged},
        {0, 380, Bookmark(0, "Real") + "#k1"},
        {0, 370, Bookmark(1, "Other%20token") + "#k2"},
        {0, 100, "https://content-end.vellix.invalid/?trail=1.00"},
        {0, 50, "https://element.vellix.invalid/?id=vlx_0#k1"},
    };
    std::string path = MakePdf(dir / "forged.pdf", 1, links);
    pdffinish::FinishOptions options;
    options.outline = options.stripMarkers = true;
    options.markerToken = "k1";
    auto result = pdffinish::FinishPdf(path, options);
    ASSERT_TRUE(result.ok) << result.error;
    // Only the #k1 bookmark and the #k1 element link are removed, and the outline holds just that
    // bookmark, at its top of 380.
    EXPECT_EQ(result.removedLinks, 2);
    ASSERT_EQ(result.markers.size(), 2u);
    ASSERT_EQ(result.outline.size(), 1u);
    EXPECT_EQ(result.outline[0].title, "Real");
    EXPECT_DOUBLE_EQ(result.outline[0].top, 380);

    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::string> left;
    Handle page = pdf.getAllPages()[0];
    Handle annots = page.getKey("/Annots");
    for (int i = 0; i < annots.getArrayNItems(); ++i)
        left.push_back(annots.getArrayItem(i).getKey("/A").getKey("/URI").getStringValue());
    // The remaining links keep their original order.
    EXPECT_EQ(left, (std::vector<std::string>{"https://example.test/keep", forged, Bookmark(1, "Other%20token") + "#k2",
                                              "https://content-end.vellix.invalid/?trail=1.00"}));
    std::vector<ReadEntry> read;
    Walk(pdf, pdf.getRoot().getKey("/Outlines").getKey("/First"), 0, read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].title, "Real");
}

TEST_F(PdfFinishTest, UnreadableFileIsAnErrorAndStaysAsItWas) {
    const fs::path path = dir / "broken.pdf";
    // A PDF header followed by junk, so the file opens but cannot be parsed.
    std::ofstream(path, std::ios::binary) << "%PDF-1.4\nthis is no PDF\n";
    pdffinish::FinishOptions options;
    options.outline = options.stripMarkers = true;
    auto result = pdffinish::FinishPdf(path.string(), options);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(ReadAll(path), "%PDF-1.4\nthis is no PDF\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A missing path fails without creating the file.
    auto missing = pdffinish::FinishPdf((dir / "missing.pdf").string(), options);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(fs::exists(dir / "missing.pdf"));
}

}  // namespace
