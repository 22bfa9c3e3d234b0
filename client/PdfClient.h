#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium/Client.h"
#include "chromium/Engine.h"
#include "client/ConsoleMessages.h"
#include "client/OutputReport.h"
#include "client/RequestHandlers.h"
#include "client/RequestRules.h"
#include "log/LogContext.h"
#include "markers/MarkerHosts.h"
#include "page_scripts/InkScript.h"
#include "settings/ConversionSettings.h"

class WholeFileWriter;

// The browser client of exactly one conversion: follows the target's load, runs the print
// pipeline once per loaded document and ends the conversion exactly once. Everything runs on
// the UI thread; the flags are atomic because the creator reads them from its own thread.
class PdfClient : public chromium::Client,
                  public chromium::DisplayHandler,
                  public chromium::LifeSpanHandler,
                  public chromium::LoadHandler,
                  public chromium::RequestHandler {
public:
    using BrowserPtr = chromium::BrowserPtr;
    using FramePtr = chromium::FramePtr;
    // Success flag and the answer (result object, or error object on failure).
    using DevToolsContinuation = std::function<void(bool success, const nlohmann::json& answer)>;

    explicit PdfClient(std::string outputPath);
    ~PdfClient() override;

    // --- set by the creator before the browser is created ---
    ConversionSettings settings;
    std::string outputPath;
    std::string targetUrl;
    bool directMode = false;
    bool inHost = false;  // the in-process host may share caches between conversions
    std::weak_ptr<chromium::Engine> engine;  // where the client's tasks run
    std::function<void()> onFinished;
    std::function<void()> onClosed;
    LogContextPtr logContext;

    // --- outcome, read by the creator after the end ---
    std::atomic<bool> finished{false};
    std::atomic<bool> succeeded{false};
    std::string errorMessage;

    // --- handlers ---
    std::shared_ptr<chromium::LifeSpanHandler> GetLifeSpanHandler() override { return Self(); }
    std::shared_ptr<chromium::LoadHandler> GetLoadHandler() override { return Self(); }
    std::shared_ptr<chromium::DisplayHandler> GetDisplayHandler() override { return Self(); }
    std::shared_ptr<chromium::RequestHandler> GetRequestHandler() override { return Self(); }

    void OnAfterCreated(BrowserPtr browser) override;
    void OnBeforeClose(BrowserPtr browser) override;
    bool OnBeforeBrowse(BrowserPtr browser, FramePtr frame, chromium::RequestPtr request, bool isRedirect) override;
    void OnLoadStart(BrowserPtr browser, FramePtr frame) override;
    void OnLoadEnd(BrowserPtr browser, FramePtr frame, int httpStatusCode) override;
    void OnLoadingStateChange(BrowserPtr browser, bool isLoading) override;
    void OnLoadError(BrowserPtr browser, FramePtr frame, int errorCode, const std::string& errorText,
                     const std::string& failedUrl) override;
    void OnLoadErrorAfterResponse(BrowserPtr browser, FramePtr frame, int errorCode, const std::string& errorText,
                                  const std::string& failedUrl, int httpStatusCode) override;
    void OnRenderProcessTerminated(BrowserPtr browser, chromium::TerminationStatus status, int errorCode,
                                   const std::string& errorString) override;
    void OnConsoleMessage(BrowserPtr browser, chromium::LogSeverity level, const std::string& message,
                          const std::string& source, int line) override;
    bool OnCertificateError(BrowserPtr browser, int certError, const std::string& requestUrl,
                            std::shared_ptr<chromium::Callback> callback) override;
    std::shared_ptr<chromium::ResourceRequestHandler> GetResourceRequestHandler(BrowserPtr browser, FramePtr frame,
                                                                                chromium::RequestPtr request,
                                                                                bool isNavigation) override;
    bool GetAuthCredentials(BrowserPtr browser, const std::string& originUrl, bool isProxy, const std::string& host,
                            int port, const std::string& realm, const std::string& scheme,
                            std::shared_ptr<chromium::AuthCallback> callback) override;

    // --- operations used by the creator and the steps ---
    void OnNavigationTimeout();
    void FailConversion(const std::string& message);
    bool FailAfterLoopExit(const std::string& message);
    void HandlePageLoaded(BrowserPtr browser, int status);
    bool DocumentChanged();
    void RestartPipeline(BrowserPtr browser);
    int ViewHeight() const;
    // The page's settings for its browser: view size, scripting, a transparent background for a
    // PNG without one, and whether sub-resources are paused too.
    chromium::BrowserSettings BrowserSettingsFor(const std::string& outputFormat, bool printBackground) const;
    int SharedCacheMode() const;
    std::string StartupScript() const;

    // DevTools calls: of the calls with a continuation, only the latest call's answer is
    // delivered (an older step's answer must not drive the pipeline after a newer one started).
    void CallDevTools(BrowserPtr browser, const std::string& method, const chromium::DictionaryValue& params,
                      DevToolsContinuation continuation);
    // Fire and forget.
    void CallDevTools(BrowserPtr browser, const std::string& method, const chromium::DictionaryValue& params);
    void EvaluateInPage(BrowserPtr browser, const std::string& expression, bool awaitPromise,
                        DevToolsContinuation continuation);

    // --- pipeline steps ---
    void WaitForStartSignal(BrowserPtr browser);
    void WaitForManualStart(BrowserPtr browser);
    void WaitForWindowStatus(BrowserPtr browser);
    void ArmConversionTimeout();
    void DoConversionDelay(BrowserPtr browser);
    void OnConversionTimeout();
    void DoCustomCssAndScript(BrowserPtr browser);
    void DoUnfoldScrollPanes(BrowserPtr browser);
    void DoLazyImageScroll(BrowserPtr browser);
    void DoLazyImageEagerLoad(BrowserPtr browser);
    void DoLazyImageScrollRun(BrowserPtr browser);
    void WaitForLazyLoads(BrowserPtr browser);
    void DoClickElementsAfterDelay(BrowserPtr browser);
    void DoClickElements(BrowserPtr browser);
    void DoHideElements(BrowserPtr browser);
    void DoIsolateVisibleElement(BrowserPtr browser);
    void DoAnchorInjection(BrowserPtr browser);
    void DoBookmarkLinks(BrowserPtr browser);
    // Names the marker token once per conversion, before the first marker link is written.
    void LogMarkerToken();
    void DoFitWideContent(BrowserPtr browser);
    void DoPrint(BrowserPtr browser);
    void DoPrepareManagedTrim(BrowserPtr browser);
    void DoPrepareManagedTrimInk(BrowserPtr browser);
    void DoPrintActual(BrowserPtr browser);
    void DoWrapCodeBlocks(BrowserPtr browser);
    // A trimmed print that came out on more than one page is printed again as one page that
    // holds its ink; true while that print is under way, or after ending the conversion.
    bool ReprintSpilledTrim(const std::string& path);
    // Outline and marker-link removal on the printed PDF; false after ending the conversion.
    bool FinishPrintedPdf(const std::string& path);
    // The print held aside (null: the print failed). The output is replaced only at the very
    // end, so a late failure, time-out, cancel or signal leaves the old output as it was.
    void OnPrintResult(std::shared_ptr<WholeFileWriter> print);
    void ComputeContentEndFromInk(const std::string& path);
    void DoCaptureScreenshot(BrowserPtr browser);
    void DoCapturePng(BrowserPtr browser);
    // Bounds the capture by pngMaxHeight and pngMaxWidth, noting any cut in pngCut.
    void BoundPng();
    void CaptureDocumentMetadata(BrowserPtr browser, std::function<void(BrowserPtr)> next);
    void WriteOutputReport();

    // Login branch.
    void DoLoginFill(BrowserPtr browser);
    void DoLoginNavigate(BrowserPtr browser);
    void OnLoginOwnNavigationOver(BrowserPtr browser);

    // --- results read by the report and tests ---
    int contentHeightPx = 0;
    double printScale = 1.0;
    double fitWideContentScale = 1.0;
    bool wideContentFitted = false;
    std::string lazyScrollMode = "off";
    double firstPageOffset = 0;
    std::string docTitle, docDescription, docKeywords;
    bool hasElements = false;
    std::string elementsJson;
    InkMeasurements ink;
    ContentEndFigures contentEnd;
    std::string contentEndInkError;
    ConsoleMessages consoleMessages;
    std::map<std::string, int> bookmarkLevels;  // bookmark id -> level, for the outline
    // Carried by every marker link of this conversion; the PDF's readers take only those.
    const std::string markerToken = NewMarkerToken();
    bool markerTokenLogged = false;
    std::vector<std::string> markerLinksJson;   // the removed marker links, one JSON object each
    struct ElementBox {
        double x = 0, y = 0, width = 0, height = 0;
        bool valid = false;
    } elementBox;
    // The PNG view's height and the clip's width in CSS pixels (the page, at most what
    // pngMaxHeight and pngMaxWidth allow), and the image sizes when they cut the capture.
    int pngViewHeight = 0;
    int pngClipWidth = 0;
    PngCut pngCut;

private:
    std::shared_ptr<PdfClient> Self() { return std::static_pointer_cast<PdfClient>(shared_from_this()); }
    void Info(const std::string& message) const;
    void Error(const std::string& message) const;
    // Runs `step` with the browser on the UI thread, at once (delay < 0 means a direct call
    // is not wanted either: posted without delay) or after `delayMs`. The task holds the client.
    void Post(BrowserPtr browser, void (PdfClient::*step)(BrowserPtr), int64_t delayMs = 0);
    void EndWithSuccess();
    void QuitOrNotify();
    std::string MainFrameUrl(const BrowserPtr& browser) const;
    void RunScript(const BrowserPtr& browser, const std::string& code);
    void AfterLazyContent(BrowserPtr browser);
    void PrintWithCurrentPaper(BrowserPtr browser);
    // Removes the print held aside, if any.
    void DiscardPrint();
    std::shared_ptr<WholeFileWriter> print_;  // the latest print, not yet in place
    bool trimmedPrint_ = false;  // the paper was trimmed to the content for this print
    int spillReprints_ = 0;       // prints again of a trimmed print that spilled

    BrowserPtr browser_;
    int latestCall_ = 0;  // number of the latest DevTools call with a continuation

    std::atomic<bool> preloadDone_{false};
    std::atomic<bool> firstLoadHandled_{false};
    std::atomic<bool> pipelineStarted_{false};
    std::atomic<bool> mainNavPending_{false};
    std::atomic<bool> loadEndDeferred_{false};
    std::atomic<int> deferredStatus_{0};
    std::atomic<int> loadStartCount_{0};
    std::atomic<int> pipelineLoadCount_{-1};
    std::atomic<bool> runStopped_{false};
    std::atomic<bool> restartPending_{false};
    std::atomic<int> restartStatus_{0};
    std::atomic<bool> printing_{false};
    std::atomic<bool> renderedOnTimeout_{false};
    std::atomic<bool> prePrintStarted_{false};
    std::atomic<bool> timeoutArmed_{false};
    std::atomic<int> conversionTimeoutMs_{0};
    std::chrono::steady_clock::time_point conversionTimeoutAt_{};  // when the armed time-out fires

    std::atomic<bool> loginPageLoaded_{false};
    std::atomic<bool> loginSubmitted_{false};
    std::atomic<bool> loginOwnNavStarted_{false};
    std::atomic<bool> loginOwnNavOver_{false};
    std::atomic<bool> loginNavigateWaiting_{false};
    std::atomic<bool> loginNavigateDone_{false};
    std::chrono::steady_clock::time_point loginSubmitTime_{};

    std::mutex firstPartyMutex_;
    std::set<std::string> firstPartyOrigins_;

    // ------------------------------------------------ request handling and login
public:
    // True when the browser must pause every request of the page for this client, not only
    // documents (see InterceptsSubResources in client/RequestRules.h).
    bool InterceptsSubResources() const;
    // The URL's site key is the target's, the base URL's, the login page's or a recorded one.
    bool IsFirstPartyUrl(const std::string& url);
    // Records the site key of a main-frame navigation (shared-cache mode 1 only).
    void RememberFirstPartySite(const std::string& url);

private:
    const RequestPolicy& Policy();
    std::once_flag policyOnce_;
    RequestPolicy policy_;
    std::atomic<bool> htmlStringServed_{false};
    // Created on first need and shared by every later request that needs them.
    std::shared_ptr<PdfBlockRequestHandler> blockHandler_;
    std::shared_ptr<PdfHeadersRequestHandler> mainNavigationInjector_;
    std::shared_ptr<PdfHeadersRequestHandler> sameOriginInjector_;
    std::shared_ptr<PdfHeadersRequestHandler> crossOriginScrubber_;
    std::shared_ptr<PdfCacheBypassRequestHandler> cacheBypassHandler_;
    // ------------------------------------------------ end of request handling and login

public:
    // For the pipeline's public state checks in tests.
    bool Printing() const { return printing_; }
    bool PipelineStarted() const { return pipelineStarted_; }
    int ConversionTimeoutMs() const { return conversionTimeoutMs_; }
};
