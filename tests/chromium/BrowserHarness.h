#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestServer.h"

#include "chromium/Engine.h"

namespace chromium::testing {

using TestServer = vellix_test::TestServer;

// Runs the UI loop until `done` holds (checked after every Notify) or the bound passes.
class Waiter {
public:
    static Waiter& Instance() {
        static Waiter waiter;
        return waiter;
    }
    bool RunUntil(std::function<bool()> done, int boundMs = 10000) {
        if (done()) return true;
        done_ = std::move(done);
        int generation = ++generation_;
        PostDelayedTask([this, generation] {
            if (generation == generation_) QuitMessageLoop();
        }, boundMs);
        RunMessageLoop();
        ++generation_;
        bool result = done_ && done_();
        done_ = nullptr;
        return result;
    }
    // Called by test clients after each event they record.
    void Notify() {
        if (done_ && done_()) QuitMessageLoop();
    }

private:
    std::function<bool()> done_;
    int generation_ = 0;
};

inline bool RunUntil(std::function<bool()> done, int boundMs = 10000) {
    return Waiter::Instance().RunUntil(std::move(done), boundMs);
}

// Starts the browser for one test and shuts it down after.
class BrowserTestBase {
public:
    bool Start(std::shared_ptr<App> app = nullptr, Settings settings = {}) {
        if (settings.root_cache_path.empty()) {
            char pattern[] = "/tmp/vellix_test_profile_XXXXXX";
            profile_ = ::mkdtemp(pattern);
            settings.root_cache_path = profile_;
        }
        started_ = Initialize(MainArgs{}, settings, std::move(app));
        return started_;
    }
    ~BrowserTestBase() {
        if (started_) Shutdown();
        if (!profile_.empty()) std::system(("rm -rf '" + profile_ + "'").c_str());
    }

private:
    bool started_ = false;
    std::string profile_;
};

}  // namespace chromium::testing
