#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "chromium/Engine.h"

namespace chromium::testing {

// An HTTP server on 127.0.0.1 for one test.
class TestServer {
public:
    TestServer() {
        // One request per connection: stopping never waits for a kept-alive connection.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TestServer() {
        server_.stop();
        thread_.join();
    }
    httplib::Server& Http() { return server_; }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The same server under another site (a cross-site frame).
    std::string OtherSiteUrl(const std::string& path) const {
        return "http://localhost:" + std::to_string(port_) + path;
    }
    void Page(const std::string& path, const std::string& html, int status = 200) {
        server_.Get(path, [html, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(html, "text/html");
        });
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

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
