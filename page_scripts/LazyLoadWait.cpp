/*
 * Two page scripts bracket the lazy scroll pass. The tracker stores, on window.__vlxLazyLoads, the
 * images already loading and every element that was added or whose source, style or class changed.
 * The wait script consumes that record and waits for the loads it points to. Without the tracker,
 * or on a second wait, the wait script answers null, which ReadLazyLoadWait reads as nullopt.
 * LazyLoadWaitLimitMs sizes the wait from the remaining time-out.
 */
#include "page_scripts/LazyLoadWait.h"

#include <algorithm>

#include "page_scripts/AnswerJson.h"

// The pieces join without separators; each C++ line holds one statement of the page script.

std::string LazyLoadTrackerScript() {
    // Any failure is swallowed and leaves no record; the property is configurable so that the wait
    // script's delete can remove it.
    return R"JS((() => { try {)JS"
           R"JS(const before = new Set(Array.from(document.images).filter(i => !i.complete));)JS"
           R"JS(const touched = new Set();)JS"
           R"JS(const mo = new MutationObserver(list => { for (const m of list) {)JS"
           R"JS( if (m.type === 'attributes') touched.add(m.target);)JS"
           R"JS( else for (const n of m.addedNodes) if (n.nodeType === 1) touched.add(n); } });)JS"
           R"JS(mo.observe(document, {subtree: true, childList: true, attributes: true,)JS"
           R"JS( attributeFilter: ['src', 'srcset', 'style', 'class']});)JS"
           R"JS(Object.defineProperty(window, '__vlxLazyLoads', {value: {before, touched, mo}, configurable: true});)JS"
           R"JS(} catch (e) {} })();)JS";
}

// A negative limit becomes 0. Background URLs come from touched elements and all their
// descendants, at most 20000 elements in all; data: URLs are skipped, and the rest are resolved
// against the base URI and deduplicated by the set. The complete check after the listeners catches
// an image that finished before they were attached, and counts it as ok only when it has a natural
// width. The race never rejects: when the timer wins, pending is the count still loading, since
// each settled load decrements left.
std::string LazyLoadWaitScript(int limitMs) {
    const std::string limit = std::to_string(std::max(0, limitMs));
    return R"JS((async () => {)JS"
           R"JS(const t = window.__vlxLazyLoads;)JS"
           R"JS(if (!t) return null;)JS"
           R"JS(t.mo.disconnect();)JS"
           R"JS(delete window.__vlxLazyLoads;)JS"
           R"JS(const t0 = performance.now();)JS"
           // Images still loading that the scroll gave a source, or that were not loading before it.
           R"JS(const imgs = Array.from(document.images).filter(i => !i.complete && (!t.before.has(i) || t.touched.has(i)));)JS"
           R"JS(const urls = new Set();)JS"
           R"JS(let seen = 0;)JS"
           R"JS(const bg = el => { if (++seen > 20000) return;)JS"
           R"JS( const v = getComputedStyle(el).backgroundImage;)JS"
           R"JS( if (!v || v === 'none') return;)JS"
           R"JS( for (const m of v.matchAll(/url\(\s*(['"]?)(.*?)\1\s*\)/g)) {)JS"
           R"JS(  if (!m[2] || m[2].startsWith('data:')) continue;)JS"
           R"JS(  try { urls.add(new URL(m[2], document.baseURI).href); } catch (e) {} } };)JS"
           // A changed class or style can give the element's descendants a background too.
           R"JS(for (const el of t.touched) { if (!el.isConnected) continue; bg(el);)JS"
           R"JS( for (const d of el.querySelectorAll('*')) bg(d); })JS"
           R"JS(let failed = 0, left = imgs.length + urls.size;)JS"
           R"JS(const done = ok => { left--; if (!ok) failed++; };)JS"
           R"JS(const waits = imgs.map(img => new Promise(r => {)JS"
           R"JS( img.addEventListener('load', () => r(true), {once: true});)JS"
           R"JS( img.addEventListener('error', () => r(false), {once: true});)JS"
           R"JS( if (img.complete) r(img.naturalWidth > 0); }).then(done));)JS"
           // A background image is asked for again: the document's cache answers it, or joins
           // the load under way.
           R"JS(for (const u of urls) waits.push(new Promise(r => {)JS"
           R"JS( const im = new Image(); im.onload = () => r(true); im.onerror = () => r(false); im.src = u; }).then(done));)JS"
           R"JS(await Promise.race([Promise.all(waits), new Promise(r => setTimeout(r, )JS" + limit + R"JS())]);)JS"
           R"JS(return {images: imgs.length, backgrounds: urls.size, failed, pending: left,)JS"
           R"JS( ms: Math.round(performance.now() - t0)};)JS"
           R"JS(})())JS";
}

// images and backgrounds must be present, or the answer counts as unreadable. failed, pending and
// ms read 0 when missing, and negative values become 0.
std::optional<LazyLoadWait> ReadLazyLoadWait(const nlohmann::json& answer) {
    auto value = answer_json::ObjectValue(answer);
    if (!value) return std::nullopt;
    LazyLoadWait w;
    auto get = [&](const char* key, int& field) {
        auto n = answer_json::Int(*value, key);
        field = n ? std::max(0, *n) : 0;
        return n.has_value();
    };
    if (!get("images", w.images) || !get("backgrounds", w.backgrounds)) return std::nullopt;
    get("failed", w.failed);
    get("pending", w.pending);
    get("ms", w.ms);
    return w;
}

// Half the remaining time, capped: 10000 gives 5000, 40000 gives 15000, and 0 gives 0.
int LazyLoadWaitLimitMs(long long remainingMs) {
    if (remainingMs < 0) return kLazyLoadWaitCapMs;
    return static_cast<int>(std::clamp<long long>(remainingMs / 2, 0, kLazyLoadWaitCapMs));
}

std::string LazyLoadWaitStartLogLine(int limitMs) {
    return "[PdfClient] Waiting up to " + std::to_string(limitMs) + "ms for the lazy loads the scroll started...";
}

std::string LazyLoadWaitLogLine(const std::optional<LazyLoadWait>& w) {
    if (!w) return "[PdfClient] Lazy loads: nothing to wait for (no answer)";
    return "[PdfClient] Lazy loads: " + std::to_string(w->images) + " image(s), " + std::to_string(w->backgrounds) +
           " background image(s); " + std::to_string(w->failed) + " failed, " + std::to_string(w->pending) +
           " still loading; " + std::to_string(w->ms) + " ms";
}
