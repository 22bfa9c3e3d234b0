#pragma once

// An answer the test holds back, so the browser is busy (loading, or inside a print) for as
// long as the test needs; and the temporary files a run must not leave behind.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/TestServer.h"

namespace engine_test {

// Answers `path` with `body` once the test releases it, at the latest after `boundSeconds`.
class HeldAnswer {
public:
    HeldAnswer(vellix_test::TestServer& server, const std::string& path, std::string body, std::string type,
               int boundSeconds) {
        server.Http().Get(path, [this, body, type, boundSeconds](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            requested_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(boundSeconds), [this] { return released_; });
            res.set_content(body, type);
        });
    }
    ~HeldAnswer() { Release(); }
    bool WaitRequested() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(90), [this] { return requested_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false, released_ = false;
};

// A short page (so its paper is trimmed) whose button moves down when printed: the trimmed
// print spills onto a second page and is printed again. `onPrint` runs at each print with the
// print's number n.
inline std::string SpillingPage(const std::string& onPrint) {
    return "<!DOCTYPE html><body style='margin:0;font:16px/20px sans-serif'>"
           "<div style='position:relative;height:400px'><p>New page text</p>"
           "<button id=b style='position:absolute;top:370px;left:10px;height:28px'>Subscribe</button></div>"
           "<script>var n=0;addEventListener('beforeprint',function(){n++;"
           "document.getElementById('b').style.top='460px';" +
           onPrint + "});</script></body>";
}

// Script for SpillingPage: the second print waits for the answer held at /hold.
inline constexpr const char* kHoldSecondPrint = "if(n==2){var x=new XMLHttpRequest();x.open('GET','/hold',false);x.send();}";

// Files under `dir` named like a temporary file beside an output.
inline std::vector<std::string> PartFiles(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".part-") != std::string::npos) found.push_back(e.path().string());
    return found;
}

}  // namespace engine_test
