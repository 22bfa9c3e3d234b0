#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace chromium {

class Engine;

// What a new browser context is created with.
struct ContextOptions {
    // Every request of the context goes through this proxy ("host:port", "scheme://host:port");
    // empty: the browser's own proxy setting.
    std::string proxyServer;
    // Hosts reached directly despite the proxy (the browser's bypass list syntax).
    std::string proxyBypassList;
};

// Where browsers keep cookies, cache and storage. The global context is the browser's default
// profile (on disk, in the profile folder); a new context (Engine::CreateContext) is a separate
// in-memory browser context, and releasing its last reference disposes of it with everything it
// stored. UI thread.
class RequestContext : public std::enable_shared_from_this<RequestContext> {
public:
    // For the engine.
    static std::shared_ptr<RequestContext> Global(const std::shared_ptr<Engine>& engine);
    static std::shared_ptr<RequestContext> Create(const std::shared_ptr<Engine>& engine,
                                                  const ContextOptions& options = {});

    ~RequestContext();

    bool IsGlobal() const { return global_; }

    // Preferences apply only as registered before launch (the browser reads them at start;
    // new contexts inherit them): CanSetPreference is true for a registered name, and
    // SetPreference succeeds when the value equals the registered one. Otherwise `error` says why.
    bool CanSetPreference(const std::string& name) const;
    bool SetPreference(const std::string& name, const nlohmann::json& value, std::string& error);

    // The DevTools browser context id: empty for the global context, and for a new one until
    // the browser answered (browser creation waits for it).
    const std::string& GetBrowserContextId() const { return browserContextId_; }
    // Runs `task` once the context exists (at once when it does). For the layer.
    void WhenReady(std::function<void(bool ok)> task);

private:
    RequestContext(std::weak_ptr<Engine> engine, bool global);
    void BecomeReady(bool ok, std::string browserContextId);

    std::weak_ptr<Engine> engine_;
    bool global_;
    bool ready_ = false;
    bool failed_ = false;
    std::string browserContextId_;
    std::vector<std::function<void(bool)>> waiters_;
};

}  // namespace chromium
