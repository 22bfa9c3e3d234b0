/*
 * Prepares one DevTools target session, the page or a child frame or worker target, and turns its
 * events into calls on its BrowserCore. Setup registers the event handlers first, then sends the
 * configuration calls, each counted by a Barrier, whose ready callback runs once every call has
 * answered and the barrier is armed. Every event passes a wrapper that drops it once the session
 * or its core is gone or closed. Network and Fetch events feed the RequestInterceptor, document
 * requests are tracked so load errors carry frame, URL and status, and certificate errors go to
 * the request handler through a callback that continues or cancels.
 */
#include "chromium/TargetSession.h"

#include "chromium/BrowserCore.h"
#include "chromium/NetError.h"
#include "log/EngineLog.h"

namespace chromium {

// ---- Barrier ----

CallCallback Barrier::Add(const std::string& what, std::function<void(const CallResult&)> onResult) {
    // One count per call. A failed call is only logged at info level and still counts as answered,
    // so setup goes on. The captured self keeps the barrier alive until the last answer.
    ++pending_;
    auto self = shared_from_this();
    return [self, what, onResult = std::move(onResult)](const CallResult& r) {
        if (!r.success) EngineLog::Info("[chromium] " + what + " failed: " + r.ErrorMessage());
        if (onResult) onResult(r);
        --self->pending_;
        self->Finish();
    };
}

// Before Arm no answer can fire done_, even at zero pending; the check here completes a barrier
// that got no calls at all.
void Barrier::Arm() {
    armed_ = true;
    Finish();
}

void Barrier::Finish() {
    if (!armed_ || pending_ > 0 || !done_) return;
    // done_ is moved out and cleared before the call, so it runs at most once even if Finish is
    // re-entered.
    auto done = std::move(done_);
    done_ = nullptr;
    done();
}

// ---- TargetSession ----

TargetSession::TargetSession(std::weak_ptr<BrowserCore> core, std::shared_ptr<DevToolsSession> session,
                             std::string targetId, bool isMain)
    : core_(std::move(core)), session_(std::move(session)), targetId_(std::move(targetId)), isMain_(isMain),
      interceptor_(*this) {}

// Handlers go in before any domain is enabled, so events sent in reply to the enable calls are
// caught. The Apply calls send in this order; Arm comes last so early answers cannot finish the
// barrier.
void TargetSession::Setup(std::function<void()> ready) {
    RegisterEvents();
    auto barrier = std::make_shared<Barrier>(std::move(ready));
    ApplyDomains(*barrier);
    ApplyFrameAutoAttach(*barrier);
    ApplyPagePrint(*barrier);
    ApplyNewDocumentScripts(*barrier);
    ApplyBrowserSettings(*barrier);
    ApplyInterception(*barrier);
    ApplyCertificateHandling(*barrier);
    if (isMain_) {
        // The view size applies to the page target only.
        if (auto core = Core()) core->ApplyViewSize(barrier.get());
    }
    barrier->Arm();
}

// Lets the target run past its wait-for-debugger pause; kept apart from Setup so the caller
// chooses when.
void TargetSession::Resume() { session_->Call("Runtime.runIfWaitingForDebugger"); }

void TargetSession::ApplyDomains(Barrier& barrier) {
    session_->Call("Page.enable", {}, barrier.Add("Page.enable"));
    session_->Call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, barrier.Add("Page.setLifecycleEventsEnabled"));
    session_->Call("Network.enable", {}, barrier.Add("Network.enable"));
    session_->Call("Runtime.enable", {}, barrier.Add("Runtime.enable"));
}

void TargetSession::ApplyFrameAutoAttach(Barrier& barrier) {
    // Cross-site frames become targets of their own; each is held until it got every concern.
    // The browser holds the page's dedicated workers at their start too, whatever the filter
    // says, so they are attached as well, only to be let go at once.
    session_->Call("Target.setAutoAttach",
                   {{"autoAttach", true},
                    {"waitForDebuggerOnStart", true},
                    {"flatten", true},
                    {"filter", nlohmann::json::array({{{"type", "iframe"}}, {{"type", "worker"}}})}},
                   barrier.Add("Target.setAutoAttach"));
}

void TargetSession::ApplyNewDocumentScripts(Barrier& barrier) {
    auto core = Core();
    if (!core) return;
    // The app's script goes to every target; the client's scripts only to child targets.
    if (!core->AppScript().empty()) ApplyNewDocumentScript(core->AppScript(), &barrier);
    // The page target got the client's scripts from the client's own calls.
    if (!isMain_) {
        for (const auto& script : core->ClientScripts()) ApplyNewDocumentScript(script, &barrier);
    }
}

// With a barrier the call is counted in setup; without one it is sent unawaited.
void TargetSession::ApplyNewDocumentScript(const std::string& source, Barrier* barrier) {
    nlohmann::json params = {{"source", source}};
    if (barrier) {
        session_->Call("Page.addScriptToEvaluateOnNewDocument", params, barrier->Add("Page.addScriptToEvaluateOnNewDocument"));
    } else {
        session_->Call("Page.addScriptToEvaluateOnNewDocument", params);
    }
}

void TargetSession::ApplyBrowserSettings(Barrier& barrier) {
    auto core = Core();
    if (!core) return;
    // Only the disabled state sends a call; any other value leaves page scripts as the browser has
    // them.
    if (core->Settings().javascript == STATE_DISABLED) {
        session_->Call("Emulation.setScriptExecutionDisabled", {{"value", true}}, barrier.Add("Emulation.setScriptExecutionDisabled"));
    }
    if (isMain_) {
        Color c = core->Settings().background_color;
        // Any nonzero alpha is sent as opaque: 0x80102030 gives r 16, g 32, b 48, a 1. Alpha 0
        // sends all zeros, a transparent background.
        nlohmann::json color = {{"r", (c >> 16) & 0xFF}, {"g", (c >> 8) & 0xFF}, {"b", c & 0xFF}, {"a", (c >> 24) == 0 ? 0 : 1}};
        if ((c >> 24) == 0) color = {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}};
        session_->Call("Emulation.setDefaultBackgroundColorOverride", {{"color", color}},
                       barrier.Add("Emulation.setDefaultBackgroundColorOverride"));
    }
}

void TargetSession::ApplyInterception(Barrier& barrier) {
    auto core = Core();
    if (!core || !core->Requests()) return;  // nobody to ask: requests go their way unpaused
    bool all = core->Settings().intercept_all_requests;
    interceptor_.SetInterceptAll(all);
    // Both patterns pause at the request stage; without intercept_all_requests only Document
    // requests pause. handleAuthRequests sends challenges to OnAuthRequired.
    nlohmann::json pattern = all ? nlohmann::json{{"urlPattern", "*"}, {"requestStage", "Request"}}
                                 : nlohmann::json{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
    session_->Call("Fetch.enable", {{"patterns", nlohmann::json::array({pattern})}, {"handleAuthRequests", true}},
                   barrier.Add("Fetch.enable"));
}

void TargetSession::ApplyCertificateHandling(Barrier& barrier) {
    auto core = Core();
    // Same condition as interception: without a request handler, certificate errors are not
    // overridden.
    if (!core || !core->Requests()) return;
    session_->Call("Security.enable", {}, barrier.Add("Security.enable"));
    session_->Call("Security.setOverrideCertificateErrors", {{"override", true}},
                   barrier.Add("Security.setOverrideCertificateErrors"));
}

void TargetSession::RegisterEvents() {
    // Handlers hold the session weakly, so they never keep it alive; the inner lambdas use this,
    // which the wrapper's locked self keeps valid for the call.
    std::weak_ptr<TargetSession> weak = weak_from_this();
    auto on = [this, weak](const std::string& event, std::function<void(BrowserCore&, const nlohmann::json&)> handler) {
        session_->On(event, [weak, handler = std::move(handler)](const nlohmann::json& p) {
            auto self = weak.lock();
            if (!self) return;
            auto core = self->Core();
            if (!core || core->IsClosed()) return;
            handler(*core, p);
        });
    };

    on("Page.frameAttached", [this](BrowserCore& core, const nlohmann::json& p) {
        // A frame attached again after detaching is marked live and tied to this target.
        FrameState& f = core.FrameFor(p.value("frameId", std::string()));
        f.parentId = p.value("parentFrameId", std::string());
        f.target = weak_from_this();
        f.detached = false;
    });
    on("Page.frameDetached", [](BrowserCore& core, const nlohmann::json& p) {
        // "swap": the frame moves to a target of its own and lives on.
        if (p.value("reason", std::string()) == "swap") return;
        if (FrameState* frame = core.FindFrame(p.value("frameId", std::string()))) frame->detached = true;
    });
    on("Page.frameNavigated", [this](BrowserCore& core, const nlohmann::json& p) {
        if (p.contains("frame")) core.OnFrameNavigated(shared_from_this(), p["frame"]);
    });
    on("Page.navigatedWithinDocument", [](BrowserCore& core, const nlohmann::json& p) {
        // A missing url keeps the frame's old one.
        if (FrameState* frame = core.FindFrame(p.value("frameId", std::string()))) frame->url = p.value("url", frame->url);
    });
    on("Page.lifecycleEvent", [](BrowserCore& core, const nlohmann::json& p) {
        if (p.value("name", std::string()) == "load") core.MaybeLoadEnd(p.value("frameId", std::string()), p.value("loaderId", std::string()));
    });
    on("Page.frameStartedLoading", [](BrowserCore& core, const nlohmann::json& p) {
        // Only the main frame, and only after the core has resumed, sets the loading state.
        if (p.value("frameId", std::string()) == core.MainFrameId() && core.Resumed()) core.SetLoading(true);
    });
    on("Page.frameStoppedLoading", [](BrowserCore& core, const nlohmann::json& p) {
        std::string frameId = p.value("frameId", std::string());
        // The stop may come before the load event: the load end is reported first.
        core.MaybeLoadEnd(frameId, std::string());
        if (frameId == core.MainFrameId()) core.SetLoading(false);
    });
    on("Network.requestWillBeSent", [this](BrowserCore&, const nlohmann::json& p) {
        if (p.value("type", std::string()) == "Document") {
            // Remembered with status 0 until a response arrives.
            documentRequests_[p.value("requestId", std::string())] =
                DocumentRequest{p.value("frameId", std::string()), p["request"].value("url", std::string()), 0};
        }
        interceptor_.OnRequestWillBeSent(p);
    });
    on("Network.responseReceived", [this](BrowserCore& core, const nlohmann::json& p) {
        if (p.value("type", std::string()) == "Document" && p.contains("response")) {
            int status = p["response"].value("status", 0);
            // The status goes to the core by loader id and onto the tracked request, which a later
            // failure report reads.
            core.RecordDocumentStatus(p.value("loaderId", std::string()), status);
            auto request = documentRequests_.find(p.value("requestId", std::string()));
            if (request != documentRequests_.end()) request->second.status = status;
        }
    });
    on("Network.loadingFinished", [this](BrowserCore&, const nlohmann::json& p) {
        std::string id = p.value("requestId", std::string());
        documentRequests_.erase(id);
        interceptor_.OnRequestDone(id);
    });
    on("Network.loadingFailed", [this](BrowserCore& core, const nlohmann::json& p) {
        std::string id = p.value("requestId", std::string());
        // The interceptor forgets the request whatever its type, before the document check.
        interceptor_.OnRequestDone(id);
        auto it = documentRequests_.find(id);
        if (it == documentRequests_.end()) {
            // A navigation the browser refuses outright (an extension's page) fails without its
            // request ever being announced; its navigation call reports it (TakeUnannouncedFailure).
            if (p.value("type", std::string()) == "Document") unannouncedFailures_.insert(id);
            return;
        }
        DocumentRequest request = it->second;
        documentRequests_.erase(it);
        // Defaults to "net::ERR_FAILED" without errorText; the status stays 0 when no response
        // came.
        core.ReportLoadError(request.frameId, p.value("errorText", std::string("net::ERR_FAILED")), request.url,
                             request.status);
    });
    on("Runtime.executionContextCreated", [](BrowserCore& core, const nlohmann::json& p) {
        const auto& context = p["context"];
        if (!context.contains("auxData")) return;
        const auto& aux = context["auxData"];
        // Only default contexts are stored; other worlds of the same frame are ignored.
        if (!aux.value("isDefault", false)) return;
        if (FrameState* frame = core.FindFrame(aux.value("frameId", std::string()))) frame->executionContextId = context.value("id", 0);
    });
    on("Runtime.consoleAPICalled", [this](BrowserCore&, const nlohmann::json& p) { OnConsoleApiCalled(p); });
    on("Runtime.exceptionThrown", [this](BrowserCore&, const nlohmann::json& p) { OnExceptionThrown(p); });
    on("Target.attachedToTarget", [](BrowserCore& core, const nlohmann::json& p) {
        core.AttachChild(p.value("sessionId", std::string()), p["targetInfo"]);
    });
    on("Target.detachedFromTarget", [](BrowserCore& core, const nlohmann::json& p) {
        core.DetachChild(p.value("sessionId", std::string()));
    });
    on("Fetch.requestPaused", [this](BrowserCore&, const nlohmann::json& p) { interceptor_.OnRequestPaused(p); });
    on("Fetch.authRequired", [this](BrowserCore&, const nlohmann::json& p) { interceptor_.OnAuthRequired(p); });
    on("Security.certificateError", [this](BrowserCore&, const nlohmann::json& p) { OnCertificateError(p); });
    on("Page.javascriptDialogOpening", [this](BrowserCore&, const nlohmann::json& p) { OnJavaScriptDialog(p); });
    on("Runtime.bindingCalled", [this](BrowserCore&, const nlohmann::json& p) { OnBindingCalled(p); });
}

// Levels: "debug" gives debug, "warning" warning, "error" and "assert" error, any other type info.
// Arguments join with spaces, string values raw and other values as JSON: ("x", 3) gives "x 3".
void TargetSession::OnConsoleApiCalled(const nlohmann::json& p) {
    auto core = Core();
    if (!core) return;
    std::string type = p.value("type", std::string("log"));
    LogSeverity level = LOGSEVERITY_INFO;
    if (type == "debug") level = LOGSEVERITY_DEBUG;
    else if (type == "warning") level = LOGSEVERITY_WARNING;
    else if (type == "error" || type == "assert") level = LOGSEVERITY_ERROR;
    std::string message;
    if (p.contains("args")) {
        for (const auto& arg : p["args"]) {
            if (!message.empty()) message += ' ';
            if (arg.contains("value")) {
                message += arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
            } else if (arg.contains("unserializableValue")) {
                message += arg["unserializableValue"].get<std::string>();
            } else if (arg.contains("description")) {
                message += arg["description"].get<std::string>();
            } else {
                message += arg.value("type", std::string("undefined"));
            }
        }
    }
    std::string source;
    int line = 0;
    if (p.contains("stackTrace") && p["stackTrace"].contains("callFrames") && !p["stackTrace"]["callFrames"].empty()) {
        const auto& top = p["stackTrace"]["callFrames"][0];
        source = top.value("url", std::string());
        line = top.value("lineNumber", -1) + 1;
    }
    core->ReportConsole(level, message, source, line);
}

void TargetSession::OnExceptionThrown(const nlohmann::json& p) {
    auto core = Core();
    if (!core || !p.contains("exceptionDetails")) return;
    const auto& details = p["exceptionDetails"];
    // The text plus the first line of the exception's description, for example "Uncaught" followed
    // by its error line.
    std::string message = details.value("text", std::string("Uncaught"));
    if (details.contains("exception") && details["exception"].contains("description")) {
        std::string description = details["exception"]["description"].get<std::string>();
        message += " " + description.substr(0, description.find('\n'));
    }
    core->ReportConsole(LOGSEVERITY_ERROR, message, details.value("url", std::string()), details.value("lineNumber", -1) + 1);
}

void TargetSession::OnCertificateError(const nlohmann::json& p) {
    auto core = Core();
    if (!core) return;
    int eventId = p.value("eventId", 0);
    std::string url = p.value("requestURL", std::string());
    std::string errorType = p.value("errorType", std::string());
    std::weak_ptr<TargetSession> weak = weak_from_this();
    // The callback holds the session weakly. A refusal reports the URL and error to the core
    // before the browser is told to cancel.
    auto callback = std::make_shared<Callback>([weak, eventId, url, errorType](bool proceed) {
        if (auto self = weak.lock()) {
            if (!proceed) {
                if (auto core = self->Core()) core->RefuseCertificate(url, "net::" + NetErrorName(errorType));
            }
            self->session_->Call("Security.handleCertificateError",
                                 {{"eventId", eventId}, {"action", proceed ? "continue" : "cancel"}});
        }
    });
    auto requests = core->Requests();
    bool handled = requests && requests->OnCertificateError(core->Handle(), NetErrorCode(p.value("errorType", std::string())),
                                                            p.value("requestURL", std::string()), callback);
    // With no request handler, or one that returns false, the callback is cancelled at once.
    if (!handled) callback->Cancel();
}

}  // namespace chromium
