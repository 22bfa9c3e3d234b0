// The reader hands its error lines to a caller that asks for them, the same text as the log,
// the lines that do not stop the reading included.
#include "settings/ConfigKeys.h"
#include "tests/settings/OptionReaderFixture.h"

namespace reader_test {
namespace {

class ReaderMessagesTest : public OptionReaderTest {
protected:
    int RunCollecting(const std::string& config, std::vector<std::string>& messages) {
        std::error_code ec;
        fs::remove(logPath_, ec);
        options_ = EngineRunOptions{};
        return ReadOptions({"vellix", "--config=" + Config(config)}, false, options_, &messages);
    }
};

TEST_F(ReaderMessagesTest, MessagesAreTheLogsErrorLines) {
    struct Case {
        const char* config;
        int code;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {R"({"url": "https://example.com"})", 0, {}},
        {R"({"url": "https://example.com", "paperSize": "A4x"})", 0,
         {"[main] Unknown paperSize in config: A4x. " + kValidPapers}},
        {R"({"url": "https://example.com", "httpCache": "none"})", 0,
         {"[main] Unknown httpCache value 'none'; using clear. Valid: clear, thirdParty, all"}},
        {R"({"url": "https://example.com", "paperSize": "x", "viewportWidth": 0})", 1,
         {"[main] Unknown paperSize in config: x. " + kValidPapers, "[main] Viewport dimensions must be positive."}},
        {R"({"url": "http://127.0.0.1/", "localhostEnabled": false})", 1,
         {"[main] Conversion of localhost URLs is disabled."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        EXPECT_EQ(RunCollecting(c.config, messages), c.code) << c.config;
        EXPECT_EQ(messages, c.messages) << c.config;
        EXPECT_EQ(Errors(), c.messages) << c.config;
    }
}

TEST_F(ReaderMessagesTest, NothingIsCollectedOutsideTheCall) {
    std::vector<std::string> messages;
    RunCollecting(R"({"url": "https://example.com", "paperSize": "x"})", messages);
    EXPECT_EQ(Run({"--config=" + Config(R"({"url": "https://example.com", "paperSize": "y"})")}), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(": x."), std::string::npos);
}

TEST_F(ReaderMessagesTest, SettingsTextReportsTheSameMessages) {
    std::vector<std::string> messages;
    SettingsText text{R"({"url": "https://example.com", "httpCache": "x", "paperSize": "y"})",
                      (dir_ / "out.pdf").string(), ""};
    EXPECT_EQ(ReadOptionsFromText({"vellix"}, text, true, options_, &messages), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"[main] Unknown paperSize in config: y. " + kValidPapers,
                                                  "[main] Unknown httpCache value 'x'; using clear. Valid: clear, "
                                                  "thirdParty, all"}));
    messages.clear();
    text.json = "[]";
    EXPECT_EQ(ReadOptionsFromText({"vellix"}, text, true, options_, &messages), 1);
    EXPECT_EQ(messages, std::vector<std::string>{"[main] The settings are not a valid JSON object."});
}

TEST(ConfigKeyKinds, AValueTheReaderWouldPassOverIsNamed) {
    const std::pair<const char*, const char*> cases[] = {
        // Every value read: nothing to say (a real for an integer is read truncated).
        {R"({"url": "u", "viewportWidth": 1280.5, "scale": 1, "landscape": false, "margin": 10,
             "paperSize": "A4", "pdfBookmarkOptionsSelectors": ["h1"], "httpRequestHeaders": {"A": "b"},
             "elementsFile": "e.json", "unknownKey": [1]})",
         ""},
        {R"({"url": 1})", "The setting url must be a text."},
        {R"({"viewportWidth": "800"})", "The setting viewportWidth must be an integer within the signed 32-bit range."},
        {R"({"viewportWidth": 4294967296})", "The setting viewportWidth must be an integer within the signed 32-bit range."},
        {R"({"paperWidth": "200"})", "The setting paperWidth must be a number."},
        {R"({"landscape": 1})", "The setting landscape must be true or false."},
        {R"({"pdfBookmarkOptionsSelectors": ["h1", 2]})", "The setting pdfBookmarkOptionsSelectors must be an array of texts."},
        {R"({"httpRequestHeaders": ["A: b"]})", "The setting httpRequestHeaders must be an object of texts."},
        {R"({"paperSize": 4})", "The setting paperSize must be a text."},
        {R"({"margin": null})", "The setting margin must be a number."},
        {R"({"elementsFile": false})", "The setting elementsFile must be a text."},
    };
    for (const auto& [text, expected] : cases) {
        auto config = ParseConfigText(text);
        ASSERT_TRUE(config) << text;
        EXPECT_EQ(MisreadConfigValue(*config), expected) << text;
    }
}

TEST(ConfigKeyNames, EveryReadKeyAndNoOther) {
    for (const char* key : {"url", "output", "paperSize", "margin", "outputJsonFile", "elementsFile", "httpCache",
                            "visibleWebElementSelector", "wrapCodeBlocks"})
        EXPECT_TRUE(IsConfigKey(key)) << key;
    for (const char* key : {"", "paper_size", "URL", "configFile", "serveHtmlString", "httpCacheMode", "papersize"})
        EXPECT_FALSE(IsConfigKey(key)) << key;
}

}  // namespace
}  // namespace reader_test
