#include "engine/SignalCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "chromium/BrowserProcess.h"
#include "common/Files.h"
#include "engine/WorkingFolders.h"
#include "log/EngineLog.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_started;
bool g_ending = false;
std::vector<std::string> g_folders;
std::string g_browserLog;
std::function<bool(std::function<void()>)> g_post;

const char* SignalName(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        default: return "SIGHUP";
    }
}

[[noreturn]] void EndRun(int signal) {
    std::vector<std::string> folders;
    std::string browserLog;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (g_ending) {
            // The other thread is ending the run; it exits the process.
            g_started.wait(lock, [] { return false; });
        }
        g_ending = true;
        folders = g_folders;
        browserLog = g_browserLog;
    }
    g_started.notify_all();
    chromium::StopRunningBrowser(std::chrono::milliseconds(2000));
    RemoveOpenTemporaries();
    const std::string logPath = EngineLog::DefaultContext()->path;
    if (!logPath.empty() && !browserLog.empty() && logPath != browserLog) AppendFile(browserLog, logPath);
    for (const auto& folder : folders) RemoveWorkingFolder(folder);
    EngineLog::Error(std::string("[main] Stopped by ") + SignalName(signal) +
                     ": browser ended, temporary files and working folders removed.");
    std::fflush(stdout);
    std::_Exit(128 + signal);
}

void Watch(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    // The UI thread ends the run between two of its steps, so no step sees its files vanish
    // halfway; when its loop does not run or does not answer, this thread ends it.
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_post && g_post([signal] { EndRun(signal); })) {
        g_started.wait_for(lock, std::chrono::seconds(3), [] { return g_ending; });
        if (g_ending) g_started.wait(lock, [] { return false; });
    }
    lock.unlock();
    EndRun(signal);
}

}  // namespace

void InstallSignalCleanup() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(Watch, signals).detach();
}

void SetSignalCleanupPoster(std::function<bool(std::function<void()>)> post) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_post = std::move(post);
}

void SetSignalCleanupFolders(const std::vector<std::string>& folders, const std::string& browserLog) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folders = folders;
    g_browserLog = browserLog;
}
