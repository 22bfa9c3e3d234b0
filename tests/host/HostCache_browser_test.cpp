// Cache modes of the host's slots against a server that counts hits, echoes cookies and has a
// Basic page: a slot keeps its cache between conversions, never what identifies the visitor.
#include <atomic>
#include <mutex>

#include "tests/host/HostHarness.h"

using namespace host_test;

namespace {

// The image is served with a one-hour public max-age, so a cache kept across conversions leaves
// the hit counter where it was.
const char* kImage = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>";

}  // namespace

TEST_F(HostFixture, SlotsKeepTheirCacheButNotCookiesStorageOrCredentials) {
    // The counter is atomic because server threads raise it while the test thread reads it.
    std::atomic<int> imageHits{0};
    // Guards cookiesSeen, which server threads append to and the test reads at the end.
    std::mutex cookiesMutex;
    std::vector<std::string> cookiesSeen;  // the Cookie header of each /check page
    server.Http().Get("/img.svg", [&](const httplib::Request&, httplib::Response& res) {
        ++imageHits;
        res.set_header("Cache-Control", "public, max-age=3600");
        res.set_content(kImage, "image/svg+xml");
    });
    // A frame of another origin keeps storage of its own, which must go too.
    std::string frameOrigin = server.Url("/");
    frameOrigin.replace(frameOrigin.find("127.0.0.1"), 9, "localhost");
    server.Http().Get("/set", [&](const httplib::Request&, httplib::Response& res) {
        // The cookie lasts an hour, so only the host's clearing, not expiry, can keep it off the
        // later /check requests.
        res.set_header("Set-Cookie", "visitor=A; Max-Age=3600; Path=/");
        res.set_content("<img src=/img.svg><script>localStorage.setItem('k','A')</script><p>set</p>"
                        "<iframe src='" + frameOrigin + "frame-set'></iframe>",
                        "text/html");
    });
    server.Http().Get("/frame-set", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<script>localStorage.setItem('f','A')</script><p>frame set</p>", "text/html");
    });
    server.Http().Get("/frame-check", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p id=s></p><script>document.getElementById('s').textContent="
                        "'frame:'+localStorage.getItem('f')</script>",
                        "text/html");
    });
    server.Http().Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(cookiesMutex);
            // get_header_value gives an empty string when no Cookie header came.
            cookiesSeen.push_back(req.get_header_value("Cookie"));
        }
        res.set_content("<img src=/img.svg><p id=s></p><script>document.getElementById('s').textContent="
                        "'stored:'+localStorage.getItem('k')</script><iframe src='" + frameOrigin + "frame-check'></iframe>",
                        "text/html");
    });
    server.Http().Get("/basic", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Basic dXNlcjpzZWNyZXQ=") {  // user:secret
            // The 401 with a WWW-Authenticate challenge lets the browser answer with the
            // configured username and password.
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
            res.set_content("denied", "text/plain");
            return;
        }
        res.set_content("<p>inside</p>", "text/html");
    });
    // With one slot, every conversion lands on slot 0, the slot the log lines below name.
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    // Returns the exit code paired with the log text, so a failed assertion prints the log.
    auto run = [&](const std::string& name, nlohmann::json settings) {
        WriteSettings(name + ".cfg", settings);
        std::string log = (root_ / (name + ".log")).string();
        int code = vlx_convert(DataDir().c_str(), (name + ".cfg").c_str(), (name + ".pdf").c_str(),
                               (name + ".report").c_str(), log.c_str());
        return std::make_pair(code, ReadText(log));
    };
    // Extracts the PDF's text with the external pdftotext tool; if popen fails, the result is
    // empty and the find checks fail.
    auto text = [&](const std::string& name) {
        std::string out;
        std::string command = "pdftotext " + Data(name + ".pdf").string() + " -";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    };

    auto a = run("a", {{"url", server.Url("/set")}, {"httpCache", "all"}});
    ASSERT_EQ(a.first, 0) << a.second;
    EXPECT_NE(a.second.find("[host] HTTP cache all: slot 0 cold."), std::string::npos) << a.second;
    // The first conversion fetches the image once, which is the baseline for the cached run.
    EXPECT_EQ(imageHits.load(), 1);

    // Same slot, "all" again: the image comes from the cache, A's cookie and storage are gone.
    auto b = run("b", {{"url", server.Url("/check")}, {"httpCache", "all"}});
    ASSERT_EQ(b.first, 0) << b.second;
    EXPECT_NE(b.second.find("[host] HTTP cache all: slot 0 warm."), std::string::npos) << b.second;
    // Still one hit: the /check page's image came from slot 0's cache.
    EXPECT_EQ(imageHits.load(), 1);
    // "stored:null" shows the main origin's localStorage was emptied, and "frame:null" shows the
    // same for the frame's origin.
    EXPECT_NE(text("b").find("stored:null"), std::string::npos) << text("b");
    EXPECT_NE(text("b").find("frame:null"), std::string::npos) << text("b");

    // "thirdParty" after "all": a fresh context, so the image is fetched again.
    auto c = run("c", {{"url", server.Url("/check")}, {"httpCache", "thirdParty"}});
    ASSERT_EQ(c.first, 0) << c.second;
    EXPECT_NE(c.second.find("[host] HTTP cache thirdParty: slot 0 held a all cache - fresh context."),
              std::string::npos)
        << c.second;

    // Clear: a context of its own every time.
    const int beforeClear = imageHits.load();
    auto d = run("d", {{"url", server.Url("/check")}, {"httpCache", "clear"}});
    ASSERT_EQ(d.first, 0) << d.second;
    EXPECT_NE(d.second.find("[host] HTTP cache clear: slot 0 held a thirdParty cache - fresh context."),
              std::string::npos)
        << d.second;
    ASSERT_EQ(run("e", {{"url", server.Url("/check")}, {"httpCache", "clear"}}).first, 0);
    // Each clear conversion fetched the image itself, adding exactly two hits.
    EXPECT_EQ(imageHits.load(), beforeClear + 2);
    {
        std::lock_guard<std::mutex> lock(cookiesMutex);
        // None of the /check requests from b to e carried the cookie that a's /set page set.
        for (const auto& cookie : cookiesSeen) EXPECT_EQ(cookie.find("visitor=A"), std::string::npos) << cookie;
    }

    // Credentials run as clear, and are not left behind for the next conversion.
    auto f = run("f", {{"url", server.Url("/basic")}, {"httpCache", "all"}, {"username", "user"}, {"password", "secret"}});
    ASSERT_EQ(f.first, 0) << f.second;
    EXPECT_NE(f.second.find("[host] HTTP cache all requested; the conversion carries credentials, cookies, headers, "
                            "POST fields or a login page, so it runs as clear."),
              std::string::npos)
        << f.second;
    auto g = run("g", {{"url", server.Url("/basic")}, {"httpCache", "all"}});
    // Without credentials the 401 is not answered, because nothing from f's credentials or page
    // was kept for g.
    EXPECT_EQ(g.first, 1);
    EXPECT_NE(Report("g.report").value("error", std::string()).find("401"), std::string::npos);
    // The last error is the same text as the report's error.
    EXPECT_EQ(vlx_engine_last_error(), Report("g.report").value("error", std::string()));
}
