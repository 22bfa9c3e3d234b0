// What a conversion's page may reach in the host: loopback only with localhost enabled, never a
// network of the host's deny list, other local files only from an HTML string; whatever the
// conversions beside it allow. Names under loop.test resolve to loopback addresses.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/CountingProxy.h"
#include "tests/host/HostHarness.h"

using namespace host_test;

namespace {

// Every path a server was asked for.
class Hits {
public:
    // Appends under the mutex because the server's handler threads call this while the test thread
    // reads the list.
    void Record(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
    }
    // Returns a copy taken under the lock, so callers can iterate it while requests keep arriving.
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    // Tests for a prefix: rfind at position 0 matches only at the start, so "/allowed-img" counts
    // for the prefix "/allowed" but "/x/allowed" does not.
    bool Saw(const std::string& prefix) {
        for (const auto& p : Paths())
            if (p.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

// Installs one catch-all GET handler. The page map is captured by value, so it outlives this call.
// The Hits object is captured by reference and must stay alive while the server can still run the
// handler.
void Serve(httplib::Server& http, Hits& hits, const std::map<std::string, std::string>& pages) {
    http.Get(".*", [&hits, pages](const httplib::Request& req, httplib::Response& res) {
        // Records the path plus only the first query parameter in the map's order. A request for
        // "/result?html=read-secret-text" is recorded as exactly that string, which is what the
        // file-reading test matches.
        hits.Record(req.path + (req.params.empty() ? "" : "?" + req.params.begin()->first + "=" +
                                                               req.params.begin()->second));
        auto page = pages.find(req.path);
        // Paths not in the map still get a 200 answer with the body "x", so probe requests for
        // images, frames and stylesheets succeed once they reach the server.
        res.set_content(page == pages.end() ? std::string("x") : page->second, "text/html");
    });
}

class NetworkPolicyFixture : public HostFixture {
protected:
    // Replaces VELLIX_BROWSER with a shell wrapper before any test calls Init, so every browser
    // the host launches uses the test's name mapping.
    void SetUp() override {
        HostFixture::SetUp();
        // The browser maps the test's names to loopback addresses, as a resolver would.
        const char* configured = std::getenv("VELLIX_BROWSER");
        // Falls back to a fixed browser path when the variable is unset or empty.
        std::string real = configured && *configured ? configured : "/usr/lib/chromium/chromium";
        std::string wrapper = (root_ / "browser.sh").string();
        std::ofstream(wrapper) << "#!/bin/sh\nexec '" << real
                               << "' --host-resolver-rules='MAP two.loop.test 127.0.0.2, MAP *.test 127.0.0.1'"
                                  " \"$@\"\n";
        // Sets the permissions to owner_all, which makes the script executable and drops every
        // group and other bit.
        fs::permissions(wrapper, fs::perms::owner_all);
        ::setenv("VELLIX_BROWSER", wrapper.c_str(), 1);
    }
    std::string Url(const std::string& host, const std::string& path) {
        return "http://" + host + ".loop.test:" + std::to_string(server.Port()) + path;
    }
    // The host's log in the work folder; refusals of connections are written there.
    std::string HostLog() { return ReadText(root_ / "work" / "host.log"); }
};

}  // namespace

// Three conversion settings share one host that runs two conversions at a time. Only the one
// without localhostEnabled false may reach the loopback server.
TEST_F(NetworkPolicyFixture, LocalhostDisabledReachesNothingWhileConversionsBesideItLoadTheirLoopbackPages) {
    Hits hits;
    const std::string port = std::to_string(server.Port());
    // Every kind of request a page can make, by name and by literal address.
    auto probes = [&](const std::string& tag) {
        return "<img src='" + Url("a", "/" + tag + "-img") + "'><iframe src='" + Url("b", "/" + tag + "-frame") +
               "'></iframe><link rel=stylesheet href='http://127.0.0.1:" + port + "/" + tag + "-css'><script>"
               "fetch('" + Url("c", "/" + tag + "-fetch") + "').catch(() => {});"
               "new WebSocket('ws://127.0.0.1:" + port + "/" + tag + "-ws');"
               "navigator.sendBeacon('http://[::ffff:127.0.0.1]:" + port + "/" + tag + "-beacon', 'x');"
               "</script>";
    };
    Serve(server.Http(), hits, {{"/allowed", "<h1>allowed</h1>" + probes("allowed")},
                                {"/denied", "<h1>denied</h1>" + probes("denied")}});
    // A limit of two lets the allowed and restricted conversions run side by side.
    ASSERT_TRUE(Init(2)) << vlx_engine_last_error();

    WriteSettings("allowed.cfg", {{"url", Url("www", "/allowed")}});
    // The denied conversion's own page is on loopback too, so its navigation itself should never
    // reach the server.
    WriteSettings("denied.cfg", {{"url", Url("www", "/denied")}, {"localhostEnabled", false}});
    // An HTML string with localhostEnabled false: the page loads, but none of its loopback probes
    // may go out.
    WriteSettings("html.cfg", {{"htmlString", "<h1>html</h1>" + probes("html")}, {"localhostEnabled", false}});
    Completions completions;
    // Submitted together, in alternation: each waits for a browser that enforces its own rules.
    ASSERT_EQ(ConvertAsync(1, "allowed.cfg", "1.pdf", "1.report", completions), 0);
    ASSERT_EQ(ConvertAsync(2, "denied.cfg", "2.pdf", "2.report", completions), 0);
    ASSERT_EQ(ConvertAsync(3, "html.cfg", "3.pdf", "3.report", completions), 0);
    ASSERT_EQ(ConvertAsync(4, "allowed.cfg", "4.pdf", "4.report", completions), 0);
    // Waits for all four completions, for at most 240000 ms.
    ASSERT_TRUE(completions.WaitFor(4, 240000));
    auto done = completions.Snapshot();

    // Request 2's code is not asserted. Only the absence of its requests, checked below, matters
    // here.
    EXPECT_EQ(done[1].code, 0) << done[1].message;
    EXPECT_EQ(done[4].code, 0) << done[4].message;
    EXPECT_EQ(done[3].code, 0) << done[3].message;  // its page is a local file: it prints
    EXPECT_TRUE(IsPdf("1.pdf"));
    EXPECT_TRUE(IsPdf("3.pdf"));
    // The WebSocket and beacon probes of the allowed page are not required to arrive; only these
    // four are.
    for (const char* kind : {"allowed-img", "allowed-frame", "allowed-css", "allowed-fetch"})
        EXPECT_TRUE(hits.Saw(std::string("/") + kind)) << kind;
    std::string seen;
    for (const auto& p : hits.Paths()) seen += p + " ";
    // One prefix covers the denied page itself and every probe of the denied and HTML conversions.
    // On failure, the message lists every path seen.
    for (const char* prefix : {"/denied", "/html"}) EXPECT_FALSE(hits.Saw(prefix)) << seen;
    // Refused where the connection is made, not for want of a name.
    EXPECT_NE(HostLog().find("[host] Refused connection to 127.0.0.1:" + port + " (a denied network)."),
              std::string::npos)
        << HostLog();
}

TEST_F(NetworkPolicyFixture, TheHostsDenyListHoldsForEveryConversion) {
    Hits hits;
    Hits deniedHits;
    httplib::Server denied;
    Serve(denied, deniedHits, {});
    // The port is chosen by the system; a value of 0 or less means binding failed.
    int deniedPort = denied.bind_to_any_port("127.0.0.2");
    ASSERT_GT(deniedPort, 0);
    // Serves on its own thread until stop() is called at the end of the test.
    std::thread deniedThread([&] { denied.listen_after_bind(); });
    const std::string other = std::to_string(deniedPort);
    Serve(server.Http(), hits,
          {{"/page", "<h1>page</h1><img src='http://two.loop.test:" + other + "/by-name'><img src='http://127.0.0.2:" +
                         other + "/by-address'><script>fetch('http://127.0.0.2:" + other +
                         "/fetch').catch(() => {});</script><img src='/own-img'>"}});
    ::setenv("VLX_HOST_DENY_NETS", " 192.0.2.0/24 ,127.0.0.2/32", 1);
    bool started = Init(1);
    ::unsetenv("VLX_HOST_DENY_NETS");
    ASSERT_TRUE(started) << vlx_engine_last_error();

    WriteSettings("page.cfg", {{"url", Url("www", "/page")}});
    EXPECT_EQ(Convert("page.cfg", "page.pdf", "page.report"), 0) << vlx_engine_last_error();
    EXPECT_TRUE(IsPdf("page.pdf"));
    EXPECT_TRUE(hits.Saw("/own-img"));  // loopback itself is not on the list
    // The streamed front() is evaluated only when the expectation fails, that is, when the list is
    // not empty.
    EXPECT_TRUE(deniedHits.Paths().empty()) << deniedHits.Paths().front();
    vlx_engine_shutdown();
    EXPECT_NE(HostLog().find("[host] Refused connection to 127.0.0.2:" + other + " (a denied network)."),
              std::string::npos)
        << HostLog();
    // Stopping makes listen_after_bind return, so the join can finish.
    denied.stop();
    deniedThread.join();
}

// A /40 prefix is longer than the 32 bits of an IPv4 address. The valid first entry does not save
// the list, and the message quotes only the bad entry.
TEST_F(NetworkPolicyFixture, AnInvalidDenyListFailsInitAndNamesTheEntry) {
    ::setenv("VLX_HOST_DENY_NETS", "10.0.0.0/8,10.0.0.0/40", 1);
    bool started = Init(1);
    ::unsetenv("VLX_HOST_DENY_NETS");
    EXPECT_FALSE(started);
    EXPECT_STREQ(vlx_engine_last_error(), "VLX_HOST_DENY_NETS: \"10.0.0.0/40\" is not a network range (address/prefix).");
}

TEST_F(NetworkPolicyFixture, OnlyAPageFromAnHtmlStringReadsOtherLocalFiles) {
    Hits hits;
    Serve(server.Http(), hits, {});
    // The file sits in the data folder beside page.html, so both pages try to read a local file
    // that is not their own.
    std::ofstream(Data("secret.txt")) << "secret-text";
    // Synchronous requests: both are made before the page has loaded, so before it prints.
    const std::string reader =
        "<script>let v = 'refused'; try { const x = new XMLHttpRequest(); x.open('GET', 'file://" +
        Data("secret.txt").string() + "', false); x.send(); v = 'read-' + x.responseText; } catch (e) {}"
        "const r = new XMLHttpRequest(); r.open('GET', 'http://127.0.0.1:" + std::to_string(server.Port()) +
        "/result?' + document.title + '=' + v, false); r.send();</script>";
    std::ofstream(Data("page.html")) << "<title>file</title>" + reader;
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();

    WriteSettings("file.cfg", {{"url", "file://" + Data("page.html").string()}});
    WriteSettings("html.cfg", {{"htmlString", "<title>html</title>" + reader}});
    // The order file, HTML string, file shows that the HTML string's permission does not carry
    // over to a later file conversion.
    EXPECT_EQ(Convert("file.cfg", "file.pdf", "file.report"), 0) << vlx_engine_last_error();
    EXPECT_EQ(Convert("html.cfg", "html.pdf", "html.report"), 0) << vlx_engine_last_error();
    EXPECT_EQ(Convert("file.cfg", "file2.pdf", "file2.report"), 0) << vlx_engine_last_error();
    std::string seen;
    for (const auto& p : hits.Paths()) seen += p + " ";
    EXPECT_TRUE(hits.Saw("/result?file=refused")) << seen;
    EXPECT_TRUE(hits.Saw("/result?html=read-secret-text")) << seen;
    // The prefix "/result?file=read" would match "read-secret-text" from either file conversion.
    EXPECT_FALSE(hits.Saw("/result?file=read")) << seen;
}

// Three conversions run at once: one direct, one through an open proxy with localhostEnabled
// false, and one through a proxy that asks for credentials.
TEST_F(NetworkPolicyFixture, AConversionsProxyServesItAloneWithItsCredentialsAndStaysReachableWithoutLocalhost) {
    Hits hits;
    Serve(server.Http(), hits, {{"/direct", "<h1>direct</h1>"}});
    vellix_test::CountingProxy open;
    vellix_test::CountingProxy guarded("dXNlcjpwYXNz");  // user:pass
    ASSERT_TRUE(Init(3)) << vlx_engine_last_error();

    WriteSettings("direct.cfg", {{"url", Url("www", "/direct")}});
    WriteSettings("open.cfg", {{"url", "http://proxied.test/open"}, {"proxyHostName", open.Address()},
                               {"localhostEnabled", false}});
    WriteSettings("guarded.cfg", {{"url", "http://proxied.test/guarded"}, {"proxyHostName", guarded.Address()},
                                  {"proxyUsername", "user"}, {"proxyPassword", "pass"}});
    Completions completions;
    ASSERT_EQ(ConvertAsync(1, "direct.cfg", "1.pdf", "1.report", completions), 0);
    ASSERT_EQ(ConvertAsync(2, "guarded.cfg", "2.pdf", "2.report", completions), 0);
    ASSERT_EQ(ConvertAsync(3, "open.cfg", "3.pdf", "3.report", completions), 0);
    ASSERT_TRUE(completions.WaitFor(3, 180000));
    auto done = completions.Snapshot();
    for (int id : {1, 2, 3}) {
        EXPECT_EQ(done[id].code, 0) << id << " " << done[id].message;
        EXPECT_TRUE(IsPdf(std::to_string(id) + ".pdf")) << id;
    }
    // Each proxy saw exactly one target, its own conversion's URL. The direct conversion went
    // through neither proxy.
    EXPECT_EQ(open.Targets(), std::vector<std::string>{"http://proxied.test/open"});
    EXPECT_EQ(guarded.Targets(), std::vector<std::string>{"http://proxied.test/guarded"});
    // At least one challenge shows the guarded proxy asked for credentials before it served the
    // page.
    EXPECT_GE(guarded.Challenged(), 1);
    EXPECT_TRUE(hits.Saw("/direct"));
}
