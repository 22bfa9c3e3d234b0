#include "service/RequestSettings.h"

#include <mutex>
#include <vector>

#include "log/EngineLog.h"
#include "settings/ConfigKeys.h"
#include "settings/OptionReader.h"

namespace {

using Json = nlohmann::json;

// Paths of the server: the service chooses where the output and the report go.
const char* const kServerFileKeys[] = {"output", "outputJsonFile", "elementsFile"};
// The target of an upload is its own page.
const char* const kTargetKeys[] = {"url", "htmlString", "baseUrl"};

PreparedSettings Refuse(std::string error) {
    PreparedSettings refused;
    refused.error = std::move(error);
    return refused;
}

bool AsksFor(const Json& config, const char* key) {
    auto it = config.find(key);
    return it != config.end() && it->is_boolean() && it->get<bool>();
}

int Capped(int value, int cap) { return value <= 0 || value > cap ? cap : value; }

// The option reader's verdict on the settings, with every error line it wrote.
bool ReaderAccepts(const Json& settings, const std::string& scratchDir, PreparedSettings& prepared) {
    // The reader sets the process-wide verbose flag from the key; one request must not leave
    // it for the next, so reads take turns.
    static std::mutex readerTurn;
    std::lock_guard<std::mutex> turn(readerTurn);
    SettingsText text{settings.dump(-1, ' ', false, Json::error_handler_t::replace), scratchDir + "/output", ""};
    std::vector<std::string> messages;
    EngineRunOptions options;
    bool wasVerbose = EngineLog::Verbose();
    int code = ReadOptionsFromText({"vellixd"}, text, true, options, &messages);
    EngineLog::SetVerbose(wasVerbose);
    if (code != 0 || !messages.empty()) {
        prepared.error = messages.empty() ? "Invalid settings." : (code != 0 ? messages.back() : messages.front());
        return false;
    }
    prepared.png = options.settings.outputFormat == "png";
    prepared.navigationTimeoutMs = options.settings.navigationTimeout;
    prepared.printTimeoutMs = options.settings.printTimeout;
    return true;
}

}  // namespace

PreparedSettings PrepareSettings(const std::string& body, const SettingsPolicy& policy, const std::string& scratchDir,
                                 const std::string& uploadedPage) {
    auto parsed = ParseConfigText(body);
    if (!parsed) return Refuse("The settings are not a valid JSON object.");
    Json config = std::move(*parsed);
    for (const auto& item : config.items()) {
        if (!IsConfigKey(item.key())) return Refuse("Unknown setting: " + item.key());
        for (const char* key : kServerFileKeys)
            if (item.key() == key) return Refuse("The setting " + item.key() + " names a file of the server; the service chooses it.");
    }
    // A value the reader would pass over must not print the wrong document silently either.
    if (std::string misread = MisreadConfigValue(config); !misread.empty()) return Refuse(misread);
    if (AsksFor(config, "localFilesEnabled") && !policy.allowLocalFiles)
        return Refuse("localFilesEnabled: the server does not allow local files (--allow-local-files).");
    if (AsksFor(config, "localhostEnabled") && !policy.allowLocalhost)
        return Refuse("localhostEnabled: the server does not allow localhost (--allow-localhost).");

    bool upload = !uploadedPage.empty();
    if (upload) {
        for (const char* key : kTargetKeys)
            if (config.contains(key)) return Refuse("The setting " + std::string(key) + " cannot be given with an upload; the page is index.html.");
        config["url"] = "file://" + uploadedPage;
        // The uploaded page is a file of the request's own folder.
        config["localFilesEnabled"] = true;
    } else if (!policy.allowLocalFiles) {
        config["localFilesEnabled"] = false;
    }
    if (!policy.allowLocalhost) config["localhostEnabled"] = false;

    PreparedSettings prepared;
    if (!ReaderAccepts(config, scratchDir, prepared)) return prepared;
    prepared.navigationTimeoutMs = Capped(prepared.navigationTimeoutMs, policy.requestTimeoutMs);
    prepared.printTimeoutMs = Capped(prepared.printTimeoutMs, policy.requestTimeoutMs);
    config["navigationTimeout"] = prepared.navigationTimeoutMs;
    config["printTimeout"] = prepared.printTimeoutMs;
    prepared.settings = std::move(config);
    prepared.ok = true;
    return prepared;
}
