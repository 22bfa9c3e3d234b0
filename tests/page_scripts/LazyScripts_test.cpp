/*
 * Tests the lazy-image helpers: the reader of the page's signal counts, the choice between eager
 * loading, skipping and scrolling, the log lines, and the scripts that count signals and scroll
 * the page. Reader and decision tests use hand-written answers. The script tests build JavaScript
 * harnesses that stub window and document, splice the script in, run it under Node and read back
 * the JSON it prints. The signals script takes its observer counters from window.__vlxLazy and
 * counts markup through querySelectorAll. The scroll script steps down the page, then returns to
 * the top.
 */
#include "page_scripts/LazyScripts.h"
#include "page_scripts/LazySignals.h"

#include <gtest/gtest.h>

#include "tests/page_scripts/Answers.h"
#include <nlohmann/json.hpp>

#include "NodeRunner.h"

namespace {

std::string Answer(const std::string& value) { return R"({"result":{"type":"object","value":)" + value + "}}"; }

TEST(LazySignals, ReaderTakesIntegersTruncatesRealsAndMarksTheRestMissing) {
    // Integers are kept and reals are truncated toward zero (3.9 gives 3, -2.7 gives -2). A
    // string, null or boolean gives -1, which marks a signal missing.
    auto s = ReadLazySignals(J(Answer(
        R"({"io":2,"scroll":3.9,"inert":-2.7,"lazyAttr":"5","dataSrc":null,"frames":true,"scripts":1e12})")));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->io, 2);
    EXPECT_EQ(s->scroll, 3);
    EXPECT_EQ(s->inert, -2);
    EXPECT_EQ(s->lazyAttr, -1);
    EXPECT_EQ(s->dataSrc, -1);
    EXPECT_EQ(s->frames, -1);
    EXPECT_EQ(s->scripts, 2147483647);  // clamped, never undefined behaviour

    auto empty = ReadLazySignals(J(Answer("{}")));
    ASSERT_TRUE(empty);
    // An empty object marks every signal missing, and the summary prints all seven in a fixed
    // order: observers, scroll listeners, inert, loading=lazy, data-src, frames, scripts.
    EXPECT_EQ(LazySignalsSummary(*empty),
              "observers -1, scroll listeners -1 (inert -1), loading=lazy -1, data-src -1, frames -1, scripts -1");

    // Refused: empty or non-JSON text, an array, a numeric result, an array value, an undefined
    // result, a missing result, and a truncated or string-encoded object.
    for (const char* bad : {"", "not json", "[]", R"({"result":5})", R"({"result":{"value":[1]}})",
                            R"({"result":{"type":"undefined"}})", R"({"value":{"io":0}})",
                            R"({"result":{"value":"{\"io\":0"}})",
                            R"({"result":{"type":"string","value":"{\"io\":0}"}})"})
        EXPECT_FALSE(ReadLazySignals(J(bad))) << bad;
}

TEST(LazySignals, DecisionFollowsTheFourDecidingSignals) {
    struct Case {
        LazySignals s;
        LazyTreatment expected;
        const char* log;
    };
    // Any positive observer, scroll-listener, data-src or frame count, or a missing observer
    // count, gives Scroll. With none of those, native loading=lazy images give Eager and their
    // absence gives Skip; a missing loading=lazy count also gives Skip. Inert listeners and
    // scripts never change the outcome here.
    const Case cases[] = {
        {{0, 0, 2, 5, 0, 0, 12}, LazyTreatment::Eager,
         "[PdfClient] Lazy-image scroll not needed; loading native lazy images eagerly (observers 0, scroll "
         "listeners 0 (inert 2), loading=lazy 5, data-src 0, frames 0, scripts 12)"},
        {{0, 0, 9, 0, 0, 0, 3}, LazyTreatment::Skip,
         "[PdfClient] Lazy-image scroll skipped: nothing on the page can react to it (observers 0, scroll "
         "listeners 0 (inert 9), loading=lazy 0, data-src 0, frames 0, scripts 3)"},
        {{0, 0, 0, -1, 0, 0, 0}, LazyTreatment::Skip, nullptr},
        {{1, 0, 0, 5, 0, 0, 0}, LazyTreatment::Scroll,
         "[PdfClient] Lazy-image scroll needed (observers 1, scroll listeners 0 (inert 0), loading=lazy 5, "
         "data-src 0, frames 0, scripts 0)"},
        {{0, 1, 0, 0, 0, 0, 0}, LazyTreatment::Scroll, nullptr},
        {{0, 0, 0, 0, 4, 0, 0}, LazyTreatment::Scroll, nullptr},
        {{0, 0, 0, 0, 0, 1, 0}, LazyTreatment::Scroll, nullptr},
        {{-1, -1, -1, 0, 0, 0, 0}, LazyTreatment::Scroll, nullptr},  // observer missing
    };
    for (const auto& c : cases) {
        auto d = DecideLazyTreatment(c.s);
        EXPECT_EQ(d.treatment, c.expected) << LazySignalsSummary(c.s);
        if (c.log) {
            EXPECT_EQ(d.logLine, c.log);
        }
    }
    // Without any signals the decision falls back to Scroll rather than risking unloaded images.
    auto unknown = DecideLazyTreatment(std::nullopt);
    EXPECT_EQ(unknown.treatment, LazyTreatment::Scroll);
    EXPECT_EQ(unknown.logLine, "[PdfClient] Lazy-image scroll needed (signals unknown)");
}

TEST(LazyScroll, LogLines) {
    EXPECT_EQ(LazyScrollStartLogLine(40), "[PdfClient] Scrolling page to trigger lazy-loaded images (delay=40ms)...");
    EXPECT_EQ(LazyScrollLogLine(J(R"({"result":{"type":"string","value":"frames after 33 ms, 12 steps"}})")),
              "[PdfClient] Lazy scroll: frames after 33 ms, 12 steps");
    // Only a string result yields a log line; a number or unparseable text yields none.
    EXPECT_FALSE(LazyScrollLogLine(J(R"({"result":{"type":"number","value":3}})")));
    EXPECT_FALSE(LazyScrollLogLine(J("{")));
}

TEST(LazyScripts, DelaysAreSplicedAsPlainIntegers) {
    EXPECT_NE(LazyEagerLoadScript(1234).find("setTimeout(r, 1234)"), std::string::npos);
    // Besides the given delay, the eager-load script also holds a fixed 2000 ms setTimeout.
    EXPECT_NE(LazyEagerLoadScript(1234).find("setTimeout(r, 2000)"), std::string::npos);
    EXPECT_NE(LazyScrollRunScript(75).find("setTimeout(r, 75)"), std::string::npos);
}

// A stubbed page: the counters of the observer, markup counts by selector, and onscroll.
std::string SignalsHarness(const std::string& windowSetup) {
    // Selectors starting with img[data-src] count 3 and other unlisted ones 0; windowSetup
    // supplies __vlxLazy and window.onscroll.
    return "const window = {" + windowSetup + "};"
           "const counts = {'img[loading=lazy i],iframe[loading=lazy i]': 4, iframe: 2, frame: 1, script: 7};"
           "const document = {documentElement: {onscroll: null}, onscroll: null,"
           " querySelectorAll(s) { return {length: counts[s] || (s.startsWith('img[data-src]') ? 3 : 0)}; }};"
           "console.log(JSON.stringify(" + LazySignalsScript() + "));";
}

TEST(LazyScripts, SignalsScriptCountsInAStubbedPage) {
    SKIP_WITHOUT_NODE();
    auto run = node_runner::Execute(SignalsHarness("__vlxLazy: {io: 1, scroll: 2, inert: 5}, onscroll: () => 0"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto s = ReadLazySignals(J(Answer(run.output)));
    ASSERT_TRUE(s) << run.output;
    EXPECT_EQ(s->io, 1);
    EXPECT_EQ(s->scroll, 3);  // the listener count plus the onscroll handler
    EXPECT_EQ(s->inert, 5);
    EXPECT_EQ(s->lazyAttr, 4);
    EXPECT_EQ(s->dataSrc, 3);
    // Frames add the 2 iframes to the 1 frame.
    EXPECT_EQ(s->frames, 3);
    EXPECT_EQ(s->scripts, 7);

    run = node_runner::Execute(SignalsHarness("onscroll: () => 0"));  // no observer in this document
    ASSERT_EQ(run.exitCode, 0) << run.output;
    s = ReadLazySignals(J(Answer(run.output)));
    ASSERT_TRUE(s);
    // Without __vlxLazy the three observer counters come back missing, even though window.onscroll
    // is set.
    EXPECT_EQ(s->io, -1);
    EXPECT_EQ(s->scroll, -1);
    EXPECT_EQ(s->inert, -1);
}

// A page of the given height (growing by `growth` per scroll) in a 600 px window.
std::string ScrollHarness(int height, int growth) {
    // scrollBy grows the page by growth on each call, and every scroll records where it went, so
    // the harness can report how many scrolls ran and the last two positions. A 1 ms timer
    // replaces requestAnimationFrame.
    return "let height = " + std::to_string(height) + ";"
           "const window = {innerHeight: 600, scrollY: 0, positions: [],"
           " scrollBy(x, y) { this.scrollY += y; height += " + std::to_string(growth) + "; this.positions.push(this.scrollY); },"
           " scrollTo(x, y) { this.scrollY = y; this.positions.push(y); }};"
           "const document = {documentElement: {get scrollHeight() { return height; }}, body: {scrollHeight: 10}};"
           "const requestAnimationFrame = cb => setTimeout(cb, 1);"
           "(" + LazyScrollRunScript(0) + ").then(text => console.log(JSON.stringify({text,"
           " last: window.positions.slice(-2), scrolls: window.positions.length})))"
           // The frame waits leave their fallback timers behind; do not wait for them.
           ".then(() => process.exit(0));";
}

TEST(LazyScripts, ScrollScriptStepsThroughThePageAndBackToTop) {
    SKIP_WITHOUT_NODE();
    struct Case {
        int height, growth;
        const char* steps;
        int scrolls;       // window.scrollBy/scrollTo calls
        int beforeTop;     // position before the final scroll to the top
    };
    // The script steps 800 px while the next position stays within the page height. When the last
    // view (position + 600) falls short of the height, it scrolls to the bottom, and it always
    // finishes at 0. On an ever-growing page it stops after 500 steps with no bottom scroll, so
    // there are 501 scrolls.
    const Case cases[] = {
        {2000, 0, ", 2 steps", 3, 1600},     // 800, 1600; 1600 + 600 reaches 2000: no bottom scroll
        {3100, 0, ", 3 steps", 5, 3100},     // 800, 1600, 2400; 3000 is short of 3100: to the bottom
        {600, 0, ", 0 steps", 1, 0},         // one viewport: the 800 px step does not fit, nothing below
        {700, 0, ", 0 steps", 2, 700},       // taller than the window: scrolled to the bottom once
        {1000, 900, ", 500 steps", 501, 400000},  // keeps growing: capped, no bottom scroll
    };
    for (const auto& c : cases) {
        auto run = node_runner::Execute(ScrollHarness(c.height, c.growth));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        auto out = nlohmann::json::parse(run.output);
        const std::string text = out["text"];
        EXPECT_EQ(text.rfind("frames after ", 0), 0u) << text;
        EXPECT_NE(text.find(c.steps), std::string::npos) << c.height << ": " << text;
        EXPECT_EQ(out["scrolls"], c.scrolls) << c.height;
        // Every run ends with a scroll back to the top.
        EXPECT_EQ(out["last"].back(), 0) << c.height;
        if (c.scrolls > 1) {
            EXPECT_EQ(out["last"][0], c.beforeTop) << c.height;
        }
    }
}

}  // namespace
