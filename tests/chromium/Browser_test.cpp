/*
 * End-to-end tests of single browsers driven by a local TestServer. They cover the order of load
 * events, redirects, errors, cancelled navigations, console messages, frames, view size, DevTools
 * calls, closing, JavaScript settings and renderer crashes. Each test opens a TestClient that logs
 * every callback as a text line into its events; the test then uses RunUntil to drive the loop
 * until a line appears, and checks lines with Has and their order with IndexOf. The BrowserTest
 * fixture starts a fresh engine before each test and shuts it down after.
 */
#include <gtest/gtest.h>

#include <map>

#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

// Inherits BrowserTestBase for engine start and stop, and holds a TestServer that serves pages for
// each test.
class BrowserTest : public ::testing::Test, public BrowserTestBase {
protected:
    // A failed start aborts the test before its body runs, showing the engine's last error.
    void SetUp() override { ASSERT_TRUE(Start()) << GetLastError(); }
    // The browser first, so that the server finds no idle connection of it when it stops.
    void TearDown() override { Shutdown(); }
    // Routes added with Page or Http live only for the test that adds them.
    TestServer server;
};

}  // namespace

TEST_F(BrowserTest, PlainPageLoadEventsInOrder) {
    server.Page("/plain", "<p>hello</p>");
    auto client = Open(server.Url("/plain"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("stopped"); })) << client->Dump();
    int created = client->IndexOf("created");
    int browse = client->IndexOf("browse " + server.Url("/plain"));
    int loading = client->IndexOf("loading");
    int start = client->IndexOf("start main " + server.Url("/plain"));
    int end = client->IndexOf("end main 200 " + server.Url("/plain"));
    int stopped = client->IndexOf("stopped");
    // "created" must be the very first event, at index 0, before any browse or load callback.
    EXPECT_EQ(created, 0) << client->Dump();
    EXPECT_LT(created, browse) << client->Dump();
    EXPECT_LT(browse, start) << client->Dump();
    // The loading-state change comes before the main resource starts, though its order relative to
    // browse is not checked.
    EXPECT_LT(loading, start) << client->Dump();
    EXPECT_LT(start, end) << client->Dump();
    EXPECT_LT(end, stopped) << client->Dump();
    EXPECT_EQ(client->browser->GetMainFrame()->GetURL(), server.Url("/plain"));
    EXPECT_TRUE(client->browser->GetMainFrame()->IsMain());
}

TEST_F(BrowserTest, RedirectIsBrowsedTwiceAndEndsOnTheTarget) {
    server.Http().Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
    server.Page("/to", "<p>arrived</p>");
    auto client = Open(server.Url("/from"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("browse " + server.Url("/from"))) << client->Dump();
    // The redirect target goes through browse a second time, marked "redirect", and the load ends
    // with status 200 on the target URL.
    EXPECT_TRUE(client->Has("browse redirect " + server.Url("/to"))) << client->Dump();
    EXPECT_TRUE(client->Has("end main 200 " + server.Url("/to"))) << client->Dump();
}

TEST_F(BrowserTest, NotFoundPageEndsWithItsStatus) {
    server.Page("/missing", "<p>not here</p>", 404);
    auto client = Open(server.Url("/missing"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    // The trailing space after 404 makes the match need exactly that status followed by the URL.
    EXPECT_TRUE(client->Has("end main 404 ")) << client->Dump();
}

TEST_F(BrowserTest, UnresolvableHostIsALoadError) {
    // The .invalid top-level domain never resolves, so the load fails during host lookup without
    // reaching any server.
    auto client = Open("http://no-such-host.invalid/");
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("error main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("error main -105 ERR_NAME_NOT_RESOLVED http://no-such-host.invalid/")) << client->Dump();
    // A failed main load reports "error main" instead of "end main", never both.
    EXPECT_FALSE(client->Has("end main")) << client->Dump();
}

TEST_F(BrowserTest, ScriptNavigationAfterLoadIsASecondLoad) {
    // The redirect fires 10 ms after load, so the first load has fully ended before the second
    // begins.
    server.Page("/first", "<script>addEventListener('load', () => setTimeout(() => location.href = '/second', 10))</script>");
    server.Page("/second", "<p>second</p>");
    auto client = Open(server.Url("/first"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main 200 " + server.Url("/second")); })) << client->Dump();
    EXPECT_LT(client->IndexOf("end main 200 " + server.Url("/first")), client->IndexOf("browse " + server.Url("/second")));
    EXPECT_LT(client->IndexOf("browse " + server.Url("/second")), client->IndexOf("start main " + server.Url("/second")));
}

TEST_F(BrowserTest, NavigationCancelledFromOnBeforeBrowseIsAborted) {
    server.Page("/stay", "<p>stay</p>");
    auto client = std::make_shared<TestClient>();
    // The hook cancels only main-frame requests whose URL contains "/forbidden"; /stay passes, and
    // the unnamed bool is ignored.
    client->cancelNavigation = [](FramePtr frame, RequestPtr request, bool) {
        return frame->IsMain() && request->GetURL().find("/forbidden") != std::string::npos;
    };
    client = Open(server.Url("/stay"), client);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    client->browser->GetMainFrame()->LoadURL(server.Url("/forbidden"));
    ASSERT_TRUE(RunUntil([&] { return client->Has("error main"); })) << client->Dump();
    // The cancelled navigation ends as an ERR_ABORTED error, and the frame stays on the page it
    // had.
    EXPECT_TRUE(client->Has("error main -3 ERR_ABORTED " + server.Url("/forbidden"))) << client->Dump();
    EXPECT_EQ(client->browser->GetMainFrame()->GetURL(), server.Url("/stay"));
}

TEST_F(BrowserTest, ConsoleMessagesCarryLevelSourceAndLine) {
    server.Page("/console", "<script>\nconsole.warn('careful', 42);\nconsole.error('bad');\nthrow new Error('boom');\n</script>");
    auto client = Open(server.Url("/console"));
    ASSERT_TRUE(client);
    // Waits for all three messages: warn, error and the uncaught exception.
    ASSERT_TRUE(RunUntil([&] { return client->console.size() >= 3; })) << client->Dump();
    // Per these lines, warn arrives as level 3 and error as level 4; the arguments are joined with
    // a space, as in "careful 42".
    EXPECT_TRUE(client->Has("console 3 careful 42 @" + server.Url("/console") + ":2")) << client->Dump();
    EXPECT_TRUE(client->Has("console 4 bad @" + server.Url("/console") + ":3")) << client->Dump();
    // Only the level and text of the uncaught exception are checked, not its source or line.
    EXPECT_TRUE(client->Has("console 4 Uncaught Error: boom")) << client->Dump();
}

TEST_F(BrowserTest, FramesExecuteJavaScriptAndSubFramesReportLoads) {
    server.Page("/parent", "<iframe name='child' src='/child'></iframe>");
    server.Page("/child", "<p>child</p>");
    auto client = Open(server.Url("/parent"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("start sub " + server.Url("/child"))) << client->Dump();
    EXPECT_TRUE(client->Has("end sub 200 " + server.Url("/child"))) << client->Dump();
    // An empty script URL is passed; the result shows up only as a console message, checked below.
    client->browser->GetMainFrame()->ExecuteJavaScript("console.log('from main ' + location.pathname)", "");
    // Walks every frame the browser knows; the only non-main frame must be the iframe, named
    // "child", whose parent is the main frame.
    for (const auto& id : client->browser->GetFrameIdentifiers()) {
        auto frame = client->browser->GetFrameByIdentifier(id);
        if (!frame->IsMain()) {
            EXPECT_EQ(frame->GetName(), "child");
            EXPECT_EQ(frame->GetParent()->GetIdentifier(), client->browser->GetMainFrame()->GetIdentifier());
            frame->ExecuteJavaScript("console.log('from sub ' + location.pathname)", "");
        }
    }
    // console.log arrives as level 2, and each frame's script reports its own location.pathname.
    ASSERT_TRUE(RunUntil([&] { return client->Has("console 2 from main /parent") && client->Has("console 2 from sub /child"); }))
        << client->Dump();
}

TEST_F(BrowserTest, ViewSizeBecomesTheViewportAndOnePixelTallWorks) {
    server.Page("/view", "<p>view</p>");
    BrowserSettings settings;
    settings.view_width = 640;
    // A height of 1 pixel is valid and must reach the page unchanged as innerHeight.
    settings.view_height = 1;
    auto client = Open(server.Url("/view"), nullptr, settings);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    EXPECT_EQ(Evaluate(client->browser, "innerWidth + 'x' + innerHeight"), "640x1");
    // Resizing after load changes the page's viewport and the values the browser reports back.
    client->browser->SetViewSize(1000, 700);
    EXPECT_EQ(Evaluate(client->browser, "innerWidth + 'x' + innerHeight"), "1000x700");
    EXPECT_EQ(client->browser->ViewWidth(), 1000);
    EXPECT_EQ(client->browser->ViewHeight(), 700);
}

TEST_F(BrowserTest, EachDevToolsAnswerReachesItsOwnCallerWhileOthersAreInFlight) {
    server.Page("/dt", "<p>dt</p>");
    auto client = Open(server.Url("/dt"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); }));
    // Three calls in flight at once; the slow one is sent first and answers last.
    std::map<std::string, CallResult> answers;
    // Builds one continuation per name; each stores its result under that name and wakes the
    // Waiter.
    auto record = [&answers](const std::string& name) {
        return [&answers, name](const CallResult& r) {
            answers[name] = r;
            Waiter::Instance().Notify();
        };
    };
    // Awaits a promise that resolves after 200 ms, so this call is answered after the two sent
    // after it.
    client->browser->CallDevTools("Runtime.evaluate",
                                  {{"expression", "new Promise(r => setTimeout(() => r('slow'), 200))"},
                                   {"awaitPromise", true}, {"returnByValue", true}},
                                  record("slow"));
    client->browser->CallDevTools("Runtime.evaluate", {{"expression", "6*7"}, {"returnByValue", true}}, record("fast"));
    client->browser->CallDevTools("No.suchMethod", nlohmann::json::object(), record("bad"));
    client->browser->CallDevTools("Runtime.evaluate", {{"expression", "1"}});  // no continuation: allowed
    // Only three answers are expected, because the call without a continuation adds nothing to the
    // map.
    ASSERT_TRUE(RunUntil([&] { return answers.size() == 3; }));
    EXPECT_TRUE(answers["fast"].success);
    EXPECT_EQ(answers["fast"].value["result"]["value"], 42);
    EXPECT_TRUE(answers["slow"].success);
    EXPECT_EQ(answers["slow"].value["result"]["value"], "slow");
    // An unknown method fails with a non-empty error message instead of being dropped.
    EXPECT_FALSE(answers["bad"].success);
    EXPECT_FALSE(answers["bad"].ErrorMessage().empty());
}

TEST_F(BrowserTest, ScriptAddedInOnAfterCreatedRunsBeforeThePage) {
    server.Page("/early", "<script>console.log('early ' + typeof window.__early)</script>");
    auto client = std::make_shared<TestClient>();
    // Runs when the browser is created, before navigation, so the script is registered before the
    // page's own script runs.
    client->afterCreated = [](BrowserPtr b) {
        b->CallDevTools("Page.addScriptToEvaluateOnNewDocument", {{"source", "window.__early = 1"}});
    };
    client = Open(server.Url("/early"), client);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return !client->console.empty(); })) << client->Dump();
    // "number" shows that window.__early was set before the page's inline script ran.
    EXPECT_EQ(client->console[0], "early number");
}

TEST_F(BrowserTest, ClosingABrowserFiresOnBeforeClose) {
    server.Page("/bye", "<p>bye</p>");
    auto client = Open(server.Url("/bye"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); }));
    EXPECT_TRUE(client->browser->IsValid());
    client->browser->CloseBrowser();
    ASSERT_TRUE(RunUntil([&] { return client->closed; })) << client->Dump();
    // The BrowserPtr is still held after the close, but it and its main frame both report invalid.
    EXPECT_FALSE(client->browser->IsValid());
    EXPECT_FALSE(client->browser->GetMainFrame()->IsValid());
}

TEST_F(BrowserTest, JavaScriptCanBeTurnedOff) {
    server.Page("/nojs", "<script>console.log('ran')</script><p>x</p>");
    BrowserSettings settings;
    settings.javascript = STATE_DISABLED;
    auto client = Open(server.Url("/nojs"), nullptr, settings);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("stopped"); })) << client->Dump();
    // Waiting for "stopped" gives the page time to load fully; with scripts disabled the inline
    // log never runs.
    EXPECT_TRUE(client->console.empty()) << client->Dump();
}

TEST_F(BrowserTest, RendererCrashIsReported) {
    server.Page("/crash", "<p>crash</p>");
    auto client = Open(server.Url("/crash"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); }));
    // Page.crash takes the renderer down on purpose; the client must get a termination with
    // TS_PROCESS_CRASHED and the word "crashed".
    client->browser->CallDevTools("Page.crash", nlohmann::json::object());
    ASSERT_TRUE(RunUntil([&] { return client->Has("terminated"); })) << client->Dump();
    EXPECT_TRUE(client->Has("terminated " + std::to_string(TS_PROCESS_CRASHED) + " crashed")) << client->Dump();
}

TEST_F(BrowserTest, PreloadPageAboutBlankHasItsLoadEndThenLoadURLGoesOn) {
    server.Page("/target", "<p>target</p>");
    auto client = Open("about:blank");
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    // about:blank has no HTTP response, so its load end reports status 0.
    EXPECT_TRUE(client->Has("end main 0 about:blank")) << client->Dump();
    client->browser->GetMainFrame()->LoadURL(server.Url("/target"));
    // A LoadURL after the about:blank load behaves like any later navigation and ends with 200 on
    // the target.
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main 200 " + server.Url("/target")); })) << client->Dump();
}
