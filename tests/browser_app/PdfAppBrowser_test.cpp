#include "browser_app/PdfApp.h"

#include <gtest/gtest.h>

#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

std::shared_ptr<PdfApp> MakeApp(const std::string& cache) {
    auto app = std::make_shared<PdfApp>();
    app->cachePath = cache;
    return app;
}

std::string TempDir() {
    char pattern[] = "/tmp/vellix_app_profile_XXXXXX";
    return ::mkdtemp(pattern);
}

}  // namespace

TEST(PdfAppBrowser, LaunchCommandLineIsTheLayersSwitchesThenTheApplicationsList) {
    std::string cache = TempDir();
    auto app = MakeApp(cache);
    BrowserTestBase base;
    EngineOptions settings;
    settings.profile_dir = cache;
    ASSERT_TRUE(base.Start(app, settings)) << GetLastError();
    CommandLine expected("x");
    expected.AppendSwitch("headless");
    expected.AppendSwitch("remote-debugging-pipe");
    expected.AppendSwitch("no-startup-window");
    CommandLine appOnly("x");
    PdfApp copy;
    copy.cachePath = cache;
    copy.OnBeforeCommandLineProcessing(appOnly);
    auto launched = GetLaunchCommandLine().GetArgv();
    auto layer = expected.GetArgv();
    auto list = appOnly.GetArgv();
    std::vector<std::string> want(layer.begin() + 1, layer.end());
    want.insert(want.end(), list.begin() + 1, list.end());
    EXPECT_EQ(std::vector<std::string>(launched.begin() + 1, launched.end()), want);
    std::system(("rm -rf '" + cache + "'").c_str());
}

TEST(PdfAppBrowser, StartupScriptRunsInTopSameSiteAndCrossSiteFramesBeforeTheirScripts) {
    TestServer server;
    std::string probe = "<script>console.log(location.pathname + ' sees ' + typeof window.__vlxProbe)</script>";
    server.Page("/top", "<html><body>" + probe + "<iframe src='/same'></iframe><iframe src='" +
                            server.OtherSiteUrl("/cross") + "'></iframe></body></html>");
    server.Page("/same", probe);
    server.Page("/cross", probe);
    std::string cache = TempDir();
    auto app = MakeApp(cache);
    BrowserTestBase base;
    ASSERT_TRUE(base.Start(app)) << GetLastError();
    nlohmann::json extra = {{"vlxStartupScript", "window.__vlxProbe = 1;"}};
    auto client = Open(server.Url("/top"), nullptr, {}, &extra);
    ASSERT_TRUE(client);
    auto seen = [&](const std::string& text) {
        return std::find(client->console.begin(), client->console.end(), text) != client->console.end();
    };
    ASSERT_TRUE(RunUntil([&] { return client->console.size() >= 3; })) << client->Dump();
    EXPECT_TRUE(seen("/top sees number")) << client->Dump();
    EXPECT_TRUE(seen("/same sees number")) << client->Dump();
    EXPECT_TRUE(seen("/cross sees number")) << client->Dump();
    EXPECT_EQ(app->startupScripts.size(), 1u);
    client->browser->CloseBrowser();
    ASSERT_TRUE(RunUntil([&] { return client->closed; }));
    EXPECT_TRUE(app->startupScripts.empty());
    std::system(("rm -rf '" + cache + "'").c_str());
}

TEST(PdfAppBrowser, BrowserWithoutExtraInformationRunsNoStartupScript) {
    TestServer server;
    server.Page("/p", "<script>console.log('sees ' + typeof window.__vlxProbe)</script>");
    std::string cache = TempDir();
    auto app = MakeApp(cache);
    BrowserTestBase base;
    ASSERT_TRUE(base.Start(app)) << GetLastError();
    auto client = Open(server.Url("/p"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return !client->console.empty(); }));
    EXPECT_EQ(client->console[0], "sees undefined");
    std::system(("rm -rf '" + cache + "'").c_str());
}

TEST(PdfAppBrowser, WebRtcPolicyAppliesToTheGlobalAndToNewContexts) {
    TestServer server;
    server.Page("/p", "<p>rtc</p>");
    std::string cache = TempDir();
    auto app = MakeApp(cache);
    BrowserTestBase base;
    ASSERT_TRUE(base.Start(app)) << GetLastError();
    auto global = CurrentEngine()->GlobalContext();
    ASSERT_TRUE(global->CanSetPreference(PdfApp::kWebRtcPolicyName));
    std::string error;
    EXPECT_TRUE(global->SetPreference(PdfApp::kWebRtcPolicyName, PdfApp::kWebRtcPolicyValue, error)) << error;
    EXPECT_FALSE(global->SetPreference(PdfApp::kWebRtcPolicyName, "default", error));
    EXPECT_FALSE(global->CanSetPreference("some.other.preference"));
    app->ApplyRequestContextPreferences(global);

    // Host candidates would name this machine's addresses; with the policy there are none.
    const std::string gather =
        "new Promise(res => { const pc = new RTCPeerConnection(); const c = []; pc.createDataChannel('x');"
        " pc.onicecandidate = e => { if (e.candidate) c.push(e.candidate.candidate); else res(c.join('|') || 'none'); };"
        " pc.createOffer().then(o => pc.setLocalDescription(o)); })";
    for (bool fresh : {false, true}) {
        auto context = fresh ? CurrentEngine()->CreateContext() : global;
        if (fresh) app->ApplyRequestContextPreferences(context);
        auto client = Open(server.Url("/p"), nullptr, {}, nullptr, context);
        ASSERT_TRUE(client);
        ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
        EXPECT_EQ(Evaluate(client->browser, gather, true), "none") << (fresh ? "new context" : "global context");
    }
    std::system(("rm -rf '" + cache + "'").c_str());
}
