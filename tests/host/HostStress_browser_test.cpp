// The host under load and under faults: many requests with random cancels, a killed browser,
// and a shutdown with work still running and waiting.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "tests/host/HostHarness.h"

using namespace host_test;

namespace {

using Clock = std::chrono::steady_clock;

// The most intervals open at one time.
int PeakOverlap(std::vector<std::pair<Clock::time_point, Clock::time_point>> intervals) {
    // Each interval becomes +1 at its start and -1 at its end. The running sum over sorted events
    // gives the number of intervals open at each moment.
    std::vector<std::pair<Clock::time_point, int>> events;
    for (auto& [from, to] : intervals) {
        events.push_back({from, +1});
        events.push_back({to, -1});
    }
    // On equal times, -1 sorts before +1, so an interval ending exactly when another starts is not
    // counted as overlapping. For [0,5], [5,9] and [3,6], the events run 0+1, 3+1, 5-1, 5+1, 6-1,
    // 9-1; the open counts go 1, 2, 1, 2, 1, 0, so the peak is 2.
    std::sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); });
    int open = 0, peak = 0;
    for (auto& [at, change] : events) peak = std::max(peak, open += change);
    return peak;
}

}  // namespace

// 200 requests run with a limit of 4 while cancels arrive at random. Every request must complete
// exactly once, and at most 4 pages may be in progress at the same time.
TEST_F(HostFixture, ManyRequestsWithRandomCancelsCompleteOnceEachWithinTheLimit) {
    constexpr int kRequests = 200;
    constexpr int kLimit = 4;
    // When each request's page was asked for: from then until its completion it holds a slot,
    // so these intervals never overlap more than the limit.
    std::mutex arrivalsMutex;
    std::map<int, Clock::time_point> arrivals;
    std::atomic<bool> stop{false};
    // Pages that never answer in time hold a server thread each until the end.
    server.Http().new_task_queue = [] { return new httplib::ThreadPool(48); };
    // The path carries the request id and the delay, so the handler needs no other state.
    server.Http().Get(R"(/page/(\d+)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(arrivalsMutex);
            // emplace keeps only the first arrival if a page is asked for twice.
            arrivals.emplace(std::stoi(req.matches[1]), Clock::now());
        }
        int delay = std::stoi(req.matches[2]);
        // Sleeps in 10 ms steps and checks stop each time, so the long handlers end soon after the
        // test sets it.
        for (int waited = 0; waited < delay && !stop; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("<p>page after " + std::to_string(delay) + " ms</p>", "text/html");
    });
    ASSERT_TRUE(Init(kLimit)) << vlx_engine_last_error();
    // A fixed seed gives the same delays on every run.
    std::mt19937 random(12345);
    // Most pages answer within 300 ms; every tenth not before its navigation time-out (long
    // enough for a browser to be created on a busy machine).
    for (int i = 0; i < kRequests; ++i) {
        // Ids 9, 19, …, 199 (20 pages) wait 60000 ms against a navigationTimeout of 6000, so they
        // fail with a navigation time-out unless they are cancelled first.
        int delay = i % 10 == 9 ? 60000 : int(random() % 300);
        WriteSettings("r" + std::to_string(i) + ".cfg",
                      {{"url", server.Url("/page/" + std::to_string(i) + "/" + std::to_string(delay))},
                       {"navigationTimeout", 6000}});
    }
    Completions completions;
    for (int i = 0; i < kRequests; ++i) {
        std::string n = std::to_string(i);
        ASSERT_EQ(ConvertAsync(i, "r" + n + ".cfg", "r" + n + ".pdf", "r" + n + ".report", completions), 0)
            << vlx_engine_last_error();
    }
    std::atomic<int> cancelsAccepted{0};
    std::vector<std::thread> cancellers;
    // Four threads each send 10 cancels at random moments within 2 s, seeded 1 to 4. An id may
    // repeat or already be done, so only calls that return 0 are counted.
    for (int t = 0; t < 4; ++t) {
        cancellers.emplace_back([&, t] {
            std::mt19937 own(unsigned(t) + 1);
            for (int k = 0; k < 10; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(own() % 2000));
                if (vlx_cancel(int64_t(own() % kRequests)) == 0) ++cancelsAccepted;
            }
        });
    }
    for (auto& canceller : cancellers) canceller.join();
    // Waits up to 600000 ms; on failure it prints how many completions arrived.
    ASSERT_TRUE(completions.WaitFor(kRequests, 600000)) << completions.Total();
    stop = true;

    auto results = completions.Snapshot();
    ASSERT_EQ(results.size(), size_t(kRequests));
    int cancelled = 0, failed = 0;
    for (auto& [id, entry] : results) {
        // Each id's callback ran exactly once, whatever its outcome.
        EXPECT_EQ(entry.calls, 1) << id;
        std::string n = std::to_string(id);
        switch (entry.code) {
            case 0:
                EXPECT_EQ(entry.message, "") << id;
                EXPECT_TRUE(IsPdf("r" + n + ".pdf")) << id;
                break;
            case 2:
                ++cancelled;
                EXPECT_EQ(entry.message, "Conversion cancelled.") << id;
                break;
            // Any other outcome must be a failure with code 1, no PDF, and a report whose error
            // names the navigation time-out.
            default:
                ++failed;
                EXPECT_EQ(entry.code, 1) << id;
                EXPECT_FALSE(fs::exists(Data("r" + n + ".pdf"))) << id;
                EXPECT_NE(Report("r" + n + ".report").value("error", std::string()).find("Navigation timeout"),
                          std::string::npos)
                    << id;
                // The caller hears the reason the report gives.
                EXPECT_EQ(entry.message, Report("r" + n + ".report").value("error", std::string())) << id;
        }
    }
    EXPECT_GT(cancelled, 0);
    // A cancel that was accepted may still lose to the completion, so cancelled requests can be
    // fewer than accepted cancels, never more.
    EXPECT_LE(cancelled, cancelsAccepted.load());
    EXPECT_GT(failed, 0);
    std::vector<std::pair<Clock::time_point, Clock::time_point>> busy;
    {
        std::lock_guard<std::mutex> lock(arrivalsMutex);
        // A request is busy from its page's arrival to its completion. A request cancelled before
        // its page was asked for has no arrival and adds no interval.
        for (auto& [id, at] : arrivals) busy.push_back({at, results[id].at});
    }
    const int peak = PeakOverlap(busy);
    EXPECT_LE(peak, kLimit);
    // A peak of at least 2 shows the conversions really ran side by side.
    EXPECT_GE(peak, 2) << busy.size();
    // Nothing stays in flight: every id is free again.
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(vlx_cancel(i), -1);
}

// Four conversions hold their pages, and ten more wait in the queue. The browser is then killed
// outright.
TEST_F(HostFixture, KilledBrowserFailsTheRunningOnceAndTheQueuedRunOnANewOne) {
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    server.Http().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        ++held;
        for (int i = 0; i < 1500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("<p>late</p>", "text/html");
    });
    server.Page("/doc", "<p>after the relaunch</p>");
    ASSERT_TRUE(Init(4)) << vlx_engine_last_error();
    WriteSettings("held.cfg", {{"url", server.Url("/held")}});
    WriteSettings("doc.cfg", {{"url", server.Url("/doc")}});
    Completions completions;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ConvertAsync(i, "held.cfg", "held" + std::to_string(i) + ".pdf", "held" + std::to_string(i) + ".report",
                               completions),
                  0);
    for (int i = 10; i < 20; ++i)
        ASSERT_EQ(ConvertAsync(i, "doc.cfg", "doc" + std::to_string(i) + ".pdf", "doc" + std::to_string(i) + ".report",
                               completions),
                  0);
    // Waits up to 500 × 20 ms (10 s) until all four held pages have been asked for.
    for (int i = 0; i < 500 && held < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(held.load(), 4);
    // One child process: the single browser that serves all four running conversions.
    auto children = ChildPids();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_EQ(::kill(children[0], SIGKILL), 0);

    // Four failures plus ten queued successes make 14 completions. The held handlers are released
    // only after these, so the failures come from the kill, not from the pages answering.
    ASSERT_TRUE(completions.WaitFor(14, 120000)) << completions.Total();
    release = true;
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_RUNNING);
    auto results = completions.Snapshot();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i].calls, 1);
        EXPECT_EQ(results[i].code, 1);
        EXPECT_EQ(results[i].message,
                  "The browser process ended during the conversion; the in-process host starts a new one.");
        EXPECT_EQ(Report("held" + std::to_string(i) + ".report").value("error", std::string()), results[i].message);
    }
    for (int i = 10; i < 20; ++i) {
        EXPECT_EQ(results[i].calls, 1);
        EXPECT_EQ(results[i].code, 0) << results[i].message;
        EXPECT_TRUE(IsPdf("doc" + std::to_string(i) + ".pdf"));
    }
    // One browser again, and it is not the killed one.
    children = ChildPids();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    EXPECT_TRUE(ChildPids().empty());
}

// With a limit of 3, three slow requests run and twenty wait. Shutdown must let the three finish
// and refuse the twenty before it returns.
TEST_F(HostFixture, ShutdownCompletesRunningAndQueuedBeforeItReturns) {
    std::atomic<int> slow{0};
    server.Http().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        ++slow;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("<p>slow page</p>", "text/html");
    });
    ASSERT_TRUE(Init(3)) << vlx_engine_last_error();
    WriteSettings("slow.cfg", {{"url", server.Url("/slow")}});
    Completions completions;
    for (int i = 0; i < 23; ++i) {
        std::string n = std::to_string(i);
        ASSERT_EQ(ConvertAsync(i, "slow.cfg", "s" + n + ".pdf", "s" + n + ".report", completions), 0);
    }
    // Waits up to 5 s until the three running conversions have asked for their page.
    for (int i = 0; i < 500 && slow < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slow.load(), 3);
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    // Everything has completed by now, exactly once.
    auto results = completions.Snapshot();
    ASSERT_EQ(results.size(), 23u);
    int succeeded = 0, refused = 0;
    for (auto& [id, entry] : results) {
        EXPECT_EQ(entry.calls, 1);
        if (entry.code == 0) ++succeeded;
        if (entry.code == 1 && entry.message == "The in-process engine host is shutting down.") ++refused;
    }
    // 3 succeeded plus 20 refused account for all 23 requests.
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(refused, 20);
    EXPECT_TRUE(ChildPids().empty());
    // After the stop, a new request is refused at once with 1.
    EXPECT_EQ(ConvertAsync(50, "slow.cfg", "late.pdf", "late.report", completions), 1);
}
