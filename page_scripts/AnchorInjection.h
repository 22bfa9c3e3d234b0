#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Web elements: every element matching one of the selectors is turned into (or wrapped in) a
// link to the web-element marker host with "?id=vlx_N" and the conversion's token fragment, so a consumer of the PDF finds it as a
// link annotation; the page answers with what each element was.

// Returns JSON.stringify({docTitle, docDescription, docKeywords, contentHeight, elements}).
// Evaluate without awaiting; read with ReadAnchorInjectionAnswer.
std::string AnchorInjectionScript(const std::vector<std::string>& selectors, std::string_view token);

// "[PdfClient] Injecting anchors for N selector(s)..."
std::string AnchorInjectionStartLogLine(std::size_t selectorCount);
inline constexpr const char* kAnchorInjectionAnsweredLogLine = "[PdfClient] Anchor injection JS callback received.";

enum class AnchorAnswerStatus {
    Ok,
    CallFailed,    // the DevTools call failed
    EmptyResult,   // the answer is not a JSON object
    NoResult,      // no object "result": nothing to store, nothing to log
    ParseFailed,   // the result's value is not JSON text of an object
};

struct AnchorInjectionAnswer {
    AnchorAnswerStatus status = AnchorAnswerStatus::EmptyResult;
    // Only with Ok:
    std::string docTitle, docDescription, docKeywords;  // empty when missing
    std::optional<int> contentHeightPx;     // present member: its integer value, 0 if not a number
    std::optional<std::string> elementsJson;  // the elements list as JSON text, when it is a list
};

AnchorInjectionAnswer ReadAnchorInjectionAnswer(bool callSucceeded, const nlohmann::json& answer);

// The error line for a status other than Ok (logged as an error; the conversion goes on).
// Empty for Ok and NoResult.
std::string AnchorInjectionErrorLogLine(AnchorAnswerStatus status);
