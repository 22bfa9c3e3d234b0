#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// Reading the lazy signals and choosing the treatment. Answers are the JSON text of
// Runtime.evaluate's result object.

// Every member -1 when missing or not a number; reals are truncated toward zero.
struct LazySignals {
    int io = -1, scroll = -1, inert = -1;
    int lazyAttr = -1, dataSrc = -1, frames = -1, scripts = -1;
};

// nullopt when the answer has no object "result" with an object "value".
std::optional<LazySignals> ReadLazySignals(const nlohmann::json& answer);

// "observers 0, scroll listeners 0 (inert 2), loading=lazy 5, data-src 0, frames 0, scripts 12"
std::string LazySignalsSummary(const LazySignals& signals);

enum class LazyTreatment {
    Eager,   // run the eager script (lazyScrollMode "eager")
    Skip,    // nothing can react to scrolling (lazyScrollMode "skipped")
    Scroll,  // run the scroll script (lazyScrollMode "done")
};

struct LazyDecision {
    LazyTreatment treatment = LazyTreatment::Scroll;
    std::string logLine;  // the information line to log for the decision
};

// Unknown signals (nullopt) lead to scrolling, logged with "signals unknown".
LazyDecision DecideLazyTreatment(const std::optional<LazySignals>& signals);

// "[PdfClient] Scrolling page to trigger lazy-loaded images (delay=40ms)..."
std::string LazyScrollStartLogLine(int delayMs);

// "[PdfClient] Lazy scroll: " + the scroll script's text, when the answer's value is a text.
// Call only when the evaluation succeeded.
std::optional<std::string> LazyScrollLogLine(const nlohmann::json& answer);
