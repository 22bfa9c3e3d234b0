#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "chromium/Connection.h"

namespace chromium {

// One attached target (or the browser itself, with an empty id): calls carry the session id, and
// incoming events are dispatched through a table of event name to handler.
class DevToolsSession : public std::enable_shared_from_this<DevToolsSession> {
public:
    using EventHandler = std::function<void(const nlohmann::json& params)>;

    DevToolsSession(Connection& connection, std::string sessionId);

    const std::string& Id() const { return id_; }

    // With no callback, a failure is logged (nobody else would see it).
    void Call(const std::string& method, nlohmann::json params = nlohmann::json::object(), CallCallback done = {});

    void On(const std::string& event, EventHandler handler);

    void Dispatch(const std::string& method, const nlohmann::json& params);

private:
    Connection& connection_;
    std::string id_;
    std::map<std::string, EventHandler> handlers_;
};

}  // namespace chromium
