#pragma once

#include <string>

#include <nlohmann/json.hpp>

// What the server allows every request.
struct SettingsPolicy {
    bool allowLocalFiles = false;
    bool allowLocalhost = false;
    int requestTimeoutMs = 120000;
};

// A client's settings made ready for the engine, or the reason they are refused (400).
struct PreparedSettings {
    bool ok = false;
    std::string error;
    nlohmann::json settings;  // what the engine gets
    bool png = false;
    int navigationTimeoutMs = 0;
    int printTimeoutMs = 0;
};

// `body` is the program's JSON configuration. Unknown keys, keys naming files of the server
// and settings looser than the policy are refused; the rest goes through the option reader,
// and any error line it writes (also those it only logs) refuses the request with its text.
// `uploadedPage`, when not empty, is the local page of a multipart upload: it becomes the
// target and the client may not name another. `scratchDir` is the request's own folder.
PreparedSettings PrepareSettings(const std::string& body, const SettingsPolicy& policy, const std::string& scratchDir,
                                 const std::string& uploadedPage = "");
