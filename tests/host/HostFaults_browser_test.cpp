// A hostile caller's ways into the host: races with shutdown, re-entrant callbacks, names that
// leave the data folder, failures that must say why.
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/host/HostHarness.h"

using namespace host_test;

namespace {

// Runs `body` on a thread of its own; false when it has not returned within the bound (the
// thread is then left behind, so a deadlock fails the test instead of hanging it).
bool ReturnsWithin(std::function<void()> body, int boundMs) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return future.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready;
}

}  // namespace

// Requests being built while the engine shuts down: every accepted one completes exactly once,
// every refused one never, and nothing crashes.
TEST_F(HostFixture, ShutdownRacingSubmissionsEndsEveryAcceptedRequestOnce) {
    ASSERT_TRUE(Init(2)) << vlx_engine_last_error();
    Completions completions;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t) {
        submitters.emplace_back([&, t] {
            for (int64_t n = 0; !stop; ++n) {
                const int64_t id = t * 1000000 + n;
                // Missing settings: refused while being built, the window shutdown must respect.
                if (ConvertAsync(id, "missing.cfg", "x.pdf", "x.report", completions) == 0) ++accepted;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    stop = true;
    for (auto& thread : submitters) thread.join();
    EXPECT_EQ(accepted.load(), 0);
    EXPECT_EQ(completions.Total(), 0);
}

// A build that throws (here: a relative output in a removed working folder) leaves no id
// behind: the same id is accepted again at once.
TEST_F(HostFixture, AFailedBuildLeavesItsIdFree) {
    server.Page("/doc", "<p>doc</p>");
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    const fs::path before = fs::current_path();
    const fs::path gone = root_ / "gone";
    fs::create_directories(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    fs::remove(gone);
    Completions completions;
    const std::string html = nlohmann::json{{"htmlString", "<p>x</p>"}}.dump();
    EXPECT_EQ(vlx_convert_json_async(7, html.c_str(), "out.pdf", nullptr, nullptr, &Completions::Callback,
                                     &completions),
              1);
    EXPECT_STRNE(vlx_engine_last_error(), "");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    const std::string doc = nlohmann::json{{"url", server.Url("/doc")}}.dump();
    const std::string out = Data("doc.pdf").string();
    ASSERT_EQ(vlx_convert_json_async(7, doc.c_str(), out.c_str(), nullptr, nullptr, &Completions::Callback,
                                     &completions),
              0)
        << vlx_engine_last_error();
    ASSERT_TRUE(completions.WaitFor(1, 60000));
    EXPECT_EQ(completions.Snapshot()[7].code, 0);
    EXPECT_TRUE(IsPdf("doc.pdf"));
}

namespace {

struct ShutdownFromCallback {
    Gate* gate = nullptr;
    std::atomic<int> state{-1};
    Completions completions;
};

void CallsShutdown(int64_t id, int32_t code, const char* message, void* data) {
    auto* self = static_cast<ShutdownFromCallback*>(data);
    self->gate->open = true;  // lets the running conversion end
    self->state = vlx_engine_shutdown();
    Completions::Callback(id, code, message, &self->completions);
}

}  // namespace

// A queued request's callback runs on the shutdown thread and calls shutdown itself: it gets an
// answer instead of waiting for the shutdown it is part of.
TEST_F(HostFixture, ACallbackCallingShutdownDuringShutdownDoesNotDeadlock) {
    Gate gate;
    server.Http().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        gate.Hold();
        res.set_content("<p>held</p>", "text/html");
    });
    server.Page("/doc", "<p>doc</p>");
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    WriteSettings("held.cfg", {{"url", server.Url("/held")}});
    WriteSettings("doc.cfg", {{"url", server.Url("/doc")}});
    ShutdownFromCallback reentry;
    reentry.gate = &gate;
    ASSERT_EQ(vlx_convert_async(1, DataDir().c_str(), "held.cfg", "held.pdf", "held.report", nullptr,
                                &Completions::Callback, &reentry.completions),
              0);
    ASSERT_EQ(vlx_convert_async(2, DataDir().c_str(), "doc.cfg", "doc.pdf", "doc.report", nullptr, CallsShutdown,
                                &reentry),
              0);
    ASSERT_TRUE(gate.AwaitWaiting());
    std::atomic<int> reached{-1};
    ASSERT_TRUE(ReturnsWithin([&] { reached = vlx_engine_shutdown(); }, 60000));
    EXPECT_EQ(reached.load(), VLX_STATE_STOPPED);
    auto results = reentry.completions.Snapshot();
    EXPECT_EQ(results[2].code, 1);
    EXPECT_EQ(results[2].message, "The in-process engine host is shutting down.");
    EXPECT_EQ(results[1].calls, 1);
    EXPECT_NE(reentry.state.load(), -1);
}

// Names that leave the data folder are refused before anything is read or written.
TEST_F(HostFixture, NamesOutsideTheDataFolderAreRefused) {
    server.Page("/doc", "<p>doc</p>");
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    WriteSettings("doc.cfg", {{"url", server.Url("/doc")}});
    fs::create_directories(root_ / "data" / "sub");
    WriteSettings("sub/inner.cfg", {{"url", server.Url("/doc")}});
    const std::string outside = (root_ / "outside.pdf").string();
    const std::string refused = "vlx_convert: input_setting, output_file and output_setting must be names inside data_dir.";
    struct Case {
        const char* input;
        const char* output;
        const char* report;
    };
    const Case cases[] = {
        {"doc.cfg", "../outside.pdf", "doc.report"},
        {"doc.cfg", outside.c_str(), "doc.report"},
        {"doc.cfg", "doc.pdf", "../doc.report"},
        {"doc.cfg", "doc.pdf", "/tmp/doc.report"},
        {"../data/doc.cfg", "doc.pdf", "doc.report"},
        {"sub/../../data/doc.cfg", "doc.pdf", "doc.report"},
        {"/etc/hostname", "doc.pdf", "doc.report"},
        {"doc.cfg", "..", "doc.report"},
    };
    Completions completions;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.output + " " + c.report);
        EXPECT_EQ(Convert(c.input, c.output, c.report), 1);
        EXPECT_EQ(vlx_engine_last_error(), refused);
        EXPECT_EQ(ConvertAsync(3, c.input, c.output, c.report, completions), 1);
        EXPECT_EQ(vlx_engine_last_error(), refused);
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(root_ / "doc.report"));
    EXPECT_FALSE(fs::exists(Data("doc.pdf")));
    EXPECT_EQ(completions.Total(), 0);
    // A name in a folder of the data folder stays inside it.
    EXPECT_EQ(Convert("sub/inner.cfg", "sub/inner.pdf", "sub/inner.report"), 0) << vlx_engine_last_error();
    EXPECT_TRUE(IsPdf("sub/inner.pdf"));
}

// A failed conversion says why: the report's error is the last error and the callback's message.
TEST_F(HostFixture, AnOrdinaryFailureCarriesItsReason) {
    server.Http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<p>no such page</p>", "text/html");
    });
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    WriteSettings("missing.cfg", {{"url", server.Url("/missing")}});
    EXPECT_EQ(Convert("missing.cfg", "a.pdf", "a.report"), 1);
    const std::string reason = Report("a.report").value("error", std::string());
    ASSERT_NE(reason, "");
    EXPECT_EQ(vlx_engine_last_error(), reason);
    Completions completions;
    ASSERT_EQ(ConvertAsync(1, "missing.cfg", "b.pdf", "b.report", completions), 0);
    ASSERT_TRUE(completions.WaitFor(1, 60000));
    EXPECT_EQ(completions.Snapshot()[1].code, 1);
    EXPECT_EQ(completions.Snapshot()[1].message, Report("b.report").value("error", std::string()));
    EXPECT_EQ(completions.Snapshot()[1].message, reason);
}

// A limit beyond what one machine can hold is capped, and a warm-up time that is not used is
// said to be ignored.
TEST_F(HostFixture, StartUpValuesTheHostDoesNotFollowAreLogged) {
    ::setenv("VLX_HOST_WARMUP_MS", "500", 1);
    ASSERT_TRUE(Init(1000000)) << vlx_engine_last_error();
    ::unsetenv("VLX_HOST_WARMUP_MS");
    const std::string log = ReadText(root_ / "work" / "host.log");
    EXPECT_NE(log.find("[host] max_concurrent 1000000 is above the cap; at most 64 conversions run at once."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[host] VLX_HOST_WARMUP_MS=500 is ignored"), std::string::npos) << log;
}

// A conversion still running when shutdown's 30 seconds are over fails for good: its client
// fails too, so its report says why and no output can appear after the failed completion.
TEST_F(HostFixture, AConversionShutdownGivesUpOnFailsItsClientToo) {
    Gate gate;
    server.Http().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        gate.Hold(120000);
        res.set_content("<p>held</p>", "text/html");
    });
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    WriteSettings("held.cfg", {{"url", server.Url("/held")}, {"navigationTimeout", 0}});
    Completions completions;
    ASSERT_EQ(ConvertAsync(1, "held.cfg", "held.pdf", "held.report", completions), 0);
    ASSERT_TRUE(gate.AwaitWaiting());
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    gate.open = true;
    auto results = completions.Snapshot();
    EXPECT_EQ(results[1].calls, 1);
    EXPECT_EQ(results[1].code, 1);
    EXPECT_EQ(results[1].message, "The in-process engine host is shutting down.");
    EXPECT_EQ(Report("held.report").value("error", std::string()), "The in-process engine host is shutting down.");
    EXPECT_FALSE(fs::exists(Data("held.pdf")));
}
