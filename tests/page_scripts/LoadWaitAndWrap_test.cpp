/*
 * Tests the wait for lazy loads that a scroll started and the rewrapping of code boxes that scroll
 * sideways. Plain C++ checks cover the wait limit, the delay spliced into the wait script, the
 * readers and the log lines. One Node harness stubs images, backgrounds, Image, getComputedStyle
 * and window.__vlxLazyLoads, so the wait script's choice of what to await and its cleanup can be
 * seen. Another stubs elements with scroll widths and styles, so the wrap script's choice of boxes
 * and the properties it sets can be read back.
 */
#include "page_scripts/CodeBlockWrap.h"
#include "page_scripts/LazyLoadWait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "NodeRunner.h"

namespace {

using nlohmann::json;

// Builds the answer envelope as a json value, so the readers here receive json objects rather than
// text.
json Answer(const json& value) { return json{{"result", {{"type", "object"}, {"value", value}}}}; }

TEST(LazyLoadWait, LimitIsTheCapOrHalfOfWhatTheTimeOutLeaves) {
    // With no time-out (-1), or at least 30000 ms remaining, the limit is the 15000 ms cap.
    // Otherwise it is half of what remains, rounded down: 20000 gives 10000, and 1 gives 0.
    const std::pair<long long, int> cases[] = {
        {-1, 15000},      // no conversion time-out
        {90000, 15000},   // plenty left
        {30000, 15000},
        {20000, 10000},   // half for the wait, half for printing
        {1, 0},
        {0, 0},           // the time-out is due: no wait
    };
    for (const auto& [remaining, limit] : cases) EXPECT_EQ(LazyLoadWaitLimitMs(remaining), limit) << remaining;
    EXPECT_EQ(kLazyLoadWaitCapMs, 15000);
    EXPECT_NE(LazyLoadWaitScript(250).find("setTimeout(r, 250)"), std::string::npos);
    // A negative limit is spliced as 0, so the script never gets a negative timer.
    EXPECT_NE(LazyLoadWaitScript(-3).find("setTimeout(r, 0)"), std::string::npos);
}

TEST(LazyLoadWait, ReaderAndLogLines) {
    auto read = ReadLazyLoadWait(Answer({{"images", 30}, {"backgrounds", 2}, {"failed", 1}, {"pending", 0}, {"ms", 1480.6}}));
    ASSERT_TRUE(read);
    // The ms value is truncated in the log, so 1480.6 shows as 1480.
    EXPECT_EQ(LazyLoadWaitLogLine(read),
              "[PdfClient] Lazy loads: 30 image(s), 2 background image(s); 1 failed, 0 still loading; 1480 ms");
    // No tracker (null), a text, a missing count: no answer.
    EXPECT_FALSE(ReadLazyLoadWait(Answer(nullptr)));
    EXPECT_FALSE(ReadLazyLoadWait(Answer("x")));
    EXPECT_FALSE(ReadLazyLoadWait(Answer({{"images", 3}})));
    EXPECT_FALSE(ReadLazyLoadWait(json("not json")));
    EXPECT_EQ(LazyLoadWaitLogLine(std::nullopt), "[PdfClient] Lazy loads: nothing to wait for (no answer)");
    EXPECT_EQ(LazyLoadWaitStartLogLine(15000),
              "[PdfClient] Waiting up to 15000ms for the lazy loads the scroll started...");
}

// A stubbed page after a scroll: which images and backgrounds the wait takes, and how it ends.
const char* kWaitHarness = R"JS(
const later = (ms, f) => setTimeout(f, ms);
const img = (name, complete, outcome) => { const e = {name, complete, naturalWidth: 0, on: {}, isConnected: true,
  addEventListener(t, f) { this.on[t] = f; }, querySelectorAll() { return []; }};
  if (outcome) later(20, () => { e.complete = true; e.on[outcome] && e.on[outcome](); });
  return e; };
const loadedBefore = img('loadedBefore', true);
const slowBefore = img('slowBefore', false, null);          // loading before the scroll, untouched: not ours
const swapped = img('swapped', false, 'load');               // given its source during the scroll
const added = img('added', false, 'error');                  // added during the scroll, fails
const stuck = img('stuck', false, null);                     // never ends
const div = {isConnected: true, bg: 'url("/bg/a.png"), url(data:image/png;base64,xx)',
  querySelectorAll() { return [{bg: "url('b.png')"}, {bg: 'none'}]; }};
const gone = {isConnected: false, bg: 'url(/never.png)', querySelectorAll() { return []; }};
const asked = [];
class Image { set src(u) { asked.push(u); later(10, () => u.endsWith('b.png') ? this.onerror() : this.onload()); } }
const getComputedStyle = e => ({backgroundImage: e.bg || 'none'});
const document = {images: [loadedBefore, slowBefore, swapped, added, stuck], baseURI: 'http://h.test/dir/page'};
const window = {__vlxLazyLoads: {before: new Set([slowBefore, swapped, stuck]), touched: new Set([swapped, div, gone, stuck]),
  mo: {disconnect() { window.disconnected = true; }}}};
const performance = {now: () => 0};
)JS";

TEST(LazyLoadWait, WaitScriptTakesWhatTheScrollStartedInAStubbedPage) {
    SKIP_WITHOUT_NODE();
    // Each limit runs with a 1000 ms guard timer that prints "no end" if the wait has not settled
    // by then.
    for (int limit : {200, 5000}) {
        SCOPED_TRACE(limit);
        // "stuck" is touched and still loading: it holds the wait until the limit.
        auto run = node_runner::Execute(std::string(kWaitHarness) +
                                        "Promise.resolve(" + LazyLoadWaitScript(limit) +
                                        ").then(r => { console.log(JSON.stringify({r, asked, d: !!window.disconnected,"
                                        " left: '__vlxLazyLoads' in window})); process.exit(0); });"
                                        "setTimeout(() => { console.log('no end'); process.exit(0); }, 1000);");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Under a 5000 ms limit the guard fires before the wait gives up on the stuck image.
        if (limit == 5000) {
            EXPECT_EQ(run.output, "no end\n");  // the stuck image is still awaited
            continue;
        }
        json out = json::parse(run.output);
        // loadedBefore and slowBefore are not counted; the three counted images are the ones the
        // scroll touched or added.
        EXPECT_EQ(out["r"]["images"], 3);       // swapped, added, stuck
        EXPECT_EQ(out["r"]["backgrounds"], 2);  // a.png and b.png; data: and detached elements skipped
        EXPECT_EQ(out["r"]["failed"], 2);       // added, b.png
        EXPECT_EQ(out["r"]["pending"], 1);      // stuck
        // Background URLs are resolved against document.baseURI: /bg/a.png against the host root,
        // b.png under /dir/.
        EXPECT_EQ(out["asked"], json::parse(R"(["http://h.test/bg/a.png","http://h.test/dir/b.png"])"));
        // After the wait, the tracker's observer has been disconnected and __vlxLazyLoads removed
        // from window.
        EXPECT_TRUE(out["d"]);
        EXPECT_FALSE(out["left"]);
    }
}

TEST(CodeBlockWrap, OnlySidewaysScrollingBoxesOfUnwrappedTextAreChanged) {
    SKIP_WITHOUT_NODE();
    const std::string harness = R"JS(
const el = (name, s, kids = []) => ({name, s, kids, style: {set: {}, setProperty(p, v, pr) { this.set[p] = v + '!' + pr; }},
  scrollWidth: s.sw || 100, clientWidth: s.cw || 100, querySelectorAll() { return this.kids.flatMap(k => [k, ...k.querySelectorAll()]); }});
const code = el('code', {ws: 'pre'});
const pre = el('pre', {ws: 'pre'}, [code]);
const highlight = el('highlight', {ox: 'auto', sw: 900, cw: 400, ws: 'normal'}, [pre]);
const fits = el('fits', {ox: 'auto', sw: 401, cw: 400, ws: 'pre'});
const hidden = el('hidden', {ox: 'hidden', sw: 900, cw: 400, ws: 'pre'});
const nowrap = el('nowrap', {ox: 'scroll', sw: 900, cw: 400, ws: 'nowrap'});
const table = el('table', {ox: 'auto', sw: 900, cw: 400, ws: 'normal'}, [el('td', {ws: 'normal'})]);
const all = [highlight, pre, code, fits, hidden, nowrap, table];
const getComputedStyle = e => ({overflowX: e.s.ox || 'visible', whiteSpace: e.s.ws || 'normal'});
const document = {body: {querySelectorAll() { return all; }}};
const n = )JS" + WrapCodeBlocksScript() + R"JS(;
console.log(JSON.stringify({n, set: Object.fromEntries(all.map(e => [e.name, e.style.set]))}));
)JS";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    json out = json::parse(run.output);
    // Two boxes are counted: highlight, whose own text wraps already but whose pre and code
    // descendants are changed, and nowrap. fits is only 1 px wider than its client width, hidden
    // clips rather than scrolls, and table holds only normal text.
    EXPECT_EQ(out["n"], 2);
    // Each property is set with important priority, which the stub records as value!priority.
    const json wrapPre = {{"white-space", "pre-wrap!important"}, {"overflow-wrap", "anywhere!important"}};
    EXPECT_EQ(out["set"]["pre"], wrapPre);
    EXPECT_EQ(out["set"]["code"], wrapPre);
    EXPECT_EQ(out["set"]["highlight"], json::object());  // its own text wraps already
    EXPECT_EQ(out["set"]["nowrap"], (json{{"white-space", "normal!important"}, {"overflow-wrap", "anywhere!important"}}));
    for (const char* untouched : {"fits", "hidden", "table"}) EXPECT_EQ(out["set"][untouched], json::object()) << untouched;

    // With no body the script answers 0 instead of throwing.
    auto noBody = node_runner::Execute("const document = {body: null}; console.log(" + WrapCodeBlocksScript() + ");");
    EXPECT_EQ(noBody.output, "0\n");
}

TEST(CodeBlockWrap, ReaderAndLogLine) {
    EXPECT_EQ(ReadWrappedCodeBlocks(Answer(3)), 3);
    // Only a numeric value is read; a string value or a missing result gives no count.
    EXPECT_FALSE(ReadWrappedCodeBlocks(Answer("3")));
    EXPECT_FALSE(ReadWrappedCodeBlocks(json::object()));
    EXPECT_EQ(WrappedCodeBlocksLogLine(2), "[PdfClient] Wrapped the long lines of 2 code box(es) that scroll sideways.");
}

}  // namespace
