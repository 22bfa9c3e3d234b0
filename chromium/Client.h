#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chromium/Callbacks.h"
#include "chromium/Request.h"
#include "chromium/Types.h"

namespace chromium {

// Every handler method runs on the engine's UI thread, so handlers need no locks among
// themselves. Browsers, frames and requests
// passed in may be kept; a frame or browser that has gone reports IsValid() false.

class LifeSpanHandler {
public:
    virtual ~LifeSpanHandler() = default;
    // The browser exists; nothing of its page has run yet. DevTools calls made here
    // (ExecuteDevToolsMethod) reach the page before it starts.
    virtual void OnAfterCreated(BrowserPtr browser) { (void)browser; }
    // The browser is closed; the last event of the browser.
    virtual void OnBeforeClose(BrowserPtr browser) { (void)browser; }
};

class LoadHandler {
public:
    virtual ~LoadHandler() = default;
    // Loading of the main frame started or stopped.
    virtual void OnLoadingStateChange(BrowserPtr browser, bool isLoading) { (void)browser, (void)isLoading; }
    // A navigation of `frame` committed: the new document starts loading.
    virtual void OnLoadStart(BrowserPtr browser, FramePtr frame) { (void)browser, (void)frame; }
    // The committed document of `frame` finished loading (its load event); `httpStatusCode` is
    // the status of its response (200 for file: and data: documents, 0 when there was none).
    // Error pages shown after OnLoadError have no load events.
    virtual void OnLoadEnd(BrowserPtr browser, FramePtr frame, int httpStatusCode) {
        (void)browser, (void)frame, (void)httpStatusCode;
    }
    // A navigation of `frame` failed: Chromium's network error code and name (for example -105
    // and "ERR_NAME_NOT_RESOLVED"; -3 "ERR_ABORTED" when it was cancelled or replaced; -302
    // "ERR_UNKNOWN_URL_SCHEME" when the browser handed the URL to the system, as it does with
    // ftp:, mailto: and applications' own schemes).
    virtual void OnLoadError(BrowserPtr browser, FramePtr frame, int errorCode, const std::string& errorText,
                             const std::string& failedUrl) {
        (void)browser, (void)frame, (void)errorCode, (void)errorText, (void)failedUrl;
    }
    // The same, for a navigation whose response had come with `httpStatusCode`: Chromium shows
    // its own page for an HTTP error status without a body (-379 ERR_HTTP_RESPONSE_CODE_FAILURE).
    // By default OnLoadError.
    virtual void OnLoadErrorAfterResponse(BrowserPtr browser, FramePtr frame, int errorCode,
                                          const std::string& errorText, const std::string& failedUrl,
                                          int httpStatusCode) {
        (void)httpStatusCode;
        OnLoadError(browser, frame, errorCode, errorText, failedUrl);
    }
};

class DisplayHandler {
public:
    virtual ~DisplayHandler() = default;
    // A console message of any frame: level LOGSEVERITY_DEBUG (console.debug), _INFO (log,
    // info), _WARNING, _ERROR (console.error, assert, uncaught exceptions); source URL and
    // 1-based line of the calling script (empty and 0 when unknown).
    virtual void OnConsoleMessage(BrowserPtr browser, LogSeverity level, const std::string& message,
                                  const std::string& source, int line) {
        (void)browser, (void)level, (void)message, (void)source, (void)line;
    }
};

// Produces a response in place of the network. Called synchronously, in this order: Open,
// GetResponseHeaders, then Read until it returns false or reads nothing.
class ResourceHandler {
public:
    virtual ~ResourceHandler() = default;
    // Set handleRequest to true and return true to answer at once. Returning false cancels the
    // request.
    virtual bool Open(RequestPtr request, bool& handleRequest) = 0;
    // Status, mime type, charset and headers; responseLength -1 when unknown.
    virtual void GetResponseHeaders(ResponsePtr response, int64_t& responseLength, std::string& redirectUrl) = 0;
    // Copy up to bytesToRead bytes; return false (or read 0) at the end.
    virtual bool Read(void* dataOut, int bytesToRead, int& bytesRead) = 0;
};

class ResourceRequestHandler {
public:
    virtual ~ResourceRequestHandler() = default;
    // Before the request is sent: change it (headers, flags, method, URL, body) and continue,
    // cancel it (the request fails with ERR_BLOCKED_BY_CLIENT), or return RV_CONTINUE_ASYNC and
    // settle `callback` later.
    virtual ReturnValue OnBeforeResourceLoad(BrowserPtr browser, FramePtr frame, RequestPtr request,
                                             std::shared_ptr<Callback> callback) {
        (void)browser, (void)frame, (void)request, (void)callback;
        return RV_CONTINUE;
    }
    // A handler that answers the request itself, or null for the network.
    virtual std::shared_ptr<ResourceHandler> GetResourceHandler(BrowserPtr browser, FramePtr frame,
                                                                RequestPtr request) {
        (void)browser, (void)frame, (void)request;
        return nullptr;
    }
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // Before a navigation of `frame` is sent (and before each redirect hop, `isRedirect` true).
    // Return true to cancel it: the frame then reports OnLoadError -3. `request` is read-only.
    // Navigations that never reach the network (about:, data:, javascript:) do not come here.
    virtual bool OnBeforeBrowse(BrowserPtr browser, FramePtr frame, RequestPtr request, bool isRedirect) {
        (void)browser, (void)frame, (void)request, (void)isRedirect;
        return false;
    }
    // For each intercepted request (documents only, or every request with
    // BrowserSettings::intercept_all_requests), after OnBeforeBrowse for navigations.
    // `isNavigation`: a document request of any frame. file: requests come here too; data:
    // requests never do (the page decodes them itself).
    virtual std::shared_ptr<ResourceRequestHandler> GetResourceRequestHandler(BrowserPtr browser, FramePtr frame,
                                                                              RequestPtr request, bool isNavigation) {
        (void)browser, (void)frame, (void)request, (void)isNavigation;
        return nullptr;
    }
    // A server (isProxy false) or proxy challenge of an intercepted request. Return true and
    // settle the callback (now or later) to answer; false cancels the challenge.
    virtual bool GetAuthCredentials(BrowserPtr browser, const std::string& originUrl, bool isProxy,
                                    const std::string& host, int port, const std::string& realm,
                                    const std::string& scheme, std::shared_ptr<AuthCallback> callback) {
        (void)browser, (void)originUrl, (void)isProxy, (void)host, (void)port, (void)realm, (void)scheme,
            (void)callback;
        return false;
    }
    // A certificate error (certError: the network error code, for example -202). Return true and
    // Continue() the callback to accept the certificate; false refuses it (the load fails).
    virtual bool OnCertificateError(BrowserPtr browser, int certError, const std::string& requestUrl,
                                    std::shared_ptr<Callback> callback) {
        (void)browser, (void)certError, (void)requestUrl, (void)callback;
        return false;
    }
    // The page's render process ended (crash, kill, out of memory).
    virtual void OnRenderProcessTerminated(BrowserPtr browser, TerminationStatus status, int errorCode,
                                           const std::string& errorString) {
        (void)browser, (void)status, (void)errorCode, (void)errorString;
    }
};

// The client of a browser: its handlers. A getter may return the client itself
// (std::static_pointer_cast of shared_from_this()).
class Client : public std::enable_shared_from_this<Client> {
public:
    virtual ~Client() = default;
    virtual std::shared_ptr<LifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual std::shared_ptr<LoadHandler> GetLoadHandler() { return nullptr; }
    virtual std::shared_ptr<DisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual std::shared_ptr<RequestHandler> GetRequestHandler() { return nullptr; }
};

}  // namespace chromium
