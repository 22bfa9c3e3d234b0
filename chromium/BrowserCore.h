#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium/Client.h"
#include "chromium/DevToolsObserver.h"
#include "chromium/PdfPrintSettings.h"
#include "chromium/Settings.h"
#include "chromium/Types.h"

namespace chromium {

class TargetSession;
class Barrier;

// What the layer knows of one frame, kept per browser across all its targets.
struct FrameState {
    std::string parentId;
    std::string url;
    std::string name;
    std::weak_ptr<TargetSession> target;  // the target the frame's document runs in
    std::string loaderId;                 // of the committed document
    bool committed = false;
    bool errorPage = false;
    bool loadEndReported = false;
    bool detached = false;
    int executionContextId = 0;  // the main world of the committed document
    FramePtr handle;
};

// The state behind one Browser: its targets (the page and every frame that runs as a target of
// its own), frames, load facts, observers and life cycle. UI thread only.
struct BrowserCore : std::enable_shared_from_this<BrowserCore> {
    enum class Phase { Creating, Running, Closing, Closed };

    int id = 0;
    Phase phase = Phase::Creating;
    std::weak_ptr<Browser> browser;
    BrowserPtr keepAlive;  // from creation to OnBeforeClose
    std::shared_ptr<Client> client;
    BrowserSettings settings;
    nlohmann::json extraInfo;
    bool hasExtraInfo = false;
    std::shared_ptr<RequestContext> context;
    std::string initialUrl;
    bool closeRequested = false;

    std::string targetId;
    std::shared_ptr<TargetSession> main;
    std::map<std::string, std::shared_ptr<TargetSession>> children;  // by session id

    std::map<std::string, FrameState> frames;
    std::string mainFrameId;
    std::map<std::string, int> loaderStatus;  // document loader id -> HTTP status
    bool loading = false;
    // URL -> certificate error name of certificate errors refused (the browser then reports the
    // request as aborted; the load error carries the certificate error instead).
    std::map<std::string, std::string> refusedCertificates;

    // Scripts for new documents: the application's (first), then those the client added through
    // ExecuteDevToolsMethod; every target gets them before it resumes.
    std::string appScript;
    std::vector<std::string> clientScripts;

    struct ObserverEntry {
        int token;
        std::shared_ptr<DevToolsMessageObserver> observer;
    };
    std::vector<ObserverEntry> observers;
    int nextObserverToken = 1;
    int nextAutoMessageId = 1 << 30;

    // Calls that must be answered before the page resumes (the client's from OnAfterCreated).
    int setupPending = 0;
    bool afterCreatedDone = false;
    bool resumed = false;

    BrowserPtr Handle() const { return browser.lock(); }
    std::shared_ptr<LoadHandler> Load() const { return client ? client->GetLoadHandler() : nullptr; }
    std::shared_ptr<RequestHandler> Requests() const { return client ? client->GetRequestHandler() : nullptr; }
    std::shared_ptr<DisplayHandler> Display() const { return client ? client->GetDisplayHandler() : nullptr; }
    std::shared_ptr<LifeSpanHandler> LifeSpan() const { return client ? client->GetLifeSpanHandler() : nullptr; }

    // Target life.
    void AttachMain(const std::string& sessionId, const nlohmann::json& targetInfo);
    void AttachChild(const std::string& sessionId, const nlohmann::json& targetInfo);
    void DetachChild(const std::string& sessionId);
    void MaybeResume();
    void Close();
    void OnClosed();
    void OnCrashed(const std::string& status, int errorCode);

    // Frames and load facts.
    FrameState& FrameFor(const std::string& frameId);
    FramePtr FrameHandle(const std::string& frameId);
    void OnFrameNavigated(const std::shared_ptr<TargetSession>& target, const nlohmann::json& frame);
    void MaybeLoadEnd(const std::string& frameId, const std::string& loaderId);
    void SetLoading(bool loading);
    void ReportLoadError(const std::string& frameId, const std::string& errorText, const std::string& url);
    void ReportConsole(LogSeverity level, const std::string& message, const std::string& source, int line);
    void Navigate(const std::string& frameId, const std::string& url);

    // DevTools.
    int ExecuteDevToolsMethod(int messageId, const std::string& method, const nlohmann::json& params);
    void DeliverToObservers(const std::string& method, const nlohmann::json& params);
    void AddClientScript(const std::string& source);
    void ApplyViewSize(Barrier* barrier = nullptr);
    void PrintToPDF(const std::string& path, const PdfPrintSettings& settings, std::shared_ptr<PdfPrintCallback> callback);
};

}  // namespace chromium
