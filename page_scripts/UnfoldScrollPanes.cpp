#include "page_scripts/UnfoldScrollPanes.h"

#include "page_scripts/AnswerJson.h"

// One style element does the unfolding through an attribute, so that a page script that sizes
// its pane again (on resize, for example) cannot fold it back: an author rule marked important
// wins over the page's inline style. The attribute's words say what else the box needs:
// "xclip" keeps a horizontal clip (overflow: clip never turns the other axis into a scroller),
// "inset" frees the bottom of an absolutely placed box whose height came from its insets,
// "abs" turns a fixed layer as wide as the window into an absolute one (printed once, not on
// every sheet), "flow" puts unfolded panes that would cover each other back into the flow.
// The pieces join without separators; each C++ line holds one statement of the page script.
std::string UnfoldScrollPanesScript() {
    return R"JS((() => {)JS"
           R"JS(const root = document.documentElement, body = document.body;)JS"
           R"JS(if (!root) return 0;)JS"
           R"JS(const vw = window.innerWidth || root.clientWidth || 0;)JS"
           R"JS(const ATTR = 'data-vlx-unfold';)JS"
           R"JS(const marked = new Set(), panes = [];)JS"
           R"JS(const scrollsY = (e, s) => {)JS"
           R"JS( const o = s.overflowY;)JS"
           R"JS( if (o === 'auto' || o === 'scroll' || o === 'overlay') return true;)JS"
           R"JS( return (e === root || e === body) && (o === 'hidden' || o === 'clip');)JS"
           R"JS(};)JS"
           // The body's overflow may belong to the viewport: then the document is what overflows.
           R"JS(const overflows = e => {)JS"
           R"JS( if (e === body && getComputedStyle(root).overflowY === 'visible') e = root;)JS"
           R"JS( return e.scrollHeight > e.clientHeight + 1;)JS"
           R"JS(};)JS"
           R"JS(const furniture = e => {)JS"
           R"JS( for (let a = e; a && a !== root; a = a.parentElement) {)JS"
           R"JS(  if (a.matches('nav,[role=navigation],textarea,select,input')) return true;)JS"
           R"JS(  const p = getComputedStyle(a).position;)JS"
           R"JS(  if ((p === 'fixed' || p === 'sticky') && a.getBoundingClientRect().width < vw * 0.9) return true;)JS"
           R"JS( })JS"
           R"JS( return false;)JS"
           R"JS(};)JS"
           R"JS(const words = e => {)JS"
           R"JS( const s = getComputedStyle(e), w = [];)JS"
           R"JS( if (s.overflowX === 'hidden' || s.overflowX === 'clip') w.push('xclip');)JS"
           R"JS( if (s.position === 'absolute') w.push('inset');)JS"
           R"JS( if (s.position === 'fixed') w.push('abs');)JS"
           R"JS( return w.length ? w.join(' ') : 'y';)JS"
           R"JS(};)JS"
           // Words are read for a whole batch first, then written, so the page is laid out once per batch.
           R"JS(const mark = list => {)JS"
           R"JS( const w = list.map(words);)JS"
           R"JS( list.forEach((e, i) => { e.setAttribute(ATTR, w[i]); marked.add(e); });)JS"
           R"JS(};)JS"
           R"JS(let style = null;)JS"
           R"JS(for (let round = 0; round < 8; ++round) {)JS"
           R"JS( const found = [];)JS"
           R"JS( for (const e of [root, ...document.querySelectorAll('body, body *')]) {)JS"
           R"JS(  if (marked.has(e)) continue;)JS"
           R"JS(  if (scrollsY(e, getComputedStyle(e)) && overflows(e) && !furniture(e)) found.push(e);)JS"
           R"JS( })JS"
           R"JS( const around = new Set();)JS"
           R"JS( for (const e of marked) {)JS"
           R"JS(  for (let a = e.parentElement; a; a = a.parentElement) {)JS"
           R"JS(   if (!marked.has(a) && !found.includes(a) && overflows(a)) around.add(a);)JS"
           R"JS(  })JS"
           R"JS( })JS"
           R"JS( if (!found.length && !around.size) break;)JS"
           R"JS( if (!style) {)JS"
           R"JS(  style = document.createElement('style');)JS"
           R"JS(  style.textContent = '[' + ATTR + ']{height:auto!important;max-height:none!important;' +)JS"
           R"JS(   'overflow:visible!important;contain:none!important}' +)JS"
           R"JS(   '[' + ATTR + '~=xclip]{overflow-x:clip!important}' +)JS"
           R"JS(   '[' + ATTR + '~=inset]{bottom:auto!important}' +)JS"
           R"JS(   '[' + ATTR + '~=abs]{position:absolute!important;bottom:auto!important}' +)JS"
           R"JS(   '[' + ATTR + '~=flow]{position:static!important}';)JS"
           R"JS(  (document.head || root).appendChild(style);)JS"
           R"JS( })JS"
           R"JS( panes.push(...found);)JS"
           R"JS( mark([...found, ...around]);)JS"
           R"JS(})JS"
           // Absolutely placed panes that now cover one another go back into the flow, in document order.
           R"JS(const placed = panes.filter(e => getComputedStyle(e).position === 'absolute');)JS"
           R"JS(const boxes = placed.map(e => e.getBoundingClientRect());)JS"
           R"JS(const covering = new Set();)JS"
           R"JS(for (let i = 0; i < placed.length; ++i) {)JS"
           R"JS( for (let j = i + 1; j < placed.length; ++j) {)JS"
           R"JS(  if (placed[i].contains(placed[j]) || placed[j].contains(placed[i])) continue;)JS"
           R"JS(  const a = boxes[i], b = boxes[j];)JS"
           R"JS(  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);)JS"
           R"JS(  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);)JS"
           R"JS(  if (w > 1 && h > 1) { covering.add(placed[i]); covering.add(placed[j]); })JS"
           R"JS( })JS"
           R"JS(})JS"
           R"JS(for (const e of covering) e.setAttribute(ATTR, e.getAttribute(ATTR) + ' flow');)JS"
           R"JS(return panes.length;)JS"
           R"JS(})())JS";
}

std::optional<int> ReadUnfoldedPaneCount(const nlohmann::json& answer) {
    auto value = answer_json::Value(answer);
    if (!value || !value->is_number_integer()) return std::nullopt;
    auto count = answer_json::AsInt(*value);
    if (!count || *count < 0) return std::nullopt;
    return count;
}

std::string UnfoldedPanesLogLine(std::optional<int> count) {
    if (!count) return "[PdfClient] Unfolding scroll panes gave no answer; the page is printed as it is.";
    return "[PdfClient] Unfolded " + std::to_string(*count) + " scroll pane(s) into the document.";
}
