// Request interception and credentials: which handler each request of the page gets, the
// answers to authentication challenges and to certificate errors.
#include "chromium/Frame.h"
#include "chromium/Request.h"
#include "client/PdfClient.h"
#include "client/RequestHandlers.h"
#include "client/RequestRules.h"

const RequestPolicy& PdfClient::Policy() {
    // The settings and the target are fixed before the browser exists.
    std::call_once(policyOnce_, [this] { policy_ = MakeRequestPolicy(settings, targetUrl, SharedCacheMode()); });
    return policy_;
}

// The global-scope qualifier calls the free function from RequestRules, not this member, which
// would otherwise call itself.
bool PdfClient::InterceptsSubResources() const { return ::InterceptsSubResources(settings, SharedCacheMode()); }

void PdfClient::RememberFirstPartySite(const std::string& url) {
    std::string key = SiteKey(url);
    // SiteKey is empty for a URL that does not parse or is not http or https, so such URLs are
    // never remembered.
    if (key.empty()) return;
    std::lock_guard<std::mutex> lock(firstPartyMutex_);
    firstPartyOrigins_.insert(key);
}

bool PdfClient::IsFirstPartyUrl(const std::string& url) {
    std::string key = SiteKey(url);
    if (key.empty()) return false;
    // The target, the base URL and the login page count as first-party without taking the lock.
    // Only other sites need the set, which is shared with RememberFirstPartySite under
    // firstPartyMutex_.
    if (key == SiteKey(targetUrl) || key == SiteKey(settings.baseUrl) || key == SiteKey(settings.loginPage))
        return true;
    std::lock_guard<std::mutex> lock(firstPartyMutex_);
    return firstPartyOrigins_.count(key) > 0;
}

std::shared_ptr<chromium::ResourceRequestHandler> PdfClient::GetResourceRequestHandler(
    BrowserPtr, FramePtr frame, chromium::RequestPtr request, bool isNavigation) {
    const RequestPolicy& policy = Policy();
    RequestFacts facts;
    facts.url = request->GetURL();
    // A request counts as a main navigation only when it is a navigation and its frame is the main
    // frame. A null frame does not count.
    facts.mainNavigation = isNavigation && frame && frame->IsMain();
    auto isFirstParty = [this](const std::string& url) { return IsFirstPartyUrl(url); };
    RequestAction action = DecideRequest(policy, facts, htmlStringServed_, isFirstParty);
    // Served at most once: a request that lost the race is decided as a later one.
    if (action == RequestAction::ServeHtmlString && htmlStringServed_.exchange(true))
        action = DecideRequest(policy, facts, true, isFirstParty);
    switch (action) {
        case RequestAction::Block:
            // Each handler is created the first time its action comes up and is reused for every
            // later request with that action.
            if (!blockHandler_) blockHandler_ = std::make_shared<PdfBlockRequestHandler>(logContext);
            return blockHandler_;
        case RequestAction::ServeHtmlString:
            // Only the first main navigation to the base URL; reloads go to the network.
            Info("[PdfClient] HTML string served as the response for the base url: " + MaskUrlPassword(facts.url));
            return std::make_shared<PdfServeHtmlStringRequestHandler>(settings.htmlString);
        case RequestAction::MainNavigationHeaders:
            if (!mainNavigationInjector_) {
                mainNavigationInjector_ =
                    std::make_shared<PdfHeadersRequestHandler>(MainNavigationHeaders(policy), logContext);
                // The log counts the configured custom headers and notes whether auth and cookies
                // are added. It never logs their values.
                Info("[PdfClient] Header injector (main-nav) created with " +
                     std::to_string(settings.httpRequestHeaders.size()) + " custom header(s)" +
                     (policy.authorization.empty() ? "" : " + auth") +
                     (policy.cookieHeader.empty() ? "" : " + cookies") + ".");
            }
            return mainNavigationInjector_;
        case RequestAction::SameOriginHeaders:
            if (!sameOriginInjector_) {
                sameOriginInjector_ = std::make_shared<PdfHeadersRequestHandler>(SameOriginHeaders(policy), logContext);
                Info(std::string("[PdfClient] Header injector (same-origin) created") +
                     (policy.authorization.empty() ? "" : " + auth") +
                     (policy.cookieHeader.empty() ? "" : " + cookies") + ".");
            }
            return sameOriginInjector_;
        case RequestAction::ScrubHeaders:
            if (!crossOriginScrubber_)
                crossOriginScrubber_ = PdfHeadersRequestHandler::Scrubber(ScrubbedHeaders(policy), logContext);
            return crossOriginScrubber_;
        case RequestAction::CacheBypass:
            if (!cacheBypassHandler_) cacheBypassHandler_ = std::make_shared<PdfCacheBypassRequestHandler>();
            return cacheBypassHandler_;
        case RequestAction::Default:
            break;
    }
    // No handler is returned, so the request takes the browser's default handling.
    return nullptr;
}

bool PdfClient::GetAuthCredentials(BrowserPtr, const std::string& originUrl, bool isProxy, const std::string& host,
                                   int, const std::string&, const std::string&,
                                   std::shared_ptr<chromium::AuthCallback> callback) {
    if (isProxy) {
        // Proxy credentials are offered only when both a proxy username and a proxy password are
        // set. Returning false declines the challenge.
        if (settings.proxyUsername.empty() || settings.proxyPassword.empty()) return false;
        Info("[PdfClient] Providing proxy credentials for: " + host);
        callback->Continue(settings.proxyUsername, settings.proxyPassword);
        return true;
    }
    if (settings.username.empty() || settings.password.empty()) return false;
    // The page credentials belong to the target's origin: another origin that asks for them
    // (a cross-origin resource, a redirect elsewhere) does not get them.
    const std::string& targetOrigin = Policy().targetOrigin;
    // An empty target origin means the target did not parse as a special URL. In that case no
    // origin check is made, and the credentials go to any origin that asks.
    if (!targetOrigin.empty() && UrlOrigin(originUrl) != targetOrigin) {
        Info("[PdfClient] Not providing page credentials for: " + MaskUrlPassword(originUrl) +
             " (not the target's origin).");
        return false;
    }
    Info("[PdfClient] Providing page credentials for: " + MaskUrlPassword(originUrl));
    callback->Continue(settings.username, settings.password);
    return true;
}

bool PdfClient::OnCertificateError(BrowserPtr, int, const std::string& requestUrl,
                                   std::shared_ptr<chromium::Callback> callback) {
    // Returning false lets the certificate error stand, and the request fails.
    if (!settings.ignoreSslErrors) return false;
    Info("[PdfClient] Ignoring SSL error for: " + MaskUrlPassword(requestUrl));
    callback->Continue();
    return true;
}
