#include "chromium/RequestContext.h"

#include "chromium/Engine.h"
#include "chromium/Runtime.h"
#include "log/EngineLog.h"

namespace chromium {

RequestContext::RequestContext(bool global) : global_(global) {}

std::shared_ptr<RequestContext> RequestContext::GetGlobalContext() {
    Runtime* rt = Runtime::Get();
    if (!rt) return nullptr;
    if (!rt->globalContext) {
        rt->globalContext = std::shared_ptr<RequestContext>(new RequestContext(true));
        rt->globalContext->ready_ = true;
    }
    return rt->globalContext;
}

std::shared_ptr<RequestContext> RequestContext::CreateContext(const RequestContextSettings&) {
    Runtime* rt = Runtime::Get();
    if (!rt || !rt->Connected()) return nullptr;
    auto context = std::shared_ptr<RequestContext>(new RequestContext(false));
    std::weak_ptr<RequestContext> weak = context;
    rt->BrowserSession().Call("Target.createBrowserContext", {{"disposeOnDetach", false}}, [weak](const CallResult& r) {
        std::string id = r.success ? r.value.value("browserContextId", std::string()) : std::string();
        auto self = weak.lock();
        if (!self) {
            // Released before it existed: dispose of it at once.
            if (!id.empty() && Runtime::Get()) Runtime::Get()->BrowserSession().Call("Target.disposeBrowserContext", {{"browserContextId", id}});
            return;
        }
        if (!r.success) EngineLog::Error("[chromium] Target.createBrowserContext failed: " + r.ErrorMessage());
        self->BecomeReady(!id.empty(), id);
    });
    return context;
}

RequestContext::~RequestContext() {
    if (global_ || browserContextId_.empty()) return;
    Runtime* rt = Runtime::Get();
    if (rt && rt->Connected()) {
        rt->BrowserSession().Call("Target.disposeBrowserContext", {{"browserContextId", browserContextId_}});
    }
}

void RequestContext::BecomeReady(bool ok, std::string browserContextId) {
    ready_ = ok;
    failed_ = !ok;
    browserContextId_ = std::move(browserContextId);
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

bool RequestContext::HasPreference(const std::string& name) const {
    Runtime* rt = Runtime::Get();
    return rt && rt->launchPreferences.count(name) > 0;
}

nlohmann::json RequestContext::GetPreference(const std::string& name) const {
    Runtime* rt = Runtime::Get();
    if (!rt) return nullptr;
    auto it = rt->launchPreferences.find(name);
    return it == rt->launchPreferences.end() ? nlohmann::json() : it->second;
}

bool RequestContext::CanSetPreference(const std::string& name) const { return HasPreference(name); }

bool RequestContext::SetPreference(const std::string& name, const nlohmann::json& value, std::string& error) {
    Runtime* rt = Runtime::Get();
    if (!rt) {
        error = "the browser is not running";
        return false;
    }
    auto it = rt->launchPreferences.find(name);
    if (it == rt->launchPreferences.end()) {
        error = "the browser reads " + name + " only at start and it was not registered before launch";
        return false;
    }
    if (it->second != value) {
        error = "the browser reads " + name + " only at start; it runs with " + it->second.dump();
        return false;
    }
    return true;
}

void RequestContext::ClearCertificateExceptions(std::function<void()> done) {
    if (done) PostTask(std::move(done));
}

}  // namespace chromium
