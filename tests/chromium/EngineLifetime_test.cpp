// The engine as an object with a lifetime: stopped or dead, a new one starts in the same process.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/Files.h"
#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

// Prints the loaded page of `client` into `path` and waits for the end.
bool PrintPage(const std::shared_ptr<TestClient>& client, const std::string& path) {
    // Chunks are written as they arrive, and the file is committed only when the whole PDF has
    // been received.
    auto file = std::make_shared<WholeFileWriter>(path);
    bool done = false, ok = false;
    PdfChunkSink sink;
    sink.chunk = [file](std::string_view bytes) { return file->Open() && file->Write(bytes); };
    // Captures file by value so the writer outlives this function if done runs late; ok stays
    // false for a partial PDF or a failed commit.
    sink.done = [&, file](bool whole) {
        ok = whole && file->Open() && file->Commit();
        done = true;
        Waiter::Instance().Notify();
    };
    client->browser->PrintToPDF(PdfPrintSettings{}, std::move(sink));
    // Succeeds only if printing finishes within 30 seconds and the file was committed.
    return RunUntil([&] { return done; }, 30000) && ok;
}

std::string Head(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the first five bytes; a shorter file leaves the rest as NUL, so the comparison with
    // "%PDF-" then fails.
    std::string head(5, '\0');
    in.read(head.data(), 5);
    return head;
}

// True once no process of the group is left.
bool GroupGoneWithin(int group, std::chrono::seconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // Signal 0 checks only that some process of the group still exists; polls every 20 ms until
    // none is left or the bound passes.
    while (::kill(-group, 0) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class EngineLifetime : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, which holds the profiles and output files and is
    // removed after the test.
    void SetUp() override {
        char pattern[] = "/tmp/vellix_test_engine_XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        Shutdown();
        std::filesystem::remove_all(folder_);
    }
    bool Start() {
        EngineOptions options;
        // Every start gets a new numbered profile folder (profile-1, profile-2, ...), so a
        // restarted engine never reuses the profile of the one before.
        options.profile_dir = folder_ + "/profile-" + std::to_string(++starts_);
        return StartEngine(options) != nullptr;
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    TestServer server;
    std::string folder_;
    int starts_ = 0;
};

}  // namespace

TEST_F(EngineLifetime, StartConvertStopThenStartAgainAndConvert) {
    server.Page("/doc", "<p>one page</p>");
    // Two rounds in one process show that a stopped engine can be replaced by a new one that works
    // the same.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Start()) << "round " << round << ": " << GetLastError();
        int pid = GetBrowserProcessId();
        auto client = Open(server.Url("/doc"));
        ASSERT_TRUE(client) << "round " << round;
        ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
        std::string out = Path("out" + std::to_string(round) + ".pdf");
        ASSERT_TRUE(PrintPage(client, out)) << "round " << round;
        EXPECT_EQ(Head(out), "%PDF-");
        Shutdown();
        // Shutdown closes the browsers still open, so the client has already seen "closed".
        EXPECT_TRUE(client->closed) << client->Dump();
        EXPECT_TRUE(GroupGoneWithin(pid, std::chrono::seconds(5))) << "round " << round;
    }
}

TEST_F(EngineLifetime, KilledBrowserEndsItsBrowsersOnceAndAFreshEngineConverts) {
    // A page that keeps loading: an image that is never answered while the test runs.
    std::atomic<bool> release{false};
    // Holds the image request for up to 300 × 20 ms = 6 s, or until release is set, so the page is
    // still loading when the browser is killed.
    server.Http().Get("/slow.png", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.status = 404;
    });
    server.Page("/busy", "<p>busy</p><img src='/slow.png'>");
    server.Page("/doc", "<p>after the crash</p>");

    ASSERT_TRUE(Start()) << GetLastError();
    auto engine = CurrentEngine();
    int deaths = 0;
    std::string reason;
    engine->OnBrowserDeath([&](const std::string& why) {
        ++deaths;
        reason = why;
    });
    auto client = Open(server.Url("/busy"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("start main"); })) << client->Dump();
    int pid = GetBrowserProcessId();
    ASSERT_GT(pid, 0);
    // Only the browser process itself is killed, not its group; its helpers must still go away
    // afterwards.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The loop ends by itself once the browser is gone.
    ASSERT_TRUE(RunUntil([&] { return client->closed; }, 15000)) << client->Dump();
    // Lets the held request return now, so the server does not wait out the full 6 s when it
    // stops.
    release = true;
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(engine->Alive());
    // The client hears of it as a termination, then the close, each once.
    int terminated = client->IndexOf("terminated " + std::to_string(TS_PROCESS_WAS_KILLED) + " ");
    EXPECT_GE(terminated, 0) << client->Dump();
    EXPECT_LT(terminated, client->IndexOf("closed")) << client->Dump();
    int terminations = 0;
    // Counts events that start with "terminated"; exactly one is expected, though the death is
    // seen both by the engine and by the browser.
    for (const auto& e : client->events) terminations += e.rfind("terminated", 0) == 0;
    EXPECT_EQ(terminations, 1) << client->Dump();
    EXPECT_TRUE(GroupGoneWithin(pid, std::chrono::seconds(5)));
    // A dead engine refuses to create browsers instead of trying to use the gone process.
    EXPECT_FALSE(engine->CreateBrowser(std::make_shared<TestClient>(), server.Url("/doc"), {}, nullptr, nullptr));
    Shutdown();
    EXPECT_EQ(deaths, 1);  // stopping a dead engine is no second death

    // A fresh engine in the same process, with a new profile, must load a page and print it as
    // before.
    ASSERT_TRUE(Start()) << GetLastError();
    auto fresh = Open(server.Url("/doc"));
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(RunUntil([&] { return fresh->Has("end main"); })) << fresh->Dump();
    ASSERT_TRUE(PrintPage(fresh, Path("after.pdf")));
    EXPECT_EQ(Head(Path("after.pdf")), "%PDF-");
}
