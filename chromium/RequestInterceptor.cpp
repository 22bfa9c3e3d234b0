/*
 * Pairs each Network.requestWillBeSent event with the Fetch.requestPaused event for the same
 * network request, then runs the page's request handlers on it. Whichever event arrives first is
 * parked in a per-id queue (sent_ or paused_) until its partner comes. Decide then builds a
 * Request, consults OnBeforeBrowse, GetResourceRequestHandler and OnBeforeResourceLoad, and
 * continues, fails or fulfils the paused request. OnAuthRequired passes proxy and server
 * challenges to GetAuthCredentials and answers through Fetch.continueWithAuth.
 */
#include "chromium/RequestInterceptor.h"

#include "chromium/BrowserCore.h"
#include "chromium/Request.h"
#include "chromium/TargetSession.h"
#include "common/Text.h"
#include "common/UrlParts.h"
#include "log/EngineLog.h"

namespace chromium {

namespace {

ResourceType ResourceTypeOf(const std::string& type, bool mainFrame) {
    // Unlisted types such as "Other" or "WebSocket" fall through to RT_SUB_RESOURCE. A document is
    // a main frame only when its frame is the core's main frame.
    if (type == "Document") return mainFrame ? RT_MAIN_FRAME : RT_SUB_FRAME;
    if (type == "Stylesheet") return RT_STYLESHEET;
    if (type == "Script") return RT_SCRIPT;
    if (type == "Image") return RT_IMAGE;
    if (type == "Font") return RT_FONT_RESOURCE;
    if (type == "Media") return RT_MEDIA;
    if (type == "XHR" || type == "Fetch" || type == "EventSource") return RT_XHR;
    if (type == "Ping") return RT_PING;
    if (type == "CSPViolationReport") return RT_CSP_REPORT;
    if (type == "Prefetch") return RT_PREFETCH;
    return RT_SUB_RESOURCE;
}

HeaderMap HeadersOf(const nlohmann::json& headers) {
    HeaderMap map;
    if (!headers.is_object()) return map;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // Values that are not strings are skipped, and anything other than an object yields an
        // empty map.
        if (it.value().is_string()) map.emplace(it.key(), it.value().get<std::string>());
    }
    return map;
}

nlohmann::json HeaderArray(const HeaderMap& headers) {
    nlohmann::json array = nlohmann::json::array();
    // Fetch takes headers as an array of name and value entries, so each map entry becomes one.
    for (const auto& [name, value] : headers) array.push_back({{"name", name}, {"value", value}});
    return array;
}

// Host and port of an origin such as "http://127.0.0.1:8080" (the scheme's default port when
// none is written; 80 for a scheme without one).
void SplitOrigin(const std::string& origin, std::string& host, int& port) {
    UrlParts parts;
    SplitUrl(origin, parts);
    host = std::string(parts.host);
    int defaultPort = DefaultPort(parts.scheme);
    port = parts.hasPort && !parts.port.empty() ? std::atoi(std::string(parts.port).c_str())
                                                : (defaultPort > 0 ? defaultPort : 80);
}

}  // namespace

void RequestInterceptor::OnRequestWillBeSent(const nlohmann::json& p) {
    std::string type = p.value("type", std::string());
    // Only requests the Fetch patterns pause can have a partner.
    if (!interceptAll_ && type != "Document") return;
    std::string id = p.value("requestId", std::string());
    Sent sent;
    // A redirect arrives as another event with the same request id and a redirectResponse; the
    // per-id deques keep such events in arrival order.
    sent.isRedirect = p.contains("redirectResponse");
    auto parked = paused_.find(id);
    if (parked != paused_.end() && !parked->second.empty()) {
        nlohmann::json paused = std::move(parked->second.front());
        parked->second.pop_front();
        if (parked->second.empty()) paused_.erase(parked);
        Decide(paused, sent);
        return;
    }
    // No paused event has arrived yet, so this one is parked for OnRequestPaused.
    sent_[id].push_back(sent);
}

void RequestInterceptor::OnRequestPaused(const nlohmann::json& p) {
    std::string networkId = p.value("networkId", std::string());
    if (networkId.empty()) {
        // No network request behind it (nothing will be sent): decide with what we have.
        Decide(p, Sent{});
        return;
    }
    auto parked = sent_.find(networkId);
    if (parked != sent_.end() && !parked->second.empty()) {
        Sent sent = parked->second.front();
        parked->second.pop_front();
        if (parked->second.empty()) sent_.erase(parked);
        Decide(p, sent);
        return;
    }
    paused_[networkId].push_back(p);
}

// Drops Sent entries still parked for a finished request.
void RequestInterceptor::OnRequestDone(const std::string& networkId) { sent_.erase(networkId); }

void RequestInterceptor::Decide(const nlohmann::json& paused, const Sent& sent) {
    auto core = target_.Core();
    if (!core) return;
    std::string fetchId = paused.value("requestId", std::string());
    std::weak_ptr<TargetSession> weakTarget = target_.weak_from_this();
    // The session is looked up through a weak reference each time, because proceed and fail may
    // run after the target is gone, in which case they do nothing.
    auto session = [weakTarget]() -> DevToolsSession* {
        auto t = weakTarget.lock();
        return t ? &t->Session() : nullptr;
    };
    auto fail = [session, fetchId](const std::string& reason) {
        if (auto s = session()) s->Call("Fetch.failRequest", {{"requestId", fetchId}, {"errorReason", reason}});
    };

    const nlohmann::json& r = paused.contains("request") ? paused["request"] : nlohmann::json::object();
    std::string frameId = paused.value("frameId", std::string());
    std::string type = paused.value("resourceType", std::string());
    bool isNavigation = type == "Document";
    // The request starts read-only, so OnBeforeBrowse and GetResourceRequestHandler cannot change
    // it. A missing method defaults to GET.
    auto request = std::make_shared<Request>(r.value("url", std::string()), r.value("method", std::string("GET")),
                                             HeadersOf(r.value("headers", nlohmann::json::object())),
                                             ResourceTypeOf(type, frameId == core->MainFrameId()), true);
    // Set unchecked, so the original post data does not count as a modification.
    if (r.contains("postData")) request->SetPostDataUnchecked(r.value("postData", std::string()));
    auto browser = core->Handle();
    auto frame = core->FrameHandle(frameId);
    auto handler = core->Requests();
    if (!handler) {
        if (auto s = session()) s->Call("Fetch.continueRequest", {{"requestId", fetchId}});
        return;
    }

    // OnBeforeBrowse is asked only for documents; if it returns true, the navigation fails with
    // Aborted.
    if (isNavigation && handler->OnBeforeBrowse(browser, frame, request, sent.isRedirect)) {
        fail("Aborted");
        return;
    }
    auto resourceHandler = handler->GetResourceRequestHandler(browser, frame, request, isNavigation);
    if (!resourceHandler) {
        if (auto s = session()) s->Call("Fetch.continueRequest", {{"requestId", fetchId}});
        return;
    }
    // Writable only for OnBeforeResourceLoad; proceed makes it read-only again before
    // GetResourceHandler.
    request->SetReadOnly(false);
    std::weak_ptr<BrowserCore> weakCore = core;
    auto proceed = [session, fail, fetchId, request, resourceHandler, weakCore, frame]() {
        auto core = weakCore.lock();
        DevToolsSession* s = session();
        if (!core || !s) return;
        request->SetReadOnly(true);
        auto answer = resourceHandler->GetResourceHandler(core->Handle(), frame, request);
        if (!answer) {
            nlohmann::json params = {{"requestId", fetchId}};
            // An unmodified request continues as it was. A modified one sends its URL, method and
            // headers, plus its post data as Base64 when that is non-empty.
            if (request->Modified()) {
                HeaderMap headers;
                request->GetHeaderMap(headers);
                // Either cache flag replaces any Cache-Control header with no-cache, so
                // "Cache-Control: max-age=60" goes out as "no-cache".
                if (request->GetFlags() & (UR_FLAG_DISABLE_CACHE | UR_FLAG_SKIP_CACHE)) {
                    headers.erase("Cache-Control");
                    headers.emplace("Cache-Control", "no-cache");
                }
                params["headers"] = HeaderArray(headers);
                params["url"] = request->GetURL();
                params["method"] = request->GetMethod();
                if (!request->GetPostData().empty()) params["postData"] = Base64Encode(request->GetPostData());
            }
            s->Call("Fetch.continueRequest", params);
            return;
        }
        // A response made here: open, headers, then the whole body.
        bool handle = false;
        // The handler must both return true and set handle; if either is missing, the request
        // fails with Failed.
        if (!answer->Open(request, handle) || !handle) {
            fail("Failed");
            return;
        }
        auto response = std::make_shared<Response>();
        int64_t length = -1;
        std::string redirect;
        answer->GetResponseHeaders(response, length, redirect);
        std::string body;
        char buffer[64 * 1024];
        // The whole body is read into memory here, until Read returns false or no bytes.
        while (true) {
            int read = 0;
            if (!answer->Read(buffer, int(sizeof buffer), read) || read <= 0) break;
            body.append(buffer, size_t(read));
        }
        HeaderMap headers;
        response->GetHeaderMap(headers);
        // An explicit Content-Type header wins; otherwise mime "text/html" and charset "utf-8"
        // give "text/html; charset=utf-8".
        if (!response->GetMimeType().empty() && !headers.count("Content-Type")) {
            std::string contentType = response->GetMimeType();
            if (!response->GetCharset().empty()) contentType += "; charset=" + response->GetCharset();
            headers.emplace("Content-Type", contentType);
        }
        // A status of zero or below becomes 200, and a redirect URL turns the answer into a 302
        // with that Location.
        int status = response->GetStatus() > 0 ? response->GetStatus() : 200;
        if (!redirect.empty()) {
            status = 302;
            headers.emplace("Location", redirect);
        }
        nlohmann::json params = {{"requestId", fetchId},
                                 {"responseCode", status},
                                 {"responseHeaders", HeaderArray(headers)},
                                 {"body", Base64Encode(body)}};
        if (!response->GetStatusText().empty()) params["responsePhrase"] = response->GetStatusText();
        s->Call("Fetch.fulfillRequest", params);
    };
    auto callback = std::make_shared<Callback>([proceed, fail, request](bool go) {
        if (go) {
            proceed();
        } else {
            fail("BlockedByClient");
        }
    });
    // RV_CANCEL and RV_CONTINUE settle the request through the callback at once. Any other value
    // leaves the callback with the handler to settle later.
    ReturnValue rv = resourceHandler->OnBeforeResourceLoad(browser, frame, request, callback);
    if (rv == RV_CANCEL) callback->Cancel();
    else if (rv == RV_CONTINUE) callback->Continue();
}

void RequestInterceptor::OnAuthRequired(const nlohmann::json& p) {
    auto core = target_.Core();
    if (!core) return;
    std::string fetchId = p.value("requestId", std::string());
    const nlohmann::json& challenge = p.contains("authChallenge") ? p["authChallenge"] : nlohmann::json::object();
    const bool isProxy = challenge.value("source", std::string()) == "Proxy";
    // Keyed by request and source, as "<id> proxy" or "<id> server", so a request's proxy
    // challenge is kept apart from its server challenge.
    const std::string answeredKey = fetchId + (isProxy ? " proxy" : " server");
    std::weak_ptr<TargetSession> weakTarget = target_.weak_from_this();
    auto callback = std::make_shared<AuthCallback>(
        [weakTarget, fetchId](bool proceed, const std::string& user, const std::string& password) {
            auto t = weakTarget.lock();
            if (!t) return;
            nlohmann::json response = proceed ? nlohmann::json{{"response", "ProvideCredentials"},
                                                               {"username", user},
                                                               {"password", password}}
                                              : nlohmann::json{{"response", "CancelAuth"}};
            t->Session().Call("Fetch.continueWithAuth", {{"requestId", fetchId}, {"authChallengeResponse", response}});
        });
    // Credentials were already sought for this request and source, so a repeat challenge, as after
    // wrong credentials, is cancelled rather than asked again.
    if (credentialed_.count(answeredKey)) {
        callback->Cancel();
        return;
    }
    std::string origin = challenge.value("origin", std::string());
    std::string host;
    int port = 0;
    SplitOrigin(origin, host, port);
    auto handler = core->Requests();
    bool handled = handler && handler->GetAuthCredentials(core->Handle(), origin, isProxy, host, port,
                                                          challenge.value("realm", std::string()),
                                                          AsciiLower(challenge.value("scheme", std::string())), callback);
    // The key is recorded once the handler takes the challenge, before it supplies credentials; if
    // the handler declines, the challenge is cancelled.
    if (handled) credentialed_.insert(answeredKey);
    else callback->Cancel();
}

}  // namespace chromium
