#pragma once

#include <string>

#include "settings/ConversionSettings.h"

// What the option reader hands the browser's creator. The reader leaves the client's
// settings in `settings`; the creator builds the client from them (viewportHeight already
// follows the client's rule: 0 unless 1 or more was given; httpCacheMode already resolved).
struct EngineRunOptions {
    ConversionSettings settings;
    std::string url;
    std::string htmlString;
    std::string baseUrl;
    std::string outputPath;
    std::string outputFormat;
    bool printBackground = true;
    bool directNavigation = true;
    bool encrypted = false;
    std::string dataDir;
    std::string proxyHostName;
    bool allowInsecureContent = false;
    bool webGlEnabled = true;
};
