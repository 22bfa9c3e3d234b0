#pragma once

#include <string>
#include <string_view>

// AES-256-CBC, PKCS #7 padding, the 16-byte IV first: the layout shared with the calling
// library for encrypted configuration files and reports.
struct CryptoResult {
    bool ok = false;
    std::string data;   // plain text or blob
    std::string error;  // one of the fixed failure texts
};

CryptoResult DecryptSettings(std::string_view blob);
CryptoResult EncryptReport(std::string_view text);

// The key comes from VELLIX_SETTINGS_KEY (64 hex digits) when set, else the built-in value.
// Returns an empty text when the key is usable, else why not.
std::string SettingsKeyProblem();
