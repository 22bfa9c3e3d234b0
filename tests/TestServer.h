#pragma once

#include <string>
#include <thread>

#include <httplib.h>

namespace vellix_test {

// An HTTP server on 127.0.0.1 for one test, listening from construction to destruction.
class TestServer {
public:
    TestServer() {
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
    }
    ~TestServer() {
        http_.stop();
        thread_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& Http() { return http_; }
    int Port() const { return port_; }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return Origin() + path; }
    // The same server under another site (a cross-site frame).
    std::string OtherSiteUrl(const std::string& path) const {
        return "http://localhost:" + std::to_string(port_) + path;
    }
    void Page(const std::string& path, const std::string& html, int status = 200) {
        http_.Get(path, [html, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(html, "text/html; charset=utf-8");
        });
    }

private:
    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace vellix_test
