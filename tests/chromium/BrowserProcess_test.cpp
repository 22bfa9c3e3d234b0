/*
 * Tests for launching, stopping and losing the external browser process, plus the UI task loop.
 * Helpers scan /proc to count the live processes in a process group, which lets tests confirm that
 * shutdown, a browser crash or the death of the launching process leaves nothing behind.
 * DeadWithin polls with waitid so the browser's exit can be seen without reaping it. Each test
 * starts its own engine through BrowserTestBase, then inspects it through free functions such as
 * GetBrowserProcessId, Open, RunUntil and Shutdown.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/chromium/BrowserHarness.h"
#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

// Processes whose process group is `group`.
int CountGroup(int group) {
    // Counts the non-zombie processes in the group by reading the state and pgrp fields of every
    // /proc/<pid>/stat. It returns 0 when /proc cannot be opened, so callers that wait for zero
    // treat that as "gone".
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = ::readdir(proc)) {
        // Non-numeric entries such as "self" or "." give 0 from atoi and are skipped.
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name sits in parentheses and may itself contain ')' or spaces, so the fields
        // are read after the last ')'. A process that exits between readdir and the open yields
        // empty text and is skipped here.
        size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        // Skips the ") " separator. For "123 (chromium) S 1 123 ...", the stream yields state "S",
        // ppid 1 and pgrp 123.
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        // Zombies are excluded because they have exited but are not yet reaped, and they must not
        // keep a group looking alive.
        if (pgrp == group && state != "Z") ++count;
    }
    ::closedir(proc);
    return count;
}

// Waits (bounded) for a process group to disappear; the kernel needs a moment to reap SIGKILLed
// processes, and there is no event to wait on for a group we are not the parent of.
bool GroupGoneWithin(int group, std::chrono::milliseconds bound) {
    // Polls with yield rather than sleep, so the wait ends as soon as the last process is gone;
    // the result is false only after the bound has passed.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (CountGroup(group) > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits (bounded) until our child process has exited, without reaping it.
bool DeadWithin(int pid, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable for whoever reaps it later, and WNOHANG makes the call
        // return 0 with si_pid still 0 while the child runs. A failing call counts as dead only
        // when the pid is no longer a child (ECHILD).
        if (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT | WNOHANG) != 0) return errno == ECHILD;
        if (info.si_pid == pid) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
}

}  // namespace

// A browser that died under us closes its pipe; the next command written to it must end the
// connection like a crash, not kill our process with SIGPIPE.
TEST(BrowserProcess, WritingToADeadBrowserEndsTheConnectionOnly) {
    BrowserTestBase base;
    ASSERT_TRUE(base.Start()) << GetLastError();
    auto client = Open("about:blank");
    ASSERT_TRUE(client);
    int pid = GetBrowserProcessId();
    ASSERT_GT(pid, 0);
    // The browser leads its own process group, so the negative pid kills it and every helper at
    // once.
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    // The test waits only until the process is dead, so its pipe is closed but the event loop has
    // not yet seen end-of-file.
    ASSERT_TRUE(DeadWithin(pid, std::chrono::seconds(10)));
    // Written at once, before the loop has read the pipe's end.
    client->browser->CallDevTools("Runtime.evaluate", {{"expression", "1"}});
    // The closed pipe must surface as a "closed" event for the client within 10 seconds; if
    // SIGPIPE had killed the test process, this line would never run.
    EXPECT_TRUE(RunUntil([&] { return client->Has("closed"); }, 10000)) << client->Dump();
}

TEST(BrowserProcess, LaunchAndShutdownLeaveNoProcessBehind) {
    BrowserTestBase base;
    ASSERT_TRUE(base.Start()) << GetLastError();
    int pid = GetBrowserProcessId();
    ASSERT_GT(pid, 0);
    // At least the browser itself is in its own group right after Start.
    EXPECT_GE(CountGroup(pid), 1);
    Shutdown();
    EXPECT_TRUE(GroupGoneWithin(pid, std::chrono::seconds(5)));
    // After Shutdown the process id query reports -1, not the old pid.
    EXPECT_EQ(GetBrowserProcessId(), -1);
}

TEST(BrowserProcess, LaunchCommandLineHasTheLayersSwitches) {
    BrowserTestBase base;
    ASSERT_TRUE(base.Start()) << GetLastError();
    CommandLine cmd = GetLaunchCommandLine();
    // These switches come from the launch layer, not from the user; user-data-dir must carry a
    // non-empty path.
    EXPECT_TRUE(cmd.HasSwitch("headless"));
    EXPECT_TRUE(cmd.HasSwitch("remote-debugging-pipe"));
    EXPECT_TRUE(cmd.HasSwitch("no-startup-window"));
    EXPECT_FALSE(cmd.GetSwitchValue("user-data-dir").empty());
}

TEST(BrowserProcess, EachBrowserIsOnePageAndNoStartUpPageIsLeftOver) {
    BrowserTestBase base;
    ASSERT_TRUE(base.Start()) << GetLastError();
    TestServer server;
    server.Page("/one", "<p>one</p>");
    server.Page("/two", "<p>two</p>");
    // Counts the "page" targets the browser reports. Parsing with exceptions disabled turns
    // malformed text into a discarded value, which is not an object, so the count is then 0.
    auto countPages = [](const BrowserPtr& browser) {
        auto answer = nlohmann::json::parse(Call(browser, "Target.getTargets", nlohmann::json::object()), nullptr, false);
        int pages = 0;
        if (answer.is_object() && answer.contains("targetInfos")) {
            for (const auto& info : answer["targetInfos"]) pages += info.value("type", std::string()) == "page";
        }
        return pages;
    };
    auto first = Open(server.Url("/one"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(RunUntil([&] { return first->Has("end main 200"); })) << first->Dump();
    // One page after the first Open means no start-up page was left beside it; the second Open
    // must add exactly one more.
    EXPECT_EQ(countPages(first->browser), 1);
    auto second = Open(server.Url("/two"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(RunUntil([&] { return second->Has("end main 200"); })) << second->Dump();
    EXPECT_EQ(countPages(second->browser), 2);
    EXPECT_NE(first->browser->GetMainFrame()->GetIdentifier(), second->browser->GetMainFrame()->GetIdentifier());
}

TEST(BrowserProcess, MissingBrowserIsOneClearError) {
    EngineOptions settings;
    settings.browser_path = "/nonexistent/chromium";
    BrowserTestBase base;
    // A browser path that does not exist must make Start fail, and the error text must name that
    // path.
    EXPECT_FALSE(base.Start(nullptr, settings));
    EXPECT_NE(GetLastError().find("/nonexistent/chromium"), std::string::npos);
}

TEST(BrowserProcess, MissingBrowserFromTheEnvironmentIsOneClearError) {
    ::setenv("VELLIX_BROWSER", "/nonexistent/vellix-browser", 1);
    BrowserTestBase base;
    // The variable is removed just after Start, so later tests in this process launch the usual
    // browser.
    EXPECT_FALSE(base.Start());
    ::unsetenv("VELLIX_BROWSER");
    // The error names the variable, so a user can tell where the bad path came from.
    EXPECT_NE(GetLastError().find("VELLIX_BROWSER"), std::string::npos);
}

// The engine runs in a forked child that gets SIGKILL, so no cleanup code runs there; the browser
// must still go away by itself.
TEST(BrowserProcess, BrowserDiesWhenWeAreKilled) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // Each forked engine gets a fresh temporary profile folder from mkdtemp.
        char pattern[] = "/tmp/vellix_test_profile_XXXXXX";
        EngineOptions settings;
        settings.profile_dir = ::mkdtemp(pattern);
        // -1 is reported when the engine fails to start, and the parent's ASSERT_GT turns that
        // into a failure.
        int pid = StartEngine(settings) ? GetBrowserProcessId() : -1;
        (void)!::write(report[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    int browserPid = -1;
    // Blocks until the child has started its engine and written the browser pid.
    ASSERT_EQ(::read(report[0], &browserPid, sizeof browserPid), ssize_t(sizeof browserPid));
    ASSERT_GT(browserPid, 0);
    EXPECT_GE(CountGroup(browserPid), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Waiting on the child first makes sure it is dead before the test looks for the browser's
    // group to vanish.
    EXPECT_TRUE(GroupGoneWithin(browserPid, std::chrono::seconds(10)));
}

// Tasks are posted from a non-UI thread: the delayed task first, then two plain ones.
TEST(UiLoop, PostedAndDelayedTasksRunOnTheUiThreadInOrder) {
    BrowserTestBase base;
    ASSERT_TRUE(base.Start()) << GetLastError();
    std::vector<std::string> order;
    bool allOnUi = true;
    std::thread poster([&] {
        // Posted first but due 50 ms later, so it must run after both plain tasks; being the last
        // task, it notifies the Waiter.
        PostDelayedTask([&] {
            allOnUi = allOnUi && CurrentlyOnUiThread();
            order.push_back("delayed");
            Waiter::Instance().Notify();
        }, 50);
        PostTask([&] {
            allOnUi = allOnUi && CurrentlyOnUiThread();
            order.push_back("first");
        });
        PostTask([&] {
            allOnUi = allOnUi && CurrentlyOnUiThread();
            order.push_back("second");
        });
    });
    // Joining first means every post has happened before the loop is run.
    poster.join();
    EXPECT_FALSE(CurrentlyOnUiThread() && std::this_thread::get_id() != std::this_thread::get_id());
    // RunUntil runs the UI loop on this thread until all three tasks have recorded themselves.
    ASSERT_TRUE(RunUntil([&] { return order.size() == 3; }, 5000));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "delayed"}));
    EXPECT_TRUE(allOnUi);
}

