#pragma once

// Shared by the option reader's test files: a fixture that runs the reader with its log
// going to a file of its own, and a JSON view of every settings field so that a test can
// say "these fields changed, and nothing else".

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Text.h"
#include "log/EngineLog.h"
#include "settings/OptionReader.h"

namespace reader_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline const char* const kEnvNames[] = {"VELLIX_FIT_WIDE_CONTENT", "VELLIX_DIRECT_NAVIGATION",
                                        "VELLIX_SETTINGS_KEY"};

// Put into the run options before each run: a refused run must leave it there.
inline const std::string kUntouched = "(untouched)";

inline const std::string kValidPapers =
    "Valid: Letter, Note, Legal, A0-A10, B0-B5, ArchA-E, Flsa, HalfLetter, Letter11x17, Ledger";

// Every field of the record by its JSON key (derived fields by their own names).
inline json Describe(const ConversionSettings& s) {
    json j;
#define VELLIX_FIELD(name) j[#name] = s.name
    VELLIX_FIELD(url); VELLIX_FIELD(output); VELLIX_FIELD(verbose); VELLIX_FIELD(navigationTimeout);
    VELLIX_FIELD(printTimeout); VELLIX_FIELD(conversionDelay); VELLIX_FIELD(viewportWidth);
    VELLIX_FIELD(viewportHeight); VELLIX_FIELD(mediaType); VELLIX_FIELD(ignoreSslErrors);
    VELLIX_FIELD(enableJavascript); VELLIX_FIELD(webGlEnabled); VELLIX_FIELD(paperWidth);
    VELLIX_FIELD(paperHeight); VELLIX_FIELD(marginTop); VELLIX_FIELD(marginBottom); VELLIX_FIELD(marginLeft);
    VELLIX_FIELD(marginRight); VELLIX_FIELD(landscape); VELLIX_FIELD(printBackground); VELLIX_FIELD(scale);
    VELLIX_FIELD(displayHeaderFooter); VELLIX_FIELD(tagged); VELLIX_FIELD(allowPdfCut);
    VELLIX_FIELD(contentEndMarker); VELLIX_FIELD(contentEndInk); VELLIX_FIELD(firstPageAvailableHeight);
    VELLIX_FIELD(fitWideContent); VELLIX_FIELD(htmlString); VELLIX_FIELD(baseUrl); VELLIX_FIELD(buildParseInfo);
    VELLIX_FIELD(webElementsSelectors); VELLIX_FIELD(outputJsonFile); VELLIX_FIELD(startupModeManual);
    VELLIX_FIELD(startupScript); VELLIX_FIELD(postLoadingScript); VELLIX_FIELD(postLoadingScriptDelayAfter);
    VELLIX_FIELD(customCSS); VELLIX_FIELD(clickElementsSelectors); VELLIX_FIELD(clickElementsDelayBefore);
    VELLIX_FIELD(clickElementsDelayAfter); VELLIX_FIELD(hiddenWebElementsSelectors);
    VELLIX_FIELD(pdfBookmarkOptionsSelectors); VELLIX_FIELD(outputFormat); VELLIX_FIELD(proxyHostName);
    VELLIX_FIELD(proxyUsername); VELLIX_FIELD(proxyPassword); VELLIX_FIELD(username); VELLIX_FIELD(password);
    VELLIX_FIELD(loginPage); VELLIX_FIELD(loginUsernameSelector); VELLIX_FIELD(loginPasswordSelector);
    VELLIX_FIELD(loginSubmitSelector); VELLIX_FIELD(loginUsername); VELLIX_FIELD(loginPassword);
    VELLIX_FIELD(loginDelayBefore); VELLIX_FIELD(loginDelayAfter); VELLIX_FIELD(httpRequestHeaders);
    VELLIX_FIELD(persistentHttpRequestHeaders); VELLIX_FIELD(httpRequestCookies); VELLIX_FIELD(httpPostFields);
    VELLIX_FIELD(allowInsecureContent); VELLIX_FIELD(localFilesEnabled); VELLIX_FIELD(localhostEnabled);
    VELLIX_FIELD(enableOfflineMode); VELLIX_FIELD(renderOnTimeout); VELLIX_FIELD(lazyImagesLoadingEnabled);
    VELLIX_FIELD(lazyImagesLoadingDelay); VELLIX_FIELD(directNavigation); VELLIX_FIELD(httpCache);
    VELLIX_FIELD(windowStatus); VELLIX_FIELD(pageRanges); VELLIX_FIELD(visibleWebElementSelector);
    VELLIX_FIELD(unfoldScrollPanes);
    VELLIX_FIELD(pngMaxHeight); VELLIX_FIELD(pngMaxWidth);
    VELLIX_FIELD(pdfOutline); VELLIX_FIELD(stripMarkerLinks); VELLIX_FIELD(wrapCodeBlocks);
    VELLIX_FIELD(serveHtmlString); VELLIX_FIELD(configFile); VELLIX_FIELD(encryptedReport);
#undef VELLIX_FIELD
    j["httpCacheMode"] = static_cast<int>(s.httpCacheMode);
    return j;
}

// The defaults with the target every table row passes, patched with what a row expects.
inline json Expected(const std::string& patch = "{}", const std::string& url = "https://example.com") {
    ConversionSettings defaults;
    defaults.url = url;
    json expected = Describe(defaults);
    expected.update(json::parse(patch));
    return expected;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value) setenv(name_, value->c_str(), 1);
        else unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

// Each test gets an empty work folder and a log file beside it (never inside it, so that
// "the reader created nothing" is a plain comparison of the folder's listing). Error lines
// are kept off the console; the variables the reader consults are cleared.
class OptionReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellix_reader_" + NewGuidText());
        fs::create_directories(dir_);
        logPath_ = dir_.string() + ".log";
        log_ = std::make_shared<LogContext>();
        log_->path = logPath_;
        scope_ = std::make_unique<ScopedLogContext>(log_);
        for (const char* name : kEnvNames) env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        EngineLog::SetQuiet(true);
        EngineLog::SetVerbose(false);
    }

    void TearDown() override {
        EngineLog::SetVerbose(false);
        EngineLog::SetQuiet(false);
        env_.clear();
        scope_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove(logPath_, ec);
    }

    // Runs the reader on "vellix" + args, from a fresh record and an empty log.
    int Run(std::vector<std::string> args) {
        std::error_code ec;
        fs::remove(logPath_, ec);
        log_->path = logPath_;
        options_ = EngineRunOptions{};
        options_.url = kUntouched;
        args.insert(args.begin(), "vellix");
        return ReadOptions(args, false, options_);
    }

    // Writes a configuration file into the work folder (a new name unless one is given) and
    // returns its path.
    std::string Config(const std::string& text, std::string name = "") {
        if (name.empty()) name = "config" + std::to_string(++configCount_) + ".json";
        fs::path path = dir_ / name;
        WriteFile(path, text);
        return path.string();
    }

    // The messages of the error lines in the log file, in order.
    std::vector<std::string> Errors(const std::string& path = "") const {
        std::vector<std::string> errors;
        std::istringstream lines(ReadFile(path.empty() ? logPath_ : path));
        const std::string marker = "ms] ERROR: ";
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find(marker);
            if (StartsWith(line, "[+") && at != std::string::npos) errors.push_back(line.substr(at + marker.size()));
        }
        return errors;
    }

    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) names.insert(entry.path().string());
        return names;
    }

    json Settings() const { return Describe(options_.settings); }

    fs::path dir_;
    std::string logPath_;
    LogContextPtr log_;
    std::unique_ptr<ScopedLogContext> scope_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    EngineRunOptions options_;
    int configCount_ = 0;
};

}  // namespace reader_test
