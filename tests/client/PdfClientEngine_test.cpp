// A conversion client run in-process on an engine, as a host runs it: the client ends through its
// finish callback, and a browser that dies fails the running conversion with a clear message.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "client/PdfClient.h"
#include "tests/chromium/BrowserHarness.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

class PdfClientOnEngine : public ::testing::Test, public BrowserTestBase {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellix_test_client_XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        Shutdown();
        std::filesystem::remove_all(folder_);
    }
    // Starts a conversion of `url` into `name` on the current engine; `done` is set at its end.
    std::shared_ptr<PdfClient> Convert(const std::string& url, const std::string& name, bool& done) {
        auto client = std::make_shared<PdfClient>(folder_ + "/" + name);
        client->settings.url = url;
        client->targetUrl = url;
        client->engine = CurrentEngine();
        client->onFinished = [&done] {
            done = true;
            Waiter::Instance().Notify();
        };
        BrowserSettings browserSettings;
        browserSettings.view_width = client->settings.viewportWidth;
        browserSettings.view_height = client->ViewHeight();
        EXPECT_TRUE(CurrentEngine()->CreateBrowser(client, "about:blank", browserSettings, nullptr, nullptr));
        return client;
    }
    std::string folder_;
    TestServer server;
};

}  // namespace

TEST_F(PdfClientOnEngine, KilledBrowserFailsTheRunningConversionOnceAndTheNextEngineConverts) {
    std::atomic<bool> release{false}, requested{false};
    server.Http().Get("/never", [&](const httplib::Request&, httplib::Response& res) {
        requested = true;
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("<p>late</p>", "text/html");
    });
    server.Page("/doc", "<p>a page after the crash</p>");

    ASSERT_TRUE(Start()) << GetLastError();
    bool done = false;
    auto client = Convert(server.Url("/never"), "never.pdf", done);
    int pid = GetBrowserProcessId();
    // Wait until the page is being fetched, then kill the browser under the conversion.
    for (int i = 0; i < 300 && !requested; ++i) RunUntil([] { return false; }, 50);
    ASSERT_TRUE(requested);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(RunUntil([&] { return done; }, 15000));
    release = true;
    EXPECT_TRUE(client->finished);
    EXPECT_FALSE(client->succeeded);
    EXPECT_NE(client->errorMessage.find("Renderer process crashed"), std::string::npos) << client->errorMessage;
    EXPECT_NE(client->errorMessage.find("the browser process ended"), std::string::npos) << client->errorMessage;
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/never.pdf"));
    Shutdown();

    ASSERT_TRUE(Start()) << GetLastError();
    bool doneAfter = false;
    auto after = Convert(server.Url("/doc"), "doc.pdf", doneAfter);
    ASSERT_TRUE(RunUntil([&] { return doneAfter; }, 30000));
    EXPECT_TRUE(after->succeeded) << after->errorMessage;
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/doc.pdf"));
}
