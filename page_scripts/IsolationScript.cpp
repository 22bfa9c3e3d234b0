/*
 * Builds a page script that leaves one element alone and visible at the top-left and reports its
 * size, then reads and logs that size. From the element up to the body, every sibling is hidden
 * and each ancestor loses its layout and paint; the body and root are then reset too. The element
 * keeps its own direction and alignment and, when it is transparent, takes the colour it showed
 * over. ReadIsolatedSize turns the answer into an IsolatedSize.
 */
#include "page_scripts/IsolationScript.h"

#include "common/Text.h"
#include "page_scripts/AnswerJson.h"

// The pieces join without separators; each C++ line holds one statement of the page script.
std::string IsolateElementScript(const std::string& selector) {
    // Direction, alignment and display are read before any ancestor changes, since forcing ltr and
    // left on ancestors would change what the element inherits; they are put back on it at the
    // end. backdrop is the nearest ancestor colour with alpha above 0, kept because unpaint
    // removes every ancestor background. Whitespace-only text siblings stay. The sibling loop also
    // runs at the body's level before the walk stops, so the body's other children are hidden. The
    // data-vlx-iso attribute lets the style element hide each unpainted box's generated content.
    // scrollTo puts the box at the viewport origin before it is measured.
    return R"JS((() => {)JS"
           R"JS(const el = document.querySelector()JS" + QuoteJsString(selector) + R"JS();)JS"
           R"JS(if (!el) return null;)JS"
           R"JS(const imp = (e, p, v) => e.style.setProperty(p, v, 'important');)JS"
           R"JS(const cs = getComputedStyle(el);)JS"
           R"JS(const dir = cs.direction, align = cs.textAlign, disp = cs.display;)JS"
           R"JS(const alpha = c => {)JS"
           R"JS( const m = /rgba?\(([^)]+)\)/.exec(c || '');)JS"
           R"JS( if (!m) return 0;)JS"
           R"JS( const p = m[1].split(',');)JS"
           R"JS( return p.length === 4 ? parseFloat(p[3]) : 1;)JS"
           R"JS(};)JS"
           R"JS(let backdrop = null;)JS"
           R"JS(for (let a = el.parentElement; a; a = a.parentElement) {)JS"
           R"JS( const bg = getComputedStyle(a).backgroundColor;)JS"
           R"JS( if (alpha(bg) > 0) { backdrop = bg; break; })JS"
           R"JS(})JS"
           R"JS(const st = document.createElement('style');)JS"
           R"JS(st.textContent = '[data-vlx-iso]::before,[data-vlx-iso]::after{display:none!important}';)JS"
           R"JS((document.head || document.documentElement).appendChild(st);)JS"
           R"JS(const unpaint = e => {)JS"
           R"JS( imp(e, 'background', 'none'); imp(e, 'box-shadow', 'none'); imp(e, 'outline', 'none');)JS"
           R"JS( e.setAttribute('data-vlx-iso', '');)JS"
           R"JS(};)JS"
           R"JS(const strip = {display: 'block', margin: '0', padding: '0', border: '0', float: 'none',)JS"
           R"JS( position: 'static', transform: 'none', width: 'auto', 'min-width': '0', 'max-width': 'none',)JS"
           R"JS( height: 'auto', 'min-height': '0', 'max-height': 'none', overflow: 'visible',)JS"
           R"JS( direction: 'ltr', 'text-align': 'left'};)JS"
           R"JS(let cur = el;)JS"
           R"JS(while (cur !== document.body && cur.parentElement) {)JS"
           R"JS( const parent = cur.parentElement;)JS"
           // Text beside the element cannot take a style: it is hidden inside a span of its own.
           R"JS( for (const sib of Array.from(parent.childNodes)) {)JS"
           R"JS(  if (sib === cur) continue;)JS"
           R"JS(  if (sib.nodeType === 1) sib.style.display = 'none';)JS"
           R"JS(  else if (sib.nodeType === 3 && sib.textContent.trim()) {)JS"
           R"JS(   const hide = document.createElement('span'); imp(hide, 'display', 'none');)JS"
           R"JS(   parent.insertBefore(hide, sib); hide.appendChild(sib);)JS"
           R"JS(  })JS"
           R"JS( })JS"
           R"JS( cur = parent;)JS"
           R"JS( if (cur === document.body) break;)JS"
           R"JS( for (const p in strip) imp(cur, p, strip[p]);)JS"
           R"JS( unpaint(cur);)JS"
           R"JS(})JS"
           R"JS(const page = {margin: '0', padding: '0', overflow: 'visible', height: 'auto', 'min-height': '0',)JS"
           R"JS( direction: 'ltr', 'text-align': 'left'};)JS"
           R"JS(for (const e of [document.body, document.documentElement]) {)JS"
           R"JS( if (!e) continue;)JS"
           R"JS( for (const p in page) imp(e, p, page[p]);)JS"
           R"JS( unpaint(e);)JS"
           R"JS(})JS"
           R"JS(if (backdrop && alpha(cs.backgroundColor) === 0 && cs.backgroundImage === 'none') imp(el, 'background-color', backdrop);)JS"
           R"JS(imp(el, 'float', 'none'); imp(el, 'position', 'static'); imp(el, 'margin', '0'); imp(el, 'transform', 'none');)JS"
           R"JS(imp(el, 'direction', dir); imp(el, 'text-align', align);)JS"
           R"JS(if (disp === 'inline') imp(el, 'unicode-bidi', 'isolate');)JS"
           R"JS(window.scrollTo(0, 0);)JS"
           R"JS(const r = el.getBoundingClientRect();)JS"
           R"JS(return {width: r.width, height: r.height};)JS"
           R"JS(})())JS";
}

// A null answer from an unmatched selector leaves 0x0, so Found() is false.
IsolatedSize ReadIsolatedSize(const nlohmann::json& answer) {
    IsolatedSize size;
    if (auto value = answer_json::ObjectValue(answer)) {
        size.width = answer_json::Number(*value, "width").value_or(0);
        size.height = answer_json::Number(*value, "height").value_or(0);
    }
    return size;
}

std::string IsolationStartLogLine(const std::string& selector) {
    return "[PdfClient] Isolating element for partial conversion: " + selector;
}

std::string IsolatedSizeLogLine(const IsolatedSize& size) {
    return "[PdfClient] Isolated element size: " + FormatReal(size.width) + "x" + FormatReal(size.height) + "px";
}
