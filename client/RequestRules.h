#pragma once

#include "common/Text.h"  // MaskUrlPassword

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/ConversionSettings.h"

// The browser-free half of request handling: URL canonical forms, origins and site keys, the
// headers a conversion injects and the decision taken for each request of the page.

// The canonical text of a URL as the browser writes it (lower-case scheme and host, numeric
// IPv4 hosts in dotted decimal, default port dropped, "." and ".." resolved, an empty path as
// "/", unsafe bytes percent-encoded). Only the browser's special schemes are rewritten (http,
// https, ws, wss, ftp, file); any other URL, and text that does not parse, comes back unchanged.
std::string CanonicalUrl(std::string_view url);

// scheme + "://" + host, then ":" + port when it is not the scheme's default; empty when the
// URL does not parse as a special-scheme URL. User information is never part of it.
std::string UrlOrigin(std::string_view url);

// For http and https URLs only (else empty): the lower-cased host; a host that contains a
// colon, starts with "[", has no dot, or is only digits and dots stays whole, any other is
// reduced to its last two dot-separated labels.
std::string SiteKey(std::string_view url);

// Whether the URL, as the URL parser reads it, carries user information before its host.
bool UrlHasUserInfo(std::string_view url);


// "name=value" pairs in name order joined by "; "; names and values unchanged.
std::string CookieHeader(const std::map<std::string, std::string>& cookies);

// "Basic " + Base64(user ":" password) when both are set, else empty.
std::string BasicAuthorization(const std::string& username, const std::string& password);

// True when the request layer must see every request of the page, not only documents: some
// option acts on sub-resources (blocking, credentials, cookies, persistent headers, proxy
// credentials, the shared-cache bypass). A plain conversion pauses documents only.
bool InterceptsSubResources(const ConversionSettings& settings, int sharedCacheMode);

// Header name to value, iterated in byte order of the names.
using InjectedHeaders = std::map<std::string, std::string>;

// What the request layer knows of a conversion, fixed before the browser exists.
struct RequestPolicy {
    bool blockFiles = false;        // localFilesEnabled false
    std::string ownHtmlFile;        // the HTML string's own file URL, exempt from blockFiles
    bool blockLocalhost = false;    // localhostEnabled false
    bool serveHtmlString = false;
    std::string canonicalTarget;    // CanonicalUrl(targetUrl)
    std::string targetOrigin;       // UrlOrigin(targetUrl)
    std::string authorization;      // BasicAuthorization(username, password)
    std::string cookieHeader;       // CookieHeader(httpRequestCookies)
    std::map<std::string, std::string> customHeaders;
    bool persistentHeaders = false;
    int sharedCacheMode = 0;
};

RequestPolicy MakeRequestPolicy(const ConversionSettings& settings, const std::string& targetUrl, int sharedCacheMode);

enum class RequestAction {
    Default,                // the network, unchanged
    Block,                  // cancelled
    ServeHtmlString,        // answered with the HTML string
    MainNavigationHeaders,  // custom headers (+ credentials, cookies) of a main navigation
    SameOriginHeaders,      // credentials, cookies (+ persistent custom headers)
    ScrubHeaders,           // another origin: what was injected earlier in a redirect chain is removed
    CacheBypass,            // shared-cache mode: fetched fresh
};

struct RequestFacts {
    std::string url;
    bool mainNavigation = false;  // a document request of the main frame
};

// The decision for one request, in the fixed order: local files, localhost, serving the HTML
// string (only while `htmlStringServed` is false), same-origin injection, cross-origin
// scrubbing, the shared-cache bypass. `isFirstParty` is asked only in shared-cache mode 1.
RequestAction DecideRequest(const RequestPolicy& policy, const RequestFacts& request, bool htmlStringServed,
                            const std::function<bool(const std::string&)>& isFirstParty);

// The headers of the main-navigation injector: the custom headers, then "Authorization" and
// "Cookie" (which replace custom headers of the same name in any letter case).
InjectedHeaders MainNavigationHeaders(const RequestPolicy& policy);
// The headers of the same-origin injector: "Authorization", the custom headers when they are
// persistent, then "Cookie"; again the computed entries win.
InjectedHeaders SameOriginHeaders(const RequestPolicy& policy);
// Every (name, value) the conversion may inject; removed from requests to other origins.
std::vector<std::pair<std::string, std::string>> ScrubbedHeaders(const RequestPolicy& policy);
