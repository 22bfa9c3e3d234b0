#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading helpers for Runtime.evaluate answers: {"result":{"type":...,"value":...}}, as the
// browser layer delivers them (parsed). Nothing here throws; a missing or mistyped member reads
// as "no value".
namespace answer_json {

// Parses text, refusing anything that is not JSON or nests deeper than a sane limit (a
// hostile page can shape what its own JSON.stringify returns).
std::optional<nlohmann::json> Parse(std::string_view text);

// The answer's "result"."value", when the answer is an object holding an object "result"
// with a "value" member that nests no deeper than Parse allows.
std::optional<nlohmann::json> Value(const nlohmann::json& answer);

// Value() when it is an object. A text value is not read, even when it holds JSON of an
// object: the scripts read this way return their object by value.
std::optional<nlohmann::json> ObjectValue(const nlohmann::json& answer);

// The answer as the text written into log lines.
std::string Text(const nlohmann::json& answer);

// Members of an object. Integers accept reals truncated toward zero; results outside the
// int range are clamped.
std::optional<int> Int(const nlohmann::json& object, const char* key);
std::optional<double> Number(const nlohmann::json& object, const char* key);
std::optional<bool> Bool(const nlohmann::json& object, const char* key);
std::optional<std::string> Text(const nlohmann::json& object, const char* key);

// A JSON number as int or double; nullopt for any other type.
std::optional<int> AsInt(const nlohmann::json& value);
std::optional<double> AsNumber(const nlohmann::json& value);

}  // namespace answer_json
