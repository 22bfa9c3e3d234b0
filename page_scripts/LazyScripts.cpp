/*
 * Builds the page scripts of the lazy-content step as JavaScript source text: a probe of
 * lazy-loading signs, an eager switch for native lazy media, and a scroll run. Each one is an
 * immediately invoked function, so evaluating it yields the object, or a promise for the two async
 * ones. The caller's delay goes into their setTimeout calls as decimal digits.
 */
#include "page_scripts/LazyScripts.h"

// The pieces below join without separators; each C++ line holds one statement of the page
// script.

std::string LazySignalsScript() {
    // The counters come from window.__vlxLazy, or are -1 each when it is absent. A measured scroll
    // count gets one more when any onscroll property is set: 2 listeners with window.onscroll set
    // report 3. The i flag makes loading=LAZY count too.
    return R"JS((() => {)JS"
           R"JS(const c = window.__vlxLazy || {io: -1, scroll: -1, inert: -1};)JS"
           R"JS(const de = document.documentElement;)JS"
           R"JS(const attr = (window.onscroll || document.onscroll || (de && de.onscroll)) ? 1 : 0;)JS"
           R"JS(const count = s => document.querySelectorAll(s).length;)JS"
           R"JS(return {io: c.io, scroll: c.scroll < 0 ? -1 : c.scroll + attr, inert: c.inert,)JS"
           R"JS( lazyAttr: count('img[loading=lazy i],iframe[loading=lazy i]'),)JS"
           R"JS( dataSrc: count('img[data-src],img[data-srcset],img[data-lazy],img[data-lazy-src],img[data-original],)JS"
           R"JS(img[data-echo],source[data-srcset],[data-bg],[data-background],[data-background-image]'),)JS"
           R"JS( frames: count('iframe') + count('frame'), scripts: count('script')};)JS"
           R"JS(})())JS";
}

// The delay follows the image wait rather than replacing it. With delayMs 40 and images that never
// settle, the promise resolves after about 2040 ms. Frames turn eager but are not awaited, and an
// error event resolves like a load.
std::string LazyEagerLoadScript(int delayMs) {
    const std::string delay = std::to_string(delayMs);
    return R"JS((async () => {)JS"
           R"JS(const imgs = Array.from(document.querySelectorAll('img[loading=lazy i]'));)JS"
           R"JS(const frames = Array.from(document.querySelectorAll('iframe[loading=lazy i]'));)JS"
           R"JS(for (const el of imgs.concat(frames)) { try { el.loading = 'eager'; } catch (e) {} })JS"
           R"JS(const pending = imgs.filter(img => !img.complete).map(img => new Promise(resolve => {)JS"
           R"JS( img.addEventListener('load', resolve, {once: true});)JS"
           R"JS( img.addEventListener('error', resolve, {once: true});)JS"
           R"JS(}));)JS"
           R"JS(await Promise.race([Promise.all(pending), new Promise(r => setTimeout(r, 2000))]);)JS"
           R"JS(await new Promise(r => setTimeout(r, )JS" + delay + R"JS());)JS"
           R"JS(return imgs.length;)JS"
           R"JS(})())JS";
}

// Two animation frames, each allowed 3000 ms, are awaited first, so flowing tells whether the page
// renders at all; the run goes on either way. max() is re-read before each step, so growing
// content lengthens the run, up to CAP steps. With step 800 and max() 2000, two steps bring y to
// 1600 and 2400 ends the loop. A jump to the bottom then follows only if the viewport still ends
// above max().
std::string LazyScrollRunScript(int delayMs) {
    const std::string delay = std::to_string(delayMs);
    return R"JS((async () => {)JS"
           R"JS(const step = Math.max(window.innerHeight || 0, 800);)JS"
           R"JS(const max = () => Math.max(document.documentElement ? document.documentElement.scrollHeight : 0,)JS"
           R"JS( document.body ? document.body.scrollHeight : 0);)JS"
           R"JS(const wait = () => new Promise(r => setTimeout(r, )JS" + delay + R"JS());)JS"
           // Resolves once: true at the next animation frame, false when ms pass first.
           R"JS(const frame = ms => new Promise(r => {)JS"
           R"JS( let done = false;)JS"
           R"JS( const end = v => { if (!done) { done = true; r(v); } };)JS"
           R"JS( requestAnimationFrame(() => end(true));)JS"
           R"JS( setTimeout(() => end(false), ms);)JS"
           R"JS(});)JS"
           R"JS(const t0 = performance.now();)JS"
           R"JS(let flowing = await frame(3000);)JS"
           R"JS(if (flowing) flowing = await frame(3000);)JS"
           R"JS(const waited = Math.round(performance.now() - t0);)JS"
           R"JS(const CAP = 500;)JS"
           R"JS(let y = 0, i = 0;)JS"
           R"JS(while (y + step <= max() && i < CAP) { window.scrollBy(0, step); await wait(); y += step; i++; })JS"
           R"JS(if (i < CAP && window.scrollY + (window.innerHeight || 0) < max()) { window.scrollTo(0, max()); await wait(); })JS"
           R"JS(await frame(1000);)JS"
           R"JS(window.scrollTo(0, 0);)JS"
           R"JS(await wait();)JS"
           R"JS(return (flowing ? 'frames after ' : 'NO frames after ') + waited + ' ms, ' + i + ' steps';)JS"
           R"JS(})())JS";
}
