#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestServer.h"

#include "chromium/Browser.h"
#include "chromium/Engine.h"
#include "chromium/Frame.h"
#include "chromium/RequestContext.h"

namespace chromium::testing {

using TestServer = vellix_test::TestServer;

// The engine of the running test (tests start one at a time on their main thread).
inline EnginePtr& CurrentEngine() {
    static EnginePtr engine;
    return engine;
}
inline std::string& LastStartError() {
    static std::string error;
    return error;
}
inline std::string GetLastError() { return LastStartError(); }

inline EnginePtr StartEngine(const EngineOptions& options, std::shared_ptr<App> app = nullptr) {
    LastStartError().clear();
    CurrentEngine() = Engine::Start(options, std::move(app), &LastStartError());
    return CurrentEngine();
}
// Stops the current engine (its browsers close first); a no-op without one.
inline void Shutdown() {
    if (auto engine = CurrentEngine()) {
        engine->Stop();
        CurrentEngine().reset();
    }
}
inline int GetBrowserProcessId() { return CurrentEngine() ? CurrentEngine()->BrowserPid() : -1; }
inline CommandLine GetLaunchCommandLine() { return CurrentEngine() ? CurrentEngine()->LaunchCommandLine() : CommandLine(); }
inline bool PostTask(std::function<void()> task) { return CurrentEngine() && CurrentEngine()->PostTask(std::move(task)); }
inline bool PostDelayedTask(std::function<void()> task, int64_t delayMs) {
    return CurrentEngine() && CurrentEngine()->PostDelayedTask(std::move(task), delayMs);
}
inline bool CurrentlyOnUiThread() { return CurrentEngine() && CurrentEngine()->OnUiThread(); }

// Runs the UI loop until `done` holds (checked after every Notify) or the bound passes.
class Waiter {
public:
    static Waiter& Instance() {
        static Waiter waiter;
        return waiter;
    }
    bool RunUntil(std::function<bool()> done, int boundMs = 10000) {
        if (done()) return true;
        auto engine = CurrentEngine();
        if (!engine) return false;
        done_ = std::move(done);
        int generation = ++generation_;
        engine->PostDelayedTask([this, generation, engine] {
            if (generation == generation_) engine->Quit();
        }, boundMs);
        engine->Run();
        ++generation_;
        bool result = done_ && done_();
        done_ = nullptr;
        return result;
    }
    // Called by test clients after each event they record.
    void Notify() {
        if (done_ && done_() && CurrentEngine()) CurrentEngine()->Quit();
    }

private:
    std::function<bool()> done_;
    int generation_ = 0;
};

inline bool RunUntil(std::function<bool()> done, int boundMs = 10000) {
    return Waiter::Instance().RunUntil(std::move(done), boundMs);
}

// Starts the browser for one test and stops it after.
class BrowserTestBase {
public:
    bool Start(std::shared_ptr<App> app = nullptr, EngineOptions options = {}) {
        if (options.profile_dir.empty()) {
            char pattern[] = "/tmp/vellix_test_profile_XXXXXX";
            profile_ = ::mkdtemp(pattern);
            options.profile_dir = profile_;
        }
        return StartEngine(options, std::move(app)) != nullptr;
    }
    ~BrowserTestBase() {
        Shutdown();
        if (!profile_.empty()) std::system(("rm -rf '" + profile_ + "'").c_str());
    }

private:
    std::string profile_;
};

}  // namespace chromium::testing
