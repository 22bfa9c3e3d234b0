// The host against the real browser: conversions, refusals, cancels, start and shutdown.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/BrowserHolder.h"
#include "tests/host/HostHarness.h"

using namespace host_test;

namespace {

nlohmann::json Page(const std::string& url) { return {{"url", url}}; }

// A page handler that holds its answer until released (bounded, so a failed test ends).
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> waiting{0};
    void Hold() {
        ++waiting;
        for (int i = 0; i < 1500 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

}  // namespace

TEST_F(HostFixture, ConvertsBlockingAndAsyncAndRefusesWhatItMust) {
    server.Page("/doc", "<h1>Blocking page</h1>");
    Gate gate;
    server.Http().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        gate.Hold();
        res.set_content("<p>held page</p>", "text/html");
    });
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_RUNNING);
    EXPECT_EQ(vlx_engine_init(VELLIX_ENGINE_DIR, nullptr, nullptr, 0, 0, 1), 0);  // running: 0 at once

    WriteSettings("doc.cfg", Page(server.Url("/doc")));
    EXPECT_EQ(Convert("doc.cfg", "doc.pdf", "doc.report"), 0) << vlx_engine_last_error();
    EXPECT_STREQ(vlx_engine_last_error(), "");
    EXPECT_TRUE(IsPdf("doc.pdf"));

    // Refusals leave nothing queued and say why.
    EXPECT_EQ(Convert("doc.cfg", "doc.pdf", ""), 1);
    EXPECT_STREQ(vlx_engine_last_error(),
                 "vlx_convert: data_dir, input_setting, output_file and output_setting are required.");
    EXPECT_EQ(Convert("missing.cfg", "x.pdf", "x.report"), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "Invalid conversion arguments (see the log).");

    // With a limit of 1: the held request runs, the next waits in the queue.
    Completions completions;
    WriteSettings("held.cfg", Page(server.Url("/held")));
    ASSERT_EQ(ConvertAsync(1, "held.cfg", "held.pdf", "held.report", completions), 0);
    ASSERT_EQ(ConvertAsync(2, "doc.cfg", "queued.pdf", "queued.report", completions), 0);
    EXPECT_EQ(ConvertAsync(1, "doc.cfg", "dup.pdf", "dup.report", completions), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "vlx_convert_async: a request with this id is already in flight.");
    EXPECT_EQ(vlx_cancel(99), -1);
    // A queued request's callback arrives before vlx_cancel returns.
    EXPECT_EQ(vlx_cancel(2), 0);
    auto now = completions.Snapshot();
    ASSERT_EQ(now.count(2), 1u);
    EXPECT_EQ(now[2].code, 2);
    EXPECT_EQ(now[2].message, "Conversion cancelled.");
    EXPECT_FALSE(fs::exists(Data("queued.pdf")));

    // The running one cancelled while its page is held: code 2, no output.
    for (int i = 0; i < 500 && gate.waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(vlx_cancel(1), 0);
    ASSERT_TRUE(completions.WaitFor(2, 20000));
    gate.open = true;
    now = completions.Snapshot();
    EXPECT_EQ(now[1].code, 2);
    EXPECT_EQ(now[1].message, "Conversion cancelled.");
    EXPECT_FALSE(fs::exists(Data("held.pdf")));
    EXPECT_EQ(Report("held.report").value("error", std::string()), "Conversion cancelled.");
    // The id can be used again once its callback has run.
    ASSERT_EQ(ConvertAsync(1, "doc.cfg", "again.pdf", "again.report", completions), 0);
    ASSERT_TRUE(completions.WaitFor(3, 30000));
    EXPECT_EQ(completions.Snapshot()[1].code, 0);
}

TEST_F(HostFixture, TwoHtmlStringsOnOneDataFolderKeepTheirOwnFiles) {
    ASSERT_TRUE(Init(2)) << vlx_engine_last_error();
    WriteSettings("a.cfg", {{"htmlString", "<p>alpha text</p>"}});
    WriteSettings("b.cfg", {{"htmlString", "<p>bravo text</p>"}});
    Completions completions;
    ASSERT_EQ(ConvertAsync(1, "a.cfg", "a.pdf", "a.report", completions), 0);
    ASSERT_EQ(ConvertAsync(2, "b.cfg", "b.pdf", "b.report", completions), 0);
    ASSERT_TRUE(completions.WaitFor(2, 60000));
    auto results = completions.Snapshot();
    EXPECT_EQ(results[1].code, 0) << results[1].message;
    EXPECT_EQ(results[2].code, 0) << results[2].message;
    auto text = [&](const std::string& pdf) {
        std::string command = "pdftotext " + Data(pdf).string() + " -";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    };
    EXPECT_NE(text("a.pdf").find("alpha text"), std::string::npos);
    EXPECT_NE(text("b.pdf").find("bravo text"), std::string::npos);
    // The host's HTML files are gone with their requests.
    int htmlFiles = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "data")) htmlFiles += entry.path().extension() == ".html";
    EXPECT_EQ(htmlFiles, 0);
}

TEST_F(HostFixture, InitFromTwoThreadsThenShutdownLeavesNothingAndStaysStopped) {
    server.Page("/doc", "<p>doc</p>");
    fs::create_directories(root_ / "tmp");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    int results[2] = {-1, -1};
    std::thread first([&] { results[0] = Init(2, false) ? 0 : 1; });
    std::thread second([&] { results[1] = Init(2, false) ? 0 : 1; });
    first.join();
    second.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    ASSERT_EQ(vlx_engine_state(), VLX_STATE_RUNNING) << vlx_engine_last_error();
    // The host made its work folder in the temporary directory; the browser log is in it.
    auto hostFolders = [&] {
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(root_ / "tmp"))
            if (entry.path().filename().string().rfind("vlx_host_", 0) == 0) folders.push_back(entry.path());
        return folders;
    };
    auto folders = hostFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_FALSE(ChildPids().empty());

    WriteSettings("doc.cfg", Page(server.Url("/doc")));
    EXPECT_EQ(Convert("doc.cfg", "doc.pdf", "doc.report"), 0) << vlx_engine_last_error();
    EXPECT_TRUE(fs::exists(folders[0] / "cef.log"));

    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    EXPECT_TRUE(ChildPids().empty());
    EXPECT_TRUE(hostFolders().empty());
    // Once stopped, always stopped: init answers with the first result, conversions are refused.
    EXPECT_EQ(Init(2), true);
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_STOPPED);
    EXPECT_EQ(Convert("doc.cfg", "late.pdf", "late.report"), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "Engine is not initialised (vlx_engine_init first).");
    ::unsetenv("TMPDIR");
}

namespace {

struct Reentry {
    HostFixture* fixture = nullptr;
    std::string dataDir;
    std::atomic<int> convertResult{-1};
    std::atomic<int> shutdownResult{-1};
    std::string convertError, shutdownError;
    Completions completions;
};

void ReenteringCallback(int64_t id, int32_t code, const char* message, void* data) {
    auto* reentry = static_cast<Reentry*>(data);
    reentry->convertResult = vlx_convert(reentry->dataDir.c_str(), "doc.cfg", "inner.pdf", "inner.report", nullptr);
    reentry->convertError = vlx_engine_last_error();
    reentry->shutdownResult = vlx_engine_shutdown();
    reentry->shutdownError = vlx_engine_last_error();
    Completions::Callback(id, code, message, &reentry->completions);
}

}  // namespace

TEST_F(HostFixture, CallbackThatCallsBackIsRefusedInsteadOfWaitingForItself) {
    server.Page("/doc", "<p>doc</p>");
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    WriteSettings("doc.cfg", Page(server.Url("/doc")));
    Reentry reentry;
    reentry.dataDir = DataDir();
    ASSERT_EQ(vlx_convert_async(5, DataDir().c_str(), "doc.cfg", "doc.pdf", "doc.report", nullptr, ReenteringCallback,
                                &reentry),
              0);
    ASSERT_TRUE(reentry.completions.WaitFor(1, 30000));
    EXPECT_EQ(reentry.completions.Snapshot()[5].code, 0);
    EXPECT_EQ(reentry.convertResult, 1);
    EXPECT_NE(reentry.convertError.find("engine thread"), std::string::npos) << reentry.convertError;
    EXPECT_EQ(reentry.shutdownResult, VLX_STATE_RUNNING);
    EXPECT_NE(reentry.shutdownError.find("engine thread"), std::string::npos) << reentry.shutdownError;
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_RUNNING);
    EXPECT_FALSE(fs::exists(Data("inner.pdf")));
}

// Two hosts given one work folder: the second refuses at once and leaves the first one's
// browser and files alone.
TEST_F(HostFixture, AWorkFolderHeldByAnotherBrowserIsRefusedAtOnceAndLeftAlone) {
    std::ofstream(root_ / "work" / "theirs.txt") << "theirs";
    vellix_test::BrowserHolder holder(WorkDir());
    ASSERT_TRUE(fs::is_symlink(root_ / "work" / "SingletonLock"));
    const fs::path lock = fs::read_symlink(root_ / "work" / "SingletonLock");
    EXPECT_FALSE(Init(2));
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_FAILED);
    EXPECT_EQ(std::string(vlx_engine_last_error()),
              "CefInitialize failed. The work folder " + WorkDir() +
                  " is in use by the browser of another running process (pid " + std::to_string(holder.Pid()) +
                  "); give each host a work folder of its own.");
    EXPECT_EQ(ChildPids(), std::vector<int>{holder.Pid()});  // no browser of ours was started
    EXPECT_TRUE(holder.Alive());
    EXPECT_EQ(fs::read_symlink(root_ / "work" / "SingletonLock"), lock);
    EXPECT_EQ(ReadText(root_ / "work" / "theirs.txt"), "theirs");
    WriteSettings("doc.cfg", Page(server.Url("/doc")));
    EXPECT_EQ(Convert("doc.cfg", "doc.pdf", "doc.report"), 1);
}

// A browser killed outright left its lock in a reused work folder; the host removes it before
// its own browser starts, and says so in its log and in the trace.
TEST_F(HostFixture, AStaleLockInTheWorkFolderIsRepairedBeforeTheBrowserStarts) {
    ::setenv("TMPDIR", root_.c_str(), 1);  // where the trace goes
    const std::string target = vellix_test::HostName() + "-" + std::to_string(vellix_test::DeadPid());
    fs::create_symlink(target, root_ / "work" / "SingletonLock");
    fs::create_symlink("/tmp/org.chromium.Chromium.gone/SingletonSocket", root_ / "work" / "SingletonSocket");
    fs::create_symlink("42", root_ / "work" / "SingletonCookie");
    server.Page("/doc", "<h1>After the repair</h1>");
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    WriteSettings("doc.cfg", Page(server.Url("/doc")));
    EXPECT_EQ(Convert("doc.cfg", "doc.pdf", "doc.report"), 0) << vlx_engine_last_error();
    EXPECT_TRUE(IsPdf("doc.pdf"));
    EXPECT_NE(ReadText(root_ / "work" / "host.log")
                  .find("[host] Stale SingletonLock (" + target + ") and its socket and cookie removed from " +
                        WorkDir() + "."),
              std::string::npos);
    EXPECT_NE(ReadText(root_ / "cef-singleton-hooks.log").find("SingletonLock -> " + target), std::string::npos);
    vlx_engine_shutdown();
    ::unsetenv("TMPDIR");
}

// The host's own time-out (printTimeout 1 + navigationTimeout 5000 + 60 s; the navigation
// time-out leaves room to create the browser) ends the conversion for good: the callback says so once, the report is written, no
// output appears later, and the next request runs on the slot only after that.
TEST_F(HostFixture, HostTimeOutFailsTheClientTooAndFreesTheSlotAfterItsBrowser) {
    server.Page("/slow", "<p>Never printed</p>");
    std::atomic<int64_t> secondAskedAt{0};
    server.Http().Get("/second", [&](const httplib::Request&, httplib::Response& res) {
        secondAskedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        res.set_content("<p>Second page</p>", "text/html");
    });
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    // Loaded (or rendered as it is, on a slow machine), then a delay longer than the host allows.
    WriteSettings("slow.cfg", {{"url", server.Url("/slow")},
                               {"printTimeout", 1},
                               {"navigationTimeout", 5000},
                               {"renderOnTimeout", true},
                               {"conversionDelay", 120000}});
    WriteSettings("second.cfg", Page(server.Url("/second")));
    Completions completions;
    const std::string log = (root_ / "slow.log").string();
    ASSERT_EQ(vlx_convert_async(1, DataDir().c_str(), "slow.cfg", "slow.pdf", "slow.report", log.c_str(),
                                &Completions::Callback, &completions),
              0);
    ASSERT_EQ(ConvertAsync(2, "second.cfg", "second.pdf", "second.report", completions), 0);
    ASSERT_TRUE(completions.WaitFor(2, 120000));
    auto entries = completions.Snapshot();
    EXPECT_EQ(entries[1].calls, 1);
    EXPECT_EQ(entries[1].code, 1);
    EXPECT_EQ(entries[1].message, "Conversion timed out in the in-process host.");
    EXPECT_EQ(entries[2].calls, 1);
    EXPECT_EQ(entries[2].code, 0) << entries[2].message;
    EXPECT_GT(secondAskedAt.load(), entries[1].at.time_since_epoch().count());
    EXPECT_TRUE(IsPdf("second.pdf"));
    EXPECT_EQ(Report("slow.report").value("error", std::string()), "Conversion timed out in the in-process host.");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(Data("slow.pdf")));
    EXPECT_NE(ReadText(log).find("[host] Conversion did not complete within 65001 ms."), std::string::npos);
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    EXPECT_EQ(completions.Total(), 2);
}
