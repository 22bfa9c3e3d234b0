/*
 * Checks PrepareSettings, which turns a JSON request body into engine settings under a server
 * policy, or refuses it with a message. Each test gets its own temporary folder, made in SetUp and
 * removed in TearDown. The Prepare helper passes that folder and an optional uploaded page path to
 * PrepareSettings. The three tests cover the start of each refusal message, how accepted settings
 * are tightened to the policy, and how an uploaded page becomes the conversion target.
 */
#include "service/RequestSettings.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "log/EngineLog.h"

namespace {

namespace fs = std::filesystem;

class RequestSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps apart the folders of test binaries that run at once. Tests within
        // one process reuse the name, since TearDown removes the folder before the next SetUp
        // makes it again.
        dir_ = fs::temp_directory_path() / ("vellixd_settings_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        EngineLog::SetQuiet(true);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The policy is value-initialised when not given, and an empty page means a plain JSON request
    // with no upload. The third test passes a page path to take the upload route.
    PreparedSettings Prepare(const std::string& body, SettingsPolicy policy = {}, const std::string& page = "") {
        return PrepareSettings(body, policy, dir_.string(), page);
    }
    fs::path dir_;
};

TEST_F(RequestSettingsTest, RefusalsSayWhatIsWrong) {
    // Each pair is a request body and the text its refusal must start with. Both the checks made
    // here and the option reader's own logged messages are covered.
    const std::pair<const char*, const char*> cases[] = {
        {"{", "The settings are not a valid JSON object."},
        {"[1]", "The settings are not a valid JSON object."},
        {R"({"url": "https://example.com", "paperSise": "A4"})", "Unknown setting: paperSise"},
        {R"({"url": "https://example.com", "output": "/tmp/x.pdf"})", "The setting output names a file of the server"},
        {R"({"url": "https://example.com", "elementsFile": "r.json"})", "The setting elementsFile names"},
        {R"({"url": "https://example.com", "outputJsonFile": "r.json"})", "The setting outputJsonFile names"},
        {R"({"url": "https://example.com", "localhostEnabled": true})", "localhostEnabled: the server does not allow"},
        {R"({"url": "https://example.com", "localFilesEnabled": true})", "localFilesEnabled: the server does not allow"},
        // The option reader's own words, also where it only logs and goes on.
        {R"({"url": "https://example.com", "paperSize": "a4"})", "[main] Unknown paperSize in config: a4. Valid: "},
        {R"({"url": "https://example.com", "httpCache": "none"})", "[main] Unknown httpCache value 'none'"},
        {R"({"url": "https://example.com", "viewportWidth": 0})", "[main] Viewport dimensions must be positive."},
        {R"({"url": "https://example.com", "outputFormat": "png", "landscape": true})", "[main] landscape is not"},
        {R"({"url": "http://127.0.0.1:8080/"})", "[main] Conversion of localhost URLs is disabled."},
        {R"({"url": "http://[::1]/"})", "[main] Conversion of localhost URLs is disabled."},
        {R"({"url": "file:///etc/passwd"})", "[main] Conversion of local files is disabled."},
        {R"({"url": "/etc/passwd"})", "[main] Conversion of local files is disabled."},
        {R"({})", "[main] URL is empty."},
        // Values of a kind the reader would pass over silently.
        {R"({"url": "https://example.com", "viewportWidth": "1280"})",
         "The setting viewportWidth must be an integer within the signed 32-bit range."},
        {R"({"url": "https://example.com", "landscape": "yes"})", "The setting landscape must be true or false."},
        {R"({"url": "https://example.com", "margin": "36"})", "The setting margin must be a number."},
        {R"({"url": "https://example.com", "httpRequestHeaders": {"X-A": 1}})",
         "The setting httpRequestHeaders must be an object of texts."},
    };
    for (const auto& [body, error] : cases) {
        PreparedSettings prepared = Prepare(body);
        EXPECT_FALSE(prepared.ok) << body;
        // rfind(error, 0) == 0 holds only when the message starts with the expected text. Each
        // case pins a prefix, and the rest of the message may add detail.
        EXPECT_EQ(prepared.error.rfind(error, 0), 0u) << body << " -> " << prepared.error;
    }
    // A refused body must leave nothing in the folder handed to PrepareSettings.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RequestSettingsTest, AcceptedSettingsAreMadeNoLooserThanTheServer) {
    // The three policy values line up with the checks below: both local flags false, and 90000 as
    // the cap for the time-outs.
    PreparedSettings prepared = Prepare(
        R"({"url": "https://example.com", "outputFormat": "png", "navigationTimeout": 0, "printTimeout": 500000,
            "localhostEnabled": false, "paperSize": "A5"})",
        {false, false, 90000});
    ASSERT_TRUE(prepared.ok) << prepared.error;
    EXPECT_TRUE(prepared.png);
    const auto& s = prepared.settings;
    EXPECT_EQ(s["localhostEnabled"], false);
    EXPECT_EQ(s["localFilesEnabled"], false);
    EXPECT_EQ(s["navigationTimeout"], 90000);  // 0 would mean none
    // 500000 is above the cap of 90000, so it comes down to 90000. A request's time-out can only
    // shrink toward the policy.
    EXPECT_EQ(s["printTimeout"], 90000);
    EXPECT_EQ(s["paperSize"], "A5");
    // output names a file of the server, and the prepared settings never carry it.
    EXPECT_FALSE(s.contains("output"));

    // When the policy allows both kinds of access, no local flag is added at all. The time-out of
    // 5000 is under the cap and passes through unchanged.
    PreparedSettings open = Prepare(R"({"url": "http://127.0.0.1/", "navigationTimeout": 5000})", {true, true, 90000});
    ASSERT_TRUE(open.ok) << open.error;
    EXPECT_FALSE(open.settings.contains("localhostEnabled"));
    EXPECT_FALSE(open.settings.contains("localFilesEnabled"));
    EXPECT_EQ(open.settings["navigationTimeout"], 5000);
}

TEST_F(RequestSettingsTest, AnUploadIsItsOwnTarget) {
    std::string page = (dir_ / "index.html").string();
    PreparedSettings prepared = Prepare(R"({"paperSize": "Letter"})", {}, page);
    ASSERT_TRUE(prepared.ok) << prepared.error;
    // The uploaded page's path becomes a file URL, and local files are turned on for it. Localhost
    // stays off even so.
    EXPECT_EQ(prepared.settings["url"], "file://" + page);
    EXPECT_EQ(prepared.settings["localFilesEnabled"], true);
    EXPECT_EQ(prepared.settings["localhostEnabled"], false);
    // A body that also names url, htmlString or baseUrl is refused, since the upload is already
    // the target.
    for (const char* body : {R"({"url": "https://example.com"})", R"({"htmlString": "<p>"})", R"({"baseUrl": "x"})"}) {
        PreparedSettings refused = Prepare(body, {}, page);
        EXPECT_FALSE(refused.ok) << body;
        EXPECT_NE(refused.error.find("cannot be given with an upload"), std::string::npos) << refused.error;
    }
}

}  // namespace
