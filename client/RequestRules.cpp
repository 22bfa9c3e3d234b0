/*
 * Parses URLs with special schemes into canonical parts, written close to the way the browser
 * writes them. From these it derives canonical forms, origins and site keys for comparing request
 * URLs with the target. Parsing runs through SplitUrl, then ParseSpecial cleans and canonicalises
 * each part, then Serialize or UrlOrigin build the text again. A URL that does not parse keeps its
 * raw text in CanonicalUrl and gives an empty origin and site key. On top of this,
 * MakeRequestPolicy fixes the policy from the settings, DecideRequest chooses one action for each
 * request, and the header builders assemble what each injecting handler adds or removes.
 */
#include "client/RequestRules.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/Text.h"
#include "common/UrlParts.h"
#include "settings/TargetResolution.h"

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
    char buffer[4];
    // Four bytes hold "%XX" and its terminator. For example, 0x20 becomes "%20".
    std::snprintf(buffer, sizeof buffer, "%%%02X", c);
    out += buffer;
}

// Percent-encodes the bytes of `text` that `mustEscape` names (existing escapes stay).
template <typename Pred>
std::string Encode(std::string_view text, Pred mustEscape) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Control bytes and non-ASCII bytes are always escaped. '%' is never escaped, so an
        // existing escape such as "%20" passes through unchanged.
        if (c < 0x20 || c >= 0x7F || mustEscape(c)) AppendEscaped(out, c);
        else out.push_back(ch);
    }
    return out;
}

struct ParsedUrl {
    std::string scheme;
    std::string userinfo;  // as written, without the "@"
    bool hasUserinfo = false;
    std::string host;      // canonical
    int port = -1;         // -1: default or none
    std::string path;      // canonical, starts with "/"
    std::string query;     // without "?"
    bool hasQuery = false;
    std::string fragment;  // without "#"
    bool hasFragment = false;
};

// Eight groups in lower-case hex, the first longest run of two or more zero groups as "::",
// never an embedded IPv4 part (the URL standard's form, unlike inet_ntop's).
std::string SerializeIpv6(const in6_addr& address) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned(address.s6_addr[2 * i]) << 8) | address.s6_addr[2 * i + 1];
    // A starting length of 1 together with the strict comparison means a run must have at least
    // two zero groups, and the first of two equal runs wins. For example, 2001:db8:0:0:1:0:0:1
    // becomes "2001:db8::1:0:0:1".
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string out;
    char buffer[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            // A run at the start needs "::". In the middle, the previous group has already added
            // its ":", so one more ":" completes the "::". The index then jumps past the run.
            out += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
        out += buffer;
        if (i < 7) out += ":";
    }
    return out;
}

// A host the way the browser canonicalises it; false when it cannot be one.
bool CanonicalHost(std::string_view raw, bool isFile, std::string& host) {
    // An empty host is valid only for a file URL.
    if (raw.empty()) {
        host.clear();
        return isFile;
    }
    if (raw.front() == '[') {
        // A bracketed host must be a valid IPv6 literal and is rewritten in canonical form. For
        // example, [0:0:0:0:0:0:0:1] becomes [::1].
        if (raw.back() != ']') return false;
        std::string inner(raw.substr(1, raw.size() - 2));
        in6_addr v6{};
        if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return false;
        host = "[" + SerializeIpv6(v6) + "]";
        return true;
    }
    // The host is percent-decoded and lower-cased before the IDN and forbidden-character checks,
    // so an escaped forbidden character is still caught.
    std::string decoded = AsciiLower(PercentDecode(raw));
    // International names become their ASCII ("xn--") form, as the browser writes them in the
    // URLs it hands over; a name that has none does not parse.
    if (std::any_of(decoded.begin(), decoded.end(), [](unsigned char c) { return c >= 0x80; })) {
        char* ascii = nullptr;
        if (idn2_to_ascii_8z(decoded.c_str(), &ascii, IDN2_NONTRANSITIONAL) != IDN2_OK || !ascii) {
            idn2_free(ascii);
            return false;
        }
        decoded = AsciiLower(ascii);
        idn2_free(ascii);
    }
    for (unsigned char c : decoded) {
        // Forbidden host code points of the URL standard.
        if (c <= 0x20 || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
            c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == 0x7F)
            return false;
    }
    // A host whose last label is numeric is an IPv4 address in any of its numeric forms.
    std::string trimmed = decoded;
    // A trailing dot is dropped only for the numeric test. A named host keeps its dot in the
    // decoded form.
    if (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    std::string last = trimmed.substr(trimmed.rfind('.') == std::string::npos ? 0 : trimmed.rfind('.') + 1);
    bool numericLast = !last.empty() && last.find_first_not_of("0123456789") == std::string::npos;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        numericLast = last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    if (numericLast) {
        in_addr v4{};
        if (inet_aton(trimmed.c_str(), &v4) == 0) return false;
        char buffer[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &v4, buffer, sizeof buffer);
        host = buffer;
        return true;
    }
    host = decoded;
    if (isFile && host == "localhost") host.clear();
    return true;
}

// Resolves the dot segments and treats a backslash as a slash. For example, "/a/./b/../c" becomes
// "/a/c" and "/a/b/.." becomes "/a/".
std::string CanonicalPath(std::string_view raw) {
    std::vector<std::string> segments;
    std::string current;
    auto isDot = [](const std::string& s) { return s == "." || AsciiLower(s) == "%2e"; };
    auto isDotDot = [](const std::string& s) {
        std::string l = AsciiLower(s);
        return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
    };
    bool trailing = false;
    auto flush = [&] {
        if (isDotDot(current)) {
            // ".." at the root has nothing to remove and leaves the path at "/".
            if (!segments.empty()) segments.pop_back();
            trailing = true;
        } else if (isDot(current)) {
            trailing = true;
        } else {
            segments.push_back(current);
            trailing = false;
        }
        current.clear();
    };
    // The path starts after its first slash.
    std::string_view rest = raw;
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    for (char c : rest) {
        if (c == '/' || c == '\\') flush();
        else current.push_back(c);
    }
    flush();
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    // An empty path becomes "/". A path ending in a dot segment keeps its trailing slash.
    if (trailing || out.empty()) out += "/";
    return Encode(out, [](unsigned char c) {
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
    });
}

// A port as written (leading zeros allowed) into `port`; false when it is not one.
bool ParsePort(std::string_view digits, int& port) {
    if (digits.empty()) return true;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    size_t first = digits.find_first_not_of('0');
    std::string_view significant = first == std::string_view::npos ? "0" : digits.substr(first);
    // Checking the length before std::stoi keeps an over-long digit string from overflowing. For
    // example, "000080" gives 80, and "65536" is rejected.
    if (significant.size() > 5 || std::stoi(std::string(significant)) > 65535) return false;
    port = std::stoi(std::string(significant));
    return true;
}

bool ParseSpecial(std::string_view text, ParsedUrl& url) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere too.
    std::string cleaned;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    size_t begin = 0, end = cleaned.size();
    while (begin < end && static_cast<unsigned char>(cleaned[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(cleaned[end - 1]) <= 0x20) --end;
    std::string_view s(cleaned.data() + begin, end - begin);

    UrlParts parts;
    // Only special schemes parse. Any other scheme makes the URL unparsable here.
    if (!SplitUrl(s, parts) || !IsValidScheme(parts.scheme) || !IsSpecialScheme(parts.scheme)) return false;
    url.scheme = AsciiLower(parts.scheme);
    const bool isFile = url.scheme == "file";
    if (parts.hasFragment) {
        url.hasFragment = true;
        url.fragment = Encode(parts.fragment, [](unsigned char c) {
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        });
    }
    if (parts.hasQuery) {
        url.hasQuery = true;
        url.query = Encode(parts.query, [](unsigned char c) {
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        });
    }
    if (parts.hasUserInfo) {
        // File URLs may carry neither userinfo nor a port.
        if (isFile) return false;
        url.hasUserinfo = true;
        url.userinfo = std::string(parts.userInfo);
    }
    if (parts.hasPort) {
        if (isFile || !ParsePort(parts.port, url.port)) return false;
    }
    if (url.port == DefaultPort(url.scheme)) url.port = -1;
    if (!CanonicalHost(parts.host, isFile, url.host)) return false;
    url.path = CanonicalPath(parts.path);
    return true;
}

std::string Serialize(const ParsedUrl& url) {
    std::string out = url.scheme + "://";
    if (url.hasUserinfo && !url.userinfo.empty()) out += url.userinfo + "@";
    out += url.host;
    if (url.port >= 0) out += ":" + std::to_string(url.port);
    out += url.path;
    if (url.hasQuery) out += "?" + url.query;
    if (url.hasFragment) out += "#" + url.fragment;
    return out;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

// Sets `name` to `value`, dropping entries whose name differs only in letter case.
void SetReplacingAnyCase(InjectedHeaders& headers, const std::string& name, const std::string& value) {
    // Every case variant of the name is removed first. For example, with "cookie" already set,
    // setting "Cookie" leaves only "Cookie".
    for (auto it = headers.begin(); it != headers.end();) {
        if (EqualsIgnoringCase(it->first, name)) it = headers.erase(it);
        else ++it;
    }
    headers[name] = value;
}

// Requests never carry a fragment; a target may.
std::string WithoutFragment(std::string url) {
    // Everything from the first '#' onward is cut.
    size_t hash = url.find('#');
    if (hash != std::string::npos) url.erase(hash);
    return url;
}

bool HasInjections(const RequestPolicy& p) {
    return !p.authorization.empty() || !p.cookieHeader.empty() || !p.customHeaders.empty();
}

}  // namespace

std::string CanonicalUrl(std::string_view url) {
    ParsedUrl parsed;
    // A URL that does not parse comes back unchanged, so comparisons still work on its raw text.
    if (!ParseSpecial(url, parsed)) return std::string(url);
    return Serialize(parsed);
}

std::string UrlOrigin(std::string_view url) {
    ParsedUrl parsed;
    if (!ParseSpecial(url, parsed)) return {};
    std::string origin = parsed.scheme + "://" + parsed.host;
    if (parsed.port >= 0) origin += ":" + std::to_string(parsed.port);
    return origin;
}

std::string SiteKey(std::string_view url) {
    ParsedUrl parsed;
    if (!ParseSpecial(url, parsed) || (parsed.scheme != "http" && parsed.scheme != "https")) return {};
    std::string host = AsciiLower(parsed.host);
    if (host.empty()) return {};
    bool digitsAndDots = host.find_first_not_of("0123456789.") == std::string::npos;
    if (host.find(':') != std::string::npos || host.front() == '[' || host.find('.') == std::string::npos ||
        digitsAndDots)
        return host;
    size_t last = host.rfind('.');
    size_t secondLast = last == 0 ? std::string::npos : host.rfind('.', last - 1);
    return secondLast == std::string::npos ? host : host.substr(secondLast + 1);
}

bool UrlHasUserInfo(std::string_view url) {
    ParsedUrl parsed;
    return ParseSpecial(url, parsed) && parsed.hasUserinfo;
}

std::string CookieHeader(const std::map<std::string, std::string>& cookies) {
    std::string header;
    // The map is iterated in name order. For example, {b:2, a:1} gives "a=1; b=2".
    for (const auto& [name, value] : cookies) {
        if (!header.empty()) header += "; ";
        header += name + "=" + value;
    }
    return header;
}

std::string BasicAuthorization(const std::string& username, const std::string& password) {
    // Without both a username and a password, no Authorization header is built.
    if (username.empty() || password.empty()) return {};
    return "Basic " + Base64Encode(username + ":" + password);
}

bool InterceptsSubResources(const ConversionSettings& s, int sharedCacheMode) {
    // Sub-resources are intercepted whenever any rule in DecideRequest could act on them:
    // blocking, credentials, cookies, persistent headers, proxy credentials or shared cache mode
    // 1.
    return !s.localFilesEnabled || !s.localhostEnabled || (!s.username.empty() && !s.password.empty()) ||
           !s.httpRequestCookies.empty() || (s.persistentHttpRequestHeaders && !s.httpRequestHeaders.empty()) ||
           (!s.proxyUsername.empty() && !s.proxyPassword.empty()) || sharedCacheMode == 1;
}

RequestPolicy MakeRequestPolicy(const ConversionSettings& s, const std::string& targetUrl, int sharedCacheMode) {
    RequestPolicy p;
    p.blockFiles = !s.localFilesEnabled;
    // When an HTML string is set but not served, the target itself is the string's file. It is
    // remembered so that file blocking can exempt it.
    if (!s.htmlString.empty() && !s.serveHtmlString) p.ownHtmlFile = targetUrl;
    p.blockLocalhost = !s.localhostEnabled;
    p.serveHtmlString = s.serveHtmlString;
    // The target is kept in canonical form and without its fragment, so it matches the request
    // URLs the browser sends.
    p.canonicalTarget = WithoutFragment(CanonicalUrl(targetUrl));
    p.targetOrigin = UrlOrigin(targetUrl);
    p.authorization = BasicAuthorization(s.username, s.password);
    p.cookieHeader = CookieHeader(s.httpRequestCookies);
    p.customHeaders = s.httpRequestHeaders;
    p.persistentHeaders = s.persistentHttpRequestHeaders;
    p.sharedCacheMode = sharedCacheMode;
    return p;
}

RequestAction DecideRequest(const RequestPolicy& p, const RequestFacts& r, bool htmlStringServed,
                            const std::function<bool(const std::string&)>& isFirstParty) {
    // Blocking is decided first, so a blocked URL never receives the HTML string or injected
    // headers.
    if (p.blockFiles && IsLocalFileOrInternalUrl(r.url)) {
        // The HTML string's own file is the one exception; the browser may write it with
        // escapes the creator did not use, so the canonical forms are compared too.
        bool ownFile = !p.ownHtmlFile.empty() && (r.url == p.ownHtmlFile || CanonicalUrl(r.url) == CanonicalUrl(p.ownHtmlFile));
        if (!ownFile) return RequestAction::Block;
    }
    if (p.blockLocalhost && IsLocalHostUrl(r.url)) return RequestAction::Block;
    // Only a main navigation whose canonical URL, fragment aside, equals the target gets the
    // string, and only while it has not yet been served.
    if (p.serveHtmlString && r.mainNavigation && !htmlStringServed &&
        WithoutFragment(CanonicalUrl(r.url)) == p.canonicalTarget)
        return RequestAction::ServeHtmlString;
    // An empty target origin, from a target that did not parse, makes every request count as
    // same-origin.
    const bool sameOrigin = p.targetOrigin.empty() || p.targetOrigin == UrlOrigin(r.url);
    if (sameOrigin) {
        // Non-persistent custom headers go only on the main navigation. Authorization, cookies and
        // persistent headers go on every same-origin request.
        if (r.mainNavigation && !p.customHeaders.empty() && !p.persistentHeaders)
            return RequestAction::MainNavigationHeaders;
        if (!p.authorization.empty() || !p.cookieHeader.empty() || (p.persistentHeaders && !p.customHeaders.empty()))
            return RequestAction::SameOriginHeaders;
    } else if (HasInjections(p)) {
        return RequestAction::ScrubHeaders;
    }
    // isFirstParty may be an empty std::function, so it is tested before it is called.
    if (p.sharedCacheMode == 1 && (r.mainNavigation || (isFirstParty && isFirstParty(r.url))))
        return RequestAction::CacheBypass;
    return RequestAction::Default;
}

InjectedHeaders MainNavigationHeaders(const RequestPolicy& p) {
    InjectedHeaders headers = p.customHeaders;
    // The computed Authorization and Cookie values replace any custom header with the same name in
    // any letter case.
    if (!p.authorization.empty()) SetReplacingAnyCase(headers, "Authorization", p.authorization);
    if (!p.cookieHeader.empty()) SetReplacingAnyCase(headers, "Cookie", p.cookieHeader);
    return headers;
}

InjectedHeaders SameOriginHeaders(const RequestPolicy& p) {
    InjectedHeaders headers;
    if (!p.authorization.empty()) headers["Authorization"] = p.authorization;
    if (p.persistentHeaders) {
        for (const auto& [name, value] : p.customHeaders) {
            // A custom header that duplicates a computed Authorization or Cookie header is
            // skipped, so the computed value always wins.
            bool computed = (!p.authorization.empty() && EqualsIgnoringCase(name, "Authorization")) ||
                            (!p.cookieHeader.empty() && EqualsIgnoringCase(name, "Cookie"));
            if (!computed && !headers.count(name)) headers[name] = value;
        }
    }
    if (!p.cookieHeader.empty()) headers["Cookie"] = p.cookieHeader;
    return headers;
}

std::vector<std::pair<std::string, std::string>> ScrubbedHeaders(const RequestPolicy& p) {
    // The custom headers are scrubbed even when they are not persistent, because a main navigation
    // that is redirected to another origin would still carry them.
    std::vector<std::pair<std::string, std::string>> list(p.customHeaders.begin(), p.customHeaders.end());
    if (!p.authorization.empty()) list.emplace_back("Authorization", p.authorization);
    if (!p.cookieHeader.empty()) list.emplace_back("Cookie", p.cookieHeader);
    return list;
}
