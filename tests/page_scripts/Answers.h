#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "page_scripts/AnswerJson.h"

// An answer as the browser layer delivers it: parsed. Text that is no JSON becomes a value no
// reader accepts, as a garbled answer would.
inline nlohmann::json J(std::string_view text) { return answer_json::Parse(text).value_or(nlohmann::json::value_t::discarded); }
