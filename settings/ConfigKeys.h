#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/ConversionSettings.h"

// Strict RFC 8259 JSON (no comments, no trailing commas, valid UTF-8) whose top level is an
// object, nested at most 200 levels deep like the browser engine's own JSON reader.
// Nothing when the text is not such a document.
std::optional<nlohmann::json> ParseConfigText(std::string_view text);

// Applies the configuration keys in their fixed order. A value of the wrong kind, or an
// integer outside the signed 32-bit range, leaves its field unchanged; an unknown paperSize
// logs an error line and leaves the paper as it was.
void ApplyConfigKeys(const nlohmann::json& config, ConversionSettings& settings);

// True for every key the configuration reads (elementsFile included); other keys are ignored.
bool IsConfigKey(std::string_view key);

// For a caller that refuses what the reader would silently pass over: the first key whose value
// is of a kind the reader ignores (a text where a number belongs, an integer out of range, an
// array holding a non-text), as a message naming the key and the kind it takes; "" when every
// value is read.
std::string MisreadConfigValue(const nlohmann::json& config);
