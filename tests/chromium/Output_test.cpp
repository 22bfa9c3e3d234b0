/*
 * Drives a started browser through its output paths: a PDF whose bytes arrive in chunks through a
 * PdfChunkSink and are written by a WholeFileWriter, as PrintInto does, and a PNG screenshot
 * returned by a DevTools call. Each test serves a page from the fixture's TestServer, opens it,
 * waits for the main frame's load to end and then asks for output. The PDF tests read back the
 * written file or folder to check the page size, the replacement of an older file and that no
 * stray files are left; the PNG test reads the image size from the PNG header.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/Files.h"
#include "common/Text.h"
#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

class OutputTest : public ::testing::Test, public BrowserTestBase {
protected:
    // Every test needs a running browser; a failed Start stops the test and prints GetLastError's
    // text.
    void SetUp() override { ASSERT_TRUE(Start()) << GetLastError(); }
    void TearDown() override { Shutdown(); }
    TestServer server;
};

// Shared between a test and the sink's done callback; the test polls done and then reads ok and
// path.
struct PrintDone {
    bool done = false;
    bool ok = false;
    std::string path;
};

// Prints into `path` the way the client's output step does: the chunks into a whole-file writer.
void PrintInto(const BrowserPtr& browser, const std::string& path, const PdfPrintSettings& settings,
               const std::shared_ptr<PrintDone>& result) {
    // The writer is shared by both sink callbacks, so it lives as long as either callback is held.
    auto file = std::make_shared<WholeFileWriter>(path);
    PdfChunkSink sink;
    // A chunk is written only after Open succeeds, and the callback returns false to the sink when
    // opening or writing fails.
    sink.chunk = [file](std::string_view bytes) { return file->Open() && file->Write(bytes); };
    sink.done = [file, result](bool ok) {
        // Success needs the print to succeed, the file to be open and Commit to succeed, so a
        // print that sent no chunks still has to open the file.
        result->ok = ok && file->Open() && file->Commit();
        result->path = file->Path();
        result->done = true;
        // The fields are set before Notify, so whatever Notify wakes finds them already filled in.
        Waiter::Instance().Notify();
    };
    browser->PrintToPDF(settings, std::move(sink));
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which then
// fails the PDF header check.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST_F(OutputTest, PdfWithPaperMarginsAndLandscapeHasThatPageSize) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += "<p>line " + std::to_string(i) + "</p>";
    server.Page("/doc", "<html><body>" + body + "</body></html>");
    auto client = Open(server.Url("/doc"));
    ASSERT_TRUE(client);
    // Printing starts only once the main frame has logged the end of its load.
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); }));
    PdfPrintSettings settings;
    settings.paper_width = 8.27;  // A4 in inches
    settings.paper_height = 11.69;
    settings.landscape = true;
    settings.margin_type = PDF_PRINT_MARGIN_CUSTOM;
    settings.margin_top = settings.margin_bottom = 0.5;
    settings.margin_left = settings.margin_right = 1.0;
    auto done = std::make_shared<PrintDone>();
    // An older file at the path is replaced whole, and nothing else is left beside it.
    char folder[] = "/tmp/vellix_print_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/out.pdf";
    // A file already at the path lets the test check that the print replaces it rather than
    // failing or appending.
    std::ofstream(path) << "an older file";
    PrintInto(client->browser, path, settings, done);
    ASSERT_TRUE(RunUntil([&] { return done->done; }, 30000));
    ASSERT_TRUE(done->ok);
    EXPECT_EQ(done->path, path);
    std::string pdf = ReadFile(path);
    // rfind with position 0 tests only the prefix, so this holds only when the file starts with
    // the PDF header.
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
    std::smatch m;
    // Captures the first MediaBox's width and height, which follow its 0 0 origin.
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])")));
    // Landscape A4: 841.68 x 595.44 points (the paper's sides swapped).
    EXPECT_NEAR(std::stod(m[1]), 11.69 * 72, 1.0);
    EXPECT_NEAR(std::stod(m[2]), 8.27 * 72, 1.0);
    // Exactly one entry, out.pdf itself, means nothing else was left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

TEST_F(OutputTest, PrintToAnUnwritablePathReportsFailure) {
    server.Page("/doc", "<p>x</p>");
    auto client = Open(server.Url("/doc"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); }));
    auto done = std::make_shared<PrintDone>();
    // The parent folder does not exist, so no file can be created there.
    PrintInto(client->browser, "/nonexistent-dir/out.pdf", PdfPrintSettings{}, done);
    ASSERT_TRUE(RunUntil([&] { return done->done; }, 30000));
    EXPECT_FALSE(done->ok);
    // A path that is a folder: the print fails, and the folder keeps exactly what it held.
    char folder[] = "/tmp/vellix_print_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string target = std::string(folder) + "/out.pdf";
    // A folder sits where the file should go, so the writer cannot put a file there.
    std::filesystem::create_directories(target);
    auto intoFolder = std::make_shared<PrintDone>();
    PrintInto(client->browser, target, PdfPrintSettings{}, intoFolder);
    ASSERT_TRUE(RunUntil([&] { return intoFolder->done; }, 30000));
    EXPECT_FALSE(intoFolder->ok);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    // The only entry is still the out.pdf folder created above.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

TEST_F(OutputTest, PngCapturedAtTheChosenViewSize) {
    server.Page("/shot", "<body style='margin:0;background:#0a0'><p>shot</p></body>");
    BrowserSettings settings;
    settings.view_width = 321;
    settings.view_height = 123;
    settings.background_color = ColorSetARGB(255, 255, 255, 255);
    // No client is passed, and the view size comes from the settings; the screenshot is expected
    // to have exactly that 321 by 123 size.
    auto client = Open(server.Url("/shot"), nullptr, settings);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); }));
    auto answer = nlohmann::json::parse(Call(client->browser, "Page.captureScreenshot", {{"format", "png"}}));
    // The answer's data member carries the image as base64; a missing member gives an empty
    // string, which fails the size check.
    std::string png = Base64Decode(answer.value("data", std::string()));
    // More than 24 bytes guarantees that the reads at offsets 16 to 23 stay in range.
    ASSERT_GT(png.size(), 24u);
    // Bytes 1 to 3 of the PNG signature spell PNG.
    ASSERT_EQ(png.substr(1, 3), "PNG");
    // Reads a big-endian 32-bit value: bytes 00 00 01 41 give 0x141, which is 321.
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    // The IHDR chunk puts the width at offset 16 and the height at offset 20.
    EXPECT_EQ(be32(16), 321u);
    EXPECT_EQ(be32(20), 123u);
}
