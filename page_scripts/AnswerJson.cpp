/*
 * Reads DevTools evaluate answers without throwing. Parse and Value reject anything nested more
 * than 64 levels, checking raw text by a bracket count and parsed values by a bounded walk. The
 * member readers look up a key only in objects and convert by type, clamping numbers into int
 * range.
 */
#include "page_scripts/AnswerJson.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace answer_json {

namespace {

constexpr int kMaxDepth = 64;

// Bracket depth outside strings; enough to keep recursive consumers (dump) safe.
bool NestsTooDeep(std::string_view text) {
    // Brackets inside strings are ignored by tracking quotes and backslash escapes; e.g. ["[["]
    // counts depth 1. The test runs on each opening bracket, so the 65th nested '[' fails.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') --depth;
    }
    return false;
}

// The same limit on an already parsed value; stops descending at the limit.
bool NestsTooDeep(const nlohmann::json& value, int depth = 0) {
    if (!value.is_structured()) return false;
    // Only structured values add a level, since scalars return first; [[1]] reaches depth 2.
    if (++depth > kMaxDepth) return true;
    for (const auto& child : value) {
        if (NestsTooDeep(child, depth)) return true;
    }
    return false;
}

const nlohmann::json* Member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<nlohmann::json> Parse(std::string_view text) {
    if (NestsTooDeep(text)) return std::nullopt;
    // With exceptions off, a syntax error yields a discarded value instead of throwing.
    nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

std::optional<nlohmann::json> Value(const nlohmann::json& answer) {
    const nlohmann::json* result = Member(answer, "result");
    if (!result || !result->is_object()) return std::nullopt;
    const nlohmann::json* value = Member(*result, "value");
    // The answer arrives already parsed, so its depth is checked by walking the tree rather than
    // the text.
    if (!value || NestsTooDeep(*value)) return std::nullopt;
    return *value;
}

std::string Text(const nlohmann::json& answer) {
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> ObjectValue(const nlohmann::json& answer) {
    auto value = Value(answer);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<int> AsInt(const nlohmann::json& value) {
    // The bounds are held as doubles so every branch compares and clamps in one type.
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        auto v = value.get<std::int64_t>();
        // Signed integers clamp both ways: -5000000000 becomes INT_MIN.
        return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
    }
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // Unsigned values need only the upper clamp: 4294967296 becomes INT_MAX.
        return v > static_cast<std::uint64_t>(hi) ? static_cast<int>(hi) : static_cast<int>(v);
    }
    if (value.is_number_float()) {
        // Reals truncate toward zero before clamping: -2.9 gives -2 and 1e12 gives INT_MAX; NaN
        // has no int and reads as absent.
        double v = std::trunc(value.get<double>());
        if (std::isnan(v)) return std::nullopt;
        return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
    }
    return std::nullopt;
}

std::optional<double> AsNumber(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<int> Int(const nlohmann::json& object, const char* key) {
    const nlohmann::json* m = Member(object, key);
    return m ? AsInt(*m) : std::nullopt;
}

std::optional<double> Number(const nlohmann::json& object, const char* key) {
    const nlohmann::json* m = Member(object, key);
    return m ? AsNumber(*m) : std::nullopt;
}

std::optional<bool> Bool(const nlohmann::json& object, const char* key) {
    const nlohmann::json* m = Member(object, key);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

std::optional<std::string> Text(const nlohmann::json& object, const char* key) {
    const nlohmann::json* m = Member(object, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

}  // namespace answer_json
