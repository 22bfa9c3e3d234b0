/*
 * Splits a browser proxy setting into items at ';' and ','. For each item it finds where the
 * address starts and where any user information ends at '@'. From those positions it parses server
 * entries, rebuilds the setting with the user information removed, or picks the first credentials.
 * Inspect is the only place these positions are found, so all three public functions agree on
 * them.
 */
#include "settings/ProxyAddress.h"

#include <cstdlib>

#include "common/Text.h"

namespace {

struct Item {
    size_t addressStart = 0;  // after "scheme=" and "scheme://"
    size_t at = std::string::npos;  // the "@" ending the user information
    std::string scheme;
};

// Finds where the address of one list item begins and where its user information ends.
Item Inspect(const std::string& item) {
    Item out;
    size_t equals = item.find('=');
    size_t slashes = item.find("://");
    // An '=' marks a per-scheme prefix only when it comes before any "://". For example,
    // "https=u@h:1" skips "https=", while an '=' that appears after "://" is ignored.
    if (equals != std::string::npos && (slashes == std::string::npos || equals < slashes)) out.addressStart = equals + 1;
    slashes = item.find("://", out.addressStart);
    if (slashes != std::string::npos) {
        out.scheme = AsciiLower(item.substr(out.addressStart, slashes - out.addressStart));
        out.addressStart = slashes + 3;
    }
    size_t authorityEnd = item.find('/', out.addressStart);
    // The search looks for the last '@' up to the first '/' after the address start. An '@'
    // further along is ignored, and an unencoded '@' inside the password stays in the user
    // information: "u:p@ss@host" gives "u:p@ss".
    size_t at = item.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    // An '@' before the address start, such as one inside a per-scheme prefix, is not user
    // information.
    if (at != std::string::npos && at >= out.addressStart) out.at = at;
    return out;
}

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    // Text made only of blanks trims to an empty string.
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

int DefaultPort(const std::string& scheme) {
    if (scheme == "https" || scheme == "quic") return 443;
    if (scheme.rfind("socks", 0) == 0) return 1080;
    return 80;
}

// Calls `each` with every list item and the separator that follows it ('\0' at the end).
template <typename F>
void ForEachItem(const std::string& setting, F each) {
    size_t start = 0;
    // Using <= means an empty setting, or one with a trailing separator, still yields a final
    // empty item. For example, "a;" gives "a" followed by ';', then "" followed by '\0'.
    while (start <= setting.size()) {
        size_t end = setting.find_first_of(";,", start);
        each(setting.substr(start, end == std::string::npos ? std::string::npos : end - start),
             end == std::string::npos ? '\0' : setting[end]);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

std::vector<ProxyServer> ParseProxyServers(const std::string& setting) {
    std::vector<ProxyServer> servers;
    ForEachItem(setting, [&](const std::string& raw, char) {
        std::string item = Trimmed(raw);
        if (item.empty()) return;
        Item parts = Inspect(item);
        if (parts.scheme == "direct") return;
        ProxyServer server;
        server.scheme = parts.scheme;
        size_t hostStart = parts.addressStart;
        if (parts.at != std::string::npos) {
            std::string userinfo = item.substr(parts.addressStart, parts.at - parts.addressStart);
            size_t colon = userinfo.find(':');
            server.username = PercentDecode(userinfo.substr(0, colon));
            if (colon != std::string::npos) server.password = PercentDecode(userinfo.substr(colon + 1));
            hostStart = parts.at + 1;
        }
        // When no '/' follows, npos minus hostStart makes substr run to the end of the item.
        std::string authority = item.substr(hostStart, item.find('/', hostStart) - hostStart);
        std::string port;
        if (!authority.empty() && authority.front() == '[') {
            size_t close = authority.find(']');
            // An IPv6 address with no closing bracket drops the whole item.
            if (close == std::string::npos) return;
            server.host = authority.substr(1, close - 1);
            if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
        } else {
            size_t colon = authority.rfind(':');
            // Without a ':', the whole authority is the host. "host:" leaves the port empty, so
            // the scheme's default port is used.
            server.host = authority.substr(0, colon);
            if (colon != std::string::npos) port = authority.substr(colon + 1);
        }
        if (server.host.empty()) return;
        server.port = DefaultPort(server.scheme);
        if (!port.empty()) {
            char* end = nullptr;
            long value = std::strtol(port.c_str(), &end, 10);
            // A port must parse completely and lie in 1..65535, otherwise the item is dropped;
            // "8080x" and "0" are both refused.
            if (*end != '\0' || value < 1 || value > 65535) return;
            server.port = static_cast<int>(value);
        }
        servers.push_back(server);
    });
    return servers;
}

std::string ProxySettingWithoutUserInfo(const std::string& setting) {
    std::string out;
    ForEachItem(setting, [&](const std::string& item, char separator) {
        Item parts = Inspect(item);
        // The kept text is the prefix up to the address start plus everything after the '@'. Items
        // are not trimmed, so spacing survives. For example, "http=u:p@h:8080;https=h2:443"
        // becomes "http=h:8080;https=h2:443".
        out += parts.at == std::string::npos ? item : item.substr(0, parts.addressStart) + item.substr(parts.at + 1);
        if (separator) out += separator;
    });
    return out;
}

bool ProxyCredentialsFromSetting(const std::string& setting, std::string& username, std::string& password) {
    for (const auto& server : ParseProxyServers(setting)) {
        // Servers without any user information are skipped. The first server with a username or a
        // password supplies both values, even if one of them is empty.
        if (server.username.empty() && server.password.empty()) continue;
        username = server.username;
        password = server.password;
        return true;
    }
    return false;
}
