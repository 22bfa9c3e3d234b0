#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium/Client.h"
#include "chromium/App.h"
#include "chromium/Connection.h"
#include "chromium/PdfPrintSettings.h"
#include "chromium/Types.h"

namespace chromium {

class Engine;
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
// its own), frames, load facts and life cycle. The engine creates it; TargetSession feeds it the
// page's events and it turns them into the client's handler calls. UI thread only.
class BrowserCore : public std::enable_shared_from_this<BrowserCore> {
public:
    enum class Phase { Creating, Running, Closing, Closed };

    BrowserCore(std::shared_ptr<Engine> engine, int id, std::shared_ptr<Client> client, BrowserSettings settings,
                std::string initialUrl, std::shared_ptr<RequestContext> context);

    int Id() const { return id_; }
    Phase CurrentPhase() const { return phase_; }
    bool IsClosed() const { return phase_ == Phase::Closed; }
    BrowserPtr Handle() const { return browser_.lock(); }
    std::shared_ptr<Engine> GetEngine() const { return engine_.lock(); }
    const std::shared_ptr<Client>& GetClient() const { return client_; }
    const std::shared_ptr<RequestContext>& Context() const { return context_; }
    const BrowserSettings& Settings() const { return settings_; }
    void SetExtraInfo(const nlohmann::json& extraInfo);

    // Target life.
    void ExpectTarget(const std::string& targetId) { targetId_ = targetId; }
    void AttachMain(const std::string& sessionId, const nlohmann::json& targetInfo);
    void AttachChild(const std::string& sessionId, const nlohmann::json& targetInfo);
    void DetachChild(const std::string& sessionId);
    bool Resumed() const { return resumed_; }
    void Close();
    void OnClosed();
    void OnCrashed(const std::string& status, int errorCode);
    // The whole browser process ended: a termination for the client, then the close.
    void OnProcessGone(TerminationStatus status, int code, const std::string& reason);

    // Frames and load facts.
    const std::string& MainFrameId() const { return mainFrameId_; }
    FrameState& FrameFor(const std::string& frameId) { return frames_[frameId]; }
    // Null when the layer never heard of the frame.
    FrameState* FindFrame(const std::string& frameId);
    std::vector<std::string> LiveFrameIds() const;
    FramePtr FrameHandle(const std::string& frameId);
    // The target a frame's document runs in (the page's when unknown).
    std::shared_ptr<TargetSession> TargetOf(const std::string& frameId);
    void OnFrameNavigated(const std::shared_ptr<TargetSession>& target, const nlohmann::json& frame);
    void RecordDocumentStatus(const std::string& loaderId, int status) { loaderStatus_[loaderId] = status; }
    void MaybeLoadEnd(const std::string& frameId, const std::string& loaderId);
    bool IsLoading() const { return loading_; }
    void SetLoading(bool loading);
    void RefuseCertificate(const std::string& url, const std::string& errorName) { refusedCertificates_[url] = errorName; }
    // `httpStatus`: the status of the response that came before the failure, 0 when none came.
    void ReportLoadError(const std::string& frameId, const std::string& errorText, const std::string& url,
                         int httpStatus = 0);
    void ReportConsole(LogSeverity level, const std::string& message, const std::string& source, int line);
    void Navigate(const std::string& frameId, const std::string& url);

    // Scripts every new document gets: the application's, then the client's.
    const std::string& AppScript() const { return appScript_; }
    const std::vector<std::string>& ClientScripts() const { return clientScripts_; }

    // DevTools.
    void CallDevTools(const std::string& method, const nlohmann::json& params, CallCallback done);
    void SetViewSize(int width, int height);
    int ViewWidth() const { return viewWidth_; }
    int ViewHeight() const { return viewHeight_; }
    void ApplyViewSize(Barrier* barrier = nullptr);
    void PrintToPDF(const PdfPrintSettings& settings, PdfChunkSink sink);

    std::shared_ptr<LoadHandler> Load() const { return client_ ? client_->GetLoadHandler() : nullptr; }
    std::shared_ptr<RequestHandler> Requests() const { return client_ ? client_->GetRequestHandler() : nullptr; }
    std::shared_ptr<DisplayHandler> Display() const { return client_ ? client_->GetDisplayHandler() : nullptr; }
    std::shared_ptr<LifeSpanHandler> LifeSpan() const { return client_ ? client_->GetLifeSpanHandler() : nullptr; }

private:
    std::shared_ptr<RenderProcessHandler> RenderSide() const;
    void MaybeResume();
    void AddClientScript(const std::string& source);

    std::weak_ptr<Engine> engine_;
    int id_;
    Phase phase_ = Phase::Creating;
    std::weak_ptr<Browser> browser_;
    BrowserPtr keepAlive_;  // from creation to OnBeforeClose
    std::shared_ptr<Client> client_;
    BrowserSettings settings_;
    nlohmann::json extraInfo_;
    bool hasExtraInfo_ = false;
    std::shared_ptr<RequestContext> context_;
    std::string initialUrl_;
    bool closeRequested_ = false;
    int viewWidth_;
    int viewHeight_;

    std::string targetId_;
    std::shared_ptr<TargetSession> main_;
    std::map<std::string, std::shared_ptr<TargetSession>> children_;  // by session id

    std::map<std::string, FrameState> frames_;
    std::string mainFrameId_;
    std::map<std::string, int> loaderStatus_;  // document loader id -> HTTP status
    bool loading_ = false;
    // URL -> certificate error name of certificate errors refused (the browser then reports the
    // request as aborted; the load error carries the certificate error instead).
    std::map<std::string, std::string> refusedCertificates_;

    std::string appScript_;
    std::vector<std::string> clientScripts_;

    // Calls that must be answered before the page resumes (the client's from OnAfterCreated).
    int setupPending_ = 0;
    bool afterCreatedDone_ = false;
    bool resumed_ = false;
};

}  // namespace chromium
