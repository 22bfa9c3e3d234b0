#include "client/OutputReport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/SettingsCrypto.h"

namespace fs = std::filesystem;

TEST(ReportText, FailureAloneIsThreeLinesWithEscapedMessage) {
    ReportData d;
    d.errorMessage = "HTTP error 404 Not Found for URL: http://a.test/\"x\"\\\x01";
    EXPECT_EQ(BuildReportText(d),
              "{\n  \"error\": \"HTTP error 404 Not Found for URL: http://a.test/\\\"x\\\"\\\\\\u0001\"\n}");
    EXPECT_EQ(BuildReportText(ReportData{}), "{\n\n}");
}

TEST(ReportText, ParseInfoConsoleAndElementsInOrder) {
    ReportData d;
    d.buildParseInfo = true;
    d.contentWidth = 1024;
    d.contentHeight = 2001;
    d.paperWidth = 595.28;
    d.paperHeight = 300.5;
    d.scaleFactor = 0.775104;
    d.lazyScroll = "skipped";
    d.httpCache = HttpCacheMode::ThirdParty;
    d.docTitle = "T \"1\"";
    d.hasElements = true;
    d.elementsJson = "[]";
    d.console = {{"log", "hi", "", 0}, {"error", "bad\n", "http://a.test/x.js", 12}};
    EXPECT_EQ(BuildReportText(d),
              "{\n"
              "  \"parseInfo\": {\n"
              "    \"contentWidth\": 1024,\n"
              "    \"contentHeight\": 2001,\n"
              "    \"paperWidth\": 595.28,\n"
              "    \"paperHeight\": 300.5,\n"
              "    \"scaleFactor\": 0.775104,\n"
              "    \"fitWideContentScale\": 1,\n"
              "    \"lazyScroll\": \"skipped\",\n"
              "    \"httpCache\": \"thirdParty\",\n"
              "    \"htmlDocTitle\": \"T \\\"1\\\"\",\n"
              "    \"htmlDocDescription\": \"\",\n"
              "    \"htmlDocKeywords\": \"\"\n"
              "  },\n"
              "  \"elements\": [],\n"
              "  \"console\": [\n"
              "    {\"level\":\"log\",\"message\":\"hi\",\"source\":\"\",\"line\":0},\n"
              "    {\"level\":\"error\",\"message\":\"bad\\n\",\"source\":\"http://a.test/x.js\",\"line\":12}\n"
              "  ]\n"
              "}");
}

TEST(ReportText, ValidUtf8WithoutPasswordsAndTheImageCut) {
    ReportData d;
    d.errorMessage = "Load error -105 (ERR_NAME_NOT_RESOLVED) for URL: http://bad\xff.invalid/";
    d.console = {{"error", "failed: https://u:SECRET@a.test/x", "http://u:SECRET@a.test/p.js", 3}};
    d.pngCut = {300001, 16384};
    EXPECT_EQ(BuildReportText(d),
              "{\n"
              "  \"error\": \"Load error -105 (ERR_NAME_NOT_RESOLVED) for URL: http://bad\xEF\xBF\xBD.invalid/\",\n"
              "  \"console\": [\n"
              "    {\"level\":\"error\",\"message\":\"failed: https://u:***@a.test/x\",\"source\":\"http://u:***@a.test/"
              "p.js\",\"line\":3}\n"
              "  ],\n"
              "  \"pngCut\": { \"height\": 16384, \"fullHeight\": 300001 }\n"
              "}");
}

TEST(ReportText, DroppedConsoleMessagesAndAWidthCutAreCountedAfterTheirBlocks) {
    ReportData d;
    d.console = {{"log", "kept", "", 1}};
    d.consoleDropped = 250;
    struct Row {
        PngCut cut;
        std::string member;  // the whole pngCut line, empty: none
    };
    const Row rows[] = {
        {{}, ""},
        {{300000, 16384, 0, 0}, "  \"pngCut\": { \"height\": 16384, \"fullHeight\": 300000 }\n"},
        {{0, 0, 40000, 16384}, "  \"pngCut\": { \"width\": 16384, \"fullWidth\": 40000 }\n"},
        {{20000, 16384, 40000, 16384},
         "  \"pngCut\": { \"height\": 16384, \"fullHeight\": 20000, \"width\": 16384, \"fullWidth\": 40000 }\n"},
    };
    for (const auto& row : rows) {
        d.pngCut = row.cut;
        std::string expected = "{\n"
                               "  \"console\": [\n"
                               "    {\"level\":\"log\",\"message\":\"kept\",\"source\":\"\",\"line\":1}\n"
                               "  ],\n"
                               "  \"consoleDropped\": 250";
        expected += row.member.empty() ? "\n}" : ",\n" + row.member + "}";
        EXPECT_EQ(BuildReportText(d), expected);
    }
    // Nothing dropped: no member, the console block as before.
    d.consoleDropped = 0;
    d.pngCut = {};
    EXPECT_EQ(BuildReportText(d).find("consoleDropped"), std::string::npos);
}

TEST(ReportText, RemovedMarkerLinksComeLastOnePerLine) {
    ReportData d;
    d.errorMessage = "x";
    d.markerLinks = {R"({"page":1,"kind":"bookmark","id":"0"})", R"({"page":2,"kind":"element","id":"vlx_0"})"};
    EXPECT_EQ(BuildReportText(d),
              "{\n"
              "  \"error\": \"x\",\n"
              "  \"markerLinks\": [\n"
              "    {\"page\":1,\"kind\":\"bookmark\",\"id\":\"0\"},\n"
              "    {\"page\":2,\"kind\":\"element\",\"id\":\"vlx_0\"}\n"
              "  ]\n"
              "}");
    d.errorMessage.clear();
    d.markerLinks.resize(1);
    EXPECT_EQ(BuildReportText(d), "{\n  \"markerLinks\": [\n    {\"page\":1,\"kind\":\"bookmark\",\"id\":\"0\"}\n  ]\n}");
}

TEST(ReportText, ContentEndBlocks) {
    ReportData d;
    d.buildParseInfo = true;
    d.contentEndInk = true;
    d.contentEndMarker = true;
    d.contentEnd = {2, 310.5, 300, 10.5, 841.89};
    d.contentEndInkError = "";
    std::string ink = BuildReportText(d);
    EXPECT_NE(ink.find("    \"contentEndMarker\": false,\n    \"contentEndInk\": true,\n    \"firstPageOffset\": 0,\n"
                       "    \"contentEnd\": { \"page\": 2, \"cut\": 310.5, \"inkEnd\": 300, \"tail\": 10.5, "
                       "\"pageHeight\": 841.89 },\n"),
              std::string::npos)
        << ink;
    d.contentEnd = {};
    d.contentEndInkError = "not a PDF";
    ink = BuildReportText(d);
    EXPECT_EQ(ink.find("\"contentEnd\":"), std::string::npos);
    EXPECT_NE(ink.find("    \"contentEndInkError\": \"not a PDF\",\n"), std::string::npos);
    d.contentEndInk = false;
    d.firstPageOffset = 12.5;
    std::string marker = BuildReportText(d);
    EXPECT_NE(marker.find("    \"contentEndMarker\": true,\n    \"firstPageOffset\": 12.5,\n"), std::string::npos);
}

class ReportFiles : public testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("vellix_report_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string P(const std::string& name) { return (dir / name).string(); }
};

TEST_F(ReportFiles, NameRulesAndConfigGuard) {
    LogContext log;
    struct Case { std::string json, output, config, expected; };
    const Case cases[] = {
        {"", P("doc.pdf"), "", P("doc.json")},
        {"", P("doc"), "", P("doc.json")},
        {P("r.json"), P("doc.pdf"), "", P("r.json")},
        {P("Settings.JSON"), P("doc.pdf"), P("settings.json"), P("doc.pdf.json")},
        {"", P("settings.pdf"), P("settings.json"), P("settings.pdf.json")},
        {P("cfg.json"), P("cfg"), P("cfg.json"), P("cfg.output.json")},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportPath(c.json, c.output, c.config, log), c.expected) << c.json;
    EXPECT_TRUE(SamePathLoosely(P("a/../Cfg.json"), P("cfg.json")));
    EXPECT_FALSE(SamePathLoosely("", ""));
}

TEST_F(ReportFiles, WritesWholeFilesPlainOrEncryptedAndNeverAHalfOne) {
    LogContext log;
    ASSERT_TRUE(WriteReportFile(P("plain.json"), "{\n}", false, log));
    std::ifstream in(P("plain.json"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\n}");

    ASSERT_TRUE(WriteReportFile(P("enc.json"), "{\"x\":1}", true, log));
    std::ifstream ein(P("enc.json"), std::ios::binary);
    std::stringstream blob;
    blob << ein.rdbuf();
    EXPECT_EQ(DecryptSettings(blob.str()).data, "{\"x\":1}");

    EXPECT_FALSE(WriteReportFile(P("missing/dir/r.json"), "{}", false, log));
    fs::create_directories(dir / "is-a-dir");
    EXPECT_FALSE(WriteReportFile(P("is-a-dir"), "{}", false, log));
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".part-"), std::string::npos) << entry.path();
}
