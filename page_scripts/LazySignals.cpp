/*
 * Reads the signals script's answer into LazySignals, chooses Scroll, Eager or Skip from it with a
 * log line naming every count, and forms the log lines around the scroll run.
 */
#include "page_scripts/LazySignals.h"

#include "page_scripts/AnswerJson.h"

std::optional<LazySignals> ReadLazySignals(const nlohmann::json& answer) {
    auto value = answer_json::ObjectValue(answer);
    if (!value) return std::nullopt;
    // A key that answer_json::Int gives nothing for reads -1, so a partial object still yields a
    // value, with only those members unknown.
    auto read = [&](const char* key) { return answer_json::Int(*value, key).value_or(-1); };
    LazySignals s;
    s.io = read("io");
    s.scroll = read("scroll");
    s.inert = read("inert");
    s.lazyAttr = read("lazyAttr");
    s.dataSrc = read("dataSrc");
    s.frames = read("frames");
    s.scripts = read("scripts");
    return s;
}

std::string LazySignalsSummary(const LazySignals& s) {
    using std::to_string;
    return "observers " + to_string(s.io) + ", scroll listeners " + to_string(s.scroll) + " (inert " +
           to_string(s.inert) + "), loading=lazy " + to_string(s.lazyAttr) + ", data-src " + to_string(s.dataSrc) +
           ", frames " + to_string(s.frames) + ", scripts " + to_string(s.scripts);
}

LazyDecision DecideLazyTreatment(const std::optional<LazySignals>& signals) {
    if (!signals) return {LazyTreatment::Scroll, "[PdfClient] Lazy-image scroll needed (signals unknown)"};
    const LazySignals& s = *signals;
    const std::string summary = LazySignalsSummary(s);
    // -1 (not measured) counts as a reason to scroll, like any other non-zero signal.
    bool scrollCouldMatter = s.io != 0 || s.scroll != 0 || s.dataSrc != 0 || s.frames != 0;
    // Scroll outranks Eager. io, scroll, dataSrc and frames all 0 with lazyAttr 5 gives Eager,
    // while any of the four non-zero, -1 included, gives Scroll. inert and scripts only appear in
    // the summary.
    if (scrollCouldMatter) return {LazyTreatment::Scroll, "[PdfClient] Lazy-image scroll needed (" + summary + ")"};
    if (s.lazyAttr >= 1)
        return {LazyTreatment::Eager,
                "[PdfClient] Lazy-image scroll not needed; loading native lazy images eagerly (" + summary + ")"};
    // Reached when the four scroll signs are 0 and lazyAttr is 0 or -1, so an unmeasured lazyAttr
    // on its own never leads to eager loading.
    return {LazyTreatment::Skip,
            "[PdfClient] Lazy-image scroll skipped: nothing on the page can react to it (" + summary + ")"};
}

std::string LazyScrollStartLogLine(int delayMs) {
    return "[PdfClient] Scrolling page to trigger lazy-loaded images (delay=" + std::to_string(delayMs) + "ms)...";
}

std::optional<std::string> LazyScrollLogLine(const nlohmann::json& answer) {
    auto value = answer_json::Value(answer);
    // Any value other than a string, such as an object or a number, gives nullopt.
    if (!value || !value->is_string()) return std::nullopt;
    return "[PdfClient] Lazy scroll: " + value->get<std::string>();
}
