#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "chromium/Transport.h"

namespace chromium {

class DevToolsSession;

// The answer to one DevTools call: the protocol's result object on success, its error object
// ({"code", "message"}) otherwise.
struct CallResult {
    bool success = false;
    nlohmann::json value = nlohmann::json::object();

    std::string ErrorMessage() const;
    static CallResult Failure(const std::string& message);
};
using CallCallback = std::function<void(const CallResult&)>;

// A message text with every "\uXXXX" escape of a lone surrogate (one not part of a high-low
// pair) replaced by "\ufffd"; other escapes and text unchanged.
std::string ReplaceLoneSurrogateEscapes(const std::string& text);

// One DevTools connection: JSON calls with a registry of pending calls, and events routed to the
// session they belong to. Runs on the UI loop only.
class Connection {
public:
    using IdGenerator = std::function<int64_t()>;

    // Without a generator, ids count up from 1.
    explicit Connection(std::shared_ptr<Transport> transport, IdGenerator ids = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts reading. onClosed runs once, after every pending call has been failed.
    void Start(std::function<void()> onClosed = {});

    // Sends one call; `done` runs exactly once: with the reply, or with a failure when the
    // connection closes or the session detaches first. Returns the message id used.
    int64_t Call(const std::string& sessionId, const std::string& method, nlohmann::json params,
                 CallCallback done);

    // Routes events with this session id (empty: browser-level) to the session.
    void AddSession(const std::shared_ptr<DevToolsSession>& session);
    // Forgets the session and fails its pending calls with the reason.
    void RemoveSession(const std::string& sessionId, const std::string& reason);

    void Close();
    bool IsOpen() const;
    size_t PendingCount() const { return pending_.size(); }

private:
    struct Pending {
        std::string method;
        std::string sessionId;
        CallCallback done;
    };

    void OnMessage(const std::string& text);
    void OnTransportClosed();
    void FailWhere(const std::function<bool(const Pending&)>& match, const std::string& reason);

    std::shared_ptr<Transport> transport_;
    IdGenerator ids_;
    int64_t lastId_ = 0;
    std::map<int64_t, Pending> pending_;
    std::map<std::string, std::weak_ptr<DevToolsSession>> sessions_;
    std::function<void()> onClosed_;
    bool closed_ = false;
};

}  // namespace chromium
