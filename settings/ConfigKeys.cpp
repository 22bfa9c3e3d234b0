/*
 * Maps a JSON configuration object onto ConversionSettings through one table, kKeys, that pairs
 * each key with a member pointer of a given type or with a function that reads the whole object.
 * ParseConfigText produces the object and refuses NUL bytes, syntax errors, a non-object top level
 * and excessive nesting. ApplyConfigKeys walks the table in order and assigns each value whose
 * kind fits its field, silently skipping the rest. MisreadConfigValue walks the same table with
 * matching kind checks and reports the first key that ApplyConfigKeys would skip. Table order
 * therefore decides both which overlapping key wins and which misread key is reported.
 */
#include "settings/ConfigKeys.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "settings/ReaderMessages.h"
#include "settings/PaperSizes.h"

namespace {

using Json = nlohmann::json;
using CS = ConversionSettings;
using TextMap = std::map<std::string, std::string>;

// The browser engine's JSON reader refuses documents nested deeper than this.
constexpr int kMaxNesting = 200;

// An empty text counts as absent, so "" never overwrites a field.
std::optional<std::string> TextValue(const Json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
}

// A JSON integer, or a real truncated toward zero; nothing outside the signed 32-bit range.
std::optional<int> IntegerValue(const Json& value) {
    // Non-negative integers are checked on the unsigned path and negative ones on the signed path.
    // For example, 3000000000 is refused, -2.7 truncates to -2, and 2147483647.9 truncates to
    // 2147483647 and fits.
    constexpr auto kMin = std::numeric_limits<int32_t>::min();
    constexpr auto kMax = std::numeric_limits<int32_t>::max();
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n <= static_cast<uint64_t>(kMax)) return static_cast<int>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<int64_t>();
        if (n >= kMin && n <= kMax) return static_cast<int>(n);
    } else if (value.is_number_float()) {
        double n = std::trunc(value.get<double>());
        if (n >= kMin && n <= kMax) return static_cast<int>(n);
    }
    return std::nullopt;
}

// Integers are accepted too, so 5 becomes 5.0.
std::optional<double> RealValue(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// One overload exists per member-pointer type, and std::visit in ApplyConfigKeys picks the one
// matching the table entry. A value of the wrong kind leaves the field as it was.
void Assign(CS& s, std::string CS::*field, const Json& value) {
    if (auto text = TextValue(value)) s.*field = std::move(*text);
}

void Assign(CS& s, int CS::*field, const Json& value) {
    if (auto n = IntegerValue(value)) s.*field = *n;
}

void Assign(CS& s, double CS::*field, const Json& value) {
    if (auto n = RealValue(value)) s.*field = *n;
}

void Assign(CS& s, bool CS::*field, const Json& value) {
    if (value.is_boolean()) s.*field = value.get<bool>();
}

// Texts are appended to what the field already holds rather than replacing it, and other elements
// are skipped. For example, ["a", 1, "b"] appends "a" and "b".
void Assign(CS& s, std::vector<std::string> CS::*field, const Json& value) {
    if (!value.is_array()) return;
    for (const auto& element : value)
        if (element.is_string()) (s.*field).push_back(element.get<std::string>());
}

// Text members overwrite an entry of the same name, entries not named keep their values, and
// non-text members are skipped.
void Assign(CS& s, TextMap CS::*field, const Json& value) {
    if (!value.is_object()) return;
    for (const auto& [name, member] : value.items())
        if (member.is_string()) (s.*field)[name] = member.get<std::string>();
}

// The returned pointer points into `config` and is valid only as long as that object lives.
const Json* Member(const Json& config, const char* key) {
    auto it = config.find(key);
    return it == config.end() ? nullptr : &*it;
}

// Keys without a field of their own; they read the whole object.
using Special = void (*)(const Json& config, CS& s);

// Runs before paperWidth and paperHeight in the table, so explicit widths and heights given
// alongside a paperSize replace the looked-up values.
void ApplyPaperSize(const Json& config, CS& s) {
    const Json* value = Member(config, "paperSize");
    auto name = value ? TextValue(*value) : std::nullopt;
    if (!name) return;
    if (auto size = LookupPaperSize(*name)) {
        s.paperWidth = size->first;
        s.paperHeight = size->second;
    } else {
        ReaderError("[main] Unknown paperSize in config: " + *name + ". " + kValidPaperSizes);
    }
}

// With margin 10 and marginTop 5, the top margin ends at 5 and the other three at 10, because the
// single margins come later in the table.
void ApplyMargin(const Json& config, CS& s) {
    const Json* value = Member(config, "margin");
    auto margin = value ? RealValue(*value) : std::nullopt;
    if (!margin) return;
    s.marginTop = s.marginBottom = s.marginLeft = s.marginRight = *margin;
}

// outputJsonFile is tried first; elementsFile is used only when outputJsonFile is missing, empty
// or not a text.
void ApplyOutputJsonFile(const Json& config, CS& s) {
    for (const char* key : {"outputJsonFile", "elementsFile"}) {
        const Json* value = Member(config, key);
        if (auto text = value ? TextValue(*value) : std::nullopt) {
            s.outputJsonFile = std::move(*text);
            return;
        }
    }
}

using Field = std::variant<std::string CS::*, int CS::*, double CS::*, bool CS::*,
                           std::vector<std::string> CS::*, TextMap CS::*, Special>;

// One table entry: a key, and either the typed field it fills or the function that reads it.
struct KeyRule {
    const char* key;
    Field field;
};

// The order matters where keys overlap: paperSize before paperWidth/paperHeight, margin
// before the single margins.
const KeyRule kKeys[] = {
    {"url", &CS::url},
    {"output", &CS::output},
    {"verbose", &CS::verbose},
    {"navigationTimeout", &CS::navigationTimeout},
    {"printTimeout", &CS::printTimeout},
    {"conversionDelay", &CS::conversionDelay},
    {"viewportWidth", &CS::viewportWidth},
    {"viewportHeight", &CS::viewportHeight},
    {"mediaType", &CS::mediaType},
    {"ignoreSslErrors", &CS::ignoreSslErrors},
    {"enableJavascript", &CS::enableJavascript},
    {"webGlEnabled", &CS::webGlEnabled},
    {"paperSize", ApplyPaperSize},
    {"paperWidth", &CS::paperWidth},
    {"paperHeight", &CS::paperHeight},
    {"margin", ApplyMargin},
    {"marginTop", &CS::marginTop},
    {"marginBottom", &CS::marginBottom},
    {"marginLeft", &CS::marginLeft},
    {"marginRight", &CS::marginRight},
    {"landscape", &CS::landscape},
    {"printBackground", &CS::printBackground},
    {"scale", &CS::scale},
    {"displayHeaderFooter", &CS::displayHeaderFooter},
    {"tagged", &CS::tagged},
    {"allowPdfCut", &CS::allowPdfCut},
    {"contentEndMarker", &CS::contentEndMarker},
    {"contentEndInk", &CS::contentEndInk},
    {"firstPageAvailableHeight", &CS::firstPageAvailableHeight},
    {"fitWideContent", &CS::fitWideContent},
    {"htmlString", &CS::htmlString},
    {"baseUrl", &CS::baseUrl},
    {"buildParseInfo", &CS::buildParseInfo},
    {"webElementsSelectors", &CS::webElementsSelectors},
    {"outputJsonFile", ApplyOutputJsonFile},
    {"startupModeManual", &CS::startupModeManual},
    {"startupScript", &CS::startupScript},
    {"postLoadingScript", &CS::postLoadingScript},
    {"postLoadingScriptDelayAfter", &CS::postLoadingScriptDelayAfter},
    {"customCSS", &CS::customCSS},
    {"clickElementsSelectors", &CS::clickElementsSelectors},
    {"clickElementsDelayBefore", &CS::clickElementsDelayBefore},
    {"clickElementsDelayAfter", &CS::clickElementsDelayAfter},
    {"hiddenWebElementsSelectors", &CS::hiddenWebElementsSelectors},
    {"pdfBookmarkOptionsSelectors", &CS::pdfBookmarkOptionsSelectors},
    {"outputFormat", &CS::outputFormat},
    {"proxyHostName", &CS::proxyHostName},
    {"proxyUsername", &CS::proxyUsername},
    {"proxyPassword", &CS::proxyPassword},
    {"username", &CS::username},
    {"password", &CS::password},
    {"loginPage", &CS::loginPage},
    {"loginUsernameSelector", &CS::loginUsernameSelector},
    {"loginPasswordSelector", &CS::loginPasswordSelector},
    {"loginSubmitSelector", &CS::loginSubmitSelector},
    {"loginUsername", &CS::loginUsername},
    {"loginPassword", &CS::loginPassword},
    {"loginDelayBefore", &CS::loginDelayBefore},
    {"loginDelayAfter", &CS::loginDelayAfter},
    {"httpRequestHeaders", &CS::httpRequestHeaders},
    {"persistentHttpRequestHeaders", &CS::persistentHttpRequestHeaders},
    {"httpRequestCookies", &CS::httpRequestCookies},
    {"httpPostFields", &CS::httpPostFields},
    {"allowInsecureContent", &CS::allowInsecureContent},
    {"localFilesEnabled", &CS::localFilesEnabled},
    {"localhostEnabled", &CS::localhostEnabled},
    {"enableOfflineMode", &CS::enableOfflineMode},
    {"renderOnTimeout", &CS::renderOnTimeout},
    {"lazyImagesLoadingEnabled", &CS::lazyImagesLoadingEnabled},
    {"lazyImagesLoadingDelay", &CS::lazyImagesLoadingDelay},
    {"directNavigation", &CS::directNavigation},
    {"httpCache", &CS::httpCache},
    {"windowStatus", &CS::windowStatus},
    {"pageRanges", &CS::pageRanges},
    {"visibleWebElementSelector", &CS::visibleWebElementSelector},
    {"unfoldScrollPanes", &CS::unfoldScrollPanes},
    {"pngMaxHeight", &CS::pngMaxHeight},
    {"pngMaxWidth", &CS::pngMaxWidth},
    {"pdfOutline", &CS::pdfOutline},
    {"stripMarkerLinks", &CS::stripMarkerLinks},
    {"wrapCodeBlocks", &CS::wrapCodeBlocks},
};

}  // namespace

std::optional<Json> ParseConfigText(std::string_view text) {
    // The JSON parser takes a NUL byte for the end of the input and would ignore what follows;
    // valid JSON never holds one (inside strings it must be escaped).
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // The callback always returns true, so parsing keeps every value; the flag refuses the result
    // afterwards. The top-level object is at depth 0, so containers at depths 0 to 199 pass and
    // any container at depth 200 fails.
    bool tooDeep = false;
    auto limitNesting = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
        // depth counts the containers around this one, so the top-level object starts at 0.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxNesting)
            tooDeep = true;
        return true;
    };
    // Without exceptions a syntax error yields a discarded value, which is not an object.
    Json parsed = Json::parse(text.data(), text.data() + text.size(), limitNesting, false);
    // A discarded value from a syntax error, or a top level that is an array or scalar, both fail
    // the is_object test.
    if (tooDeep || !parsed.is_object()) return std::nullopt;
    return parsed;
}

// elementsFile is checked separately because it has no table entry of its own; ApplyOutputJsonFile
// reads it.
bool IsConfigKey(std::string_view key) {
    if (key == "elementsFile") return true;
    for (const KeyRule& rule : kKeys)
        if (key == rule.key) return true;
    return false;
}

namespace {

// What a field takes, as the messages say it; empty when `value` is of that kind.
const char* KindMissing(std::string CS::*, const Json& value) { return value.is_string() ? "" : "a text"; }
// Uses the same test as IntegerValue, so 2.5 counts as an integer (it is truncated) while
// 3000000000 does not.
const char* KindMissing(int CS::*, const Json& value) {
    return IntegerValue(value) ? "" : "an integer within the signed 32-bit range";
}
const char* KindMissing(double CS::*, const Json& value) { return value.is_number() ? "" : "a number"; }
const char* KindMissing(bool CS::*, const Json& value) { return value.is_boolean() ? "" : "true or false"; }
// A single non-text element fails the whole array, even though Assign would still keep the texts
// in it.
const char* KindMissing(std::vector<std::string> CS::*, const Json& value) {
    if (!value.is_array()) return "an array of texts";
    for (const auto& element : value)
        if (!element.is_string()) return "an array of texts";
    return "";
}
const char* KindMissing(TextMap CS::*, const Json& value) {
    if (!value.is_object()) return "an object of texts";
    for (const auto& [name, member] : value.items())
        if (!member.is_string()) return "an object of texts";
    return "";
}

// The keys read by a function of their own.
const char* SpecialKindMissing(std::string_view key, const Json& value) {
    // Only margin takes a number; the table's other two functions, for paperSize and
    // outputJsonFile, take a text. The paperSize name itself is not checked against the known
    // sizes here.
    if (key == "margin") return value.is_number() ? "" : "a number";
    return value.is_string() ? "" : "a text";  // paperSize, outputJsonFile
}

}  // namespace

// elementsFile is checked first because it has no table entry. After that, the first key reported
// is the earliest one in table order, not in the order the keys appear in the document.
std::string MisreadConfigValue(const Json& config) {
    auto message = [](std::string_view key, const char* kind) {
        return "The setting " + std::string(key) + " must be " + kind + ".";
    };
    if (const Json* value = Member(config, "elementsFile"); value && !value->is_string())
        return message("elementsFile", "a text");
    for (const KeyRule& rule : kKeys) {
        const Json* value = Member(config, rule.key);
        if (!value) continue;
        // `field` has a different type for each alternative, so the if constexpr chooses at
        // compile time between the key-based check for functions and the KindMissing overload for
        // that field type.
        const char* missing = std::visit(
            [&](auto field) -> const char* {
                if constexpr (std::is_same_v<decltype(field), Special>) return SpecialKindMissing(rule.key, *value);
                else return KindMissing(field, *value);
            },
            rule.field);
        // An empty kind string means the value is of the right kind.
        if (*missing) return message(rule.key, missing);
    }
    return "";
}

void ApplyConfigKeys(const Json& config, CS& s) {
    for (const KeyRule& rule : kKeys) {
        // The functions run whether or not their key is present, because they look up their own
        // keys; ApplyOutputJsonFile must also see elementsFile, which has no table entry.
        if (const Special* special = std::get_if<Special>(&rule.field)) {
            (*special)(config, s);
            continue;
        }
        const Json* value = Member(config, rule.key);
        if (!value) continue;
        std::visit(
            [&](auto field) {
                // The Special alternative is excluded at compile time because no Assign overload
                // takes a function.
                if constexpr (!std::is_same_v<decltype(field), Special>) Assign(s, field, *value);
            },
            rule.field);
    }
}
