#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chromium/Types.h"

namespace chromium {

struct RequestContextSettings {
    // Accepted; a new context always keeps its cache, cookies and storage in memory.
    std::string cache_path;
};

// Where browsers keep cookies, cache and storage. The global context is the browser's default
// profile (on disk, in the user-data folder); a new context is a separate in-memory browser
// context, and releasing its last reference disposes of it with everything it stored. UI thread.
class RequestContext : public std::enable_shared_from_this<RequestContext> {
public:
    // After Initialize.
    static std::shared_ptr<RequestContext> GetGlobalContext();
    static std::shared_ptr<RequestContext> CreateContext(const RequestContextSettings& settings);

    ~RequestContext();

    bool IsGlobal() const { return global_; }
    bool IsSame(const std::shared_ptr<RequestContext>& other) const { return other.get() == this; }

    // Preferences apply only as registered before launch (the browser reads them at start;
    // new contexts inherit them): CanSetPreference is true for a registered name, and
    // SetPreference succeeds when the value equals the registered one. Otherwise `error` says why.
    bool HasPreference(const std::string& name) const;
    nlohmann::json GetPreference(const std::string& name) const;
    bool CanSetPreference(const std::string& name) const;
    bool SetPreference(const std::string& name, const nlohmann::json& value, std::string& error);

    // Certificate decisions are never stored (each error asks OnCertificateError again), so
    // there is nothing to clear; `done` runs as a posted task.
    void ClearCertificateExceptions(std::function<void()> done);

    // The DevTools browser context id: empty for the global context, and for a new one until
    // the browser answered (browser creation waits for it).
    const std::string& GetBrowserContextId() const { return browserContextId_; }
    bool IsReady() const { return ready_; }
    // Runs `task` once the context exists (at once when it does). For the layer.
    void WhenReady(std::function<void(bool ok)> task);

private:
    explicit RequestContext(bool global);
    void BecomeReady(bool ok, std::string browserContextId);

    bool global_;
    bool ready_ = false;
    bool failed_ = false;
    std::string browserContextId_;
    std::vector<std::function<void(bool)>> waiters_;
};

}  // namespace chromium
