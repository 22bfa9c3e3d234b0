#pragma once

#include <string>
#include <vector>

// The proxy setting as the browser reads it: one address ("host:port", "scheme://host:port"),
// a per-scheme list ("http=host:port;https=host2:port") or a fallback list (comma-separated).
struct ProxyServer {
    std::string scheme;    // as written before "://", lower-cased; empty when none was written
    std::string host;      // without brackets for IPv6
    int port = 0;          // the written port, else the scheme's default
    std::string username;  // percent-decoded user information, empty when none
    std::string password;
};

// Every server named by the setting ("direct://" names none).
std::vector<ProxyServer> ParseProxyServers(const std::string& setting);

// The setting with the user information of every address removed: what the browser's command
// line may carry.
std::string ProxySettingWithoutUserInfo(const std::string& setting);

// The credentials written into the setting's first address that has user information, for
// use as the proxy credentials; false when no address has any.
bool ProxyCredentialsFromSetting(const std::string& setting, std::string& username, std::string& password);
