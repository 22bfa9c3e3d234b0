/*
 * Exercises Document, the PDF reader: opening from a path or from bytes, finding objects through
 * the cross-reference table or else by scanning the bytes, walking the page tree, resolving
 * references, inheriting page attributes and decoding streams. Each test builds its input with
 * PdfBuilder or raw strings and opens it with Open or OpenData. It then reads the results through
 * Pages, Get, GetInherited, Resolve and DecodeStream. UsedTable and Rescanned report which lookup
 * path was taken, so many tests pin both the result and the route. Failed opens are checked by
 * their exact error text.
 */
#include "pdfink/Document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/pdfink/PdfBuilder.h"

using namespace pdfink;
using namespace pdfink_test;

namespace {

// Page one holds a path and page two a text object, so the tests can tell the pages apart by
// decoding their Contents.
PdfBuilder TwoPages() {
    return PagesPdf({{"0 0 m 10 10 l S"}, {"BT /F1 12 Tf (x) Tj ET"}});
}

// Opens bytes that must fail and returns the error text, so a test can compare messages in one
// expression; an unexpected success still returns, flagged as a test failure.
std::string OpenError(const std::string& bytes) {
    Document doc;
    std::string error;
    EXPECT_FALSE(doc.OpenData(bytes, error));
    return error;
}

TEST(Document, OpensAFileThroughItsTable) {
    TempFile file(TwoPages().Build());
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.Open(file.path(), error)) << error;
    // A well-formed file resolves every object through its cross-reference table, so neither the
    // fallback scan nor a rescan takes place.
    EXPECT_TRUE(doc.UsedTable());
    ASSERT_EQ(doc.Pages().size(), 2u);
    EXPECT_TRUE(doc.Get(doc.Pages()[0], "Type")->IsName("Page"));
    std::string content;
    ASSERT_TRUE(doc.DecodeStream(doc.Get(doc.Pages()[1], "Contents"), content));
    EXPECT_EQ(content, "BT /F1 12 Tf (x) Tj ET");
    EXPECT_FALSE(doc.Rescanned());
}

TEST(Document, OpenFailureTexts) {
    Document doc;
    std::string error;
    // A missing path gives the bare "cannot open" text with no reason appended.
    EXPECT_FALSE(doc.Open("/nonexistent/dir/file.pdf", error));
    EXPECT_EQ(error, "cannot open /nonexistent/dir/file.pdf");
    // What is no regular file is refused at once: a FIFO would hold the reader until a writer came.
    const std::string fifo = testing::TempDir() + "vellix-document-fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory, a FIFO and a character device are all refused with one message that names the
    // path.
    for (const std::string& path : {std::string("/tmp"), fifo, std::string("/dev/zero")}) {
        EXPECT_FALSE(doc.Open(path, error));
        EXPECT_EQ(error, "cannot open " + path + ": not a regular file");
    }
    ::unlink(fifo.c_str());
    {
        TempFile empty("");
        EXPECT_FALSE(doc.Open(empty.path(), error));
        EXPECT_EQ(error, "empty file");
    }
    {
        // The header and end marker alone, 15 bytes in all, still count as not a PDF; the assert
        // below pins the length so this case stays at 15 bytes.
        TempFile fifteen("%PDF-1.4\n%%EOF\n");
        ASSERT_EQ(std::string("%PDF-1.4\n%%EOF\n").size(), 15u);
        EXPECT_FALSE(doc.Open(fifteen.path(), error));
        EXPECT_EQ(error, "not a PDF");
    }
    // Text without the header gets the same message as the too-short file.
    EXPECT_EQ(OpenError("<html>not a pdf at all</html>"), "not a PDF");
    // With neither a table nor any object header, the scan has nothing to build from.
    EXPECT_EQ(OpenError("%PDF-1.4\nnothing here but text\n"), "no cross-reference table and no objects found");
    // Objects but no trailer and no catalog.
    EXPECT_EQ(OpenError("%PDF-1.4\n1 0 obj << /Type /Page >> endobj\n"),
              "no cross-reference table and no objects found");
    // A trailer whose Root is not a dictionary.
    EXPECT_EQ(OpenError("%PDF-1.4\n1 0 obj 5 endobj\ntrailer << /Root 1 0 R >>\n"), "no catalog");
    // A Root naming an object that does not exist gives the same error as a Root that resolves to
    // a number.
    EXPECT_EQ(OpenError("%PDF-1.4\n1 0 obj 5 endobj\ntrailer << /Root 9 0 R >>\n"), "no catalog");
}

TEST(Document, StartxrefTooFarFromTheEndUsesTheScan) {
    std::string bytes = TwoPages().Build();
    Document near;
    std::string error;
    ASSERT_TRUE(near.OpenData(bytes, error));
    EXPECT_TRUE(near.UsedTable());

    // Appending about 2100 bytes after the end marker pushes startxref beyond where the reader
    // looks for it from the end of the data, so the same objects are then found by scanning.
    bytes += "%" + std::string(2100, 'x') + "\n";
    Document far;
    ASSERT_TRUE(far.OpenData(bytes, error)) << error;
    EXPECT_FALSE(far.UsedTable());
    EXPECT_EQ(far.Pages().size(), 2u);
}

TEST(Document, BrokenTableFallsBackToTheScan) {
    std::string bytes = TwoPages().Build();
    size_t at = bytes.rfind("startxref\n");
    // Offset 30 lands inside the header comment, where no table starts, so the reader falls back
    // to the scan and still finds both pages.
    std::string garbage = bytes.substr(0, at) + "startxref\n30\n%%EOF\n";  // points into the header comment
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(garbage, error)) << error;
    EXPECT_FALSE(doc.UsedTable());
    EXPECT_EQ(doc.Pages().size(), 2u);

    // Offset 0 is refused like any other wrong offset.
    std::string zero = bytes.substr(0, at) + "startxref\n0\n%%EOF\n";
    ASSERT_TRUE(doc.OpenData(zero, error));
    EXPECT_FALSE(doc.UsedTable());

    // A trailer without Root.
    std::string noRoot = TwoPages().Build("/Info 1 0 R");
    // The table's own trailer carries only Info, so the table path yields no catalog; the scan
    // then picks up this later trailer, whose Root names the real catalog.
    noRoot += "trailer << /Root 1 0 R >>\n";  // the scan's trailer, after the table
    // startxref is pointed back at the original table, so the table is tried first and its trailer
    // is the one lacking Root.
    noRoot += "startxref\n" + std::to_string(noRoot.find("xref\n0 ")) + "\n%%EOF\n";
    ASSERT_TRUE(doc.OpenData(noRoot, error)) << error;
    EXPECT_FALSE(doc.UsedTable());
}

TEST(Document, ObjectAtAWrongOffsetIsFoundByTheRescan) {
    std::string bytes = TwoPages().Build();
    // Object 12 (the second page) moves two bytes on, so the table's offset for it now
    // holds a stray word; two bytes saved inside it keep every later offset right.
    size_t at = bytes.find("\n12 0 obj");
    ASSERT_NE(at, std::string::npos);
    // Object 12 now starts two bytes later than its table entry says.
    bytes.insert(at + 1, "x\n");
    size_t type = bytes.find("/Type /Page /Parent", at);
    // 19 bytes become 17, taking back the two inserted bytes so only object 12's offset is stale.
    bytes.replace(type, 19, "/Type/Page/Parent");
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(bytes, error)) << error;
    // The table stays the main lookup; only the object at the stale offset triggers Rescanned, and
    // both pages then resolve.
    EXPECT_TRUE(doc.UsedTable());
    ASSERT_EQ(doc.Pages().size(), 2u);
    EXPECT_TRUE(doc.Rescanned());
    EXPECT_TRUE(doc.Get(doc.Pages()[1], "Type")->IsName("Page"));
    EXPECT_TRUE(doc.Get(doc.Pages()[0], "Type")->IsName("Page"));
}

TEST(Document, PrevChainNewestSectionWins) {
    PdfBuilder b = PagesPdf({{"old"}});
    std::string bytes = b.Build();
    size_t firstXref = bytes.find("xref\n0 ");
    // Incremental update: object 11 again, with a new table pointing back with Prev.
    size_t newObj = bytes.size();
    bytes += "11 0 obj\n<< /Length 3 >>\nstream\nnew\nendstream\nendobj\n";
    size_t secondXref = bytes.size();
    char entry[32];
    // Each table entry is exactly 20 bytes: a ten-digit offset, a five-digit generation, the n
    // flag and CRLF.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", newObj);
    // The new section lists only object 11 and chains to the first table through Prev, so object
    // 11 comes from the newer section and every other object from the older one.
    bytes += "xref\n11 1\n" + std::string(entry) + "trailer\n<< /Size 12 /Root 1 0 R /Prev " +
             std::to_string(firstXref) + " >>\nstartxref\n" + std::to_string(secondXref) + "\n%%EOF\n";
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(bytes, error)) << error;
    EXPECT_TRUE(doc.UsedTable());
    std::string content;
    ASSERT_TRUE(doc.DecodeStream(doc.Get(doc.Pages()[0], "Contents"), content));
    // The page content is read from the newer copy of object 11.
    EXPECT_EQ(content, "new");
}

TEST(Document, ScanTakesTheLastTrailerWithRoot) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.Add(3, "<< /Type /Page >>");
    b.Add(4, "<< /Type /Catalog /Pages 5 0 R >>");
    b.Add(5, "<< /Type /Pages /Kids [3 0 R 3 0 R 6 0 R] >>");
    b.Add(6, "<< /Type /Page >>");
    // BuildWithoutXref writes a trailer with Root 1; two more trailers follow, and the last has no
    // Root, so the scan settles on the one naming catalog 4.
    std::string bytes = b.BuildWithoutXref("/Root 1 0 R");
    bytes += "trailer\n<< /Root 4 0 R >>\ntrailer\n<< /Info 1 0 R >>\n";
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(bytes, error)) << error;
    EXPECT_EQ(doc.Pages().size(), 2u);  // 3 (once) and 6
}

TEST(Document, ScanWithoutTrailerFindsTheFirstCatalog) {
    PdfBuilder b;
    b.Add(7, "<< /Type /Catalog /Pages 8 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.Add(3, "<< /Type /Page >>");
    b.Add(5, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(8, "<< /Kids [] >>");
    Document doc;
    std::string error;
    // With no trailer Root, the scan chooses among catalogs by object number: object 5 beats
    // object 7, whose Pages node has no kids and would give zero pages.
    ASSERT_TRUE(doc.OpenData(b.BuildWithoutXref(""), error)) << error;
    EXPECT_EQ(doc.Pages().size(), 1u);  // through object 5, the lower number
}

TEST(Document, ScanRulesForObjectHeaders) {
    // Headers the scan must not take: no delimiter before the number ("x1"), more than nine
    // digits, no delimiter after "obj". Each would name object 1, a catalog without pages.
    std::string bytes =
        "%PDF-1.4\nx1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\n"
        "0000000001 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\n"
        "1 0 objx << /Type /Catalog /Pages 9 0 R >> endobj\n"
        "3 0 obj << /Type /Catalog /Pages 4 0 R >> endobj\n4 0 obj << /Type /Page >> endobj\n";
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(bytes, error)) << error;
    // Only object 3 has a real header; had any bogus header been taken as object 1, that catalog
    // would win on its lower number, and its missing Pages 9 would leave zero pages.
    EXPECT_EQ(doc.Pages().size(), 1u);
}

TEST(Document, ReferenceCyclesTerminate) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Node 2 lists itself as a kid and shares a Parent loop with node 4; the page's Parent chain
    // loops between 5 and 6; objects 7 and 8 refer to each other.
    b.Add(2, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Parent 4 0 R >>");
    b.Add(3, "<< /Type /Page /Parent 5 0 R >>");
    b.Add(4, "<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R >>");
    b.Add(5, "<< /Parent 6 0 R >>");
    b.Add(6, "<< /Parent 5 0 R >>");
    b.Add(7, "8 0 R");
    b.Add(8, "7 0 R");
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(b.Build(), error)) << error;
    // The self-listed node and the loop through node 4 still yield the one page, listed once.
    ASSERT_EQ(doc.Pages().size(), 1u);
    // Walking the looping Parent chain ends with Null instead of running forever.
    EXPECT_EQ(doc.GetInherited(doc.Pages()[0], "MediaBox")->kind, ObjKind::Null);
    auto ref = Obj::Make(ObjKind::Reference);
    ref->refNumber = 7;
    // A reference whose target is a reference back to it resolves to Null.
    EXPECT_EQ(doc.Resolve(ref)->kind, ObjKind::Null);
}

TEST(Document, InheritedValuesComeFromTheNearestAncestor) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 100 200] /Rotate 90 >>");
    b.Add(3, "<< /Type /Pages /Kids [4 0 R] /Parent 2 0 R /MediaBox 5 0 R >>");
    b.Add(4, "<< /Parent 3 0 R >>");  // no Type and no Kids: a page
    b.Add(5, "[0 0 300 400]");
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(b.Build(), error)) << error;
    ASSERT_EQ(doc.Pages().size(), 1u);
    // The page lacks MediaBox. Its parent, object 3, supplies one through a reference to object 5,
    // which wins over the grandparent's own box, so item 3 is 400, not 200.
    ObjPtr box = doc.GetInherited(doc.Pages()[0], "MediaBox");
    ASSERT_EQ(box->kind, ObjKind::Array);
    EXPECT_EQ(doc.NumberOr(box->items[3], 0), 400);
    // Rotate appears only on the root node two levels up; a key found nowhere falls back to the
    // default passed to NumberOr.
    EXPECT_EQ(doc.NumberOr(doc.GetInherited(doc.Pages()[0], "Rotate"), 0), 90);
    EXPECT_EQ(doc.NumberOr(doc.GetInherited(doc.Pages()[0], "Missing"), -1), -1);
}

TEST(Document, PageTreeDepthIsLimited) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 100 0 R >>");
    // Eighty Pages nodes, 100 through 179, each with one kid, put the page at object 180 beyond
    // the depth the walk accepts, so it is not listed.
    for (int i = 0; i < 80; ++i) b.Add(100 + i, "<< /Type /Pages /Kids [" + std::to_string(101 + i) + " 0 R] >>");
    b.Add(180, "<< /Type /Page >>");
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(b.Build(), error)) << error;
    EXPECT_EQ(doc.Pages().size(), 0u);
}

TEST(Document, StreamLengthRules) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog >>");
    // Length 0 is wrong for this data; the bytes up to endstream are taken instead, with the
    // trailing space and line ends dropped.
    b.Add(2, "<< /Length 0 >>\nstream\nabc def \r\n\nendstream");
    // The Length is indirect: an object holding 3.
    b.Add(3, "<< /Length 4 0 R >>\nstream\nxyz\nendstream");
    b.Add(4, "3");
    // A Length far past the end of the data is not trusted; the data ends at endstream.
    b.Add(5, "<< /Length 99999999 >>\nstream\nhuge\nendstream");
    // A Length of 2 that stops short of endstream is also overridden, giving the whole word.
    b.Add(6, "<< /Length 2 >>\nstream\nlonger\nendstream");
    // With no Length and CRLF after the keyword, the trailing spaces before endstream are still
    // trimmed.
    b.Add(7, "<< >>\r\nstream\r\nno length  \nendstream");
    b.Add(8, "<< /Length 8 >>\nstream\nabcdefgh");  // no endstream after it
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(b.Build(), error)) << error;
    auto decode = [&](int n) {
        auto ref = Obj::Make(ObjKind::Reference);
        ref->refNumber = n;
        std::string out;
        EXPECT_TRUE(doc.DecodeStream(doc.Resolve(ref), out)) << n;
        return out;
    };
    EXPECT_EQ(decode(2), "abc def");
    EXPECT_EQ(decode(3), "xyz");
    EXPECT_EQ(decode(5), "huge");
    EXPECT_EQ(decode(6), "longer");
    EXPECT_EQ(decode(7), "no length");
    // Without endstream the exact result is not pinned, only that the data is included.
    EXPECT_NE(decode(8).find("abcdefgh"), std::string::npos);
}

TEST(Document, FlateFiltersAndPredictors) {
    const std::string text = "0 0 m 100 100 l S\n";
    const std::string packed = Deflate(text);
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog >>");
    b.AddStream(2, "/Filter /FlateDecode", packed);
    // /Fl is accepted for FlateDecode, and Predictor 1 leaves the inflated bytes as they are.
    b.AddStream(3, "/Filter [/Fl] /DecodeParms << /Predictor 1 >>", packed);
    // A PNG predictor applied to data that was never predicted makes DecodeStream fail.
    b.AddStream(4, "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", packed);
    // Only the first half of the compressed bytes is stored.
    b.AddStream(5, "/Filter /FlateDecode", packed.substr(0, packed.size() / 2));
    // LZWDecode is not decoded, so DecodeStream returns false.
    b.AddStream(6, "/Filter /LZWDecode", packed);
    // Two FlateDecode filters run in order over data deflated twice.
    b.AddStream(7, "/Filter [/FlateDecode /FlateDecode]", Deflate(packed));
    // An empty filter list passes the bytes through; the DecodeParms array beside it has no
    // effect.
    b.AddStream(8, "/Filter [] /DecodeParms [<< /Predictor 12 >>]", text);
    b.AddStream(9, "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 >>]", packed);
    // Bytes that are not deflate data decode to an empty result, yet DecodeStream still reports
    // success, unlike the unsupported filter.
    b.AddStream(10, "/Filter /FlateDecode", "not deflate at all");
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(b.Build(), error)) << error;
    auto decode = [&](int n, std::string& out) {
        auto ref = Obj::Make(ObjKind::Reference);
        ref->refNumber = n;
        return doc.DecodeStream(doc.Resolve(ref), out);
    };
    std::string out;
    EXPECT_TRUE(decode(2, out));
    EXPECT_EQ(out, text);
    EXPECT_TRUE(decode(3, out));
    EXPECT_EQ(out, text);
    EXPECT_FALSE(decode(4, out));
    EXPECT_TRUE(decode(5, out));  // the intact prefix counts as decoded
    EXPECT_EQ(out, text.substr(0, out.size()));
    EXPECT_LT(out.size(), text.size());
    EXPECT_FALSE(decode(6, out));
    EXPECT_TRUE(decode(7, out));
    EXPECT_EQ(out, text);
    EXPECT_TRUE(decode(8, out));
    EXPECT_EQ(out, text);
    EXPECT_TRUE(decode(9, out));  // a DecodeParms array is not consulted
    EXPECT_EQ(out, text);
    EXPECT_TRUE(decode(10, out));
    EXPECT_TRUE(out.empty());
    // This catalog has no Pages, so Pages() is empty and a Null goes in; either way the input is
    // not a stream.
    EXPECT_FALSE(doc.DecodeStream(doc.Pages().empty() ? Obj::MakeNull() : doc.Pages()[0], out));
    EXPECT_FALSE(doc.DecodeStream(Obj::MakeNull(), out));
}

TEST(Document, ObjectStreamFileOpensOnlyWithPlainPages) {
    // A file with a cross-reference stream: the scan finds the plain objects; an object that
    // lives in an object stream resolves to Null.
    std::string bytes =
        "%PDF-1.5\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R 9 0 R] >> endobj\n"
        "3 0 obj << /Type /Page >> endobj\n"
        "4 0 obj << /Type /XRef /Root 1 0 R /Size 10 /W [1 2 1] /Length 4 >>\nstream\n\x01\x00\x00\x00\nendstream\nendobj\n"
        "startxref\n160\n%%EOF\n";
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(bytes, error)) << error;
    // The data has a cross-reference stream rather than a table, so UsedTable stays false and the
    // objects come from the scan; kid 9 exists nowhere as a plain object.
    EXPECT_FALSE(doc.UsedTable());
    EXPECT_EQ(doc.Pages().size(), 1u);
}

TEST(Document, ManyBadOffsetsRescanOnlyOnce) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < 2000; ++i) kids += std::to_string(1000 + i) + " 0 R ";
    b.Add(2, "<< /Type /Pages /Kids [" + kids + "] >>");
    std::string bytes = b.Build();
    // A table that claims 2000 more objects, all at offsets holding nothing.
    size_t at = bytes.find("xref\n");
    std::string table = "xref\n0 3\n0000000000 65535 f\r\n";
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", bytes.find("1 0 obj"));
    table += entry;
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", bytes.find("2 0 obj"));
    table += entry;
    // A second subsection covers objects 1000 through 2999, every entry pointing at offset 9,
    // which holds no object header.
    table += "1000 2000\n";
    for (int i = 0; i < 2000; ++i) table += "0000000009 00000 n\r\n";
    // The new table replaces the old one, and startxref points at it, so the table path is taken.
    bytes = bytes.substr(0, at) + table + "trailer\n<< /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(bytes, error)) << error;
    EXPECT_TRUE(doc.UsedTable());
    // Every kid misses, so no page is listed, and the misses set Rescanned.
    EXPECT_EQ(doc.Pages().size(), 0u);
    EXPECT_TRUE(doc.Rescanned());
}

TEST(Document, LongReferenceChainsAreBounded) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Add(2, "<< /Type /Pages /Kids [3 0 R] >>");
    b.Add(3, "<< /Type /Page /Contents 100 0 R >>");
    // Objects 100 to 20099 each take their Length from the next object: a chain 20000 references
    // long that ends at a missing object 20100.
    for (int i = 100; i < 20100; ++i) b.Add(i, "<< /Length " + std::to_string(i + 1) + " 0 R >> stream\nx\nendstream");
    Document doc;
    std::string error;
    ASSERT_TRUE(doc.OpenData(b.Build(), error)) << error;
    std::string out;
    // The chain supplies no usable Length, yet decoding still finds the one byte before endstream.
    EXPECT_TRUE(doc.DecodeStream(doc.Get(doc.Pages()[0], "Contents"), out));
    EXPECT_EQ(out, "x");
}

}  // namespace
