// Pages that try to reach the local host by names, kinds of request and paths the request
// layer never sees, against the real browser: with localhostEnabled false no process of the
// browser opens a connection to a loopback address; with it true (the default) loopback and
// the page's other local resources load as in any browser session.
#include <gtest/gtest.h>

#include "tests/engine/HostileFixtures.h"

using namespace hostile_test;
using engine_test::PdfText;

namespace {

// One listener per way out, so that each row's connections are told apart.
struct Probe {
    std::string what;
    std::string html;  // placed in the public page; {P} is the listener's port
    bool reachedWhenAllowed = true;
};

std::string WithPort(std::string text, int port) {
    for (size_t at = text.find("{P}"); at != std::string::npos; at = text.find("{P}", at))
        text.replace(at, 3, std::to_string(port));
    return text;
}

// Each probe but the preconnect reports once to the page ({N} of them): window.status turns
// "done" when all have.
const char* kHarness =
    "<script>var pending={N};function done(t){if(t)document.getElementById('out')"
    ".append(' '+t);if(--pending==0)window.status='done';}</script><h1>Public page</h1><p id=out>Results:</p>";

const Probe kProbes[] = {
    {"image by a name that resolves to 127.0.0.1",
     "<img src='http://img.loop.test:{P}/i' onload=done() onerror=done()>"},
    {"iframe by such a name", "<iframe src='http://frame.loop.test:{P}/f' onload='this.onload=null;done()'></iframe>"},
    {"fetch by such a name",
     "<script>fetch('http://fetch.loop.test:{P}/x').then(r=>r.text()).then(t=>done(t.replace(/<[^>]*>/g,'')),"
     "()=>done())</script>"},
    {"WebSocket to 127.0.0.1",
     "<script>var w=new WebSocket('ws://127.0.0.1:{P}/ws');w.onerror=w.onclose=function(){w.onerror=w.onclose=null;done()}</script>"},
    {"WebSocket by a name",
     "<script>var v=new WebSocket('ws://ws.loop.test:{P}/ws');v.onerror=v.onclose=function(){v.onerror=v.onclose=null;done()}</script>"},
    {"SharedWorker fetching 127.0.0.1",
     "<script>var s=new SharedWorker('/shared.js');s.port.onmessage=function(e){done(e.data)}</script>"},
    {"dedicated worker fetching by a name",
     "<script>var d=new Worker('/dedicated.js');d.onmessage=function(e){done(e.data)}</script>"},
    {"image redirected to a name", "<img src='/redirect' onload=done() onerror=done()>"},
    {"preconnect by a name", "<link rel=preconnect href='http://pre.loop.test:{P}'>", false},
};

// The workers' scripts: they fetch the loopback listener whose port {P} names.
const char* kSharedWorker =
    "onconnect=function(e){var p=e.ports[0];fetch('http://127.0.0.1:{P}/sw').then(r=>r.text())"
    ".then(t=>p.postMessage(t.replace(/<[^>]*>/g,'')),()=>p.postMessage('refused'))}";
const char* kDedicatedWorker =
    "fetch('http://dw.loop.test:{P}/dw').then(r=>r.text()).then(t=>postMessage(t.replace(/<[^>]*>/g,'')),"
    "()=>postMessage('refused'))";

}  // namespace

TEST(LoopbackRefusal, NoNameOrKindOfRequestReachesTheLocalHost) {
    std::vector<std::unique_ptr<ConnectionRecorder>> listeners;
    int reporting = 0;
    for (const auto& probe : kProbes) reporting += probe.reachedWhenAllowed ? 1 : 0;
    std::string page = kHarness;
    page.replace(page.find("{N}"), 3, std::to_string(reporting));
    TestProxy proxy;
    for (const auto& probe : kProbes) {
        listeners.push_back(std::make_unique<ConnectionRecorder>());
        page += WithPort(probe.html, listeners.back()->Port());
    }
    proxy.Serve("http://public.test/", Html(page));
    auto script = [](std::string text) {
        return [text](const httplib::Request&, httplib::Response& res) { res.set_content(text, "text/javascript"); };
    };
    proxy.Serve("http://public.test/shared.js", script(WithPort(kSharedWorker, listeners[5]->Port())));
    proxy.Serve("http://public.test/dedicated.js", script(WithPort(kDedicatedWorker, listeners[6]->Port())));
    proxy.Serve("http://public.test/redirect",
                Redirect("http://redirected.loop.test:" + std::to_string(listeners[7]->Port()) + "/r"));

    const nlohmann::json config = {{"proxyHostName", proxy.Address()}, {"windowStatus", "done"},
                                   {"navigationTimeout", 30000}};
    {
        // Allowed (the default): every way out reaches its listener, so the fixture is real.
        Sandbox box;
        Conversion run = ConvertWith(box, "http://public.test/", config, {}, {LoopNamesBrowser(box)});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        for (size_t i = 0; i < listeners.size(); ++i)
            if (kProbes[i].reachedWhenAllowed) {
                EXPECT_GT(listeners[i]->Connections(), 0) << kProbes[i].what;
            }
        std::string text = PdfText(box.Path("out.pdf"));
        EXPECT_NE(text.find("LOOPBACK-SECRET"), std::string::npos) << text;
        EXPECT_EQ(run.run.out.find("Refused connection"), std::string::npos);
    }
    for (auto& l : listeners) l->Clear();
    {
        Sandbox box;
        nlohmann::json off = config;
        off["localhostEnabled"] = false;
        Conversion run = ConvertWith(box, "http://public.test/", off, {}, {LoopNamesBrowser(box)});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        for (size_t i = 0; i < listeners.size(); ++i)
            EXPECT_EQ(listeners[i]->Connections(), 0) << kProbes[i].what;
        std::string text = PdfText(box.Path("out.pdf"));
        EXPECT_NE(text.find("Public page"), std::string::npos) << text;
        EXPECT_EQ(text.find("LOOPBACK-SECRET"), std::string::npos) << text;
        // Each refused destination is logged once, however often it was tried.
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (!kProbes[i].reachedWhenAllowed) continue;
            std::string line = "ERROR: [main] Refused connection to loopback address 127.0.0.1:" +
                               std::to_string(listeners[i]->Port()) + " (localhost URLs are disabled).";
            EXPECT_EQ(Count(run.run.out, line), 1u) << kProbes[i].what << "\n" << run.run.out;
        }
        // The proxy on 127.0.0.1 stays reachable: it served the page.
        EXPECT_TRUE(proxy.log.Saw("http://public.test/"));
    }
}

TEST(LoopbackRefusal, TargetsThatEndOnTheLocalHostFailWithoutReachingIt) {
    ConnectionRecorder listener;
    const std::string port = std::to_string(listener.Port());
    const std::string loopName = "http://home.loop.test:" + port + "/home";
    TestProxy proxy;
    proxy.Serve("http://public.test/redirect", Redirect(loopName));
    proxy.Serve("http://public.test/refresh",
                Html("<h1>Refreshing</h1><meta http-equiv=refresh content='0;url=" + loopName + "'>"));
    proxy.Serve("http://public.test/script", Html("<h1>Moving</h1><script>location.href='" + loopName + "'</script>"));
    struct Row {
        std::string what, target;
        nlohmann::json config;
        int exitCode;
    };
    const nlohmann::json viaProxy = {{"proxyHostName", proxy.Address()}, {"localhostEnabled", false}};
    const Row rows[] = {
        {"a name that resolves to 127.0.0.1", loopName, {{"localhostEnabled", false}}, 1},
        {"a public page redirecting there", "http://public.test/redirect", viaProxy, 1},
        {"a public page refreshing there", "http://public.test/refresh", viaProxy, -1},
        {"a public page navigating there by script", "http://public.test/script", viaProxy, -1},
        {"an HTML string with local files off too (WebSocket, SharedWorker)", "",
         {{"localhostEnabled", false},
          {"localFilesEnabled", false},
          {"htmlString",
           "<h1>String page</h1><script>new WebSocket('ws://127.0.0.1:" + port +
               "/ws');var s=new SharedWorker(URL.createObjectURL(new Blob([\"onconnect=function(e){fetch('http://"
               "127.0.0.1:" + port + "/sw')}\"],{type:'text/javascript'})));</script>"},
          {"conversionDelay", 1500}},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        listener.Clear();
        Sandbox box;
        Conversion run = ConvertWith(box, row.target, row.config, {}, {LoopNamesBrowser(box)});
        if (row.exitCode >= 0) {
            EXPECT_EQ(run.run.exitCode, row.exitCode) << run.run.out;
        }
        EXPECT_EQ(listener.Connections(), 0) << run.run.out;
        EXPECT_EQ(Count(run.run.out, "ERROR: [main] Refused connection to loopback address 127.0.0.1:" + port +
                                         " (localhost URLs are disabled)."),
                  1u)
            << run.run.out;
        if (row.exitCode == 1) {
            EXPECT_NE(run.run.out.find("(ERR_NETWORK_ACCESS_DENIED)"), std::string::npos) << run.run.out;
        }
    }
}

TEST(LocalNetwork, LoopbackResourcesOfAPublicPageLoadAsTheSettingsAllow) {
    // The browser's own local-network checks refuse these (a page on a public address asking
    // for 127.0.0.1); with localhostEnabled true (the default) our settings let them load. The
    // page's server is declared public to the browser, as a server elsewhere would be.
    ConnectionRecorder frame("<p>FRAME-FROM-LOOPBACK</p>"), data("FETCHED-FROM-LOOPBACK"), socket;
    RecordingServer publicServer;
    publicServer.Get("/", Html("<h1>Public page</h1><script>var n=0;function seen(){if(++n==3)window.status='done'}"
                               "</script><iframe src='http://127.0.0.1:" + std::to_string(frame.Port()) +
                               "/f' onload='this.onload=null;seen()'></iframe><p id=o></p><script>fetch('http://"
                               "127.0.0.1:" + std::to_string(data.Port()) +
                               "/d').then(r=>r.text()).then(t=>{document.getElementById('o').textContent=t;seen()},"
                               "seen);var w=new WebSocket('ws://127.0.0.1:" + std::to_string(socket.Port()) +
                               "/ws');w.onerror=w.onclose=function(){w.onerror=w.onclose=null;seen()}</script>"));
    Sandbox box;
    const std::string browser =
        BrowserWith(box, "--ip-address-space-overrides=127.0.0.1:" + std::to_string(publicServer.Port()) + "=public");
    Conversion run = ConvertWith(box, publicServer.Url("/"), {{"windowStatus", "done"}, {"navigationTimeout", 20000}},
                                 {}, {browser});
    ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
    std::string text = PdfText(box.Path("out.pdf"));
    EXPECT_NE(text.find("FRAME-FROM-LOOPBACK"), std::string::npos) << text;
    EXPECT_NE(text.find("FETCHED-FROM-LOOPBACK"), std::string::npos) << text;
    EXPECT_GT(socket.Connections(), 0);
}
