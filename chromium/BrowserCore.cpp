#include "chromium/BrowserCore.h"

#include <cstdio>
#include <string>

#include "chromium/App.h"
#include "chromium/Browser.h"
#include "common/Files.h"
#include "chromium/Frame.h"
#include "chromium/NetError.h"
#include "chromium/RequestContext.h"
#include "chromium/Runtime.h"
#include "chromium/TargetSession.h"
#include "common/Text.h"
#include "log/EngineLog.h"

namespace chromium {

namespace {

std::shared_ptr<RenderProcessHandler> RenderSide() {
    Runtime* rt = Runtime::Get();
    return rt && rt->app ? rt->app->GetRenderProcessHandler() : nullptr;
}

// Domains whose methods belong to the browser rather than to a page.
bool IsBrowserLevel(const std::string& method) {
    return StartsWith(method, "Target.") || StartsWith(method, "Browser.") || StartsWith(method, "SystemInfo.");
}

}  // namespace

// ---- target life ----

void BrowserCore::AttachMain(const std::string& sessionId, const nlohmann::json& targetInfo) {
    Runtime* rt = Runtime::Get();
    auto session = std::make_shared<DevToolsSession>(rt->Conn(), sessionId);
    rt->Conn().AddSession(session);
    targetId = targetInfo.value("targetId", targetId);
    mainFrameId = targetId;  // a page target's id is its main frame's id
    main = std::make_shared<TargetSession>(weak_from_this(), session, targetId, true);
    if (closeRequested) {
        main->Resume();
        Close();
        return;
    }
    auto browserHandle = Handle();
    if (auto render = RenderSide()) {
        render->OnBrowserCreated(browserHandle, hasExtraInfo ? &extraInfo : nullptr);
        appScript = render->GetNewDocumentScript(browserHandle);
    }
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    main->Setup([weak] {
        auto self = weak.lock();
        if (!self || self->phase != Phase::Creating) return;
        self->phase = Phase::Running;
        if (auto lifeSpan = self->LifeSpan()) lifeSpan->OnAfterCreated(self->Handle());
        self->afterCreatedDone = true;
        self->MaybeResume();
    });
}

void BrowserCore::MaybeResume() {
    if (resumed || !afterCreatedDone || setupPending > 0 || phase != Phase::Running || !main) return;
    resumed = true;
    main->Resume();
    Navigate(mainFrameId, initialUrl);
}

void BrowserCore::AttachChild(const std::string& sessionId, const nlohmann::json& targetInfo) {
    Runtime* rt = Runtime::Get();
    if (!rt) return;
    if (targetInfo.value("type", std::string()) != "iframe") {
        // A dedicated worker: its requests pass through its page's interception; it only needs to run.
        rt->ReleaseForeignTarget(sessionId);
        return;
    }
    auto session = std::make_shared<DevToolsSession>(rt->Conn(), sessionId);
    rt->Conn().AddSession(session);
    auto child = std::make_shared<TargetSession>(weak_from_this(), session, targetInfo.value("targetId", std::string()), false);
    children[sessionId] = child;
    std::weak_ptr<TargetSession> weakChild = child;
    child->Setup([weakChild] {
        if (auto c = weakChild.lock()) c->Resume();
    });
}

void BrowserCore::DetachChild(const std::string& sessionId) {
    auto it = children.find(sessionId);
    if (it == children.end()) return;
    children.erase(it);
    if (Runtime* rt = Runtime::Get()) rt->Conn().RemoveSession(sessionId, "frame target detached");
}

void BrowserCore::Close() {
    if (phase == Phase::Closing || phase == Phase::Closed) return;
    Runtime* rt = Runtime::Get();
    if (targetId.empty() || !rt || !rt->Connected()) {
        // Not attached yet: close as soon as it is.
        closeRequested = true;
        if (!rt || !rt->Connected()) OnClosed();
        return;
    }
    phase = Phase::Closing;
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    rt->BrowserSession().Call("Target.closeTarget", {{"targetId", targetId}}, [weak](const CallResult& r) {
        auto self = weak.lock();
        if (self && !r.success) self->OnClosed();
    });
}

void BrowserCore::OnClosed() {
    if (phase == Phase::Closed) return;
    bool wasCreated = phase != Phase::Creating || resumed;
    phase = Phase::Closed;
    Runtime* rt = Runtime::Get();
    if (rt && rt->connection) {
        for (auto& [sessionId, child] : children) rt->Conn().RemoveSession(sessionId, "browser closed");
        if (main) rt->Conn().RemoveSession(main->Session().Id(), "browser closed");
    }
    children.clear();
    for (auto& [id, frame] : frames) frame.detached = true;
    auto handle = Handle();
    if (wasCreated) {
        if (auto lifeSpan = LifeSpan()) lifeSpan->OnBeforeClose(handle);
    }
    if (auto render = RenderSide()) render->OnBrowserDestroyed(handle);
    observers.clear();
    main.reset();
    keepAlive.reset();
    if (rt) rt->ForgetBrowser(id);
}

void BrowserCore::OnCrashed(const std::string& status, int errorCode) {
    TerminationStatus ts = TS_ABNORMAL_TERMINATION;
    if (status == "crashed") ts = TS_PROCESS_CRASHED;
    else if (status == "killed") ts = TS_PROCESS_WAS_KILLED;
    else if (status == "oom") ts = TS_PROCESS_OOM;
    else if (status == "failed to launch") ts = TS_LAUNCH_FAILED;
    else if (status == "integrity failure") ts = TS_INTEGRITY_FAILURE;
    if (auto requests = Requests()) requests->OnRenderProcessTerminated(Handle(), ts, errorCode, status);
}

// ---- frames and load facts ----

FrameState& BrowserCore::FrameFor(const std::string& frameId) { return frames[frameId]; }

FramePtr BrowserCore::FrameHandle(const std::string& frameId) {
    if (frameId.empty()) return nullptr;
    FrameState& state = FrameFor(frameId);
    if (!state.handle) state.handle = std::make_shared<Frame>(weak_from_this(), frameId);
    return state.handle;
}

void BrowserCore::OnFrameNavigated(const std::shared_ptr<TargetSession>& target, const nlohmann::json& frame) {
    std::string frameId = frame.value("id", std::string());
    if (frameId.empty()) return;
    FrameState& state = FrameFor(frameId);
    if (frame.contains("parentId")) state.parentId = frame.value("parentId", std::string());
    state.url = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
    state.name = frame.value("name", std::string());
    state.target = target;
    state.loaderId = frame.value("loaderId", std::string());
    state.committed = true;
    state.detached = false;
    state.loadEndReported = false;
    state.errorPage = frame.contains("unreachableUrl") || StartsWith(state.url, "chrome-error:");
    if (state.errorPage) return;
    if (auto load = Load()) load->OnLoadStart(Handle(), FrameHandle(frameId), frameId == mainFrameId ? TT_EXPLICIT : TT_AUTO_SUBFRAME);
}

void BrowserCore::MaybeLoadEnd(const std::string& frameId, const std::string& loaderId) {
    auto it = frames.find(frameId);
    if (it == frames.end()) return;
    FrameState& state = it->second;
    // Only documents whose commit we saw: the target's initial empty document has none.
    if (!state.committed || state.errorPage || state.loadEndReported) return;
    if (!loaderId.empty() && loaderId != state.loaderId) return;
    state.loadEndReported = true;
    int status = 0;
    auto s = loaderStatus.find(state.loaderId);
    if (s != loaderStatus.end()) status = s->second;
    if (auto load = Load()) load->OnLoadEnd(Handle(), FrameHandle(frameId), status);
}

void BrowserCore::SetLoading(bool isLoading) {
    if (loading == isLoading) return;
    loading = isLoading;
    if (auto load = Load()) load->OnLoadingStateChange(Handle(), isLoading, false, false);
}

void BrowserCore::ReportLoadError(const std::string& frameId, const std::string& reportedText, const std::string& url) {
    std::string errorText = reportedText;
    auto refused = refusedCertificates.find(url);
    if (refused != refusedCertificates.end()) {
        if (NetErrorCode(errorText) == -3) errorText = refused->second;
        refusedCertificates.erase(refused);
    }
    if (auto load = Load()) load->OnLoadError(Handle(), FrameHandle(frameId), NetErrorCode(errorText), NetErrorName(errorText), url);
}

void BrowserCore::ReportConsole(LogSeverity level, const std::string& message, const std::string& source, int line) {
    if (auto display = Display()) display->OnConsoleMessage(Handle(), level, message, source, line);
}

void BrowserCore::Navigate(const std::string& frameId, const std::string& url) {
    auto it = frames.find(frameId);
    std::shared_ptr<TargetSession> target = it != frames.end() ? it->second.target.lock() : nullptr;
    if (!target) target = main;
    if (!target) return;
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    target->Session().Call("Page.navigate", {{"url", url}, {"frameId", frameId}}, [weak, frameId, url](const CallResult& r) {
        auto self = weak.lock();
        if (!self) return;
        // A call failed by the layer itself (the connection closed, the browser or its target
        // went away) says nothing about the URL: that end is reported by its own events.
        Runtime* rt = Runtime::Get();
        if (!r.success && (self->phase == Phase::Closed || !rt || !rt->Connected())) return;
        // A navigation with a loader reports its failure through the network events; one that
        // never reached the network (an invalid URL) only here.
        std::string errorText = r.success ? r.value.value("errorText", std::string()) : r.ErrorMessage();
        if (!errorText.empty() && (!r.success || !r.value.contains("loaderId"))) {
            std::string name = StartsWith(errorText, "net::") ? errorText : "net::ERR_INVALID_URL";
            self->ReportLoadError(frameId, name, url);
        }
    });
}

// ---- DevTools ----

int BrowserCore::ExecuteDevToolsMethod(int messageId, const std::string& method, const nlohmann::json& params) {
    Runtime* rt = Runtime::Get();
    if (!rt || !main || phase == Phase::Closing || phase == Phase::Closed) return 0;
    int id = messageId != 0 ? messageId : nextAutoMessageId++;
    if (method == "Page.addScriptToEvaluateOnNewDocument" && params.contains("source") && params["source"].is_string()) {
        AddClientScript(params["source"].get<std::string>());
    }
    bool beforeResume = !resumed;
    if (beforeResume) ++setupPending;
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    CallCallback done = [weak, id, beforeResume](const CallResult& r) {
        auto self = weak.lock();
        if (!self) return;
        if (beforeResume) --self->setupPending;
        auto handle = self->Handle();
        std::string text = r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto observers = self->observers;  // an observer may detach itself while we deliver
        for (auto& entry : observers) {
            nlohmann::json message = {{"id", id}};
            message[r.success ? "result" : "error"] = r.value;
            if (entry.observer->OnDevToolsMessage(handle, message.dump())) continue;
            entry.observer->OnDevToolsMethodResult(handle, id, r.success, text);
        }
        if (beforeResume) self->MaybeResume();
    };
    nlohmann::json p = params.is_object() ? params : nlohmann::json::object();
    if (IsBrowserLevel(method)) {
        rt->BrowserSession().Call(method, p, std::move(done));
    } else {
        main->Session().Call(method, p, std::move(done));
    }
    return id;
}

void BrowserCore::DeliverToObservers(const std::string& method, const nlohmann::json& params) {
    if (observers.empty()) return;
    auto handle = Handle();
    auto copy = observers;
    std::string paramsText;
    for (auto& entry : copy) {
        nlohmann::json message = {{"method", method}, {"params", params}};
        if (entry.observer->OnDevToolsMessage(handle, message.dump())) continue;
        if (paramsText.empty()) paramsText = params.dump();
        entry.observer->OnDevToolsEvent(handle, method, paramsText);
    }
}

void BrowserCore::AddClientScript(const std::string& source) {
    clientScripts.push_back(source);
    // The page target gets it from the call itself; frames with targets of their own need it too.
    for (auto& [id, child] : children) child->ApplyNewDocumentScript(source, nullptr);
}

void BrowserCore::ApplyViewSize(Barrier* barrier) {
    if (!main) return;
    Rect rect{0, 0, 800, 600};
    if (client) {
        if (auto render = client->GetRenderHandler()) render->GetViewRect(Handle(), rect);
    }
    main->Session().Call("Emulation.setDeviceMetricsOverride", {{"width", std::max(1, rect.width)},
                                                                 {"height", std::max(1, rect.height)},
                                                                 {"deviceScaleFactor", 1},
                                                                 {"mobile", false}},
                             barrier ? barrier->Add("Emulation.setDeviceMetricsOverride") : CallCallback());
}

// ---- PrintToPDF ----

namespace {

// One print job: the stream handle read in chunks into the file. Held by the chain of read
// callbacks until the file is complete (on purpose: the job must finish even if the caller lets
// go of the browser meanwhile).
// The PDF is streamed into a temporary file beside the target and renamed over it at the end,
// so the target holds its old content or the whole new PDF, never a half (failure, crash).
struct PrintJob {
    std::string path;
    std::string temp;
    std::shared_ptr<PdfPrintCallback> callback;
    std::weak_ptr<TargetSession> target;
    std::string stream;
    FILE* file = nullptr;

    void Finish(bool ok) {
        if (file) {
            if (std::fclose(file) != 0) ok = false;
            file = nullptr;
            if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
            if (!ok) std::remove(temp.c_str());
        }
        auto t = target.lock();
        if (t && !stream.empty()) t->Session().Call("IO.close", {{"handle", stream}});
        if (callback) {
            auto cb = std::move(callback);
            callback = nullptr;
            cb->OnPdfPrintFinished(path, ok);
        }
    }

    static void ReadNext(const std::shared_ptr<PrintJob>& job) {
        auto t = job->target.lock();
        if (!t) {
            job->Finish(false);
            return;
        }
        t->Session().Call("IO.read", {{"handle", job->stream}, {"size", 1 << 20}}, [job](const CallResult& r) {
            if (!r.success) {
                EngineLog::Error("[chromium] Reading the PDF stream failed: " + r.ErrorMessage());
                job->Finish(false);
                return;
            }
            std::string data = r.value.value("data", std::string());
            if (r.value.value("base64Encoded", false)) data = Base64Decode(data);
            if (!data.empty() && std::fwrite(data.data(), 1, data.size(), job->file) != data.size()) {
                job->Finish(false);
                return;
            }
            if (r.value.value("eof", false)) {
                job->Finish(true);
            } else {
                ReadNext(job);
            }
        });
    }
};

}  // namespace

void BrowserCore::PrintToPDF(const std::string& path, const PdfPrintSettings& s, std::shared_ptr<PdfPrintCallback> callback) {
    auto job = std::make_shared<PrintJob>();
    job->path = path;
    job->callback = std::move(callback);
    job->target = main;
    if (!main || phase != Phase::Running) {
        job->Finish(false);
        return;
    }
    nlohmann::json p = {{"landscape", s.landscape},
                        {"printBackground", s.print_background},
                        {"displayHeaderFooter", s.display_header_footer},
                        {"preferCSSPageSize", s.prefer_css_page_size},
                        {"generateTaggedPDF", s.generate_tagged_pdf},
                        {"generateDocumentOutline", s.generate_document_outline},
                        {"transferMode", "ReturnAsStream"}};
    if (s.scale > 0) p["scale"] = s.scale;
    if (s.paper_width > 0 && s.paper_height > 0) {
        p["paperWidth"] = s.paper_width;
        p["paperHeight"] = s.paper_height;
    }
    if (s.margin_type == PDF_PRINT_MARGIN_NONE) {
        p["marginTop"] = p["marginRight"] = p["marginBottom"] = p["marginLeft"] = 0;
    } else if (s.margin_type == PDF_PRINT_MARGIN_CUSTOM) {
        p["marginTop"] = s.margin_top;
        p["marginRight"] = s.margin_right;
        p["marginBottom"] = s.margin_bottom;
        p["marginLeft"] = s.margin_left;
    }
    if (!s.page_ranges.empty()) p["pageRanges"] = s.page_ranges;
    if (!s.header_template.empty()) p["headerTemplate"] = s.header_template;
    if (!s.footer_template.empty()) p["footerTemplate"] = s.footer_template;
    main->Session().Call("Page.printToPDF", p, [job](const CallResult& r) {
        if (!r.success || !r.value.contains("stream")) {
            EngineLog::Error("[chromium] Page.printToPDF failed: " + r.ErrorMessage());
            job->Finish(false);
            return;
        }
        job->stream = r.value["stream"].get<std::string>();
        job->temp = TemporaryPathBeside(job->path);
        job->file = std::fopen(job->temp.c_str(), "wb");
        if (!job->file) {
            job->Finish(false);
            return;
        }
        PrintJob::ReadNext(job);
    });
}

}  // namespace chromium
