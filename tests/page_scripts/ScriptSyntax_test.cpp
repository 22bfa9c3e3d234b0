/*
 * Builds every page script with hostile text in each spliced setting and checks two things: node
 * can parse each one as a program, and none carries a raw line break or control byte. The first
 * test skips without node; the second needs no node.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NodeRunner.h"
#include "page_scripts/AnchorInjection.h"
#include "page_scripts/BookmarkScript.h"
#include "page_scripts/CodeBlockWrap.h"
#include "page_scripts/InkScript.h"
#include "page_scripts/IsolationScript.h"
#include "page_scripts/LazyLoadWait.h"
#include "page_scripts/LazyScripts.h"
#include "page_scripts/LoginScripts.h"
#include "page_scripts/MarkerScript.h"
#include "page_scripts/UnfoldScrollPanes.h"
#include "page_scripts/WideContentFit.h"

namespace {

// Text that breaks a script when spliced unescaped: quotes of both kinds, backslashes, line
// breaks, a control byte, a closing script tag, a line separator and a template brace.
const std::string kHostile = "a\"b'c\\d\ne\rf\tg\x01h</script>i\xE2\x80\xA8j${k}`";

struct NamedScript {
    std::string name;
    std::string text;
};

// Sets every login selector and both credentials to the hostile text. The selector list adds a
// copy ending in a backslash, which would escape the closing quote if left unescaped. Scripts that
// take no settings are included so their own text is checked too.
std::vector<NamedScript> EveryScript() {
    ConversionSettings s;
    s.loginUsernameSelector = s.loginPasswordSelector = s.loginSubmitSelector = kHostile;
    s.loginUsername = s.loginPassword = kHostile;
    const std::vector<std::string> selectors = {kHostile, "h1", kHostile + "\\"};
    return {
        {"login fill", LoginFillScript(s)},
        {"post form", PostFormScript(kHostile, {{kHostile, kHostile}, {"b", "\\"}})},
        {"lazy signals", LazySignalsScript()},
        {"lazy eager", LazyEagerLoadScript(40)},
        {"lazy scroll", LazyScrollRunScript(0)},
        {"lazy tracker and scroll", LazyLoadTrackerScript() + LazyScrollRunScript(40)},
        {"lazy load wait", LazyLoadWaitScript(15000)},
        {"wrap code blocks", WrapCodeBlocksScript()},
        {"isolate", IsolateElementScript(kHostile)},
        {"content width", kContentWidthExpression},
        {"marker", ContentEndMarkerScript({0, 0, 0, 1, kHostile})},
        {"marker first page", ContentEndMarkerScript({269.89, 36, 36, 0.5, "t0k"})},
        {"ink", InkMeasurementScript(0, 0, 0)},
        {"ink first page", InkMeasurementScript(12.5, 1e-7, 1e7)},
        {"anchors", AnchorInjectionScript(selectors, "t0k")},
        {"anchors none", AnchorInjectionScript({}, "t0k")},
        {"bookmarks", BookmarkLinksScript(selectors, "t0k")},
        {"unfold scroll panes", UnfoldScrollPanesScript()},
    };
}

TEST(ScriptSyntax, EveryScriptParsesWithHostileSettings) {
    SKIP_WITHOUT_NODE();
    for (const auto& script : EveryScript()) {
        // --check only parses the script, so scripts that expect a DOM need no stubs here.
        auto run = node_runner::Check(script.text);
        EXPECT_EQ(run.exitCode, 0) << script.name << ":\n" << run.output;
    }
}

TEST(ScriptSyntax, LineBreaksAndControlBytesFromSettingsArriveEscaped) {
    // One line keeps the evaluated expression's value the script's value; line breaks from
    // settings must arrive escaped.
    for (const auto& script : EveryScript()) {
        // These checks need no node, so they run everywhere.
        EXPECT_EQ(script.text.find('\n'), std::string::npos) << script.name;
        EXPECT_EQ(script.text.find('\r'), std::string::npos) << script.name;
        EXPECT_EQ(script.text.find('\x01'), std::string::npos) << script.name;
    }
}

}  // namespace
