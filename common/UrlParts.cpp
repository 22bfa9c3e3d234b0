#include "common/UrlParts.h"

#include "common/Text.h"

namespace {

struct SpecialScheme {
    const char* name;
    int defaultPort;  // -1: none
};
constexpr SpecialScheme kSpecialSchemes[] = {{"http", 80}, {"https", 443}, {"ws", 80},
                                             {"wss", 443}, {"ftp", 21},    {"file", -1}};

const SpecialScheme* FindSpecial(std::string_view scheme) {
    const std::string lower = AsciiLower(scheme);
    for (const auto& s : kSpecialSchemes)
        if (lower == s.name) return &s;
    return nullptr;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Host and port of an authority without its user information.
void SplitHostAndPort(std::string_view hostPort, UrlParts& parts) {
    size_t portColon;
    if (!hostPort.empty() && hostPort.front() == '[') {
        size_t close = hostPort.find(']');
        portColon = close == std::string_view::npos ? close : close + 1;
        if (portColon < hostPort.size() && hostPort[portColon] != ':') portColon = std::string_view::npos;
    } else {
        portColon = hostPort.find(':');
    }
    parts.host = hostPort.substr(0, portColon);
    if (portColon < hostPort.size()) {
        parts.hasPort = true;
        parts.port = hostPort.substr(portColon + 1);
    }
}

}  // namespace

bool IsValidScheme(std::string_view scheme) {
    if (scheme.empty() || !IsAsciiAlpha(scheme.front())) return false;
    for (char c : scheme)
        if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool IsSpecialScheme(std::string_view scheme) { return FindSpecial(scheme) != nullptr; }

int DefaultPort(std::string_view scheme) {
    const SpecialScheme* special = FindSpecial(scheme);
    return special ? special->defaultPort : -1;
}

bool SplitUrl(std::string_view url, UrlParts& parts) {
    parts = UrlParts();
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    parts.scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);

    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        parts.hasFragment = true;
        parts.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.hasQuery = true;
        parts.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    const bool special = IsSpecialScheme(parts.scheme);
    const bool isFile = AsciiLower(parts.scheme) == "file";
    if (special && !isFile) {
        while (!rest.empty() && IsSlash(rest.front())) rest.remove_prefix(1);
        parts.hasAuthority = true;
    } else if (isFile && rest.size() >= 2 && IsSlash(rest[0]) && IsSlash(rest[1])) {
        rest.remove_prefix(2);
        parts.hasAuthority = true;
    } else if (!special && StartsWith(rest, "//")) {
        rest.remove_prefix(2);
        parts.hasAuthority = true;
    }
    if (!parts.hasAuthority) {
        parts.path = rest;
        return true;
    }
    size_t authorityEnd = special ? rest.find_first_of("/\\") : rest.find('/');
    parts.authority = rest.substr(0, authorityEnd);
    parts.path = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (isFile && parts.authority.size() == 2 && IsAsciiAlpha(parts.authority[0]) &&
        (parts.authority[1] == ':' || parts.authority[1] == '|')) {
        parts.path = rest;
        parts.authority = {};
        return true;
    }

    size_t at = parts.authority.rfind('@');
    std::string_view hostPort = parts.authority;
    if (at != std::string_view::npos) {
        parts.hasUserInfo = true;
        parts.userInfo = parts.authority.substr(0, at);
        hostPort = parts.authority.substr(at + 1);
    }
    SplitHostAndPort(hostPort, parts);
    return true;
}
