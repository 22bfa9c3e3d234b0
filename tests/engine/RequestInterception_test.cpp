// Request handling against the real browser: headers, cookies and credentials and where they
// go, challenges, the proxy, certificates, the served HTML string, and the local-file and
// localhost blocks at request time.
#include <gtest/gtest.h>

#include "tests/engine/RequestFixtures.h"

using namespace request_test;
using engine_test::PdfText;
namespace fs = std::filesystem;

namespace {

// The password holds a quote and a backslash, so it has to pass unchanged through the JSON config
// and into the Base64 of "alice:" plus the password that the expected Basic header is built from.
const char* kPassword = "pa\"ss\\w0rd";  // a quote and a backslash
// This is the value of cookie "b". It is searched for on its own as a secret, apart from the full
// Cookie header.
const char* kCookieValue = "cookie-secret-7";

// Nothing secret in the console, the log file (with the browser's own log) or the report.
void ExpectNoSecrets(const Conversion& c, const std::vector<std::string>& secrets) {
    // Each secret is looked for as a raw substring in the console output, the log file and the
    // report. The failure message names which of the three held it.
    for (const auto& secret : secrets) {
        EXPECT_EQ(c.run.out.find(secret), std::string::npos) << "in the console: " << secret;
        EXPECT_EQ(c.logFile.find(secret), std::string::npos) << "in the log file: " << secret;
        EXPECT_EQ(c.report.find(secret), std::string::npos) << "in the report: " << secret;
    }
}

}  // namespace

// Two recording servers act as two origins. Target pages pull same-origin resources, a
// cross-origin image and a redirect to the other origin, so each header's reach can be checked per
// request.
TEST(RequestHeaders, CustomHeadersCookiesAndCredentialsReachOnlyTheirRequests) {
    RecordingServer target, other;
    // An absolute URL on the other origin, embedded in the target's page, so the browser fetches
    // it as a cross-origin subresource.
    const std::string crossImage = other.Url("/cross.png");
    target.Get("/", Html("<h1>Target</h1><img src=\"/same.png\"><script src=\"/same.js\"></script>"
                         "<img src=\"" + crossImage + "\"><img src=\"/to-other.png\">"));
    target.Get("/same.png", Image());
    target.Get("/same.js", Html("/* script */"));
    // A same-origin subresource that redirects to the other origin: headers meant for the target
    // must not follow it there.
    target.Get("/to-other.png", Redirect(other.Url("/landed.png")));
    // Only the last case starts here, so its main navigation ends on the other origin.
    target.Get("/go", Redirect(other.Url("/page")));
    other.Get("/cross.png", Image());
    other.Get("/landed.png", Image());
    other.Get("/page", Html("<h1>Other page</h1><img src=\"/page.png\">"));
    other.Get("/page.png", Image());

    // This is the header value Basic authentication would send: "Basic " plus the Base64 of
    // "alice:" and the password.
    const std::string basic = "Basic " + Base64Encode(std::string("alice:") + kPassword);
    struct Expect {
        std::string path;
        std::string customHeader, authorization, cookie;  // expected values, empty: absent
    };
    struct Case {
        std::string what;
        nlohmann::json config;
        std::string start = "/";
        std::vector<Expect> atTarget;
        // The console line proves which injector mode ran ("main-nav" or "same-origin") and how
        // many custom headers and extras it took.
        std::string injectorLine;
    };
    // nlohmann::json objects keep keys sorted, so the config's "b","a" cookies arrive as a then b,
    // which is the order expected here.
    const std::string cookie = std::string("a=1; b=") + kCookieValue;
    // Custom headers alone reach only the main navigation. "persistent" also sends them to
    // same-origin subresources. Cookies and credentials reach every same-origin request. A custom
    // Authorization is still counted as one of 2 headers but is replaced by the computed Basic
    // value.
    const Case cases[] = {
        {"custom header, main navigation only",
         {{"httpRequestHeaders", {{"X-Custom", "cv"}}}},
         "/",
         {{"/", "cv", "", ""}, {"/same.png", "", "", ""}, {"/same.js", "", "", ""}},
         "[PdfClient] Header injector (main-nav) created with 1 custom header(s)."},
        {"persistent custom header",
         {{"httpRequestHeaders", {{"X-Custom", "cv"}}}, {"persistentHttpRequestHeaders", true}},
         "/",
         {{"/", "cv", "", ""}, {"/same.png", "cv", "", ""}, {"/same.js", "cv", "", ""}},
         "[PdfClient] Header injector (same-origin) created."},
        {"cookies and credentials",
         {{"httpRequestCookies", {{"b", kCookieValue}, {"a", "1"}}}, {"username", "alice"}, {"password", kPassword}},
         "/",
         {{"/", "", basic, cookie}, {"/same.png", "", basic, cookie}, {"/same.js", "", basic, cookie}},
         "[PdfClient] Header injector (same-origin) created + auth + cookies."},
        {"custom Authorization replaced by the computed one",
         {{"httpRequestHeaders", {{"Authorization", "Bearer custom"}, {"X-Custom", "cv"}}},
          {"username", "alice"},
          {"password", kPassword}},
         "/",
         {{"/", "cv", basic, ""}, {"/same.png", "", basic, ""}},
         "[PdfClient] Header injector (main-nav) created with 2 custom header(s) + auth."},
        {"redirect of the main navigation to another origin",
         {{"httpRequestHeaders", {{"X-Custom", "cv"}}},
          {"httpRequestCookies", {{"b", kCookieValue}, {"a", "1"}}},
          {"username", "alice"},
          {"password", kPassword}},
         "/go",
         {{"/go", "cv", basic, cookie}},
         "[PdfClient] Header injector (main-nav) created with 1 custom header(s) + auth + cookies."},
    };
    // Each case gets a fresh sandbox and cleared logs, so requests left from an earlier case can
    // neither satisfy nor fail this one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        target.log.Clear();
        other.log.Clear();
        Sandbox box;
        Conversion run = Convert(box, target.Url(c.start), c.config);
        // ASSERT returns from the whole test, so a failed run skips the remaining cases rather
        // than checking logs of a run that did not happen.
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        EXPECT_NE(run.run.out.find(c.injectorLine), std::string::npos) << run.run.out;
        for (const auto& e : c.atTarget) {
            // Only the first recorded request for a path is checked, so repeats of that path do
            // not affect the result.
            auto seen = target.log.For(e.path);
            ASSERT_FALSE(seen.empty()) << e.path;
            EXPECT_EQ(seen[0].Header("X-Custom"), e.customHeader) << e.path;
            EXPECT_EQ(seen[0].Header("Authorization"), e.authorization) << e.path;
            EXPECT_EQ(seen[0].Header("Cookie"), e.cookie) << e.path;
        }
        // The other origin gets none of it: not the cross-origin image, not what a redirect
        // led there, not the pages of a redirected main navigation.
        auto atOther = other.log.All();
        // Every case loads the cross-origin image, so the other origin always logs something.
        // Without this check, the absence checks below could pass on an empty list.
        ASSERT_FALSE(atOther.empty());
        for (const auto& r : atOther) {
            EXPECT_FALSE(r.Has("X-Custom")) << r.path;
            EXPECT_FALSE(r.Has("Authorization")) << r.path;
            EXPECT_FALSE(r.Has("Cookie")) << r.path;
        }
        // The Base64 form is checked too, because that is how the password would appear if the
        // Authorization header were logged.
        ExpectNoSecrets(run, {kPassword, Base64Encode(std::string("alice:") + kPassword), kCookieValue});
    }
}

// The target page and an image on the other origin both demand Basic credentials. Only the
// target's challenge may be answered.
TEST(RequestCredentials, ChallengesAreAnsweredForTheTargetsOriginOnly) {
    RecordingServer target, other;
    const std::string basic = "Basic " + Base64Encode(std::string("alice:") + kPassword);
    // Each path challenges its first request whatever it carries, then wants the right value.
    auto challenging = [basic](std::shared_ptr<std::atomic<int>> count, std::string body, std::string type) {
        return [basic, count, body, type](const httplib::Request& req, httplib::Response& res) {
            // The first request is refused even if it carries the right header, which forces the
            // challenge path. For example, call 1 sees count 0 and gets 401; call 2 gets content
            // only if its Authorization equals basic exactly.
            if ((*count)++ == 0 || req.get_header_value("Authorization") != basic) {
                res.status = 401;
                // A 401 with a Basic WWW-Authenticate header is what makes the browser raise a
                // credentials challenge.
                res.set_header("WWW-Authenticate", "Basic realm=\"vault\"");
                res.set_content("<p>denied</p>", "text/html");
                return;
            }
            res.set_content(body, type);
        };
    };
    auto secretCount = std::make_shared<std::atomic<int>>(0);
    auto imageCount = std::make_shared<std::atomic<int>>(0);
    // The vault page embeds the other origin's guarded image, so both origins challenge during one
    // conversion.
    target.Get("/secret", challenging(secretCount, "<h1>Vault open</h1><img src=\"" + other.Url("/guarded.png") + "\">",
                                      "text/html"));
    other.Get("/guarded.png", challenging(imageCount, Png(), "image/png"));

    {
        Sandbox box;
        Conversion run = Convert(box, target.Url("/secret"), {{"username", "alice"}, {"password", kPassword}});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        EXPECT_NE(run.run.out.find("[PdfClient] Providing page credentials for: " + target.Origin()),
                  std::string::npos)
            << run.run.out;
        EXPECT_NE(run.run.out.find("[PdfClient] Not providing page credentials for: " + other.Origin() +
                                   " (not the target's origin)."),
                  std::string::npos)
            << run.run.out;
        // "Vault open" in the PDF shows the target's challenge was answered and the page loaded
        // after it.
        EXPECT_NE(PdfText(box.Path("out.pdf")).find("Vault open"), std::string::npos);
        auto images = other.log.For("/guarded.png");
        ASSERT_FALSE(images.empty());
        // No request to the guarded image ever carried Authorization, even after its challenge.
        for (const auto& r : images) EXPECT_FALSE(r.Has("Authorization"));
        ExpectNoSecrets(run, {kPassword, Base64Encode(std::string("alice:") + kPassword)});
    }
    {
        // The count is reset so this run's first request to the secret page is again the
        // challenged one.
        secretCount->store(0);
        Sandbox box;
        // Without credentials the 401 is final: the conversion exits with 1 and reports the HTTP
        // error for the URL.
        Conversion run = Convert(box, target.Url("/secret"), nlohmann::json::object());
        EXPECT_EQ(run.run.exitCode, 1);
        EXPECT_NE(run.run.out.find("HTTP error 401 Unauthorized for URL: " + target.Url("/secret")), std::string::npos)
            << run.run.out;
        EXPECT_EQ(run.run.out.find("Providing page credentials"), std::string::npos);
    }
}

TEST(RequestCredentials, ProxyWithAndWithoutProxyCredentials) {
    // Like the page password, the proxy password holds a quote and a backslash.
    const std::string proxyPassword = "px\"pa\\ss";
    const std::string wanted = "Basic " + Base64Encode("pxuser:" + proxyPassword);
    // The proxy is given the expected Proxy-Authorization value. The second block relies on it
    // refusing requests that lack that value.
    TestProxy proxy(wanted);
    // .test is a reserved name, so this page can only be fetched through the proxy.
    proxy.Serve("http://proxied.test/page", Html("<h1>Through the proxy</h1>"));
    {
        Sandbox box;
        Conversion run = Convert(box, "http://proxied.test/page",
                                 {{"proxyHostName", proxy.Address()},
                                  {"proxyUsername", "pxuser"},
                                  {"proxyPassword", proxyPassword}});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        EXPECT_NE(run.run.out.find("[PdfClient] Providing proxy credentials for: 127.0.0.1"), std::string::npos)
            << run.run.out;
        EXPECT_NE(PdfText(box.Path("out.pdf")).find("Through the proxy"), std::string::npos);
        // The check accepts a match on any recorded request, since the first request may go
        // without credentials and be challenged.
        bool authorized = false;
        for (const auto& r : proxy.log.For("http://proxied.test/page"))
            authorized = authorized || r.Header("Proxy-Authorization") == wanted;
        EXPECT_TRUE(authorized);
        ExpectNoSecrets(run, {proxyPassword, Base64Encode("pxuser:" + proxyPassword)});
    }
    {
        proxy.log.Clear();
        Sandbox box;
        Conversion run = Convert(box, "http://proxied.test/page", {{"proxyHostName", proxy.Address()}});
        // Without proxy credentials the conversion exits with 1 and writes no PDF.
        EXPECT_EQ(run.run.exitCode, 1) << run.run.out;
        EXPECT_EQ(run.run.out.find("Providing proxy credentials"), std::string::npos);
        // The proxy did see the request, so the failure comes from its refusal, not from a proxy
        // that was never reached.
        EXPECT_TRUE(proxy.log.Saw("http://proxied.test/page"));
        EXPECT_FALSE(fs::exists(box.Path("out.pdf")));
    }
    {
        // A proxy that asks for nothing serves a conversion without proxy credentials.
        TestProxy open;
        open.Serve("http://proxied.test/page", Html("<h1>Open proxy</h1>"));
        Sandbox box;
        Conversion run = Convert(box, "http://proxied.test/page", {{"proxyHostName", open.Address()}});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        EXPECT_NE(PdfText(box.Path("out.pdf")).find("Open proxy"), std::string::npos);
    }
}

TEST(RequestCertificates, SelfSignedHttpsNeedsIgnoreSslErrors) {
    TlsServer https;
    // Everything below needs the TLS server to have started, so the test stops here if it did not.
    ASSERT_TRUE(https.Ok());
    https.Get("/secure", Html("<h1>Secure page</h1>"));
    const std::string url = https.Url("/secure");
    {
        Sandbox box;
        Conversion run = Convert(box, url, nlohmann::json::object());
        EXPECT_EQ(run.run.exitCode, 1);
        // -202 is the browser's network error for a certificate whose issuer is not trusted, as a
        // self-signed one is.
        EXPECT_NE(run.run.out.find("Load error -202 (ERR_CERT_AUTHORITY_INVALID) for URL: " + url), std::string::npos)
            << run.run.out;
        EXPECT_EQ(run.run.out.find("Ignoring SSL error"), std::string::npos);
    }
    {
        Sandbox box;
        Conversion run = Convert(box, url, {{"ignoreSslErrors", true}});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        // With ignoreSslErrors the error is passed over, the URL is logged and the page prints.
        EXPECT_NE(run.run.out.find("[PdfClient] Ignoring SSL error for: " + url), std::string::npos) << run.run.out;
        EXPECT_NE(PdfText(box.Path("out.pdf")).find("Secure page"), std::string::npos);
    }
}

TEST(HtmlString, ServedForAnHttpBaseUrlWhichStaysThePagesAddress) {
    RecordingServer server;
    server.Get("/docs/pics/img.png", Image());
    server.Get("/docs/", Html("<h1>The real page</h1>"));
    // A real page is also served at the base URL, so the output shows whether the string or the
    // server answered.
    const std::string base = server.Url("/docs/");
    // The script runs while parsing, before the image loads. The text therefore becomes "From the
    // string at <base> image-loaded", and the relative pics/img.png resolves to /docs/pics/img.png
    // on the server.
    const std::string html =
        "<p id=o>From the string</p><img src=\"pics/img.png\" onload=\"document.getElementById('o').textContent+="
        "' image-loaded'\"><script>document.getElementById('o').textContent+=' at '+location.href</script>";
    {
        Sandbox box;
        Conversion run = Convert(box, "", {{"htmlString", html}, {"baseUrl", base}});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        // The three lines must appear in this order: the plan announced, the string served, then
        // the load finished with HTTP 200.
        EXPECT_TRUE(InOrder(run.run.out, {"[main] HTML string will be served as the response for the base url: " + base,
                                          "[PdfClient] HTML string served as the response for the base url: " + base,
                                          "[PdfClient] Page loaded (HTTP 200)."}));
        std::string text = PdfText(box.Path("out.pdf"));
        EXPECT_NE(text.find("From the string at " + base + " image-loaded"), std::string::npos) << text;
        EXPECT_FALSE(server.log.Saw("/docs/"));  // the string answered, not the server
        EXPECT_TRUE(server.log.Saw("/docs/pics/img.png"));
    }
    {
        // Only the first navigation is answered with the string: a reload fetches the real page.
        server.log.Clear();
        Sandbox box;
        // The string reloads itself, and the conversion delay leaves time for that reload to land
        // before printing.
        Conversion run = Convert(box, "",
                                 {{"htmlString", "<p>String once</p><script>location.reload()</script>"},
                                  {"baseUrl", base},
                                  {"conversionDelay", 300}});
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        // Exactly one "served" line: the reload is not answered with the string again.
        EXPECT_EQ(Count(run.run.out, "[PdfClient] HTML string served as the response"), 1u);
        EXPECT_TRUE(server.log.Saw("/docs/"));
        std::string text = PdfText(box.Path("out.pdf"));
        EXPECT_NE(text.find("The real page"), std::string::npos) << text;
    }
}

TEST(HtmlString, LocalFilesOffBlocksOtherFilesButNotTheStringsOwnFile) {
    Sandbox files;
    fs::create_directories(files.dir / "assets");
    std::ofstream(files.Path("assets/pic.png"), std::ios::binary) << Png();
    const std::string picture = "file://" + files.Path("assets/pic.png");
    // onload and onerror append markers, so the PDF text shows whether the file image loaded or
    // was blocked.
    const std::string html = "<p id=o>String page</p><img src=\"" + picture +
                             "\" onload=\"document.getElementById('o').textContent+=' IMG-LOADED'\" "
                             "onerror=\"document.getElementById('o').textContent+=' IMG-BLOCKED'\">";
    struct Case {
        bool localFiles;
        nlohmann::json extra;
        std::string expected;
    };
    const Case cases[] = {
        {false, nlohmann::json::object(), "String page IMG-BLOCKED"},
        {true, nlohmann::json::object(), "String page IMG-LOADED"},
        // With a file base URL the string is written to a file too and relative links resolve.
        {true, {{"baseUrl", "file://" + files.Path("assets/")}}, "String page IMG-LOADED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + (c.extra.empty() ? "" : " with a file base URL"));
        Sandbox box;
        nlohmann::json config = {{"htmlString", html}, {"localFilesEnabled", c.localFiles}};
        // update merges the case's extra keys (the file base URL) into the config.
        config.update(c.extra);
        // With a file base URL the image is referenced relatively as "pic.png". It resolves
        // against assets/ to the same file.
        if (c.extra.contains("baseUrl"))
            config["htmlString"] = "<p id=o>String page</p><img src=\"pic.png\" onload=\"document.getElementById('o')"
                                   ".textContent+=' IMG-LOADED'\">";
        Conversion run = Convert(box, "", config);
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        // Every case expects the string to be written to a temp file, including those without a
        // base URL.
        EXPECT_NE(run.run.out.find("[main] HTML string written to temp file: "), std::string::npos);
        EXPECT_NE(PdfText(box.Path("out.pdf")).find(c.expected), std::string::npos) << PdfText(box.Path("out.pdf"));
        // The picture's block line appears exactly when local files are off, and never when they
        // are on.
        EXPECT_EQ(run.run.out.find("Blocked request: " + picture) != std::string::npos, !c.localFiles) << run.run.out;
        // Nothing under the sandbox's tmp folder is blocked, so the string's own file loads even
        // with local files off.
        EXPECT_EQ(run.run.out.find("Blocked request: file://" + box.Path("tmp")), std::string::npos);
    }
}

TEST(Localhost, BlockedAtRequestTimeFromAPageOfAnotherHost) {
    RecordingServer loopback;
    loopback.Get("/img.png", Image());
    loopback.Get("/style.css", Html("p{color:red}"));
    loopback.Get("/frame", Html("<p>loopback frame</p>"));
    loopback.Get("/fetch", Html("fetched"));
    loopback.Get("/xhr", Html("xhr"));
    loopback.Get("/redirected.png", Image());
    loopback.Get("/home", Html("<h1>Loopback home</h1>"));
    loopback.Post("/form", Html("<p>posted</p>"));
    const std::string lb = loopback.Origin();
    // These are other spellings of a local address on the same port: the unspecified IPv4 address
    // and the IPv6 loopback.
    const std::string zero = "http://0.0.0.0:" + std::to_string(loopback.Port()) + "/zero.png";
    const std::string v6 = "http://[::1]:" + std::to_string(loopback.Port()) + "/v6.png";
    TestProxy proxy;
    proxy.Serve("http://allowed.test/redirect-img", Redirect(lb + "/redirected.png"));
    proxy.Serve("http://allowed.test/redirect-home", Redirect(lb + "/home"));
    // The page reaches loopback in every way the blocked list names: an image, a stylesheet, an
    // iframe, a redirected image, the two other address forms, a form POST into a sink frame,
    // fetch and XHR. fetch's catch absorbs its rejection once blocked.
    proxy.Serve("http://allowed.test/",
                Html("<h1>Allowed host</h1><img src=\"" + lb + "/img.png\"><link rel=stylesheet href=\"" + lb +
                     "/style.css\"><iframe src=\"" + lb + "/frame\"></iframe><img src=\"/redirect-img\">"
                     "<img src=\"" + zero + "\"><img src=\"" + v6 + "\">"
                     "<form id=f method=post action=\"" + lb + "/form\" target=sink><input name=a value=1></form>"
                     "<iframe name=sink></iframe><script>document.getElementById('f').submit();"
                     "fetch('" + lb + "/fetch').catch(function(){});"
                     "var x=new XMLHttpRequest();x.open('GET','" + lb + "/xhr');x.send();</script>"));
    // Nine URLs, each of which must get its own block line when localhost is off.
    const std::vector<std::string> blocked = {lb + "/img.png", lb + "/style.css",        lb + "/frame", lb + "/fetch",
                                              lb + "/xhr",     lb + "/redirected.png", lb + "/form",  zero, v6};
    const nlohmann::json config = {{"proxyHostName", proxy.Address()}, {"conversionDelay", 300}};
    {
        // Allowed: the page reaches the loopback server every way (the fixture is real).
        Sandbox box;
        Conversion run = Convert(box, "http://allowed.test/", config);
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        for (const char* path : {"/img.png", "/style.css", "/frame", "/fetch", "/xhr", "/redirected.png", "/form"})
            EXPECT_TRUE(loopback.log.Saw(path)) << path;
        EXPECT_EQ(run.run.out.find("Blocked request"), std::string::npos);
    }
    {
        loopback.log.Clear();
        Sandbox box;
        nlohmann::json off = config;
        off["localhostEnabled"] = false;
        Conversion run = Convert(box, "http://allowed.test/", off);
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        // Blocking subresources does not fail the conversion: the page itself still prints.
        EXPECT_NE(PdfText(box.Path("out.pdf")).find("Allowed host"), std::string::npos);
        for (const auto& url : blocked)
            EXPECT_NE(run.run.out.find("ERROR: [PdfClient] Blocked request: " + url), std::string::npos) << url;
        // gtest evaluates the streamed message only on failure, when the log is non-empty, so
        // reading its first entry is in range.
        EXPECT_TRUE(loopback.log.All().empty()) << loopback.log.All()[0].path;
        // The redirect's source on allowed.test was fetched, so the block falls on the redirected
        // loopback request.
        EXPECT_TRUE(proxy.log.Saw("http://allowed.test/redirect-img"));
    }
    {
        // A main navigation redirected to the loopback server fails without reaching it.
        loopback.log.Clear();
        Sandbox box;
        nlohmann::json off = config;
        off["localhostEnabled"] = false;
        Conversion run = Convert(box, "http://allowed.test/redirect-home", off);
        EXPECT_EQ(run.run.exitCode, 1);
        EXPECT_NE(run.run.out.find("ERROR: [PdfClient] Blocked request: " + lb + "/home"), std::string::npos)
            << run.run.out;
        // -20 is the browser's network error for a request refused by the client, which is how the
        // blocked main navigation ends.
        EXPECT_NE(run.run.out.find("Load error -20 (ERR_BLOCKED_BY_CLIENT)"), std::string::npos) << run.run.out;
        // Even the redirected main navigation never reached the loopback server.
        EXPECT_TRUE(loopback.log.All().empty());
    }
}
