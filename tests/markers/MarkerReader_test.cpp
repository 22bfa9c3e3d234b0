/*
 * Checks that marker links can be read back from a rendered PDF. A hand-built two-page PDF carries
 * link annotations on page 2 and is written to a temporary file. ListMarkers returns each link
 * whose host is a marker host, with its page, rectangle, page height and decoded query. A token,
 * when given, keeps only the links whose URI fragment equals it. KeepSoleToken narrows a list down
 * to the one token it holds, or fails when there are two. NewMarkerToken yields fresh 32-digit
 * lowercase hex strings, and MarkerJsonLine prints a single marker. Paths that cannot be opened,
 * FIFOs included, fail with a message and never block.
 */
#include "markers/MarkerReader.h"
#include "markers/MarkerHosts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A two-page PDF with a classic xref; page 2 carries the link annotations given.
std::string TwoPagePdf(const std::vector<std::string>& annots) {
    // Objects 1 to 3 are the catalog, the page tree and an empty page 1. Page 2 becomes object 4,
    // and annotation i becomes object 5+i, which is what the refs string below assumes.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595 842] >>",
        "<< /Type /Page /Parent 2 0 R >>",
    };
    std::string refs;
    for (size_t i = 0; i < annots.size(); ++i) refs += std::to_string(5 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /Annots [" + refs + "] >>");
    objects.insert(objects.end(), annots.begin(), annots.end());
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so each xref entry points at the
        // start of its "N 0 obj" line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // One xref subsection starting at object 0, with objects+1 entries. Entry 0 is the free-list
    // head with generation 65535.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // %010zu pads the offset to ten digits, so every entry is exactly 20 bytes; for example,
        // offset 9 becomes "0000000009 00000 n \n".
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    // /Size counts the xref entries, including entry 0, and startxref is the byte offset of the
    // "xref" keyword.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string TwoPagePdfWithLinks() {
    // There are four annotations: a content-end marker with a trail, an element marker, a link on
    // an ordinary host that must be skipped, and a bookmark whose text is percent-encoded.
    return TwoPagePdf({
        "<< /Type /Annot /Subtype /Link /Rect [10 700.5 11 701.5] "
        "/A << /S /URI /URI (https://content-end.vellix.invalid/?trail=12.50) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [20 600 120 640] "
        "/A << /S /URI /URI (https://element.vellix.invalid/?id=intro) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (https://example.test/) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [30 500 40 510] "
        "/A << /S /URI /URI (https://bookmark.vellix.invalid/?id=h2&text=Caf%C3%A9%20%26%20more) >> >>",
    });
}

std::string LinkTo(const std::string& uri) {
    return "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI (" + uri + ") >> >>";
}

// Writes the PDF to a temporary file, lists its markers, removes the file.
std::vector<FoundMarker> List(const std::string& pdf, std::string_view token = {}) {
    // Every call reuses the same per-pid file name. The unnamed ofstream is closed at the end of
    // its statement, so the bytes are on disk before ListMarkers reads them.
    fs::path file = fs::temp_directory_path() / ("vellix_markers_t_" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    std::vector<FoundMarker> markers;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a helper that returns
    // a value; on failure the reader's error text is printed.
    EXPECT_TRUE(ListMarkers(file.string(), markers, error, token)) << error;
    fs::remove(file);
    return markers;
}

std::vector<std::string> Uris(const std::vector<FoundMarker>& markers) {
    std::vector<std::string> uris;
    for (const auto& m : markers) uris.push_back(m.uri);
    return uris;
}

}  // namespace

// Links the page made itself on the marker hosts lack the conversion's token (or carry another).
TEST(MarkerReader, OnlyLinksWithTheConversionsTokenAreTaken) {
    const std::string ours = "https://bookmark.vellix.invalid/?id=0&text=Real#aa11";
    const std::string pdf = TwoPagePdf({LinkTo("https://bookmark.vellix.invalid/?id=0&text=FORGED"), LinkTo(ours),
                                        LinkTo("https://element.vellix.invalid/?id=vlx_0#bb22"),
                                        LinkTo("https://content-end.vellix.invalid/?trail=1.00#aa11x")});
    // With token "aa11": the first link has no fragment, the element link carries "bb22", and
    // "aa11x" does not count as a match even though it starts with the token. Only the second link
    // is taken, and annotIndex 1 is its 0-based position among page 2's annotations.
    auto taken = List(pdf, "aa11");
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].uri, ours);
    EXPECT_EQ(taken[0].annotIndex, 1);
    EXPECT_EQ(taken[0].link.text, "Real");
    EXPECT_EQ(List(pdf).size(), 4u);  // without a token, every marker link
}

TEST(MarkerReader, SoleTokenOfTheFileIsKept) {
    struct Case {
        std::vector<std::string> uris;
        bool ok;
        std::vector<std::string> kept;
    };
    const std::string a = "https://element.vellix.invalid/?id=vlx_0#aa", b = "https://element.vellix.invalid/?id=vlx_1#aa";
    const std::string bare = "https://element.vellix.invalid/?id=vlx_0", other = "https://bookmark.vellix.invalid/?id=0#bb";
    // Each case lists the link URIs placed on page 2, whether KeepSoleToken succeeds, and the URIs
    // left afterwards.
    const Case cases[] = {
        {{bare, a, b}, true, {a, b}},  // a link without token is the page's
        {{bare}, true, {bare}},        // a file from before tokens keeps its links
        {{a, other}, false, {}},       // two tokens: the reader cannot tell which is ours
        {{}, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> annots;
        for (const auto& uri : c.uris) annots.push_back(LinkTo(uri));
        auto markers = List(TwoPagePdf(annots));
        std::string error;
        // The URI count is printed on failure so the failing case can be identified.
        EXPECT_EQ(KeepSoleToken(markers, error), c.ok) << c.uris.size();
        if (c.ok) EXPECT_EQ(Uris(markers), c.kept);
        else EXPECT_EQ(error, "the marker links carry 2 different tokens; name the conversion's with --token");
    }
}

TEST(MarkerReader, TokensAreFreshHex) {
    // Two calls in a row must give different tokens, each 32 characters long and made only of
    // lowercase hex digits.
    const std::string first = NewMarkerToken(), second = NewMarkerToken();
    EXPECT_NE(first, second);
    for (const auto& token : {first, second}) {
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
}

TEST(MarkerReader, ListsOnlyMarkerLinksWithPageRectAndQuery) {
    fs::path file = fs::temp_directory_path() / ("vellix_markers_" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << TwoPagePdfWithLinks();
    std::vector<FoundMarker> markers;
    std::string error;
    ASSERT_TRUE(ListMarkers(file.string(), markers, error)) << error;
    fs::remove(file);
    // Three markers, not four, because the link to an ordinary host is left out.
    ASSERT_EQ(markers.size(), 3u);

    EXPECT_EQ(markers[0].page, 2);
    EXPECT_EQ(markers[0].link.kind, MarkerKind::ContentEnd);
    ASSERT_TRUE(markers[0].link.trailPt);
    // The query value "12.50" is read as the number 12.5.
    EXPECT_DOUBLE_EQ(*markers[0].link.trailPt, 12.5);
    // The rectangle keeps the annotation's own values. The page height comes from the MediaBox,
    // which page 2 inherits from the page tree.
    EXPECT_DOUBLE_EQ(markers[0].rect[1], 700.5);
    EXPECT_DOUBLE_EQ(markers[0].pageHeight, 842);

    EXPECT_EQ(markers[1].link.kind, MarkerKind::WebElement);
    EXPECT_EQ(markers[1].link.id, "intro");
    // Numbers are printed with one decimal, and the fields come in a fixed order: page, kind,
    // rect, pageHeight, id, uri.
    EXPECT_EQ(MarkerJsonLine(markers[1]),
              "{\"page\":2,\"kind\":\"element\",\"rect\":[20.0,600.0,120.0,640.0],\"pageHeight\":842.0,\"id\":\"intro\","
              "\"uri\":\"https://element.vellix.invalid/?id=intro\"}");

    EXPECT_EQ(markers[2].link.kind, MarkerKind::Bookmark);
    // The text is percent-decoded: %C3%A9 becomes the two UTF-8 bytes of é, %26 becomes & and %20
    // becomes a space.
    EXPECT_EQ(markers[2].link.text, "Caf\xc3\xa9 & more");
}

TEST(MarkerReader, UnreadableFileIsAnErrorAndAFifoIsNeverWaitedOn) {
    const std::string fifo = testing::TempDir() + "vellix-markers-fifo-" + std::to_string(::getpid());
    const std::string heldFifo = fifo + "-held";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(heldFifo.c_str(), 0600), 0);
    // A writer that never writes: a blocking read would wait on it for ever.
    int reader = ::open(heldFifo.c_str(), O_RDONLY | O_NONBLOCK);
    int writer = ::open(heldFifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // A missing path gets the bare "cannot open" message, while FIFOs get the "not a regular file"
    // suffix.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/x.pdf", "cannot open /nonexistent/x.pdf"},
        {fifo, "cannot open " + fifo + ": not a regular file"},
        {heldFifo, "cannot open " + heldFifo + ": not a regular file"},
    };
    for (const auto& [path, expected] : cases) {
        std::vector<FoundMarker> markers;
        std::string error;
        EXPECT_FALSE(ListMarkers(path, markers, error));
        EXPECT_EQ(error, expected);
        // The output list stays empty when the call fails.
        EXPECT_TRUE(markers.empty());
    }
    ::close(writer);
    ::close(reader);
    ::unlink(fifo.c_str());
    ::unlink(heldFifo.c_str());
}
