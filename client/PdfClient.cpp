/*
 * Runs one conversion in a Chromium browser through its callbacks. Creation sets up DevTools
 * state; load callbacks route the preload, the login page and the target, and the first handled
 * load end starts the print pipeline through HandlePageLoaded. The load counters, mainNavPending_,
 * runStopped_ and restartPending_ are shared by the callbacks, DocumentChanged and
 * RestartPipeline, so that a run on a replaced document stops and a new run starts on its
 * successor. Steps are queued on the engine with Post, and every failure goes through
 * FailConversion, which ends the conversion once.
 */
#include "client/PdfClient.h"

#include <algorithm>

#include "chromium/Browser.h"
#include "chromium/Frame.h"
#include "client/HttpStatusText.h"
#include "client/RequestRules.h"
#include "settings/PrintGeometry.h"
#include "common/Files.h"
#include "common/Text.h"
#include "log/EngineLog.h"
#include "page_scripts/LoginScripts.h"
#include "page_scripts/PageScripts.h"

// Logging starts on the engine's default context.
PdfClient::PdfClient(std::string outputPath) : outputPath(std::move(outputPath)), logContext(EngineLog::DefaultContext()) {}

PdfClient::~PdfClient() = default;

void PdfClient::Info(const std::string& message) const { EngineLog::Info(*logContext, message); }
void PdfClient::Error(const std::string& message) const { EngineLog::Error(*logContext, message); }

void PdfClient::Post(BrowserPtr browser, void (PdfClient::*step)(BrowserPtr), int64_t delayMs) {
    // The task holds the client and the browser on purpose: a conversion's steps must be able
    // to run until the conversion ends, whoever else lets go.
    auto task = [self = Self(), browser, step] { (self.get()->*step)(browser); };
    // If the engine is already gone, the task is dropped without notice. A delay of zero or less
    // queues it at once.
    auto engine = this->engine.lock();
    if (!engine) return;
    if (delayMs > 0) engine->PostDelayedTask(std::move(task), delayMs);
    else engine->PostTask(std::move(task));
}

std::string PdfClient::MainFrameUrl(const BrowserPtr& browser) const {
    // Returns an empty string when there is no browser or no main frame.
    if (!browser) return {};
    auto frame = browser->GetMainFrame();
    return frame ? frame->GetURL() : std::string();
}

void PdfClient::RunScript(const BrowserPtr& browser, const std::string& code) {
    auto frame = browser->GetMainFrame();
    // Does nothing without a main frame; the script is attributed to the frame's current URL.
    if (frame) frame->ExecuteJavaScript(code, frame->GetURL());
}

std::string PdfClient::StartupScript() const { return BuildStartupScript(settings); }

int PdfClient::ViewHeight() const { return ComputeViewHeight(settings); }

chromium::BrowserSettings PdfClient::BrowserSettingsFor(const std::string& outputFormat, bool printBackground) const {
    chromium::BrowserSettings browserSettings;
    browserSettings.view_width = settings.viewportWidth;
    browserSettings.view_height = ViewHeight();
    browserSettings.javascript = settings.enableJavascript ? chromium::STATE_ENABLED : chromium::STATE_DISABLED;
    // Only PNG output sets a background: opaque white when backgrounds are printed, otherwise
    // fully transparent.
    if (outputFormat == "png")
        browserSettings.background_color =
            printBackground ? chromium::ColorSetARGB(255, 255, 255, 255) : chromium::ColorSetARGB(0, 0, 0, 0);
    browserSettings.intercept_all_requests = InterceptsSubResources();
    return browserSettings;
}

// Returns 0, meaning no cache mode, outside the host or whenever the request carries anything tied
// to this user: credentials, proxy credentials, a login page, headers, cookies, POST fields, or
// user info in the URL or base URL. Otherwise it returns the configured mode as its integer value.
int PdfClient::SharedCacheMode() const {
    if (!inHost) return 0;
    const auto& s = settings;
    if (!s.username.empty() || !s.password.empty() || !s.proxyUsername.empty() || !s.proxyPassword.empty() ||
        !s.loginPage.empty() || !s.httpRequestHeaders.empty() || !s.httpRequestCookies.empty() ||
        !s.httpPostFields.empty())
        return 0;
    if (UrlHasUserInfo(s.url) || UrlHasUserInfo(s.baseUrl)) return 0;
    return static_cast<int>(s.httpCacheMode);
}

namespace {

// Chromium's network errors the client tells apart.
constexpr int kUnknownUrlScheme = -302;
constexpr int kHttpResponseCodeFailure = -379;

// Example: 404 gives "HTTP error 404 " followed by the status text and the URL with its password
// masked.
std::string HttpErrorMessage(int status, const std::string& url) {
    return "HTTP error " + std::to_string(status) + " " + HttpStatusText(status) + " for URL: " + MaskUrlPassword(url);
}

}  // namespace

// ---------------------------------------------------------------- life span

void PdfClient::OnAfterCreated(BrowserPtr browser) {
    Info("[PdfClient] OnAfterCreated \xe2\x80\x94 browser ready.");
    // The browser is kept for the timeout handler and restarts. The startup script is registered
    // for every new document, and only outside direct mode.
    browser_ = browser;
    CallDevTools(browser, "Page.enable", chromium::DictionaryValue::object());
    if (settings.enableOfflineMode) {
        Info("[PdfClient] Enabling offline mode.");
        CallDevTools(browser, "Network.emulateNetworkConditions",
                     {{"offline", true}, {"latency", 0.0}, {"downloadThroughput", -1.0}, {"uploadThroughput", -1.0}});
    }
    if (!directMode) {
        std::string script = StartupScript();
        if (!script.empty()) CallDevTools(browser, "Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
    }
}

void PdfClient::OnBeforeClose(BrowserPtr) {
    Info("[PdfClient] OnBeforeClose \xe2\x80\x94 browser released.");
    // Drops the client's own reference before the close hook runs.
    browser_.reset();
    if (onClosed) onClosed();
}

// ---------------------------------------------------------------- navigation and load

bool PdfClient::OnBeforeBrowse(BrowserPtr, FramePtr frame, chromium::RequestPtr request, bool isRedirect) {
    // Returning true cancels the navigation, which happens only for main-frame navigations started
    // while printing.
    if (!frame->IsMain()) return false;
    std::string url = request->GetURL();
    // Mode 1 records each main-frame URL as a first-party site.
    if (SharedCacheMode() == 1) RememberFirstPartySite(url);
    if (printing_ && !finished) {
        Info("[PdfClient] Main-frame navigation to " + MaskUrlPassword(url) +
             " started while printing - cancelled, the document being printed is kept.");
        return true;
    }
    // A redirect continues an already counted navigation, so it neither sets the pending flag nor
    // logs. A navigation starting after login submit and before DoLoginNavigate is taken as the
    // login form's own.
    if (!isRedirect) {
        mainNavPending_ = true;
        Info("[PdfClient] Main-frame navigation started: " + MaskUrlPassword(url));
        if (loginSubmitted_ && !loginNavigateDone_) loginOwnNavStarted_ = true;
    }
    return false;
}

// Counts main-frame commits. A count different from pipelineLoadCount_ tells DocumentChanged and
// OnLoadEnd that the document was replaced since the run began.
void PdfClient::OnLoadStart(BrowserPtr, FramePtr frame) {
    if (!frame->IsMain()) return;
    mainNavPending_ = false;
    ++loadStartCount_;
}

void PdfClient::OnLoadEnd(BrowserPtr browser, FramePtr frame, int status) {
    if (!frame->IsMain()) return;
    std::string url = frame->GetURL();

    // The first main-frame load end outside direct mode is the preload. It then goes to the login
    // page, or to the target by POST form script when fields are set, or by GET otherwise.
    if (!directMode && !preloadDone_.exchange(true)) {
        if (!settings.loginPage.empty()) {
            Info("[PdfClient] Preload complete, navigating to login page: " + MaskUrlPassword(settings.loginPage));
            frame->LoadURL(settings.loginPage);
        } else if (!settings.httpPostFields.empty()) {
            Info("[PdfClient] Preload complete, navigating to: " + MaskUrlPassword(targetUrl));
            Info(PostFormLogLine(settings.httpPostFields.size()));
            RunScript(browser, PostFormScript(targetUrl, settings.httpPostFields));
        } else {
            Info("[PdfClient] Preload complete, navigating to: " + MaskUrlPassword(targetUrl));
            frame->LoadURL(targetUrl);
        }
        return;
    }

    if (!settings.loginPage.empty()) {
        // The first load end after the preload is the login page, and its fill waits
        // loginDelayBefore ms when that is at least 1. Later load ends before DoLoginNavigate
        // belong to the form's own navigation and mark it over.
        if (!loginPageLoaded_.exchange(true)) {
            Info("[PdfClient] Login page loaded (HTTP " + std::to_string(status) + "), filling credentials...");
            if (settings.loginDelayBefore < 1) DoLoginFill(browser);
            else Post(browser, &PdfClient::DoLoginFill, settings.loginDelayBefore);
            return;
        }
        if (!loginNavigateDone_) {
            Info("[PdfClient] Ignoring post-submit navigation to: " + MaskUrlPassword(url) +
                 " (still waiting for DoLoginNavigate to target the real URL).");
            if (loginOwnNavStarted_) OnLoginOwnNavigationOver(browser);
            return;
        }
    }

    // A load end while a navigation it started has not committed is held with its status;
    // OnLoadingStateChange replays it if that navigation never commits.
    if (mainNavPending_) {
        Info("[PdfClient] Load end of " + MaskUrlPassword(url) + " deferred: a main-frame navigation it started has not committed yet.");
        deferredStatus_ = status;
        loadEndDeferred_ = true;
        return;
    }
    loadEndDeferred_ = false;
    // The first load end starts the pipeline. Example: a run begun at count 2 that sees count 3
    // either restarts now, if already stopped, or leaves restartPending_ for DocumentChanged to
    // post.
    if (!firstLoadHandled_.exchange(true)) {
        HandlePageLoaded(browser, status);
    } else if (!printing_ && loadStartCount_ != pipelineLoadCount_) {
        restartStatus_ = status;
        if (runStopped_) {
            HandlePageLoaded(browser, status);
        } else {
            restartPending_ = true;
            Info("[PdfClient] " + MaskUrlPassword(url) +
                 " loaded while the print pipeline runs on the document it replaced - restarting when that run stops.");
        }
    }
}

void PdfClient::OnLoadingStateChange(BrowserPtr browser, bool isLoading) {
    if (isLoading) return;
    // Only the end of loading matters here. A held load end that never committed is replayed with
    // its saved status. A stopped run whose replacing navigation never committed restarts on the
    // current document with status 200.
    if (loginOwnNavStarted_ && !loginNavigateDone_ && !finished) OnLoginOwnNavigationOver(browser);
    if (printing_ || finished) return;
    if (loadEndDeferred_ && !firstLoadHandled_) {
        Info("[PdfClient] Loading stopped with the deferred load end's navigation not committed - printing the current "
             "document.");
        mainNavPending_ = false;
        if (auto frame = browser->GetMainFrame()) OnLoadEnd(browser, frame, deferredStatus_);
    } else if (runStopped_ && mainNavPending_) {
        Info("[PdfClient] Loading stopped with the replacing navigation not committed - restarting the print pipeline on "
             "the current document.");
        mainNavPending_ = false;
        restartStatus_ = 200;
        RestartPipeline(browser);
    }
}

void PdfClient::OnLoadError(BrowserPtr, FramePtr frame, int errorCode, const std::string& errorText,
                            const std::string& failedUrl) {
    // Subframe errors and code -3 never fail the conversion.
    if (!frame->IsMain() || errorCode == -3) return;
    // A page's own link to mailto: or an application's scheme leaves its document in place;
    // only the document to convert being such a URL ends the conversion.
    if (errorCode == kUnknownUrlScheme && firstLoadHandled_) return;
    FailConversion("Load error " + std::to_string(errorCode) + " (" + errorText + ")" + " for URL: " + MaskUrlPassword(failedUrl));
}

// An HTTP error status without a body ends the navigation as a network error; what the user
// needs is the status, as for an error page with a body.
void PdfClient::OnLoadErrorAfterResponse(BrowserPtr browser, FramePtr frame, int errorCode,
                                         const std::string& errorText, const std::string& failedUrl,
                                         int httpStatusCode) {
    // Only a main-frame body-less HTTP failure with status 400 or more is reported by its status;
    // everything else takes the general path.
    if (frame->IsMain() && errorCode == kHttpResponseCodeFailure && httpStatusCode >= 400) {
        FailConversion(HttpErrorMessage(httpStatusCode, failedUrl));
        return;
    }
    OnLoadError(browser, frame, errorCode, errorText, failedUrl);
}

void PdfClient::OnRenderProcessTerminated(BrowserPtr, chromium::TerminationStatus status, int errorCode,
                                          const std::string& errorString) {
    FailConversion("Renderer process crashed (status=" + std::to_string(static_cast<int>(status)) +
                   " error=" + std::to_string(errorCode) + " " + errorString + ").");
}

void PdfClient::OnConsoleMessage(BrowserPtr, chromium::LogSeverity level, const std::string& message,
                                 const std::string& source, int line) {
    std::string name = "log";
    // Severities 1, 3, 4 and 5 get their own names; any other value stays "log". The error line is
    // logged whenever Add returns true.
    switch (static_cast<int>(level)) {
        case 1: name = "debug"; break;
        case 3: name = "warn"; break;
        case 4: name = "error"; break;
        case 5: name = "fatal"; break;
        default: break;
    }
    if (consoleMessages.Add({name, message, source, line}))
        Error("[PdfClient] The page logs more than the report keeps (" + std::to_string(kMaxConsoleMessages) +
              " console messages of at most " + std::to_string(kMaxConsoleTextBytes) +
              " bytes each); the rest is left out and counted.");
}

// ---------------------------------------------------------------- pipeline runs

void PdfClient::HandlePageLoaded(BrowserPtr browser, int status) {
    // Ties this run to the current load count and clears the stop and restart flags. A status of
    // 400 or more fails; otherwise the media type is emulated before waiting for the start signal.
    pipelineLoadCount_ = loadStartCount_.load();
    runStopped_ = false;
    restartPending_ = false;
    prePrintStarted_ = false;
    if (status >= 400) {
        FailConversion(HttpErrorMessage(status, MainFrameUrl(browser)));
        return;
    }
    Info("[PdfClient] Page loaded (HTTP " + std::to_string(status) + ").");
    CallDevTools(browser, "Emulation.setEmulatedMedia", {{"media", settings.mediaType}});
    WaitForStartSignal(browser);
}

bool PdfClient::DocumentChanged() {
    // Runs that are printing or that render on timeout always continue. Otherwise the document
    // counts as changed when a navigation is pending or a load started since the run. The message
    // is logged once per run, and a restart flagged by OnLoadEnd is posted here.
    if (printing_ || renderedOnTimeout_) return false;
    if (!mainNavPending_ && pipelineLoadCount_ == loadStartCount_) return false;
    if (!runStopped_.exchange(true))
        Info("[PdfClient] The document changed under the print pipeline (a main-frame navigation started after its "
             "load) - stopping this run for the document that replaces it.");
    if (restartPending_.exchange(false) && browser_) Post(browser_, &PdfClient::RestartPipeline);
    return true;
}

void PdfClient::RestartPipeline(BrowserPtr browser) {
    // Reuses the status saved by OnLoadEnd or OnLoadingStateChange.
    if (finished || printing_) return;
    Info("[PdfClient] Restarting the print pipeline on " + MaskUrlPassword(MainFrameUrl(browser)));
    HandlePageLoaded(browser, restartStatus_);
}

void PdfClient::OnNavigationTimeout() {
    // Ignored once the pipeline has started. It fails unless renderOnTimeout is set, the startup
    // mode is not manual, a browser exists and the conversion is not finished.
    if (pipelineStarted_) return;
    const int ms = settings.navigationTimeout;
    if (!settings.renderOnTimeout || settings.startupModeManual || !browser_ || finished) {
        FailConversion("Navigation timeout after " + std::to_string(ms) + "ms.");
        return;
    }
    Info("[PdfClient] Navigation timeout after " + std::to_string(ms) +
         "ms \xe2\x80\x94 renderOnTimeout is set, rendering the page as it is.");
    // Marking the first load as handled keeps a later load end from starting a second run. The
    // media is set only when HandlePageLoaded has not already set it.
    bool wasHandled = firstLoadHandled_.exchange(true);
    renderedOnTimeout_ = true;
    pipelineStarted_ = true;
    BrowserPtr browser = browser_;
    browser->StopLoad();
    if (!wasHandled)
        CallDevTools(browser, "Emulation.setEmulatedMedia", {{"media", settings.mediaType}});
    DoConversionDelay(browser);
}

void PdfClient::OnConversionTimeout() {
    if (!finished) FailConversion("Conversion timeout after " + std::to_string(conversionTimeoutMs_) + "ms.");
}

// ---------------------------------------------------------------- the end

void PdfClient::QuitOrNotify() {
    // A finished hook, when set, replaces quitting the engine.
    if (onFinished) onFinished();
    else if (auto e = engine.lock()) e->Quit();
}

void PdfClient::EndWithSuccess() {
    succeeded = true;
    finished = true;
    QuitOrNotify();
}

void PdfClient::FailConversion(const std::string& message) {
    // Only the first failure is reported; later calls return at once. The message is stored before
    // the report is written so that the report carries the error.
    if (finished.exchange(true)) return;
    DiscardPrint();
    Error("[PdfClient] " + message);
    errorMessage = message;
    WriteOutputReport();
    succeeded = false;
    QuitOrNotify();
}

// Same as FailConversion but without quitting, and it returns the outcome held before this call.
// When already finished, nothing is written and succeeded is returned unchanged.
bool PdfClient::FailAfterLoopExit(const std::string& message) {
    bool previous = succeeded;
    if (finished.exchange(true)) return previous;
    DiscardPrint();
    Error("[PdfClient] " + message);
    errorMessage = message;
    WriteOutputReport();
    succeeded = false;
    return previous;
}
