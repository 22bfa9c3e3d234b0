#include "page_scripts/CodeBlockWrap.h"

#include "page_scripts/AnswerJson.h"

// The pieces join without separators; each C++ line holds one statement of the page script.
// Every box and style is read before any is changed: a read of layout after a change would lay
// the page out again, once per box. A box inside one already let wrap has no unwrapped text
// left (its cells were among the outer box's), so it is passed over as when the changes came
// one by one.
std::string WrapCodeBlocksScript() {
    return R"JS((() => {)JS"
           R"JS(if (!document.body) return 0;)JS"
           R"JS(const modes = new Map(), boxes = [];)JS"
           R"JS(const read = d => {)JS"
           R"JS( for (const el of d.body.querySelectorAll('*')) {)JS"
           R"JS(  const s = getComputedStyle(el);)JS"
           // Decide for every cell before changing any, since the changes are inherited.
           R"JS(  if (s.whiteSpace === 'pre' || s.whiteSpace === 'nowrap') modes.set(el, s.whiteSpace === 'pre' ? 'pre-wrap' : 'normal');)JS"
           R"JS(  const x = s.overflowX;)JS"
           R"JS(  if ((x === 'auto' || x === 'scroll') && el.scrollWidth > el.clientWidth + 1) boxes.push(el);)JS"
           // A frame of the same origin prints clipped boxes too; another origin's stays closed.
           R"JS(  let inner = null;)JS"
           R"JS(  try { inner = el.contentDocument; } catch (e) {})JS"
           R"JS(  if (inner && inner.body) read(inner);)JS"
           R"JS( })JS"
           R"JS(};)JS"
           R"JS(read(document);)JS"
           R"JS(let n = 0;)JS"
           R"JS(for (const el of boxes) {)JS"
           R"JS( const cells = [el, ...el.querySelectorAll('*')].filter(e => modes.has(e));)JS"
           R"JS( if (!cells.length) continue;)JS"
           R"JS( cells.forEach(e => { e.style.setProperty('white-space', modes.get(e), 'important');)JS"
           R"JS(  e.style.setProperty('overflow-wrap', 'anywhere', 'important'); modes.delete(e); });)JS"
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
