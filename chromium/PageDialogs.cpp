/*
 * Answers a page's JavaScript dialogs at once and turns window.print() into a logged no-op for a
 * target. OnJavaScriptDialog logs the opening through DialogLogLine and replies with DialogAnswer.
 * ApplyPagePrint registers the print binding and installs PagePrintScript in every new document,
 * and OnBindingCalled logs when the page calls that binding. TypeOf and TextOf read the event's
 * fields with fallbacks, so a malformed event still gets an answer.
 */
#include "chromium/PageDialogs.h"

#include "chromium/TargetSession.h"
#include "log/EngineLog.h"

namespace chromium {

namespace {

// A missing or non-string type counts as "alert", which gets a plain accept.
std::string TypeOf(const nlohmann::json& opening) {
    auto it = opening.find("type");
    return it != opening.end() && it->is_string() ? it->get<std::string>() : std::string("alert");
}

std::string TextOf(const nlohmann::json& opening, const char* key) {
    auto it = opening.find(key);
    return it != opening.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

nlohmann::json DialogAnswer(const nlohmann::json& opening) {
    nlohmann::json answer = {{"accept", true}};
    if (TypeOf(opening) == "prompt") answer["promptText"] = TextOf(opening, "defaultPrompt");
    return answer;
}

std::string DialogLogLine(const nlohmann::json& opening) {
    const std::string type = TypeOf(opening);
    std::string answer = "accepted";
    if (type == "prompt") answer = "accepted with its default text";
    else if (type == "beforeunload") answer = "accepted, the page may be left";
    return "[chromium] Page dialog (" + TextExcerpt(type, 20) + ") answered at once, " + answer + ": " +
           TextExcerpt(TextOf(opening, "message"), 100);
}

std::string TextExcerpt(std::string_view text, size_t count) {
    std::string out;
    size_t characters = 0;
    for (unsigned char c : text) {
        bool continuation = (c & 0xC0) == 0x80;
        // Only lead bytes count as characters, so a multi-byte character is kept or dropped whole:
        // with count 3, "abcd" gives "abc", and a two-byte "é" uses one of the three.
        if (!continuation && characters++ == count) break;
        out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    return out;
}

// Both the binding call and defineProperty sit in try blocks, so a page that replaced the binding
// or froze window.print sees no error.
std::string PagePrintScript() {
    return std::string("(() => {const print = function print() {try {if (typeof ") + kPagePrintBinding +
           " === 'function') " + kPagePrintBinding +
           "('');} catch (e) {}};"
           "try {Object.defineProperty(window, 'print', {value: print, writable: true, configurable: true});}"
           " catch (e) {}})();";
}

// ---- the target's side ----

void TargetSession::ApplyPagePrint(Barrier& barrier) {
    session_->Call("Runtime.addBinding", {{"name", kPagePrintBinding}}, barrier.Add("Runtime.addBinding"));
    ApplyNewDocumentScript(PagePrintScript(), &barrier);
}

void TargetSession::OnJavaScriptDialog(const nlohmann::json& opening) {
    EngineLog::Info(DialogLogLine(opening));
    const std::string type = TypeOf(opening);
    // The type is copied into the callback because the opening event is not kept past this call.
    session_->Call("Page.handleJavaScriptDialog", DialogAnswer(opening), [type](const CallResult& r) {
        if (!r.success) EngineLog::Info("[chromium] Answering the page's " + type + " dialog failed: " + r.ErrorMessage());
    });
}

void TargetSession::OnBindingCalled(const nlohmann::json& params) {
    if (TextOf(params, "name") == kPagePrintBinding) EngineLog::Info(kPagePrintLogLine);
}

}  // namespace chromium
