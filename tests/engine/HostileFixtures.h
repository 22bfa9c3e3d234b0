#pragma once

// Fixtures for hostile pages: a loopback listener that records every TCP connection (bytes or
// not), a browser wrapper that maps made-up names to 127.0.0.1, and a conversion run with
// extra environment.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/RequestFixtures.h"

namespace hostile_test {

using namespace request_test;
using engine_test::RunningEngine;
using engine_test::StartEngine;
using engine_test::WaitEngine;

// A TCP listener on 127.0.0.1 that counts every accepted connection, keeps the first line of
// what each one sent, and answers any request with a small page any origin may read.
class ConnectionRecorder {
public:
    explicit ConnectionRecorder(std::string body = "<p>LOOPBACK-SECRET</p>") : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 64);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::pipe2(stop_, O_CLOEXEC);
        thread_ = std::thread([this] { Accept(); });
    }
    ~ConnectionRecorder() {
        ::write(stop_[1], "x", 1);
        thread_.join();
        for (auto& t : handlers_) t.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    int Port() const { return port_; }
    int Connections() const { return connections_; }
    std::vector<std::string> FirstLines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        connections_ = 0;
    }

private:
    void Accept() {
        while (true) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            handlers_.emplace_back([this, client] { Serve(client); });
        }
    }
    void Serve(int client) {
        std::string received;
        char buffer[4096];
        // A preconnect sends nothing: the connection counts, the wait for bytes is bounded.
        while (received.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) break;
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(received.substr(0, received.find("\r\n")));
        }
        if (!received.empty()) {
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
                                 "Content-Length: " + std::to_string(body_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body_;
            ssize_t ignored = ::write(client, answer.data(), answer.size());
            (void)ignored;
        }
        ::close(client);
    }

    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
    std::vector<std::thread> handlers_;
};

// The browser with extra switches (each already quoted for the shell), as the VELLIX_BROWSER
// entry to pass.
inline std::string BrowserWith(const Sandbox& box, const std::string& switches) {
    const char* configured = std::getenv("VELLIX_BROWSER");
    std::string real = configured && *configured ? configured : "/usr/lib/chromium/chromium";
    std::string path = box.Path("browser-with-switches.sh");
    std::ofstream(path) << "#!/bin/sh\nexec '" << real << "' " << switches << " \"$@\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return "VELLIX_BROWSER=" + path;
}

// A browser that resolves every name under loop.test to 127.0.0.1 and reaches those names
// directly, not through a configured proxy.
inline std::string LoopNamesBrowser(const Sandbox& box) {
    return BrowserWith(box, "--host-resolver-rules='MAP *.loop.test 127.0.0.1' --proxy-bypass-list='*.loop.test'");
}

// A verbose conversion with a log file, extra arguments and extra environment; `out` is the
// output file's name in the sandbox.
inline Conversion ConvertWith(const Sandbox& box, const std::string& target, nlohmann::json config,
                              std::vector<std::string> extraArgs, std::vector<std::string> env,
                              const std::string& out = "out.pdf") {
    if (!config.contains("conversionDelay")) config["conversionDelay"] = 0;
    std::vector<std::string> args;
    if (target.empty()) {
        config["output"] = box.Path(out);
    } else {
        args.push_back(target);
        args.push_back(box.Path(out));
    }
    std::ofstream(box.Path("cfg.json")) << config.dump();
    args.push_back(box.Path("cfg.json"));
    args.push_back("--verbose");
    args.push_back("--lf=" + box.Path("run.log"));
    for (auto& a : extraArgs) args.push_back(a);
    Conversion c;
    c.run = RunEngine(box, args, env);
    c.logFile = ReadText(box.Path("run.log"));
    std::string report = box.Path(out.substr(0, out.rfind('.')) + ".json");
    c.report = ReadText(report);
    return c;
}

}  // namespace hostile_test

namespace hostile_test {

// Command lines of every process (arguments joined by blanks) that mention `needle`.
inline std::vector<std::string> ProcessesMentioning(const std::string& needle) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const char* part : {"cmdline", "environ"}) {
            std::string text = ReadText(entry.path() / part);
            for (char& c : text)
                if (c == '\0') c = ' ';
            if (text.find(needle) != std::string::npos) found.push_back(name + " " + part + ": " + text.substr(0, 300));
        }
    }
    return found;
}

// Every file under `dir` whose bytes hold `needle`.
inline std::vector<std::string> FilesMentioning(const std::filesystem::path& dir, const std::string& needle) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && ReadText(it->path()).find(needle) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

}  // namespace hostile_test
