#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tests/TestServer.h"

namespace vellix_test {

// A forward proxy on 127.0.0.1 that answers every request itself ("proxied <target>") and keeps
// the targets it was asked for. With `credentials` (Basic form of "user:password") it asks for
// them first.
class CountingProxy {
public:
    explicit CountingProxy(std::string credentials = "") : credentials_(std::move(credentials)) {
        server_.Http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!credentials_.empty() && req.get_header_value("Proxy-Authorization") != "Basic " + credentials_) {
                ++challenged_;
                res.status = 407;
                res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
                return;
            }
            // The browser's own favicon request comes or not, as it likes.
            if (req.target.find("/favicon.ico") == std::string::npos) targets_.push_back(req.target);
            res.set_content("<p id=via>proxied " + req.target + "</p>", "text/html");
        });
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
    std::vector<std::string> Targets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets_;
    }
    int Challenged() {
        std::lock_guard<std::mutex> lock(mutex_);
        return challenged_;
    }

private:
    std::string credentials_;
    TestServer server_;
    std::mutex mutex_;
    std::vector<std::string> targets_;
    int challenged_ = 0;
};

}  // namespace vellix_test
