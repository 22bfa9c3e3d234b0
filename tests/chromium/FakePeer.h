#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "chromium/MessageSplitter.h"

namespace chromium::testing {

// The browser's end of a socketpair: reads the layer's messages and writes raw bytes back.
class FakePeer {
public:
    FakePeer() {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        layerFd_ = fds[0];
        peerFd_ = fds[1];
    }
    ~FakePeer() {
        if (peerFd_ >= 0) ::close(peerFd_);
    }
    // The descriptor the layer's transport takes over.
    int LayerFd() const { return layerFd_; }

    void WriteRaw(const std::string& bytes) { (void)!::write(peerFd_, bytes.data(), bytes.size()); }
    void Send(const nlohmann::json& message) { WriteRaw(message.dump() + std::string(1, '\0')); }
    void CloseEnd() {
        ::close(peerFd_);
        peerFd_ = -1;
    }

    // Reads the next message the layer sent, running the layer's loop meanwhile.
    std::optional<nlohmann::json> Next(asio::io_context& io, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!queued_.empty()) {
                auto text = queued_.front();
                queued_.erase(queued_.begin());
                return nlohmann::json::parse(text);
            }
            io.poll();
            io.restart();
            pollfd p{peerFd_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                char buffer[4096];
                ssize_t n = ::read(peerFd_, buffer, sizeof buffer);
                if (n > 0) {
                    for (auto& m : splitter_.Feed(std::string_view(buffer, size_t(n)))) queued_.push_back(m);
                }
            }
        }
        return std::nullopt;
    }

private:
    int layerFd_ = -1;
    int peerFd_ = -1;
    MessageSplitter splitter_;
    std::vector<std::string> queued_;
};

// Runs the loop until the condition holds or the bound passes; returns the condition.
template <typename Condition>
bool RunUntil(asio::io_context& io, Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(std::chrono::milliseconds(5));
        io.restart();
    }
    return condition();
}

}  // namespace chromium::testing
