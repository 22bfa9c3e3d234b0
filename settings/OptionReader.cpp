#include "settings/OptionReader.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "common/Environment.h"
#include "common/Files.h"
#include "common/Text.h"
#include "log/EngineLog.h"
#include "settings/ReaderMessages.h"
#include "settings/ConfigKeys.h"
#include "settings/PaperSizes.h"
#include "settings/PrintGeometry.h"
#include "settings/ProxyAddress.h"
#include "settings/SettingsCrypto.h"
#include "settings/TargetResolution.h"

namespace {

using CS = ConversionSettings;

constexpr double kMinPaperPoints = 1.0;

// Values the reader keeps to itself, taken in the first pass.
struct ReaderValues {
    bool verbose = false;
    std::string configPath;
    std::string dataDir;
    std::string inputName;
    std::string outputName;
    std::string reportName;
    std::string logFile;
};

struct ReaderSwitch {
    std::string_view prefix;
    std::string ReaderValues::*value;
};

const ReaderSwitch kReaderSwitches[] = {
    {"--config=", &ReaderValues::configPath}, {"--dd=", &ReaderValues::dataDir},
    {"--is=", &ReaderValues::inputName},      {"--of=", &ReaderValues::outputName},
    {"--os=", &ReaderValues::reportName},     {"--lf=", &ReaderValues::logFile},
};

struct Flag {
    bool CS::*field;
    bool value;
};
enum class Special { PaperSize, Margin };
using Target = std::variant<Flag, std::string CS::*, int CS::*, double CS::*, Special>;

struct SwitchRule {
    std::string_view name;  // a flag, or a value switch ending in "="
    Target target;
};

const SwitchRule kSwitches[] = {
    {"--ignore-ssl-errors", Flag{&CS::ignoreSslErrors, true}},
    {"--allow-insecure-content", Flag{&CS::allowInsecureContent, true}},
    {"--disable-local-files", Flag{&CS::localFilesEnabled, false}},
    {"--disable-localhost", Flag{&CS::localhostEnabled, false}},
    {"--disable-javascript", Flag{&CS::enableJavascript, false}},
    {"--disable-webgl", Flag{&CS::webGlEnabled, false}},
    {"--landscape", Flag{&CS::landscape, true}},
    {"--no-print-background", Flag{&CS::printBackground, false}},
    {"--display-header-footer", Flag{&CS::displayHeaderFooter, true}},
    {"--tagged", Flag{&CS::tagged, true}},
    {"--content-end-ink", Flag{&CS::contentEndInk, true}},
    {"--fit-wide-content", Flag{&CS::fitWideContent, true}},
    {"--no-unfold-scroll-panes", Flag{&CS::unfoldScrollPanes, false}},
    {"--pdf-outline", Flag{&CS::pdfOutline, true}},
    {"--strip-marker-links", Flag{&CS::stripMarkerLinks, true}},
    {"--no-wrap-code-blocks", Flag{&CS::wrapCodeBlocks, false}},
    {"--http-cache=", &CS::httpCache},
    {"--paper-size=", Special::PaperSize},
    {"--margin=", Special::Margin},
    {"--navigation-timeout=", &CS::navigationTimeout},
    {"--print-timeout=", &CS::printTimeout},
    {"--conversion-delay=", &CS::conversionDelay},
    {"--viewport-width=", &CS::viewportWidth},
    {"--viewport-height=", &CS::viewportHeight},
    {"--png-max-height=", &CS::pngMaxHeight},
    {"--png-max-width=", &CS::pngMaxWidth},
    {"--scale=", &CS::scale},
    {"--paper-width=", &CS::paperWidth},
    {"--paper-height=", &CS::paperHeight},
    {"--margin-top=", &CS::marginTop},
    {"--margin-bottom=", &CS::marginBottom},
    {"--margin-left=", &CS::marginLeft},
    {"--margin-right=", &CS::marginRight},
    {"--media-type=", &CS::mediaType},
    {"--output-format=", &CS::outputFormat},
    {"--proxy-server=", &CS::proxyHostName},
    {"--proxy-username=", &CS::proxyUsername},
    {"--proxy-password=", &CS::proxyPassword},
    {"--username=", &CS::username},
    {"--password=", &CS::password},
};

bool IsCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtol in base 10 into the signed 32-bit range: blanks, a sign, digits up to the first
// other character. Nothing when no digit comes or the number does not fit.
std::optional<int> ReadInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsCBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digits = i;
    int64_t magnitude = 0;
    // Saturates far above the 32-bit range, so any longer run of digits stays out of range.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), INT64_C(1) << 40);
    if (i == digits) return std::nullopt;
    int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// strtod in the C locale whatever the process locale is. Nothing when no number comes, the
// value is out of range (ERANGE), or it is not finite: "nan" and "inf" are no paper size.
std::optional<double> ReadReal(const std::string& text) {
    // Creating the "C" locale object fails only when memory is exhausted; nothing reads then.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double value = strtod_l(text.c_str(), &end, cLocale);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

void InvalidValue(std::string_view switchName) {
    ReaderError("[main] Invalid value for " + std::string(switchName));
}

void ApplyValue(CS& s, std::string_view name, const Target& target, const std::string& value) {
    if (auto* flag = std::get_if<Flag>(&target)) {
        s.*flag->field = flag->value;
    } else if (auto* text = std::get_if<std::string CS::*>(&target)) {
        s.**text = value;
    } else if (auto* integer = std::get_if<int CS::*>(&target)) {
        if (auto n = ReadInteger(value)) s.**integer = *n;
        else InvalidValue(name);
    } else if (auto* real = std::get_if<double CS::*>(&target)) {
        if (auto n = ReadReal(value)) s.**real = *n;
        else InvalidValue(name);
    } else if (std::get<Special>(target) == Special::Margin) {
        if (auto n = ReadReal(value)) s.marginTop = s.marginBottom = s.marginLeft = s.marginRight = *n;
        else InvalidValue(name);
    } else if (auto size = LookupPaperSize(value)) {
        s.paperWidth = size->first;
        s.paperHeight = size->second;
    } else {
        ReaderError("[main] Unknown paper size: " + value + ". " + kValidPaperSizes);
    }
}

// True when the argument is one of the switches of the table.
bool ApplySwitch(CS& s, const std::string& arg) {
    for (const SwitchRule& rule : kSwitches) {
        bool takesValue = rule.name.back() == '=';
        if (takesValue ? !StartsWith(arg, rule.name) : arg != rule.name) continue;
        ApplyValue(s, rule.name, rule.target, arg.substr(rule.name.size()));
        return true;
    }
    return false;
}

const ReaderSwitch* FindReaderSwitch(const std::string& arg) {
    for (const ReaderSwitch& sw : kReaderSwitches)
        if (StartsWith(arg, sw.prefix)) return &sw;
    return nullptr;
}

bool IsConfigFileName(const std::string& arg) {
    return arg.size() > 5 && AsciiLower(std::string_view(arg).substr(arg.size() - 5)) == ".json";
}

ReaderValues FirstPass(const std::vector<std::string>& args) {
    ReaderValues r;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--verbose") r.verbose = true;
        else if (const ReaderSwitch* sw = FindReaderSwitch(arg)) r.*sw->value = arg.substr(sw->prefix.size());
        else if (!StartsWith(arg, "-") && IsConfigFileName(arg)) r.configPath = arg;
    }
    return r;
}

// Applies the switches in argument order; returns the positional arguments.
std::vector<std::string> SecondPass(const std::vector<std::string>& args, CS& s) {
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--verbose" || FindReaderSwitch(arg) || ApplySwitch(s, arg)) continue;
        if (StartsWith(arg, "-") || IsConfigFileName(arg)) continue;  // unlisted switches: silently
        positional.push_back(arg);
    }
    return positional;
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

std::string FullPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

// `verboseKey` tells whether the configuration carried a usable "verbose" key.
bool ApplyConfig(std::string_view text, const std::string& notObjectLine, CS& s, bool& verboseKey) {
    auto config = ParseConfigText(text);
    if (!config) {
        ReaderError(notObjectLine);
        return false;
    }
    ApplyConfigKeys(*config, s);
    auto verbose = config->find("verbose");
    verboseKey = verbose != config->end() && verbose->is_boolean();
    return true;
}

// Only regular files are read: a folder, a pipe or a device is not a configuration.
bool LoadConfig(const std::string& path, bool encrypted, CS& s, bool& verboseKey) {
    std::string text;
    if (!ReadFileWhole(path, text)) {
        ReaderError("[main] Cannot open config file: " + path);
        return false;
    }
    if (encrypted) {
        CryptoResult plain = DecryptSettings(text);
        if (!plain.ok) {
            ReaderError("[main] Failed to decrypt config: " + plain.error);
            return false;
        }
        text = std::move(plain.data);
    }
    return ApplyConfig(text, "[main] Config file is not a valid JSON object: " + path, s, verboseKey);
}

bool Refuse(const std::string& message) {
    ReaderError(message);
    return false;
}

// A paper side the browser's print lays out as asked: below a point it prints a 0.96-point
// sheet instead (and a tiny side such as 1e-10 crashes it); above the largest side it was seen
// to print (60000 points) it fails.
bool PrintablePaper(double points) { return points >= kMinPaperPoints && points <= kMaxPaperPoints; }

// The checks in their fixed order; the first failure logs its one line.
bool Validate(CS& s) {
    // Written as negated comparisons so that a NaN can never pass.
    if (!(s.viewportWidth >= 1) || !(s.viewportHeight >= 0))
        return Refuse("[main] Viewport dimensions must be positive.");
    if (!(s.paperWidth > 0) || !(s.paperHeight > 0) || !PrintablePaper(s.paperWidth) || !PrintablePaper(s.paperHeight))
        return Refuse("[main] Paper dimensions must be positive.");
    for (double margin : {s.marginTop, s.marginBottom, s.marginLeft, s.marginRight})
        if (!(margin >= 0)) return Refuse("[main] Margins cannot be negative.");
    if (s.scale < 0) return Refuse("[main] Scale cannot be negative.");
    if (!(s.pngMaxHeight >= 1)) return Refuse("[main] pngMaxHeight must be positive.");
    if (!(s.pngMaxWidth >= 1)) return Refuse("[main] pngMaxWidth must be positive.");
    // A path or URL is handed on as a C string, which would end at the NUL.
    const std::pair<const char*, const std::string*> texts[] = {
        {"output", &s.output}, {"outputJsonFile", &s.outputJsonFile}, {"url", &s.url},
        {"baseUrl", &s.baseUrl}, {"loginPage", &s.loginPage}, {"proxyHostName", &s.proxyHostName}};
    for (const auto& [name, text] : texts)
        if (text->find('\0') != std::string::npos)
            return Refuse(std::string("[main] ") + name + " contains a NUL character.");
    if (!ApplyTargetRules(s)) return false;
    if (!s.enableJavascript) {
        if (s.startupModeManual) return Refuse("[main] startupModeManual requires enableJavascript to be true.");
        if (!s.windowStatus.empty()) return Refuse("[main] windowStatus requires enableJavascript to be true.");
    }
    if (s.outputFormat == "png" && s.landscape)
        return Refuse(
            "[main] landscape is not supported with output-format=png. Use PDF output, or rotate the resulting "
            "image externally.");
    return true;
}

// "0..." turns the setting off, "1..." on; anything else leaves it.
void ApplyEnvironmentOverride(const char* name, bool& setting) {
    if (EnvFlagStartsWith(name, '0')) setting = false;
    else if (EnvFlagStartsWith(name, '1')) setting = true;
}

HttpCacheMode ResolveHttpCache(const std::string& text) {
    if (text == "clear") return HttpCacheMode::Clear;
    if (text == "thirdParty") return HttpCacheMode::ThirdParty;
    if (text == "all") return HttpCacheMode::All;
    ReaderError("[main] Unknown httpCache value '" + text + "'; using clear. Valid: clear, thirdParty, all");
    return HttpCacheMode::Clear;
}

}  // namespace

namespace {

int Read(const std::vector<std::string>& args, const SettingsText* memory, bool fromHost, EngineRunOptions& options) {
    ReaderValues r = FirstPass(args);
    if (!r.logFile.empty()) EngineLog::SetCurrentPath(r.logFile);
    if (memory) r.configPath.clear();

    bool encrypted = !memory && !r.dataDir.empty();
    if (encrypted) {
        // The report of this run is encrypted too, so the key must be usable even without
        // a configuration file.
        std::string problem = SettingsKeyProblem();
        if (!problem.empty()) {
            ReaderError("[main] " + problem + ".");
            return 1;
        }
        if (!r.inputName.empty()) r.configPath = Join(r.dataDir, r.inputName);
    }

    CS s;
    s.verbose = r.verbose;
    s.encryptedReport = encrypted;
    bool verboseKey = false;
    if (!r.configPath.empty()) {
        s.configFile = FullPath(r.configPath);
        if (!LoadConfig(r.configPath, encrypted, s, verboseKey)) return 1;
    } else if (memory && !ApplyConfig(memory->json, "[main] The settings are not a valid JSON object.", s, verboseKey)) {
        return 1;
    }
    // The configuration's verbose key wins over the switch; neither given leaves the flag.
    if (r.verbose || verboseKey) EngineLog::SetVerbose(s.verbose);

    if (encrypted) {
        if (!r.outputName.empty()) s.output = Join(r.dataDir, r.outputName);
        if (!r.reportName.empty()) s.outputJsonFile = Join(r.dataDir, r.reportName);
    }

    std::vector<std::string> positional = SecondPass(args, s);
    if (positional.size() > 0) s.url = positional[0];
    if (positional.size() > 1) s.output = positional[1];
    if (memory) {
        // The caller's paths win over the settings' own keys.
        s.output = memory->outputPath;
        s.outputJsonFile = memory->reportPath;
        s.writeReport = !memory->reportPath.empty();
    }

    if (s.htmlString.empty() && !s.url.empty()) s.url = ResolveScheme(s.url);
    if (s.verbose && !fromHost) EngineLog::SetConsoleUtf8();

    if (!Validate(s)) return 1;

    // What the client makes of the settings: its viewport height stays 0 unless 1 or more
    // was given (validation has ruled out negatives), the environment has the last word on
    // two switches, and the cache text becomes its mode.
    ApplyEnvironmentOverride("VELLIX_FIT_WIDE_CONTENT", s.fitWideContent);
    ApplyEnvironmentOverride("VELLIX_DIRECT_NAVIGATION", s.directNavigation);
    s.httpCacheMode = ResolveHttpCache(s.httpCache);

    // User information in the proxy address is the proxy's credentials: the browser's command
    // line (readable by every local user) never carries them, and the browser would refuse
    // such an address anyway.
    if (std::string bare = ProxySettingWithoutUserInfo(s.proxyHostName); bare != s.proxyHostName) {
        std::string username, password;
        if (s.proxyUsername.empty() && s.proxyPassword.empty() &&
            ProxyCredentialsFromSetting(s.proxyHostName, username, password)) {
            s.proxyUsername = username;
            s.proxyPassword = password;
        }
        s.proxyHostName = bare;
    }

    EngineRunOptions filled;
    filled.url = s.url;
    filled.htmlString = s.htmlString;
    filled.baseUrl = s.baseUrl;
    filled.outputPath = s.output;
    filled.outputFormat = s.outputFormat;
    filled.printBackground = s.printBackground;
    filled.directNavigation = s.directNavigation;
    filled.encrypted = encrypted;
    filled.dataDir = r.dataDir;
    filled.proxyHostName = s.proxyHostName;
    filled.allowInsecureContent = s.allowInsecureContent;
    filled.webGlEnabled = s.webGlEnabled;
    filled.settings = std::move(s);
    options = std::move(filled);
    return 0;
}

}  // namespace

int ReadOptions(const std::vector<std::string>& args, bool fromHost, EngineRunOptions& options,
                std::vector<std::string>* messages) {
    std::vector<std::string> ignored;
    ReaderMessageCapture capture(messages ? *messages : ignored);
    return Read(args, nullptr, fromHost, options);
}

int ReadOptionsFromText(const std::vector<std::string>& args, const SettingsText& settings, bool fromHost,
                        EngineRunOptions& options, std::vector<std::string>* messages) {
    std::vector<std::string> ignored;
    ReaderMessageCapture capture(messages ? *messages : ignored);
    return Read(args, &settings, fromHost, options);
}
