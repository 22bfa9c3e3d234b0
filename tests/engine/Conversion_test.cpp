// End-to-end conversions through Vellix.Cef against pages served on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Text.h"
#include "common/Version.h"
#include "settings/SettingsCrypto.h"
#include "tests/engine/EngineRun.h"

using namespace engine_test;

namespace {

const char* kSimplePage =
    "<!DOCTYPE html><html><head><title>Simple</title></head><body><h1>Hello Vellix</h1><p>Body text.</p>"
    "</body></html>";

}  // namespace

TEST(EngineConversion, DefaultPdfRunsThePipelineInOrderAndCleansUp) {
    Server server;
    server.Page("/", kSimplePage);
    Sandbox box;
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ExpectInOrder(run.out, {"[main] CefInitialize complete.", "[main] CreateBrowser starting (direct)...",
                            "[PdfClient] Page loaded (HTTP 200).", "[PdfClient] Waiting 500ms before printing...",
                            "[PdfClient] Lazy-image scroll skipped", "[PdfClient] Measuring page height for PDF auto-fit...",
                            "[PdfClient] PDF content height: ", "[PdfClient] Starting PrintToPDF...",
                            "[PdfClient] Auto scale: ", "[PdfClient] PDF saved to: " + box.Path("out.pdf"),
                            "[main] Conversion completed successfully. Elapsed: "});
    PdfFacts pdf = ReadPdf(box.Path("out.pdf"));
    ASSERT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.pages, 1);
    EXPECT_NEAR(pdf.width, 595.28, 1.0);  // the browser rounds the paper to its own units
    EXPECT_LT(pdf.height, 841.89);  // trimmed to the short content
    EXPECT_NE(PdfText(box.Path("out.pdf")).find("Hello Vellix"), std::string::npos);
    EXPECT_TRUE(box.WorkingFolders().empty());
    EXPECT_FALSE(fs::exists(box.Path("out.json")));  // no report without a reason to write one
}

TEST(EngineConversion, HttpErrorsFailWithTheirMessageAndReport) {
    Server server;
    server.Page("/missing", "<p>gone</p>", 404);
    server.Page("/teapot", "<p>tea</p>", 418);
    // Without a body the browser ends the navigation with a network error; the status is what counts.
    server.Http().Get("/empty500", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.Http().Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == "Basic " + Base64Encode("user:right")) {
            res.set_content("<p>in</p>", "text/html");
            return;
        }
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"vellix\"");
    });
    struct Case { std::string path, message; std::vector<std::string> args; };
    for (const Case& c : {Case{"/missing", "HTTP error 404 Not Found for URL: ", {}},
                          Case{"/teapot", "HTTP error 418 Unknown for URL: ", {}},
                          Case{"/empty500", "HTTP error 500 Internal Server Error for URL: ", {}},
                          Case{"/auth", "HTTP error 401 Unauthorized for URL: ", {}},
                          Case{"/auth", "HTTP error 401 Unauthorized for URL: ", {"--username=user", "--password=wrong"}}}) {
        SCOPED_TRACE(c.path + (c.args.empty() ? "" : " " + c.args[1]));
        Sandbox box;
        std::vector<std::string> args = {server.Url(c.path), box.Path("doc.pdf")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunEngine(box, args);
        EXPECT_EQ(run.exitCode, 1);
        std::string message = c.message + server.Url(c.path);
        EXPECT_NE(run.out.find("ERROR: [PdfClient] " + message), std::string::npos) << run.out;
        EXPECT_EQ(ReadText(box.Path("doc.json")), "{\n  \"error\": \"" + message + "\"\n}");
        EXPECT_FALSE(fs::exists(box.Path("doc.pdf")));
        EXPECT_TRUE(box.WorkingFolders().empty());
    }
}

TEST(EngineConversion, PasswordsInUrlsAreMaskedInLogAndReport) {
    Server server;
    server.Page("/missing", "<p>gone</p>", 404);
    Sandbox box;
    std::string url = server.Url("/missing");
    url.insert(url.find("://") + 3, "alice:s3cret@");
    auto run = RunEngine(box, {url, box.Path("doc.pdf"), "--verbose", "--lf=" + box.Path("run.log")});
    EXPECT_EQ(run.exitCode, 1);
    std::string report = ReadText(box.Path("doc.json"));
    std::string log = ReadText(box.Path("run.log"));
    EXPECT_NE(run.out.find("alice:***@"), std::string::npos) << run.out;
    for (const std::string* text : {&run.out, &report, &log}) EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;
}

TEST(EngineConversion, UnresolvableHostFailsWithTheLoadError) {
    Sandbox box;
    auto run = RunEngine(box, {"http://no-such-host.invalid/", box.Path("doc.pdf")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Load error -105 (ERR_NAME_NOT_RESOLVED) for URL: http://no-such-host.invalid/"),
              std::string::npos)
        << run.out;
}

// The browser hands such a URL to the system, or refuses it, and nothing more happens: the
// conversion fails at once instead of at the navigation time-out. A page's own link to such a
// URL is no failure.
TEST(EngineConversion, UrlsTheBrowserHandsToTheSystem) {
    struct Case { std::string url, error; };
    for (const Case& c : {Case{"ftp://127.0.0.1:9/file.html", "-302 (ERR_UNKNOWN_URL_SCHEME)"},
                          Case{"vellix-app://open/doc", "-302 (ERR_UNKNOWN_URL_SCHEME)"},
                          Case{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/page.html", "-20 (ERR_BLOCKED_BY_CLIENT)"}}) {
        Sandbox box;
        auto run = RunEngine(box, {c.url, box.Path("doc.pdf")});
        EXPECT_EQ(run.exitCode, 1);
        std::string message = "Load error " + c.error + " for URL: " + c.url;
        EXPECT_NE(run.out.find("ERROR: [PdfClient] " + message), std::string::npos) << run.out;
        EXPECT_EQ(ReadText(box.Path("doc.json")), "{\n  \"error\": \"" + message + "\"\n}");
    }
    Server server;
    server.Page("/", "<h1>Contact page</h1><script>setTimeout(function(){location.href='mailto:a@b.test'},50)"
                     "</script>");
    Sandbox box;
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(PdfText(box.Path("out.pdf")).find("Contact page"), std::string::npos);
}

TEST(EngineConversion, NavigationTimeoutFailsOrRendersAsIs) {
    Server server;
    std::atomic<bool> stop{false};
    // An image that never finishes keeps the page loading.
    server.Http().Get("/slow.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&](size_t, httplib::DataSink&) {
            for (int i = 0; i < 300 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
    });
    server.Page("/", "<h1>Partial page</h1><img src=\"/slow.png\">");
    {
        Sandbox box;
        auto run = RunEngine(box, {server.Url("/"), box.Path("a.pdf"), "--navigation-timeout=1500"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find("Navigation timeout after 1500ms."), std::string::npos) << run.out;
    }
    {
        Sandbox box;
        std::ofstream(box.Path("cfg.json")) << R"({"renderOnTimeout": true, "navigationTimeout": 3000})";
        auto run = RunEngine(box, {server.Url("/"), box.Path("b.pdf"), box.Path("cfg.json"), "--verbose"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        ExpectInOrder(run.out, {"renderOnTimeout is set, rendering the page as it is.", "Waiting 500ms before printing",
                                "PDF saved to"});
        EXPECT_EQ(run.out.find("Page loaded (HTTP"), std::string::npos);
        EXPECT_NE(PdfText(box.Path("b.pdf")).find("Partial page"), std::string::npos);
    }
    {
        // A window.status that never comes: the page is rendered on the time-out, and the gate's
        // polls end there instead of taking the answers of the steps that follow (the lazy
        // scroll pass waits for its answer a while). The time-out leaves a slow machine room to
        // load the page first, so that the gate is reached.
        server.Page("/gate", "<body style='margin:0'><h1>Gate never opens</h1><div style='height:3000px'></div>"
                             "<img id=late width=10 height=10><script>new IntersectionObserver(function(es){"
                             "if(es[0].isIntersecting)document.getElementById('late').src='/none.png'})"
                             ".observe(document.getElementById('late'))</script>");
        Sandbox box;
        std::ofstream(box.Path("cfg.json"))
            << R"({"renderOnTimeout": true, "navigationTimeout": 4000, "windowStatus": "ready", "lazyImagesLoadingDelay": 400})";
        auto run = RunEngine(box, {server.Url("/gate"), box.Path("c.pdf"), box.Path("cfg.json"), "--verbose"});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        ExpectInOrder(run.out, {"Waiting for window.status === \"ready\"...",
                                "renderOnTimeout is set, rendering the page as it is.",
                                "Scrolling page to trigger lazy-loaded images (delay=400ms)", "PDF saved to"});
        EXPECT_NE(PdfText(box.Path("c.pdf")).find("Gate never opens"), std::string::npos);
    }
    stop = true;
}

TEST(EngineConversion, ScriptNavigationDuringTheWaitRestartsThePipeline) {
    Server server;
    server.Page("/", "<h1>First</h1><script>setTimeout(function(){location.href='/second'},100)</script>");
    server.Page("/second", "<h1>Second document</h1>");
    Sandbox box;
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), "--verbose", "--conversion-delay=1500"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ExpectInOrder(run.out, {"Page loaded (HTTP 200).", "Main-frame navigation started: " + server.Url("/second"),
                            "The document changed under the print pipeline", "Page loaded (HTTP 200).",
                            "PDF saved to"});
    std::string text = PdfText(box.Path("out.pdf"));
    EXPECT_NE(text.find("Second document"), std::string::npos) << text;
}

TEST(EngineConversion, NavigationWhilePrintingIsCancelled) {
    Server server;
    server.Page("/", "<h1>Kept document</h1><script>addEventListener('beforeprint',function(){"
                     "location.href='/elsewhere'})</script>");
    server.Page("/elsewhere", "<h1>Elsewhere</h1>");
    Sandbox box;
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), "--verbose", "--conversion-delay=0"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::string text = PdfText(box.Path("out.pdf"));
    EXPECT_NE(text.find("Kept document"), std::string::npos) << text;
    EXPECT_EQ(text.find("Elsewhere"), std::string::npos);
}

TEST(EngineConversion, StartupScriptRunsBeforePageScriptsInBothModes) {
    Server server;
    server.Page("/", "<p id=o>none</p><script>document.getElementById('o').textContent="
                     "(window.vellix && window.startConversionWithVellix===false ? 'early:' + vellix.version : 'late')"
                     "+' '+(window.fromStartup||'no-startup')</script>");
    for (const char* mode : {"1", "0"}) {
        Sandbox box;
        std::ofstream(box.Path("cfg.json")) << R"({"startupScript": "window.fromStartup = 'caller-script';"})";
        auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), box.Path("cfg.json"), "--verbose"},
                             {std::string("VELLIX_DIRECT_NAVIGATION=") + mode});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find(std::string("CreateBrowser starting (") + (mode[0] == '1' ? "direct" : "preload")),
                  std::string::npos);
        std::string text = PdfText(box.Path("out.pdf"));
        EXPECT_NE(text.find("early:Vellix for .NET v" VELLIX_VERSION " caller-script"), std::string::npos) << mode << text;
    }
}

TEST(EngineConversion, ManualStartAndWindowStatusGateThePipeline) {
    Server server;
    const std::string status = "ready \\\"now\\\"\\nline2";  // JS literal for: ready "now"<LF>line2
    server.Page("/", "<h1 id=h>waiting</h1><script>setTimeout(function(){document.getElementById('h').textContent="
                     "'started';vellix.start();setTimeout(function(){window.status=\"" +
                         status + "\"},300)},300)</script>");
    Sandbox box;
    nlohmann::json cfg = {{"startupModeManual", true}, {"windowStatus", "ready \"now\"\nline2"},
                          {"conversionDelay", 0}};
    std::ofstream(box.Path("cfg.json")) << cfg.dump();
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), box.Path("cfg.json"), "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ExpectInOrder(run.out, {"[PdfClient] Manual startup mode - waiting for vellix.start() call...",
                            "[PdfClient] vellix.start() called - starting conversion.",
                            "[PdfClient] Waiting for window.status === \"ready \"now\"\nline2\"...",
                            "[PdfClient] window.status matched - starting conversion.", "PDF saved to"});
    EXPECT_NE(PdfText(box.Path("out.pdf")).find("started"), std::string::npos);
}

TEST(EngineConversion, CssClicksAndHidingChangeThePrintedPage) {
    Server server;
    server.Page("/", "<p id=a>Alpha</p><p class=ad>Advert</p><button id=b onclick=\"this.textContent='Clicked'\">"
                     "Button</button><p id=c>Gamma</p>");
    Sandbox box;
    nlohmann::json cfg = {{"customCSS", "#c::after{content:\" styled \\\"x\\\"\"}"},
                          {"clickElementsSelectors", {"#b", "!!invalid"}},
                          {"hiddenWebElementsSelectors", {".ad", "::nope"}},
                          {"postLoadingScript", "document.getElementById('a').textContent='Scripted'"}};
    std::ofstream(box.Path("cfg.json")) << cfg.dump();
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), box.Path("cfg.json"), "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ExpectInOrder(run.out, {"Injecting custom CSS...", "Executing post-loading script...",
                            "Waiting 20ms after post-loading script...", "Waiting 20ms before clicks...",
                            "Clicking 2 selector(s)...", "Hiding 2 selector(s)..."});
    std::string text = PdfText(box.Path("out.pdf"));
    EXPECT_NE(text.find("Scripted"), std::string::npos) << text;
    EXPECT_NE(text.find("Clicked"), std::string::npos) << text;
    EXPECT_NE(text.find("styled \"x\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Advert"), std::string::npos) << text;
}

TEST(EngineConversion, PaperScaleTrimAndLandscape) {
    Server server;
    server.Page("/", kSimplePage);
    std::string tall = "<div style='height:3000px'>Tall</div>";
    server.Page("/tall", tall);
    {
        Sandbox box;
        auto run = RunEngine(box, {server.Url("/"), box.Path("a.pdf"), "--verbose", "--scale=300", "--margin=36"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("Clamping scale 3 to 2 (Chromium PrintToPDF allowed range is [0.1, 2.0])."),
                  std::string::npos);
        EXPECT_NE(run.out.find("Trimming paper height from 841.89pt to content height "), std::string::npos);
    }
    {
        Sandbox box;
        auto run = RunEngine(box, {server.Url("/tall"), box.Path("b.pdf"), "--paper-size=Letter", "--landscape"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        PdfFacts pdf = ReadPdf(box.Path("b.pdf"));
        EXPECT_NEAR(pdf.width, 792, 0.5);
        EXPECT_NEAR(pdf.height, 612, 0.5);
        EXPECT_GT(pdf.pages, 1);  // taller than one sheet: never trimmed
    }
}

TEST(EngineConversion, PngWholePageElementAndMissingElement) {
    Server server;
    server.Page("/", "<body style='margin:0'><div style='height:700px;background:#00f'></div>"
                     "<div id=box style='width:120px;height:80px;background:#f00'></div></body>");
    auto pngSize = [](const std::string& path, int& w, int& h) {
        std::string bytes = ReadText(path);
        if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return false;
        auto be = [&](int at) {
            return (uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) |
                   uint8_t(bytes[at + 3]);
        };
        w = static_cast<int>(be(16));
        h = static_cast<int>(be(20));
        return true;
    };
    int w = 0, h = 0;
    {
        Sandbox box;
        auto run = RunEngine(box, {server.Url("/"), box.Path("page.png"), "--output-format=png",
                                   "--viewport-width=800"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        ASSERT_TRUE(pngSize(box.Path("page.png"), w, h));
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 781);  // content height 780 plus the rounding guard
    }
    {
        Sandbox box;
        std::ofstream(box.Path("cfg.json")) << R"({"visibleWebElementSelector": "#box"})";
        auto run = RunEngine(box, {server.Url("/"), box.Path("el.png"), box.Path("cfg.json"), "--output-format=png"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        ASSERT_TRUE(pngSize(box.Path("el.png"), w, h));
        EXPECT_EQ(w, 120);
        EXPECT_EQ(h, 80);
    }
    {
        Sandbox box;
        std::ofstream(box.Path("cfg.json")) << R"({"visibleWebElementSelector": "#nothing"})";
        auto run = RunEngine(box, {server.Url("/"), box.Path("no.png"), box.Path("cfg.json"), "--output-format=png"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find("Element with the specified selector could not be found."), std::string::npos);
        EXPECT_FALSE(fs::exists(box.Path("no.png")));
    }
}

TEST(EngineConversion, HtmlStringWithFileBaseAndReportGuard) {
    Sandbox box;
    fs::create_directories(box.dir / "assets");
    std::ofstream(box.Path("assets/style.css")) << "p{font-size:40px}";
    nlohmann::json cfg = {
        {"htmlString", "<html><head><link rel=stylesheet href=style.css></head><body><p>From a string</p></body></html>"},
        {"baseUrl", "file://" + box.Path("assets/")},
        {"buildParseInfo", true},
        {"output", box.Path("out.pdf")},
        {"outputJsonFile", box.Path("cfg.json")}};
    std::ofstream(box.Path("cfg.json")) << cfg.dump();
    std::string config = ReadText(box.Path("cfg.json"));
    auto run = RunEngine(box, {box.Path("cfg.json"), "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("[main] HTML string written to temp file: "), std::string::npos);
    EXPECT_NE(run.out.find("ERROR: [PdfClient] Output JSON path is the config file (" + box.Path("cfg.json") +
                           "); writing to " + box.Path("out.pdf.json") + " instead so the config survives."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ReadText(box.Path("cfg.json")), config);
    auto report = nlohmann::json::parse(ReadText(box.Path("out.pdf.json")), nullptr, false);
    ASSERT_TRUE(report.is_object()) << ReadText(box.Path("out.pdf.json"));
    EXPECT_EQ(report["parseInfo"]["contentWidth"], 1024);
    EXPECT_NE(PdfText(box.Path("out.pdf")).find("From a string"), std::string::npos);
    EXPECT_TRUE(box.WorkingFolders().empty());
}

// A run with a data folder, as a calling library makes it: the configuration arrives encrypted,
// the output and the encrypted report land in the folder, and the folder itself stays. The folder
// is given relative and its name holds a blank and "#", which a file URL must carry encoded.
TEST(EngineConversion, EncryptedRunInARelativeDataFolder) {
    Sandbox box;
    const fs::path data = box.dir / "data #1";
    fs::create_directories(data);
    nlohmann::json cfg = {{"htmlString", "<html><body><p>From an encrypted config</p></body></html>"},
                          {"buildParseInfo", true}};
    CryptoResult sealed = EncryptReport(cfg.dump());
    ASSERT_TRUE(sealed.ok) << sealed.error;
    std::ofstream(data / "settings.bin", std::ios::binary) << sealed.data;
    const std::string relative = fs::relative(data, fs::current_path()).string();
    auto run = RunEngine(box, {"--dd=" + relative, "--is=settings.bin", "--of=out.pdf", "--os=report.bin", "--verbose"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(PdfText((data / "out.pdf").string()).find("From an encrypted config"), std::string::npos) << run.out;
    CryptoResult report = DecryptSettings(ReadText(data / "report.bin"));
    ASSERT_TRUE(report.ok) << report.error;
    auto json = nlohmann::json::parse(report.data, nullptr, false);
    ASSERT_TRUE(json.is_object()) << report.data;
    EXPECT_FALSE(json.contains("error")) << report.data;
    EXPECT_TRUE(json["parseInfo"].is_object()) << report.data;
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(box.WorkingFolders().empty());
}

// Pages that compute in workers: the browser holds a page's new dedicated workers at their
// start for us, so each must be let go, with and without every request of the page paused.
TEST(EngineConversion, WorkersRunAndTheirRequestsGoOut) {
    Server server;
    std::mutex mutex;
    std::map<std::string, std::string> headers;  // X-Test of each data request, by its asker
    server.Http().Get("/data.txt", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        headers[req.get_param_value("by")] = req.get_header_value("X-Test");
        res.set_content("from-the-data-file", "text/plain");
    });
    server.Http().Get("/w.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("fetch('/data.txt?by=dedicated').then(r=>r.text()).then(t=>postMessage(t))", "text/javascript");
    });
    server.Http().Get("/sw.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("onconnect=e=>{const p=e.ports[0];"
                        "fetch('/data.txt?by=shared').then(r=>r.text()).then(t=>p.postMessage(t))}",
                        "text/javascript");
    });
    server.Page("/", "<p id=a>dedicated waiting</p><p id=b>shared waiting</p><script>"
                     "new Worker('/w.js').onmessage=e=>{a.textContent='dedicated '+e.data};"
                     "const s=new SharedWorker('/sw.js');s.port.onmessage=e=>{b.textContent='shared '+e.data};"
                     "s.port.start();</script>");
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "every request paused" : "documents paused");
        {
            std::lock_guard<std::mutex> lock(mutex);
            headers.clear();
        }
        Sandbox box;
        nlohmann::json cfg = {{"conversionDelay", 1500}};
        if (persistent) cfg.update({{"httpRequestHeaders", {{"X-Test", "yes"}}}, {"persistentHttpRequestHeaders", true}});
        std::ofstream(box.Path("cfg.json")) << cfg.dump();
        auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf"), box.Path("cfg.json")});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::string text = PdfText(box.Path("out.pdf"));
        EXPECT_NE(text.find("dedicated from-the-data-file"), std::string::npos) << text;
        EXPECT_NE(text.find("shared from-the-data-file"), std::string::npos) << text;
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(headers.count("dedicated"), 1u);
        // A dedicated worker's requests are the page's own: paused and handled like them.
        EXPECT_EQ(headers["dedicated"], persistent ? "yes" : "");
    }
}

// A print that cannot be written names its reason, and the probe that found it leaves nothing.
TEST(EngineConversion, AnUnwritableOutputFailsWithItsReason) {
    Server server;
    server.Page("/", "<h1>Never saved</h1>");
    Sandbox box;
    fs::create_directories(box.dir / "out.pdf");
    auto run = RunEngine(box, {server.Url("/"), box.Path("out.pdf")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("PrintToPDF failed for: " + box.Path("out.pdf") + " (error " + std::to_string(EISDIR) + ")"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_directory(box.dir / "out.pdf"));
    EXPECT_TRUE(fs::is_empty(box.dir / "out.pdf"));
    EXPECT_TRUE(box.WorkingFolders().empty());
}

TEST(EngineConversion, RefusedOptionsExitOneWithOneLineAndNoFolders) {
    Sandbox box;
    auto run = RunEngine(box, {"https://example.test/", box.Path("missing/out.pdf")});
    EXPECT_EQ(run.exitCode, 1);
    // One line; its time stamp depends on the machine's load.
    const std::string line = "ERROR: [main] Output directory does not exist: " + box.Path("missing") + "\n";
    EXPECT_TRUE(run.out.rfind("[+", 0) == 0 && run.out.find("ms] ") != std::string::npos &&
                run.out.substr(run.out.find("ms] ") + 4) == line)
        << run.out;
    EXPECT_TRUE(box.WorkingFolders().empty());
    // A browser that cannot start: one reason, the failure line, exit 1 and no folders left.
    auto missing = RunEngine(box, {"https://example.test/", box.Path("out.pdf")}, {"VELLIX_BROWSER=/nonexistent"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("ERROR: [main] CefInitialize failed. Another instance may be running.\n"),
              std::string::npos)
        << missing.out;
    EXPECT_NE(missing.out.find("/nonexistent"), std::string::npos) << missing.out;
    EXPECT_TRUE(box.WorkingFolders().empty());
    auto version = RunEngine(box, {});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Vellix.Cef v" VELLIX_VERSION "\n");
}

// The usage goes to standard output, wherever the switch stands, and nothing is started.
TEST(EngineConversion, HelpPrintsTheUsageAndStartsNothing) {
    Sandbox box;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
          std::vector<std::string>{"https://example.test/", box.Path("out.pdf"), "--help"}}) {
        auto run = RunEngine(box, args, {"VELLIX_BROWSER=/nonexistent"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.rfind("Vellix.Cef v" VELLIX_VERSION " - ", 0), 0u) << run.out;
        for (const char* part : {"Usage:", "--config=", "--viewport-width=", "--no-unfold-scroll-panes", "--dd=",
                                 "--ink-measure=", "Exit codes:"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
        EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
        EXPECT_TRUE(box.WorkingFolders().empty());
        EXPECT_FALSE(fs::exists(box.Path("out.pdf")));
    }
}
