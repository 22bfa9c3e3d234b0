/*
 * Tracks a browser context. The global one is ready at once with no id, while Create asks the
 * browser for a new context and becomes ready, or failed, when the answer arrives. Tasks given to
 * WhenReady before then wait in waiters_ and run once BecomeReady records the outcome. The
 * destructor disposes of a created context, and the preference calls only compare against values
 * the engine registered before launch.
 */
#include "chromium/RequestContext.h"

#include "chromium/DevToolsSession.h"
#include "chromium/Engine.h"
#include "log/EngineLog.h"

namespace chromium {

RequestContext::RequestContext(std::weak_ptr<Engine> engine, bool global) : engine_(std::move(engine)), global_(global) {}

std::shared_ptr<RequestContext> RequestContext::Global(const std::shared_ptr<Engine>& engine) {
    auto context = std::shared_ptr<RequestContext>(new RequestContext(engine, true));
    context->ready_ = true;
    return context;
}

std::shared_ptr<RequestContext> RequestContext::Create(const std::shared_ptr<Engine>& engine,
                                                       const ContextOptions& options) {
    auto context = std::shared_ptr<RequestContext>(new RequestContext(engine, false));
    std::weak_ptr<RequestContext> weak = context;
    std::weak_ptr<Engine> weakEngine = engine;
    nlohmann::json params = {{"disposeOnDetach", false}};
    if (!options.proxyServer.empty()) params["proxyServer"] = options.proxyServer;
    if (!options.proxyBypassList.empty()) params["proxyBypassList"] = options.proxyBypassList;
    // The callback holds only weak references, so a pending call does not keep a released context
    // alive.
    engine->BrowserSession().Call("Target.createBrowserContext", params, [weak, weakEngine](const CallResult& r) {
        std::string id = r.success ? r.value.value("browserContextId", std::string()) : std::string();
        auto self = weak.lock();
        if (!self) {
            // Released before it existed: dispose of it at once.
            auto engine = weakEngine.lock();
            if (!id.empty() && engine && engine->Alive())
                engine->BrowserSession().Call("Target.disposeBrowserContext", {{"browserContextId", id}});
            return;
        }
        if (!r.success) EngineLog::Error("[chromium] Target.createBrowserContext failed: " + r.ErrorMessage());
        // A failed call and an answer without an id both end as failed, with an empty id.
        self->BecomeReady(!id.empty(), id);
    });
    return context;
}

RequestContext::~RequestContext() {
    // There is nothing to dispose of for the global context, or when the browser never gave an id.
    if (global_ || browserContextId_.empty()) return;
    auto engine = engine_.lock();
    if (engine && engine->Alive()) {
        engine->BrowserSession().Call("Target.disposeBrowserContext", {{"browserContextId", browserContextId_}});
    }
}

void RequestContext::BecomeReady(bool ok, std::string browserContextId) {
    ready_ = ok;
    failed_ = !ok;
    browserContextId_ = std::move(browserContextId);
    // The waiters are moved out and the list is cleared before they run, so each waiter runs
    // exactly once.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w(ok);
}

void RequestContext::WhenReady(std::function<void(bool)> task) {
    if (ready_ || failed_) {
        task(ready_);
        return;
    }
    waiters_.push_back(std::move(task));
}

bool RequestContext::CanSetPreference(const std::string& name) const {
    auto engine = engine_.lock();
    return engine && engine->Preferences().count(name) > 0;
}

bool RequestContext::SetPreference(const std::string& name, const nlohmann::json& value, std::string& error) {
    auto engine = engine_.lock();
    if (!engine) {
        error = "the browser is not running";
        return false;
    }
    auto it = engine->Preferences().find(name);
    if (it == engine->Preferences().end()) {
        error = "the browser reads " + name + " only at start and it was not registered before launch";
        return false;
    }
    // Values are compared as JSON: if 1 was registered and 2 is requested, the call fails with
    // "...it runs with 1".
    if (it->second != value) {
        error = "the browser reads " + name + " only at start; it runs with " + it->second.dump();
        return false;
    }
    return true;
}

}  // namespace chromium
