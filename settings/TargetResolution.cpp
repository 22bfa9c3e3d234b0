#include "settings/TargetResolution.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/Text.h"
#include "common/UrlParts.h"
#include "log/EngineLog.h"
#include "settings/ReaderMessages.h"

namespace fs = std::filesystem;

namespace {

bool IsDriveLetterPath(const std::string& text) {
    return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
           (text[2] == '\\' || text[2] == '/');
}

bool NamesExistingFile(const std::string& text) {
    std::error_code ec;
    return !text.empty() && fs::is_regular_file(fs::path(text), ec);
}

bool IsLoopbackOrAnyV4(in_addr_t networkOrder) {
    uint32_t a = ntohl(networkOrder);
    return (a >> 24) == 127 || a == 0;
}

}  // namespace

std::string ResolveScheme(const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    std::string resolved;
    if (IsDriveLetterPath(url)) {
        std::string path = url;
        for (char& c : path)
            if (c == '\\') c = '/';
        resolved = "file:///" + path;
    } else if (StartsWith(url, "/")) {
        resolved = "file://" + fs::path(url).lexically_normal().string();
    } else if (NamesExistingFile(url)) {
        std::error_code ec;
        fs::path full = fs::absolute(fs::path(url), ec).lexically_normal();
        resolved = "file://" + full.string();
    } else {
        resolved = "https://" + url;
        EngineLog::Info("[main] No scheme provided, using: " + MaskUrlPassword(resolved));
        return resolved;
    }
    EngineLog::Info("[main] Local path detected, using: " + MaskUrlPassword(resolved));
    return resolved;
}

bool CheckTarget(const std::string& url, const std::string& output, bool htmlOnly) {
    if (url.empty() && !htmlOnly) {
        ReaderError("[main] URL is empty.");
        return false;
    }
    if (output.empty()) {
        ReaderError("[main] Output path is empty.");
        return false;
    }
    size_t sep = output.find_last_of("\\/");
    if (sep != std::string::npos && sep > 0) {
        std::string folder = output.substr(0, sep);
        std::error_code ec;
        if (!fs::is_directory(fs::path(folder), ec)) {
            ReaderError("[main] Output directory does not exist: " + folder);
            return false;
        }
    }
    return true;
}

bool IsFileUrl(std::string_view text) { return AsciiLower(text.substr(0, 7)) == "file://"; }

bool IsInternalSchemeUrl(std::string_view text) {
    // The browser drops leading blanks and controls, and tabs and line breaks anywhere.
    std::string scheme;
    bool colon = false;
    for (char c : text) {
        if ((colon = c == ':')) break;
        if (c == '\t' || c == '\n' || c == '\r' || (scheme.empty() && static_cast<unsigned char>(c) <= 0x20)) continue;
        scheme += c;
    }
    if (!colon) return false;
    scheme = AsciiLower(scheme);
    for (const char* internal : {"chrome", "chrome-untrusted", "devtools", "view-source", "chrome-extension"})
        if (scheme == internal) return true;
    return false;
}

bool IsLocalFileOrInternalUrl(std::string_view text) { return IsFileUrl(text) || IsInternalSchemeUrl(text); }

bool IsHttpUrl(std::string_view text) {
    size_t pos = text.find("://");
    if (pos == std::string_view::npos || pos == 0) return false;
    std::string scheme = AsciiLower(text.substr(0, pos));
    return scheme == "http" || scheme == "https";
}

bool IsLocalHostName(std::string_view rawHost) {
    std::string host = AsciiLower(PercentDecode(rawHost));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) return false;
    if (host == "localhost" || EndsWith(host, ".localhost")) return true;

    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
            in_addr_t v4;
            std::memcpy(&v4, &v6.s6_addr[12], 4);
            return IsLoopbackOrAnyV4(v4);
        }
        return false;
    }
    // inet_aton reads the same numeric forms a browser canonicalises: decimal, hex and
    // octal parts and the short forms ("127.1", "2130706433", "0x7f.1", "0177.0.0.1").
    in_addr v4{};
    if (inet_aton(host.c_str(), &v4) != 0) return IsLoopbackOrAnyV4(v4.s_addr);
    return StartsWith(host, "127.");
}

bool IsLocalHostUrl(std::string_view text) {
    UrlParts parts;
    if (!SplitUrl(text, parts) || !parts.hasAuthority) return false;
    std::string_view host = parts.host;
    // A bracketed host is judged by what stands in its brackets, even with junk after them.
    size_t close = host.find(']');
    if (StartsWith(host, "[") && close != std::string_view::npos) host = host.substr(0, close + 1);
    return IsLocalHostName(host);
}

std::string InsertBaseTag(const std::string& html, const std::string& baseUrl) {
    if (baseUrl.empty()) return html;
    std::string tag = "<base href=\"" + baseUrl + "\">";
    std::string lower = AsciiLower(html);
    size_t head = lower.find("<head");
    if (html.size() > 4 && head != std::string::npos) {
        size_t next = head + 5;
        if (next < html.size()) {
            char c = html[next];
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>') {
                size_t close = html.find('>', next);
                if (close != std::string::npos) return html.substr(0, close + 1) + tag + html.substr(close + 1);
            }
        }
    }
    return tag + html;
}

bool ApplyTargetRules(ConversionSettings& s) {
    bool htmlOnly = s.url.empty() && !s.htmlString.empty();
    if (!CheckTarget(s.url, s.output, htmlOnly)) return false;
    if (!s.localFilesEnabled && ((!s.url.empty() && IsLocalFileOrInternalUrl(s.url)) ||
                                 (!s.baseUrl.empty() && IsLocalFileOrInternalUrl(s.baseUrl)))) {
        ReaderError("[main] Conversion of local files is disabled.");
        return false;
    }
    if (!s.localhostEnabled &&
        ((!s.url.empty() && IsLocalHostUrl(s.url)) || (!s.baseUrl.empty() && IsLocalHostUrl(s.baseUrl)))) {
        ReaderError("[main] Conversion of localhost URLs is disabled.");
        return false;
    }
    if (s.url.empty() && !s.htmlString.empty() && IsHttpUrl(s.baseUrl)) {
        s.url = s.baseUrl;
        s.serveHtmlString = true;
        EngineLog::Info("[main] HTML string will be served as the response for the base url: " + MaskUrlPassword(s.url));
    }
    return true;
}
