#include "page_scripts/CodeBlockWrap.h"

#include "page_scripts/AnswerJson.h"

// The pieces join without separators; each C++ line holds one statement of the page script.
std::string WrapCodeBlocksScript() {
    return R"JS((() => {)JS"
           R"JS(if (!document.body) return 0;)JS"
           R"JS(const unwrapped = e => { const w = getComputedStyle(e).whiteSpace; return w === 'pre' || w === 'nowrap'; };)JS"
           R"JS(let n = 0;)JS"
           R"JS(for (const el of document.body.querySelectorAll('*')) {)JS"
           R"JS( const x = getComputedStyle(el).overflowX;)JS"
           R"JS( if ((x !== 'auto' && x !== 'scroll') || el.scrollWidth <= el.clientWidth + 1) continue;)JS"
           R"JS( const cells = [el, ...el.querySelectorAll('*')].filter(unwrapped);)JS"
           R"JS( if (!cells.length) continue;)JS"
           // Decide for every cell before changing any, since the changes are inherited.
           R"JS( const modes = cells.map(e => getComputedStyle(e).whiteSpace === 'pre' ? 'pre-wrap' : 'normal');)JS"
           R"JS( cells.forEach((e, i) => { e.style.setProperty('white-space', modes[i], 'important');)JS"
           R"JS(  e.style.setProperty('overflow-wrap', 'anywhere', 'important'); });)JS"
           R"JS( n++;)JS"
           R"JS(})JS"
           R"JS(return n;)JS"
           R"JS(})())JS";
}

std::optional<int> ReadWrappedCodeBlocks(const nlohmann::json& answer) {
    auto value = answer_json::Value(answer);
    if (!value) return std::nullopt;
    return answer_json::AsInt(*value);
}

std::string WrappedCodeBlocksLogLine(int count) {
    return "[PdfClient] Wrapped the long lines of " + std::to_string(count) + " code box(es) that scroll sideways.";
}
