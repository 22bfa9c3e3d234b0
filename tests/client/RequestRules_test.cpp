#include "client/RequestRules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/Text.h"

namespace {

struct Pair {
    std::string in, out;
};

}  // namespace

TEST(CanonicalUrl, WritesUrlsTheWayTheBrowserDoes) {
    const Pair cases[] = {
        {"HTTP://Example.COM", "http://example.com/"},
        {"http://example.com:80/a", "http://example.com/a"},
        {"https://example.com:0443/", "https://example.com/"},
        {"https://example.com:8443/x?y=1#f", "https://example.com:8443/x?y=1#f"},
        {"http://0x7f.0.0.1:8080/a/./b/../c", "http://127.0.0.1:8080/a/c"},
        {"http://127.1", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://example.com/a b?q=a b'#f g", "http://example.com/a%20b?q=a%20b%27#f%20g"},
        {"http:\\\\example.com\\x", "http://example.com/x"},
        {"http://example.com/%2e%2E/x", "http://example.com/x"},
        {"http://example.com/a/..", "http://example.com/"},
        {"http://example.com/a/./", "http://example.com/a/"},
        {"http://example.com/{a}`", "http://example.com/%7Ba%7D%60"},
        {"http://example.com/\xc3\xbc", "http://example.com/%C3%BC"},
        {"  http://example.com/a\tb  ", "http://example.com/ab"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http://u:p@Example.com:080/", "http://u:p@example.com/"},
        {"http://[0:0::1]:81/", "http://[::1]:81/"},
        {"http://[::1]:0080/x", "http://[::1]/x"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"ws://Example.com:80/", "ws://example.com/"},
        // International names in their ASCII form, whatever their case or percent-encoding.
        {"http://b\xc3\xbc" "cher.de/x", "http://xn--bcher-kva.de/x"},
        {"http://B\xc3\x9c" "CHER.de/", "http://xn--bcher-kva.de/"},
        {"http://b%C3%BCcher.de/", "http://xn--bcher-kva.de/"},
        {"file:///tmp/a b/index.html", "file:///tmp/a%20b/index.html"},
        {"file://localhost/tmp/x", "file:///tmp/x"},
        {"file:///C:/x/../y", "file:///C:/y"},
        // Not rewritten: other schemes and text that does not parse.
        {"about:blank", "about:blank"},
        {"data:text/html,<p>A B</p>", "data:text/html,<p>A B</p>"},
        {"not a url", "not a url"},
        {"http://exa mple.com/", "http://exa mple.com/"},
        {"http://example.com:99999/", "http://example.com:99999/"},
        {"http://1.2.3.4.5/", "http://1.2.3.4.5/"},
        {"http:///", "http:///"},
        {"file://[::1]:5/x", "file://[::1]:5/x"},
        {"http://[::1]x/", "http://[::1]x/"},
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalUrl(c.in), c.out) << c.in;
}

TEST(UrlOrigin, SchemeHostAndOnlyANonDefaultPort) {
    const Pair cases[] = {
        {"http://Example.com/a?b#c", "http://example.com"},
        {"http://example.com:80/", "http://example.com"},
        {"https://example.com:443/", "https://example.com"},
        {"http://example.com:443/", "http://example.com:443"},
        {"https://example.com:8443/x", "https://example.com:8443"},
        {"http://alice:secret@example.com/", "http://example.com"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"https://www.b\xc3\xbc" "cher.de/a", "https://www.xn--bcher-kva.de"},
        {"file:///tmp/index.html", "file://"},
        {"about:blank", ""},
        {"garbage", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlOrigin(c.in), c.out) << c.in;
}

TEST(SiteKey, LastTwoLabelsOrTheWholeHost) {
    const Pair cases[] = {
        {"https://www.Example.com/a", "example.com"},
        {"http://a.b.example.co.uk/", "co.uk"},
        {"http://example.com:8080/", "example.com"},
        {"http://localhost:3000/", "localhost"},
        {"http://127.0.0.1:8080/", "127.0.0.1"},
        {"http://[::1]/", "[::1]"},
        {"http://intranet/", "intranet"},
        {"https://shop.b\xc3\xbc" "cher.de/", "xn--bcher-kva.de"},
        {"ftp://files.example.com/", ""},
        {"file:///tmp/x", ""},
        {"about:blank", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SiteKey(c.in), c.out) << c.in;
}

TEST(MaskUrlPassword, MasksOnlyThePassword) {
    const Pair cases[] = {
        {"http://alice:s3cret@example.com/a", "http://alice:***@example.com/a"},
        {"https://alice:p%40ss:word@example.com:8443/?q=@x", "https://alice:***@example.com:8443/?q=@x"},
        {"http://alice@example.com/", "http://alice@example.com/"},
        {"http://example.com/path?mail=a:b@c", "http://example.com/path?mail=a:b@c"},
        {"http://example.com/", "http://example.com/"},
        {"no url at all", "no url at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskUrlPassword(c.in), c.out) << c.in;
}

TEST(Credentials, CookieHeaderAndBasicValue) {
    EXPECT_EQ(CookieHeader({{"b", "2"}, {"a", "x=y; z"}, {"B", "3"}}), "B=3; a=x=y; z; b=2");
    EXPECT_EQ(CookieHeader({}), "");
    EXPECT_EQ(BasicAuthorization("alice", "pa\"ss\\word"), "Basic " + Base64Encode("alice:pa\"ss\\word"));
    EXPECT_EQ(BasicAuthorization("alice", "wonder"), "Basic YWxpY2U6d29uZGVy");
    EXPECT_EQ(BasicAuthorization("alice", ""), "");
    EXPECT_EQ(BasicAuthorization("", "wonder"), "");
}

TEST(InterceptsSubResources, OnlyOptionsThatActOnSubResources) {
    struct Case {
        const char* what;
        void (*set)(ConversionSettings&);
        int cacheMode;
        bool expected;
    };
    const Case cases[] = {
        {"plain", [](ConversionSettings&) {}, 0, false},
        {"custom header, main navigations only", [](ConversionSettings& s) { s.httpRequestHeaders["X-A"] = "1"; }, 0,
         false},
        {"html string served", [](ConversionSettings& s) { s.serveHtmlString = true; s.htmlString = "<p>x</p>"; }, 0,
         false},
        {"ignore ssl errors", [](ConversionSettings& s) { s.ignoreSslErrors = true; }, 0, false},
        {"user name alone", [](ConversionSettings& s) { s.username = "alice"; }, 0, false},
        {"shared cache all", [](ConversionSettings&) {}, 2, false},
        {"persistent header",
         [](ConversionSettings& s) { s.httpRequestHeaders["X-A"] = "1"; s.persistentHttpRequestHeaders = true; }, 0,
         true},
        {"cookies", [](ConversionSettings& s) { s.httpRequestCookies["a"] = "1"; }, 0, true},
        {"credentials", [](ConversionSettings& s) { s.username = "alice"; s.password = "pw"; }, 0, true},
        {"proxy credentials", [](ConversionSettings& s) { s.proxyUsername = "p"; s.proxyPassword = "q"; }, 0, true},
        {"local files off", [](ConversionSettings& s) { s.localFilesEnabled = false; }, 0, true},
        {"localhost off", [](ConversionSettings& s) { s.localhostEnabled = false; }, 0, true},
        {"shared cache third party", [](ConversionSettings&) {}, 1, true},
    };
    for (const auto& c : cases) {
        ConversionSettings s;
        c.set(s);
        EXPECT_EQ(InterceptsSubResources(s, c.cacheMode), c.expected) << c.what;
    }
}

namespace {

const auto kNeverFirstParty = [](const std::string&) { return false; };

RequestAction Decide(const RequestPolicy& p, const std::string& url, bool mainNavigation, bool served = false) {
    return DecideRequest(p, RequestFacts{url, mainNavigation}, served, kNeverFirstParty);
}

}  // namespace

TEST(DecideRequest, LocalFilesAreBlockedExceptTheHtmlStringsOwnFile) {
    ConversionSettings s;
    s.localFilesEnabled = false;
    s.htmlString = "<p>x</p>";
    const std::string own = "file:///tmp/cef_cache_1/index.html";
    RequestPolicy p = MakeRequestPolicy(s, own, 0);
    EXPECT_EQ(Decide(p, own, true), RequestAction::Default);
    EXPECT_EQ(Decide(p, "FILE:///tmp/cef_cache_1/index.html", true), RequestAction::Default);
    EXPECT_EQ(Decide(p, "file:///tmp/cef_cache_1/img.png", false), RequestAction::Block);
    EXPECT_EQ(Decide(p, "file:///etc/passwd", false), RequestAction::Block);
    EXPECT_EQ(Decide(p, "FiLe:///etc/passwd", true), RequestAction::Block);
    EXPECT_EQ(Decide(p, "http://example.com/", false), RequestAction::Default);

    // Without an HTML string no file is anybody's own.
    ConversionSettings url;
    url.localFilesEnabled = false;
    RequestPolicy q = MakeRequestPolicy(url, "http://example.com/", 0);
    EXPECT_EQ(Decide(q, "file:///tmp/cef_cache_1/index.html", false), RequestAction::Block);
    // The browser's own pages go with local files.
    for (const char* internal : {"chrome://version/", "view-source:http://example.com/", "devtools://devtools/x",
                                 "chrome-untrusted://print/", "Chrome-Extension://abc/x.html"})
        EXPECT_EQ(Decide(q, internal, true), RequestAction::Block) << internal;
    // Files are fine when allowed.
    RequestPolicy open = MakeRequestPolicy(ConversionSettings{}, "http://example.com/", 0);
    EXPECT_EQ(Decide(open, "file:///etc/hosts", false), RequestAction::Default);
    EXPECT_EQ(Decide(open, "chrome://version/", true), RequestAction::Default);
}

TEST(DecideRequest, EverySpellingOfLocalhostIsBlockedAtRequestTime) {
    ConversionSettings s;
    s.localhostEnabled = false;
    RequestPolicy p = MakeRequestPolicy(s, "http://example.com/", 0);
    for (const char* url : {"http://127.0.0.1:8080/", "http://127.0.0.5/", "http://localhost/", "http://LOCALHOST:81/x",
                            "http://app.localhost/", "http://[::1]/", "http://0.0.0.0:9000/", "http://[::]/",
                            "http://2130706433/", "http://0x7f.1/", "https://127.1/", "ws://127.0.0.1/",
                            "http://user:pw@127.0.0.1/", "http://[::ffff:7f00:1]/"})
        EXPECT_EQ(Decide(p, url, false), RequestAction::Block) << url;
    for (const char* url : {"http://example.com/", "http://128.0.0.1/", "http://localhost.example.com/",
                            "http://10.0.0.1/"})
        EXPECT_EQ(Decide(p, url, false), RequestAction::Default) << url;
    RequestPolicy open = MakeRequestPolicy(ConversionSettings{}, "http://example.com/", 0);
    EXPECT_EQ(Decide(open, "http://127.0.0.1/", false), RequestAction::Default);
}

TEST(DecideRequest, TheHtmlStringAnswersTheFirstMainNavigationToTheBaseUrlOnly) {
    ConversionSettings s;
    s.htmlString = "<p>x</p>";
    s.baseUrl = "http://Example.com:80/docs";
    s.serveHtmlString = true;
    RequestPolicy p = MakeRequestPolicy(s, s.baseUrl, 0);
    EXPECT_EQ(Decide(p, "http://example.com/docs", true), RequestAction::ServeHtmlString);
    EXPECT_EQ(Decide(p, "http://example.com/docs", true, true), RequestAction::Default);  // already served
    EXPECT_EQ(Decide(p, "http://example.com/docs", false), RequestAction::Default);       // not a main navigation
    EXPECT_EQ(Decide(p, "http://example.com/docs/", true), RequestAction::Default);
    EXPECT_EQ(Decide(p, "http://example.com/other", true), RequestAction::Default);
    // A fragment on the base URL does not hide it from the request, which has none.
    s.baseUrl = "http://example.com/docs#top";
    EXPECT_EQ(Decide(MakeRequestPolicy(s, s.baseUrl, 0), "http://example.com/docs", true),
              RequestAction::ServeHtmlString);
}

TEST(DecideRequest, InjectorsFollowOriginNavigationAndPersistence) {
    struct Case {
        const char* what;
        bool headers, persistent, credentials, cookies;
        std::string url;
        bool mainNavigation;
        RequestAction expected;
    };
    const std::string same = "http://example.com/img.png", cross = "http://other.example.com/img.png";
    const std::string target = "http://example.com/";
    using A = RequestAction;
    const Case cases[] = {
        {"nothing to inject", false, false, false, false, target, true, A::Default},
        {"headers, main navigation", true, false, false, false, target, true, A::MainNavigationHeaders},
        {"headers, same-origin image", true, false, false, false, same, false, A::Default},
        {"headers, redirect elsewhere", true, false, false, false, cross, true, A::ScrubHeaders},
        {"persistent headers, main navigation", true, true, false, false, target, true, A::SameOriginHeaders},
        {"persistent headers, same-origin image", true, true, false, false, same, false, A::SameOriginHeaders},
        {"persistent headers, cross-origin image", true, true, false, false, cross, false, A::ScrubHeaders},
        {"credentials, main navigation", false, false, true, false, target, true, A::SameOriginHeaders},
        {"credentials, same-origin image", false, false, true, false, same, false, A::SameOriginHeaders},
        {"credentials, other port", false, false, true, false, "http://example.com:8080/", false, A::ScrubHeaders},
        {"credentials, other scheme", false, false, true, false, "https://example.com/", false, A::ScrubHeaders},
        {"cookies, same-origin script", false, false, false, true, "http://example.com/app.js", false,
         A::SameOriginHeaders},
        {"cookies, cross-origin image", false, false, false, true, cross, false, A::ScrubHeaders},
        {"headers and cookies, main navigation", true, false, false, true, target, true, A::MainNavigationHeaders},
        {"headers and cookies, same-origin image", true, false, false, true, same, false, A::SameOriginHeaders},
    };
    for (const auto& c : cases) {
        ConversionSettings s;
        if (c.headers) s.httpRequestHeaders["X-Custom"] = "v";
        s.persistentHttpRequestHeaders = c.persistent;
        if (c.credentials) {
            s.username = "alice";
            s.password = "wonder";
        }
        if (c.cookies) s.httpRequestCookies["session"] = "abc";
        RequestPolicy p = MakeRequestPolicy(s, target, 0);
        EXPECT_EQ(Decide(p, c.url, c.mainNavigation), c.expected) << c.what;
    }
}

TEST(DecideRequest, SharedCacheBypassForMainNavigationsAndFirstParties) {
    RequestPolicy p = MakeRequestPolicy(ConversionSettings{}, "https://www.example.com/", 1);
    auto firstParty = [](const std::string& url) { return SiteKey(url) == "example.com"; };
    EXPECT_EQ(DecideRequest(p, {"https://cdn.other.org/x.js", true}, false, firstParty), RequestAction::CacheBypass);
    EXPECT_EQ(DecideRequest(p, {"https://static.example.com/a.css", false}, false, firstParty),
              RequestAction::CacheBypass);
    EXPECT_EQ(DecideRequest(p, {"https://cdn.other.org/x.js", false}, false, firstParty), RequestAction::Default);
    RequestPolicy clear = MakeRequestPolicy(ConversionSettings{}, "https://www.example.com/", 0);
    EXPECT_EQ(DecideRequest(clear, {"https://www.example.com/", true}, false, firstParty), RequestAction::Default);
}

TEST(InjectedHeaders, ComputedCredentialsAndCookiesWinOverCustomHeaders) {
    ConversionSettings s;
    s.httpRequestHeaders = {{"X-B", "b"}, {"X-A", "a"}, {"Authorization", "Bearer custom"},
                            {"cookie", "custom=1"}, {"authorization", "lower"}};
    s.username = "alice";
    s.password = "wonder";
    s.httpRequestCookies = {{"z", "26"}, {"a", "1"}};
    RequestPolicy p = MakeRequestPolicy(s, "http://example.com/", 0);
    const InjectedHeaders main = MainNavigationHeaders(p);
    EXPECT_EQ(main, (InjectedHeaders{{"Authorization", "Basic YWxpY2U6d29uZGVy"},
                                     {"Cookie", "a=1; z=26"},
                                     {"X-A", "a"},
                                     {"X-B", "b"}}));
    // Custom headers reach other requests only when persistent.
    EXPECT_EQ(SameOriginHeaders(p),
              (InjectedHeaders{{"Authorization", "Basic YWxpY2U6d29uZGVy"}, {"Cookie", "a=1; z=26"}}));
    s.persistentHttpRequestHeaders = true;
    EXPECT_EQ(SameOriginHeaders(MakeRequestPolicy(s, "http://example.com/", 0)), main);

    // Without credentials the caller's own Authorization header goes through.
    ConversionSettings plain;
    plain.httpRequestHeaders = {{"Authorization", "Bearer custom"}};
    EXPECT_EQ(MainNavigationHeaders(MakeRequestPolicy(plain, "http://example.com/", 0)),
              (InjectedHeaders{{"Authorization", "Bearer custom"}}));
    // Everything that may be injected is scrubbed from requests to other origins.
    auto scrubbed = ScrubbedHeaders(p);
    EXPECT_NE(std::find(scrubbed.begin(), scrubbed.end(), std::make_pair(std::string("Cookie"), std::string("a=1; z=26"))),
              scrubbed.end());
    EXPECT_NE(std::find(scrubbed.begin(), scrubbed.end(),
                        std::make_pair(std::string("Authorization"), std::string("Basic YWxpY2U6d29uZGVy"))),
              scrubbed.end());
    EXPECT_NE(std::find(scrubbed.begin(), scrubbed.end(), std::make_pair(std::string("X-A"), std::string("a"))),
              scrubbed.end());
}
