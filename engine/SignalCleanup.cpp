#include "engine/SignalCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "chromium/BrowserProcess.h"
#include "common/Files.h"
#include "engine/WorkingFolders.h"
#include "log/EngineLog.h"

namespace {

// Never destroyed: the watcher may use it at any moment, also while the process ends.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ending = false;  // a stop has begun; it ends the process
    int deferrals = 0;
    std::vector<std::string> folders;
    std::string browserLog;
    std::function<bool(std::function<void()>)> post;
};

State& Shared() {
    static State* state = new State;
    return *state;
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        default: return "SIGHUP";
    }
}

// Waits for the stop that has begun to end the process; `lock` holds the state's mutex.
[[noreturn]] void WaitForTheEnd(std::unique_lock<std::mutex>& lock) {
    State& s = Shared();
    while (true) s.changed.wait(lock);
}

[[noreturn]] void EndRun(int signal) {
    State& s = Shared();
    std::vector<std::string> folders;
    std::string browserLog;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // The other thread is ending the run; it exits the process.
        if (s.ending) WaitForTheEnd(lock);
        s.ending = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.deferrals == 0; });
        folders = s.folders;
        browserLog = s.browserLog;
    }
    chromium::StopRunningBrowser(std::chrono::milliseconds(2000));
    RemoveOpenTemporaries();
    const std::string logPath = EngineLog::DefaultContext()->path;
    if (!logPath.empty() && !browserLog.empty() && logPath != browserLog) AppendFile(browserLog, logPath);
    for (const auto& folder : folders) RemoveWorkingFolder(folder);
    EngineLog::Error(std::string("[main] Stopped by ") + SignalName(signal) +
                     ": browser ended, temporary files and working folders removed.");
    // A browser the main thread was starting as the stop began is running by now.
    chromium::StopRunningBrowser(std::chrono::milliseconds(2000));
    std::fflush(nullptr);
    std::_Exit(128 + signal);
}

void Watch(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    // The UI thread ends the run between two of its steps, so no step sees its files vanish
    // halfway; when its loop does not run or does not answer, this thread ends it.
    State& s = Shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.post && s.post([signal] { EndRun(signal); })) {
        s.changed.wait_for(lock, std::chrono::seconds(3), [&] { return s.ending; });
        if (s.ending) WaitForTheEnd(lock);
    }
    lock.unlock();
    EndRun(signal);
}

}  // namespace

void InstallSignalCleanup() {
    Shared();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(Watch, signals).detach();
}

void SetSignalCleanupPoster(std::function<bool(std::function<void()>)> post) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().post = std::move(post);
}

void SetSignalCleanupFolders(const std::vector<std::string>& folders, const std::string& browserLog) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().folders = folders;
    Shared().browserLog = browserLog;
}

void EndProcess(int code) {
    std::unique_lock<std::mutex> lock(Shared().mutex);
    if (Shared().ending) WaitForTheEnd(lock);
    // Under the lock: a signal from now on finds the process gone before its stop can begin.
    std::fflush(nullptr);
    std::_Exit(code);
}

void AwaitStopIfEnding() {
    std::unique_lock<std::mutex> lock(Shared().mutex);
    if (Shared().ending) WaitForTheEnd(lock);
}

StopDeferral::StopDeferral() {
    std::unique_lock<std::mutex> lock(Shared().mutex);
    if (Shared().ending) WaitForTheEnd(lock);
    ++Shared().deferrals;
}

StopDeferral::~StopDeferral() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    --Shared().deferrals;
    Shared().changed.notify_all();
}
