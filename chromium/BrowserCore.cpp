/*
 * Drives one browser's life over a DevTools connection. The engine hands it the page target's
 * session (AttachMain) and each iframe target's session (AttachChild), and TargetSession feeds it
 * frame and load events that it turns into calls to the client's load, display, request and
 * life-span handlers. Creation runs in a fixed order: the main session is set up, OnAfterCreated
 * fires, any DevTools calls the client made there are answered, and only then is the page resumed
 * and sent to its initial URL. Closing goes through Target.closeTarget or OnClosed directly, which
 * drops the sessions, marks frames detached and releases the Browser handle kept alive since
 * creation. The phase_ field gates each of these steps.
 */
#include "chromium/BrowserCore.h"

#include <algorithm>
#include <string>

#include "chromium/App.h"
#include "chromium/Browser.h"
#include "chromium/DevToolsSession.h"
#include "chromium/Engine.h"
#include "chromium/Frame.h"
#include "chromium/NetError.h"
#include "chromium/RequestContext.h"
#include "chromium/TargetSession.h"
#include "common/Text.h"
#include "log/EngineLog.h"

namespace chromium {

namespace {

// Domains whose methods belong to the browser rather than to a page.
bool IsBrowserLevel(const std::string& method) {
    // SystemInfo. methods are also sent to the browser session, beyond the two domains Browser.h
    // names.
    return StartsWith(method, "Target.") || StartsWith(method, "Browser.") || StartsWith(method, "SystemInfo.");
}

}  // namespace

// The engine is held weakly, so the core never keeps it alive; the viewport starts from the
// settings and changes only through SetViewSize.
BrowserCore::BrowserCore(std::shared_ptr<Engine> engine, int id, std::shared_ptr<Client> client,
                         BrowserSettings settings, std::string initialUrl, std::shared_ptr<RequestContext> context)
    : engine_(engine), id_(id), client_(std::move(client)), settings_(settings), context_(std::move(context)),
      initialUrl_(std::move(initialUrl)), viewWidth_(settings.view_width), viewHeight_(settings.view_height) {}

// The flag, not the JSON's content, decides whether AttachMain passes the info to
// OnBrowserCreated; without it a null pointer is passed.
void BrowserCore::SetExtraInfo(const nlohmann::json& extraInfo) {
    extraInfo_ = extraInfo;
    hasExtraInfo_ = true;
}

// Null when the engine is gone, has no application, or the application gives no render-process
// handler, so every caller checks the result.
std::shared_ptr<RenderProcessHandler> BrowserCore::RenderSide() const {
    auto engine = GetEngine();
    return engine && engine->Application() ? engine->Application()->GetRenderProcessHandler() : nullptr;
}

// ---- target life ----

void BrowserCore::AttachMain(const std::string& sessionId, const nlohmann::json& targetInfo) {
    auto engine = GetEngine();
    if (!engine) return;
    // The Browser handle exists only once the page target attaches; browser_ is weak and
    // keepAlive_ holds the handle until OnClosed, so the handlers always get a live handle.
    auto browser = std::make_shared<Browser>(shared_from_this());
    browser_ = browser;
    keepAlive_ = browser;
    auto session = std::make_shared<DevToolsSession>(engine->Conn(), sessionId);
    engine->Conn().AddSession(session);
    // Keeps the id set by ExpectTarget when the target info carries none.
    targetId_ = targetInfo.value("targetId", targetId_);
    mainFrameId_ = targetId_;  // a page target's id is its main frame's id
    main_ = std::make_shared<TargetSession>(weak_from_this(), session, targetId_, true);
    // A Close requested before attachment: the paused target is resumed and closed at once, and
    // neither OnBrowserCreated nor OnAfterCreated runs.
    if (closeRequested_) {
        main_->Resume();
        Close();
        return;
    }
    auto browserHandle = Handle();
    // The render side hears of the browser first and supplies the application's script, which new
    // documents get before the client's.
    if (auto render = RenderSide()) {
        render->OnBrowserCreated(browserHandle, hasExtraInfo_ ? &extraInfo_ : nullptr);
        appScript_ = render->GetNewDocumentScript(browserHandle);
    }
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    // Runs when the main target's setup is done and is dropped if the core is gone or left
    // Creating meanwhile. Because phase_ is already Running when OnAfterCreated runs, CallDevTools
    // calls made inside it are sent and counted in setupPending_.
    main_->Setup([weak] {
        auto self = weak.lock();
        if (!self || self->phase_ != Phase::Creating) return;
        self->phase_ = Phase::Running;
        if (auto lifeSpan = self->LifeSpan()) lifeSpan->OnAfterCreated(self->Handle());
        self->afterCreatedDone_ = true;
        self->MaybeResume();
    });
}

// Resumes at most once, after OnAfterCreated returned and every call it made was answered; e.g.
// two calls from OnAfterCreated leave setupPending_ at 2, and the page starts only after the
// second answer brings it to 0. Navigation to the initial URL follows the resume.
void BrowserCore::MaybeResume() {
    if (resumed_ || !afterCreatedDone_ || setupPending_ > 0 || phase_ != Phase::Running || !main_) return;
    resumed_ = true;
    main_->Resume();
    Navigate(mainFrameId_, initialUrl_);
}

// Children are kept by session id, the key DetachChild and OnClosed use to remove their sessions.
void BrowserCore::AttachChild(const std::string& sessionId, const nlohmann::json& targetInfo) {
    auto engine = GetEngine();
    if (!engine) return;
    if (targetInfo.value("type", std::string()) != "iframe") {
        // A dedicated worker: its requests pass through its page's interception; it only needs to run.
        engine->ReleaseForeignTarget(sessionId);
        return;
    }
    auto session = std::make_shared<DevToolsSession>(engine->Conn(), sessionId);
    engine->Conn().AddSession(session);
    auto child = std::make_shared<TargetSession>(weak_from_this(), session, targetInfo.value("targetId", std::string()), false);
    children_[sessionId] = child;
    std::weak_ptr<TargetSession> weakChild = child;
    // A child resumes as soon as its own setup is done, without waiting for the client; the weak
    // pointer makes the callback do nothing once the child was detached.
    child->Setup([weakChild] {
        if (auto c = weakChild.lock()) c->Resume();
    });
}

// An unknown session id returns early, so a repeated detach does nothing.
void BrowserCore::DetachChild(const std::string& sessionId) {
    auto it = children_.find(sessionId);
    if (it == children_.end()) return;
    children_.erase(it);
    if (auto engine = GetEngine()) engine->Conn().RemoveSession(sessionId, "frame target detached");
}

void BrowserCore::Close() {
    // Repeated calls while closing or after close do nothing.
    if (phase_ == Phase::Closing || phase_ == Phase::Closed) return;
    auto engine = GetEngine();
    if (targetId_.empty() || !engine || !engine->Alive()) {
        // Not attached yet: close as soon as it is.
        closeRequested_ = true;
        // With no live engine no answer can ever come, so the close is finished here at once.
        if (!engine || !engine->Alive()) OnClosed();
        return;
    }
    phase_ = Phase::Closing;
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    // Only a failed call ends the browser here; a successful call does not call OnClosed from this
    // callback.
    engine->BrowserSession().Call("Target.closeTarget", {{"targetId", targetId_}}, [weak](const CallResult& r) {
        auto self = weak.lock();
        if (self && !r.success) self->OnClosed();
    });
}

void BrowserCore::OnClosed() {
    if (phase_ == Phase::Closed) return;
    // The browser counts as created once it left Creating or has resumed; only then does the
    // client get OnBeforeClose.
    bool wasCreated = phase_ != Phase::Creating || resumed_;
    phase_ = Phase::Closed;
    auto engine = GetEngine();
    // Sessions are removed from the connection only while the engine still runs; otherwise only
    // local state is cleared.
    if (engine && engine->Alive()) {
        for (auto& [sessionId, child] : children_) engine->Conn().RemoveSession(sessionId, "browser closed");
        if (main_) engine->Conn().RemoveSession(main_->Session().Id(), "browser closed");
    }
    children_.clear();
    // Frame entries stay but are marked detached, so LiveFrameIds returns none while FindFrame
    // still answers.
    for (auto& [id, frame] : frames_) frame.detached = true;
    auto handle = Handle();
    if (wasCreated) {
        if (auto lifeSpan = LifeSpan()) lifeSpan->OnBeforeClose(handle);
    }
    if (auto render = RenderSide()) render->OnBrowserDestroyed(handle);
    main_.reset();
    // Dropping keepAlive_ lets the Browser be freed once the client lets go of it; ForgetBrowser
    // comes last, after all handler calls.
    keepAlive_.reset();
    if (engine) engine->ForgetBrowser(id_);
}

void BrowserCore::OnCrashed(const std::string& status, int errorCode) {
    // Any status string not listed maps to abnormal termination; unlike OnProcessGone, the browser
    // is not closed here.
    TerminationStatus ts = TS_ABNORMAL_TERMINATION;
    if (status == "crashed") ts = TS_PROCESS_CRASHED;
    else if (status == "killed") ts = TS_PROCESS_WAS_KILLED;
    else if (status == "oom") ts = TS_PROCESS_OOM;
    else if (status == "failed to launch") ts = TS_LAUNCH_FAILED;
    else if (status == "integrity failure") ts = TS_INTEGRITY_FAILURE;
    if (auto requests = Requests()) requests->OnRenderProcessTerminated(Handle(), ts, errorCode, status);
}

void BrowserCore::OnProcessGone(TerminationStatus status, int code, const std::string& reason) {
    if (phase_ == Phase::Closed) return;
    // The termination reaches the client only for a browser it saw created, by the same rule as in
    // OnClosed, which then follows regardless.
    if (phase_ != Phase::Creating || resumed_) {
        if (auto requests = Requests()) requests->OnRenderProcessTerminated(Handle(), status, code, reason);
    }
    OnClosed();
}

// ---- frames and load facts ----

FrameState* BrowserCore::FindFrame(const std::string& frameId) {
    auto it = frames_.find(frameId);
    return it == frames_.end() ? nullptr : &it->second;
}

std::vector<std::string> BrowserCore::LiveFrameIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, frame] : frames_) {
        if (!frame.detached) ids.push_back(id);
    }
    return ids;
}

// Falls back to the page target when the frame is unknown or its target is gone; the result is
// null only when main_ is unset.
std::shared_ptr<TargetSession> BrowserCore::TargetOf(const std::string& frameId) {
    FrameState* frame = FindFrame(frameId);
    std::shared_ptr<TargetSession> target = frame ? frame->target.lock() : nullptr;
    return target ? target : main_;
}

// Creates the frame entry when missing and its Frame object once, so repeated calls return the
// same handle; an empty id gives null without creating an entry.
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
    // parentId is only overwritten when the event carries one, so a later event without it keeps
    // the known parent.
    if (frame.contains("parentId")) state.parentId = frame.value("parentId", std::string());
    state.url = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
    state.name = frame.value("name", std::string());
    state.target = target;
    state.loaderId = frame.value("loaderId", std::string());
    state.committed = true;
    state.detached = false;
    // Each commit re-arms the load end, so every committed document reports OnLoadEnd once.
    state.loadEndReported = false;
    // Error pages get no OnLoadStart here and, through errorPage, no OnLoadEnd in MaybeLoadEnd.
    state.errorPage = frame.contains("unreachableUrl") || StartsWith(state.url, "chrome-error:");
    if (state.errorPage) return;
    if (auto load = Load()) load->OnLoadStart(Handle(), FrameHandle(frameId));
}

void BrowserCore::MaybeLoadEnd(const std::string& frameId, const std::string& loaderId) {
    FrameState* state = FindFrame(frameId);
    // Only documents whose commit we saw: the target's initial empty document has none.
    if (!state || !state->committed || state->errorPage || state->loadEndReported) return;
    // An empty loaderId matches any document; otherwise only the committed one's, so an event for
    // a replaced document is dropped.
    if (!loaderId.empty() && loaderId != state->loaderId) return;
    state->loadEndReported = true;
    // Status stays 0 when no status was recorded for the document's loader.
    int status = 0;
    auto s = loaderStatus_.find(state->loaderId);
    if (s != loaderStatus_.end()) status = s->second;
    if (auto load = Load()) load->OnLoadEnd(Handle(), FrameHandle(frameId), status);
}

void BrowserCore::SetLoading(bool isLoading) {
    // Only real changes reach the handler, so repeated calls with the same state are silent.
    if (loading_ == isLoading) return;
    loading_ = isLoading;
    if (auto load = Load()) load->OnLoadingStateChange(Handle(), isLoading);
}

void BrowserCore::ReportLoadError(const std::string& frameId, const std::string& reportedText, const std::string& url,
                                  int httpStatus) {
    std::string errorText = reportedText;
    auto refused = refusedCertificates_.find(url);
    // The entry is erased whether or not its name was used, so it applies to one failure of that
    // URL; the certificate error replaces the reported text only when its code is -3.
    if (refused != refusedCertificates_.end()) {
        if (NetErrorCode(errorText) == -3) errorText = refused->second;
        refusedCertificates_.erase(refused);
    }
    // A URL the browser does not load itself is handed to the system and its navigation
    // aborted: no document and no further event will come for it.
    if (NetErrorCode(errorText) == -3 && IsHandedToSystem(url)) errorText = "net::ERR_UNKNOWN_URL_SCHEME";
    auto load = Load();
    if (!load) return;
    // A positive status means a response arrived before the failure, which selects the
    // after-response handler.
    if (httpStatus > 0) {
        load->OnLoadErrorAfterResponse(Handle(), FrameHandle(frameId), NetErrorCode(errorText), NetErrorName(errorText),
                                       url, httpStatus);
    } else {
        load->OnLoadError(Handle(), FrameHandle(frameId), NetErrorCode(errorText), NetErrorName(errorText), url);
    }
}

void BrowserCore::ReportConsole(LogSeverity level, const std::string& message, const std::string& source, int line) {
    if (auto display = Display()) display->OnConsoleMessage(Handle(), level, message, source, line);
}

void BrowserCore::Navigate(const std::string& frameId, const std::string& url) {
    // Sent through the frame's own target, or the page's when the frame has none known.
    std::shared_ptr<TargetSession> target = TargetOf(frameId);
    if (!target) return;
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    std::weak_ptr<TargetSession> weakTarget = target;
    target->Session().Call("Page.navigate", {{"url", url}, {"frameId", frameId}},
                           [weak, weakTarget, frameId, url](const CallResult& r) {
        auto self = weak.lock();
        if (!self) return;
        // A call failed by the layer itself (the connection closed, the browser or its target
        // went away) says nothing about the URL: that end is reported by its own events.
        auto engine = self->GetEngine();
        if (!r.success && (self->phase_ == Phase::Closed || !engine || !engine->Alive())) return;
        // A navigation with a loader reports its failure through the network events, unless the
        // browser refused it before announcing its request; one that never reached the network
        // (an invalid URL) only here.
        std::string errorText = r.success ? r.value.value("errorText", std::string()) : r.ErrorMessage();
        auto target = weakTarget.lock();
        bool unannounced = r.success && target && target->TakeUnannouncedFailure(r.value.value("loaderId", std::string()));
        // Reported here when the call itself failed, the answer has no loader, or the target
        // marked that loader's failure as unannounced; otherwise the network events report it.
        // Text not starting with net:: becomes net::ERR_INVALID_URL.
        if (!errorText.empty() && (!r.success || !r.value.contains("loaderId") || unannounced)) {
            std::string name = StartsWith(errorText, "net::") ? errorText : "net::ERR_INVALID_URL";
            self->ReportLoadError(frameId, name, url);
        }
    });
}

// ---- DevTools ----

void BrowserCore::CallDevTools(const std::string& method, const nlohmann::json& params, CallCallback done) {
    auto engine = GetEngine();
    // Refused before the page target attached and once closing began; the callback still receives
    // a failure.
    if (!engine || !main_ || phase_ == Phase::Closing || phase_ == Phase::Closed) {
        if (done) done(CallResult::Failure("the browser is closed; " + method + " not sent"));
        return;
    }
    // The script is also kept in ClientScripts and sent to every child target attached now.
    if (method == "Page.addScriptToEvaluateOnNewDocument" && params.contains("source") && params["source"].is_string()) {
        AddClientScript(params["source"].get<std::string>());
    }
    // Calls made before the page resumed (from OnAfterCreated) are answered before it runs.
    bool beforeResume = !resumed_;
    if (beforeResume) ++setupPending_;
    std::weak_ptr<BrowserCore> weak = weak_from_this();
    // The count drops before the client's callback and the resume check runs after it, so calls
    // that callback makes before the resume are counted too and hold the page back.
    CallCallback answer = [weak, beforeResume, done = std::move(done)](const CallResult& r) {
        auto self = weak.lock();
        if (!self) return;
        if (beforeResume) --self->setupPending_;
        if (done) done(r);
        if (beforeResume) self->MaybeResume();
    };
    // Parameters that are not an object are replaced by an empty object.
    nlohmann::json p = params.is_object() ? params : nlohmann::json::object();
    // Without a continuation the answer still counts for the resume above; a failure is logged.
    if (IsBrowserLevel(method)) {
        engine->BrowserSession().Call(method, p, std::move(answer));
    } else {
        main_->Session().Call(method, p, std::move(answer));
    }
}

void BrowserCore::AddClientScript(const std::string& source) {
    clientScripts_.push_back(source);
    // The page target gets it from the call itself; frames with targets of their own need it too.
    for (auto& [id, child] : children_) child->ApplyNewDocumentScript(source, nullptr);
}

void BrowserCore::SetViewSize(int width, int height) {
    viewWidth_ = width;
    viewHeight_ = height;
    // The new size is sent at once without a callback; stored values keep what was given.
    ApplyViewSize();
}

void BrowserCore::ApplyViewSize(Barrier* barrier) {
    if (!main_) return;
    // Sizes under 1 are sent as 1, e.g. SetViewSize(0, 600) sends width 1 and height 600; with a
    // barrier the answer is registered under the method's name.
    main_->Session().Call("Emulation.setDeviceMetricsOverride", {{"width", std::max(1, viewWidth_)},
                                                                  {"height", std::max(1, viewHeight_)},
                                                                  {"deviceScaleFactor", 1},
                                                                  {"mobile", false}},
                          barrier ? barrier->Add("Emulation.setDeviceMetricsOverride") : CallCallback());
}

// ---- PrintToPDF ----

namespace {

// One print job: the stream read in chunks into the sink. Held by the chain of read callbacks
// until the end (on purpose: the job must finish even if the caller lets go of the browser).
struct PrintJob {
    PdfChunkSink sink;
    std::weak_ptr<TargetSession> target;
    std::string stream;

    // Closes the stream when one was opened and the target still exists, then moves done out so it
    // runs at most once; later calls only clear.
    void Finish(bool ok) {
        auto t = target.lock();
        if (t && !stream.empty()) t->Session().Call("IO.close", {{"handle", stream}});
        stream.clear();
        if (auto done = std::move(sink.done)) {
            sink.done = nullptr;
            done(ok);
        }
    }

    // Reads up to 1 << 20 bytes per call and continues from the answer until eof; each callback
    // captures the job, keeping it alive between reads.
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
            // An empty chunk is not passed to the sink; a sink returning false ends the job with
            // failure.
            if (!data.empty() && !job->sink.chunk(data)) {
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

void BrowserCore::PrintToPDF(const PdfPrintSettings& s, PdfChunkSink sink) {
    auto job = std::make_shared<PrintJob>();
    job->sink = std::move(sink);
    // The job holds the target weakly, so a read chain whose target is gone ends with done(false)
    // instead of keeping the session.
    job->target = main_;
    // Printing needs a running page; otherwise done(false) runs at once and nothing is sent.
    if (!main_ || phase_ != Phase::Running) {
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
    // Zero or negative scale and paper sizes are left out, and the paper size is sent only when
    // both sides are positive.
    if (s.scale > 0) p["scale"] = s.scale;
    if (s.paper_width > 0 && s.paper_height > 0) {
        p["paperWidth"] = s.paper_width;
        p["paperHeight"] = s.paper_height;
    }
    // Margin types other than none and custom send no margins at all.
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
    // The stream handle from the answer starts the read chain; without one the job fails.
    main_->Session().Call("Page.printToPDF", p, [job](const CallResult& r) {
        if (!r.success || !r.value.contains("stream")) {
            EngineLog::Error("[chromium] Page.printToPDF failed: " + r.ErrorMessage());
            job->Finish(false);
            return;
        }
        job->stream = r.value["stream"].get<std::string>();
        PrintJob::ReadNext(job);
    });
}

}  // namespace chromium
