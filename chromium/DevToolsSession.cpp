/*
 * Ties one DevTools session id to a shared Connection. Call tags every call with that id.
 * Connection calls Dispatch when an event for this id arrives, and Dispatch runs the handler
 * registered with On for that event name.
 */
#include "chromium/DevToolsSession.h"

#include "log/EngineLog.h"

namespace chromium {

DevToolsSession::DevToolsSession(Connection& connection, std::string sessionId)
    : connection_(connection), id_(std::move(sessionId)) {}

void DevToolsSession::Call(const std::string& method, nlohmann::json params, CallCallback done) {
    if (!done) {
        // The default callback logs only failures and does nothing for a successful result.
        done = [method](const CallResult& result) {
            if (!result.success) EngineLog::Info("[chromium] " + method + " failed: " + result.ErrorMessage());
        };
    }
    connection_.Call(id_, method, std::move(params), std::move(done));
}

// There is one handler per event name, and registering again replaces the earlier one.
void DevToolsSession::On(const std::string& event, EventHandler handler) { handlers_[event] = std::move(handler); }

void DevToolsSession::Dispatch(const std::string& method, const nlohmann::json& params) {
    // Keep ourselves alive: a handler may drop the last outside reference (a detach, a close).
    auto self = shared_from_this();
    auto it = handlers_.find(method);
    if (it != handlers_.end()) it->second(params);
}

}  // namespace chromium
