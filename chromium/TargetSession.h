#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "chromium/DevToolsSession.h"
#include "chromium/RequestInterceptor.h"

namespace chromium {

class BrowserCore;

// Counts calls whose answers must arrive before something may go on.
class Barrier : public std::enable_shared_from_this<Barrier> {
public:
    explicit Barrier(std::function<void()> done) : done_(std::move(done)) {}
    // A callback for one more call; `onResult` (may be empty) sees its result first.
    CallCallback Add(const std::string& what, std::function<void(const CallResult&)> onResult = {});
    // No more calls will be added: `done` runs once the last one answered (or at once).
    void Arm();

private:
    void Finish();
    std::function<void()> done_;
    int pending_ = 0;
    bool armed_ = false;
};

// One attached target of a browser: the page or a frame that runs as a target of its own. Each
// concern a target needs has one Apply method, so that every target, including frames that
// attach late, gets the same treatment before it resumes.
class TargetSession : public std::enable_shared_from_this<TargetSession> {
public:
    TargetSession(std::weak_ptr<BrowserCore> core, std::shared_ptr<DevToolsSession> session, std::string targetId,
                  bool isMain);

    // Registers the event table, applies every concern, then calls `ready` when the browser has
    // answered all of them.
    void Setup(std::function<void()> ready);
    void Resume();

    DevToolsSession& Session() { return *session_; }
    const std::string& TargetId() const { return targetId_; }
    bool IsMain() const { return isMain_; }
    std::shared_ptr<BrowserCore> Core() const { return core_.lock(); }

    void ApplyDomains(Barrier& barrier);
    void ApplyFrameAutoAttach(Barrier& barrier);
    void ApplyNewDocumentScripts(Barrier& barrier);
    void ApplyNewDocumentScript(const std::string& source, Barrier* barrier);
    void ApplyBrowserSettings(Barrier& barrier);
    void ApplyInterception(Barrier& barrier);
    void ApplyCertificateHandling(Barrier& barrier);
    // The page's own window.print() does nothing but tell the layer (PageDialogs.cpp).
    void ApplyPagePrint(Barrier& barrier);

    // True once for a document request whose failure came without the request ever being
    // announced (so without frame or URL); `requestId` is the navigation's loader id.
    bool TakeUnannouncedFailure(const std::string& requestId) { return unannouncedFailures_.erase(requestId) > 0; }

private:
    void RegisterEvents();
    void OnConsoleApiCalled(const nlohmann::json& params);
    void OnExceptionThrown(const nlohmann::json& params);
    void OnCertificateError(const nlohmann::json& params);
    // Dialogs are answered at once and window.print() is logged (PageDialogs.cpp).
    void OnJavaScriptDialog(const nlohmann::json& params);
    void OnBindingCalled(const nlohmann::json& params);

    std::weak_ptr<BrowserCore> core_;
    std::shared_ptr<DevToolsSession> session_;
    std::string targetId_;
    bool isMain_;
    RequestInterceptor interceptor_;
    // Document requests by network request id: their frame and URL, for load errors.
    struct DocumentRequest {
        std::string frameId;
        std::string url;
        int status = 0;  // of its response, when one came
    };
    std::map<std::string, DocumentRequest> documentRequests_;
    std::set<std::string> unannouncedFailures_;
};

}  // namespace chromium
