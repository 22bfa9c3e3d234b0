// Form login and POST submission against the real browser: the login sets a cookie the target
// then requires, whichever way its form submits; POST fields arrive in name order.
#include <gtest/gtest.h>

#include "tests/engine/RequestFixtures.h"

using namespace request_test;
using engine_test::PdfText;

namespace {

const std::string kUser = "alice@example.com";
// The password mixes both quote kinds, a backslash and a space, so a password pasted into script
// or a form body without escaping would reach /do-login changed and be refused, and its middle
// "w0rd" is what the log check below looks for.
const std::string kPassword = "pa\"ss\\w0rd 'x'";  // quotes and a backslash

// The ids match the selectors #user and #pass given by Login, and the names u and p are what
// /do-login reads, so the three login pages differ only in how they submit.
const char* kFields = "<input id=user name=u><input id=pass name=p type=password>";

// A login site: /login-* pages, POST /do-login sets the session cookie for the right
// credentials, /target (GET or POST) needs the cookie.
struct LoginSite {
    RecordingServer server;
    // Guards attempts and posts, which the request handlers fill while the test reads and clears
    // them between cases.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> attempts;  // user, password as received
    std::vector<std::pair<std::string, std::string>> posts;     // body, content type of POST /target

    LoginSite() {
        server.Get("/login-navigates", Html(std::string("<form method=post action=/do-login>") + kFields +
                                            "<button id=go type=submit>Sign in</button></form>"));
        server.Get("/login-slow", Html(std::string("<form method=post action=/do-login?slow=1>") + kFields +
                                       "<button id=go type=submit>Sign in</button></form>"));
        server.Get("/login-fetch",
                   Html(std::string(kFields) +
                        "<button id=go type=button onclick=\"fetch('/do-login',{method:'POST',body:new "
                        "URLSearchParams({u:document.getElementById('user').value,p:document.getElementById('pass')"
                        ".value})})\">Sign in</button>"));
        // Every attempt is recorded before the credentials are checked, so a mangled password
        // still counts as one attempt but gets no cookie and leaves the target at 403.
        server.Post("/do-login", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                attempts.emplace_back(req.get_param_value("u"), req.get_param_value("p"));
            }
            // A slow server keeps the login's own navigation loading for a while.
            if (req.has_param("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(800));
            // Both fields must match byte for byte; only then is the session cookie set, for the
            // whole site through Path=/.
            if (req.get_param_value("u") == kUser && req.get_param_value("p") == kPassword)
                res.set_header("Set-Cookie", "session=ok; Path=/");
            // The POST form after the login is built in this document: its legacy charset must
            // not change how the fields are encoded.
            res.set_content("<h1>Welcome</h1>", "text/html; charset=iso-8859-1");
        });
        // One handler serves GET and POST so both tests share the same cookie check; a POST body
        // is recorded before that check, so a refused post still shows up in posts.
        auto target = [this](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "POST") {
                std::lock_guard<std::mutex> lock(mutex);
                posts.push_back({req.body, req.get_header_value("Content-Type")});
            }
            // Any Cookie header containing session=ok passes; without it the answer is 403, which
            // the first block of the login test expects to end the run with exit code 1.
            if (req.get_header_value("Cookie").find("session=ok") == std::string::npos) {
                res.status = 403;
                res.set_content("<p>no session</p>", "text/html");
                return;
            }
            // The request body is echoed into the page, so the POST test can find the encoded
            // fields in the PDF text; for a GET the paragraph stays empty.
            res.set_content("<h1>Members only</h1><p id=body>" + req.body + "</p>", "text/html; charset=utf-8");
        };
        server.Get("/target", target);
        server.Post("/target", target);
    }
    // Configuration for a login through the given page: the selectors point at kFields and at the
    // #go button that each login page provides.
    nlohmann::json Login(const std::string& page) {
        return {{"loginPage", server.Url(page)},
                {"loginUsernameSelector", "#user"},
                {"loginPasswordSelector", "#pass"},
                {"loginSubmitSelector", "#go"},
                {"loginUsername", kUser},
                {"loginPassword", kPassword}};
    }
};

}  // namespace

TEST(LoginForm, TheLoginCookieOpensTheTargetWhicheverWayTheFormSubmits) {
    LoginSite site;
    const std::string target = site.server.Url("/target");
    {
        // Without the login the target refuses.
        Sandbox box;
        // An empty configuration means no login, so the target gets no cookie.
        Conversion run = Convert(box, target, nlohmann::json::object());
        EXPECT_EQ(run.run.exitCode, 1);
        EXPECT_NE(run.run.out.find("HTTP error 403 Forbidden for URL: " + target), std::string::npos) << run.run.out;
    }
    struct Case {
        std::string page;
        std::vector<std::string> lines;  // in order, after the fill script
        // Text that must not occur anywhere in the log for this case.
        std::vector<std::string> absent;
    };
    const std::string waiting =
        "[PdfClient] The login's own navigation is still loading - waiting for it before navigating to the target.";
    const std::string ignoring = "[PdfClient] Ignoring post-submit navigation to: " + site.server.Url("/do-login");
    // /login-navigates posts a real form; /login-slow posts the same form, but the 800 ms answer
    // keeps that navigation loading, so the wait line comes first; /login-fetch posts from script
    // without navigating, so none of the navigation lines may appear.
    const Case cases[] = {
        {"/login-navigates", {ignoring, "[PdfClient] The login's own navigation is over."}, {}},
        {"/login-slow",
         {waiting, ignoring, "[PdfClient] The login's own navigation is over."},
         {}},
        {"/login-fetch", {}, {"Ignoring post-submit navigation", "The login's own navigation is over.", waiting}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        {
            std::lock_guard<std::mutex> lock(site.mutex);
            // Cleared for each case, so the single attempt checked below belongs to this run only.
            site.attempts.clear();
        }
        Sandbox box;
        Conversion run = Convert(box, target, site.Login(c.page));
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        // Each run shares this start; the case's own lines follow the fill script, and the target
        // load comes last.
        std::vector<std::string> lines = {"[main] CreateBrowser starting (preload)...",
                                          "[PdfClient] Preload complete, navigating to login page: " +
                                              site.server.Url(c.page),
                                          "[PdfClient] Login page loaded (HTTP 200), filling credentials...",
                                          "[PdfClient] Executing login fill script."};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        lines.push_back("[PdfClient] Login complete, navigating to: " + target);
        lines.push_back("[PdfClient] Page loaded (HTTP 200).");
        EXPECT_TRUE(InOrder(run.run.out, lines));
        for (const auto& line : c.absent) EXPECT_EQ(run.run.out.find(line), std::string::npos) << line;
        // The wait line appears once at most, even in the slow case where the wait is expected.
        EXPECT_LE(Count(run.run.out, waiting), 1u);
        if (c.page == "/login-fetch") {
            // No navigation of its own: the target waits for the grace period after the answer.
            long filled = LineTime(run.run.out, "[PdfClient] Executing login fill script.");
            long navigated = LineTime(run.run.out, "[PdfClient] Login complete, navigating to: ");
            // With no navigation to wait for, at least 300 ms must pass between the fill script
            // and the move to the target.
            EXPECT_GE(navigated - filled, 300) << run.run.out;
        }
        EXPECT_NE(PdfText(box.Path("out.pdf")).find("Members only"), std::string::npos);
        {
            std::lock_guard<std::mutex> lock(site.mutex);
            // Exactly one attempt: the login posted once, neither repeated nor skipped.
            ASSERT_EQ(site.attempts.size(), 1u);
            EXPECT_EQ(site.attempts[0].first, kUser);
            EXPECT_EQ(site.attempts[0].second, kPassword);  // unchanged, quote and backslash included
        }
        // No output of the run may contain the password's middle, so the password was never
        // echoed.
        EXPECT_EQ(run.Everything().find("w0rd"), std::string::npos) << "the password was logged";
    }
}

TEST(PostFields, ArriveInNameOrderWithTheBrowsersFormEncoding) {
    LoginSite site;
    // "submit" and "appendChild" would shadow the form's own methods if the script called them plainly.
    const nlohmann::json fields = {
        {"b", "2 &=x"}, {"a", "1"}, {"\xc3\xbc", "\xc3\xa9"}, {"submit", "go"}, {"appendChild", "x"}};
    // Keys in byte order, with the non-ASCII key last; the value "2 &=x" becomes 2+%26%3Dx, since
    // the space turns into + and & and = are percent-encoded.
    const std::string encoded = "a=1&appendChild=x&b=2+%26%3Dx&submit=go&%C3%BC=%C3%A9";
    struct Case {
        std::string what;
        nlohmann::json config;
        std::vector<std::string> lines;
    };
    nlohmann::json afterLogin = site.Login("/login-navigates");
    // The login configuration plus the fields, so the post goes to /target after the login has set
    // the cookie.
    afterLogin["httpPostFields"] = fields;
    // The direct case needs the session cookie some other way.
    const Case cases[] = {
        {"without login",
         {{"httpPostFields", fields}, {"httpRequestCookies", {{"session", "ok"}}}},
         {"[main] CreateBrowser starting (preload)...",
          "[PdfClient] Preload complete, navigating to: " + site.server.Url("/target"),
          "[PdfClient] POST via JS form with 5 field(s).", "[PdfClient] Page loaded (HTTP 200)."}},
        {"after login",
         afterLogin,
         {"[PdfClient] Login complete, navigating to: " + site.server.Url("/target"),
          "[PdfClient] POST via JS form with 5 field(s).", "[PdfClient] Page loaded (HTTP 200)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(site.mutex);
            // Cleared for each case so the single post checked below comes from this run.
            site.posts.clear();
        }
        Sandbox box;
        Conversion run = Convert(box, site.server.Url("/target"), c.config);
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        EXPECT_TRUE(InOrder(run.run.out, c.lines));
        // Held to the end of the iteration, while posts is read.
        std::lock_guard<std::mutex> lock(site.mutex);
        ASSERT_EQ(site.posts.size(), 1u);
        // Both paths must send exactly this body, in this field order and with this encoding.
        EXPECT_EQ(site.posts[0].first, encoded);
        EXPECT_EQ(site.posts[0].second, "application/x-www-form-urlencoded");
        // The target echoes the body into the page, so the same encoded string must also appear in
        // the PDF text.
        EXPECT_NE(PdfText(box.Path("out.pdf")).find(encoded), std::string::npos) << PdfText(box.Path("out.pdf"));
    }
}
