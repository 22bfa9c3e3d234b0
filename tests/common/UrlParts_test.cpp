#include "common/UrlParts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// nullptr: the part is absent (for `host`: no authority; for `scheme`: SplitUrl fails).
struct Case {
    const char* url;
    const char* scheme;
    const char* userInfo;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
};

void ExpectPart(bool present, std::string_view value, const char* expected, const char* what, const char* url) {
    EXPECT_EQ(present, expected != nullptr) << what << " of " << url;
    if (expected) {
        EXPECT_EQ(value, expected) << what << " of " << url;
    }
}

TEST(SplitUrl, CutsEveryPartWhereTheBrowserDoes) {
    const Case cases[] = {
        {"https://example.com/a/b?x=1#top", "https", nullptr, "example.com", nullptr, "/a/b", "x=1", "top"},
        {"http://example.com", "http", nullptr, "example.com", nullptr, "", nullptr, nullptr},
        {"HTTP://Example.COM:8080/", "HTTP", nullptr, "Example.COM", "8080", "/", nullptr, nullptr},
        {"http://host:/", "http", nullptr, "host", "", "/", nullptr, nullptr},
        // IPv6 hosts keep their brackets; a colon inside them is no port.
        {"http://[::1]:8080/x", "http", nullptr, "[::1]", "8080", "/x", nullptr, nullptr},
        {"https://[2001:db8::1]/", "https", nullptr, "[2001:db8::1]", nullptr, "/", nullptr, nullptr},
        {"http://[::1]junk/", "http", nullptr, "[::1]junk", nullptr, "/", nullptr, nullptr},
        {"http://[::1/", "http", nullptr, "[::1", nullptr, "/", nullptr, nullptr},
        // User information ends at the last "@" of the authority, so a password may hold one.
        {"http://user:p@ss@host.test:443/p", "http", "user:p@ss", "host.test", "443", "/p", nullptr, nullptr},
        {"ws://user@[::1]:80/s", "ws", "user", "[::1]", "80", "/s", nullptr, nullptr},
        {"http://a.test/path?mail=a:b@c", "http", nullptr, "a.test", nullptr, "/path", "mail=a:b@c", nullptr},
        {"http://a.test#f?g", "http", nullptr, "a.test", nullptr, "", nullptr, "f?g"},
        {"http://a.test?#", "http", nullptr, "a.test", nullptr, "", "", ""},
        // Special schemes: any slashes before the authority, a backslash ends it.
        {"http:///127.0.0.1/x", "http", nullptr, "127.0.0.1", nullptr, "/x", nullptr, nullptr},
        {"http:\\\\host\\p", "http", nullptr, "host", nullptr, "\\p", nullptr, nullptr},
        {"http://127.0.0.1\\@evil.test/", "http", nullptr, "127.0.0.1", nullptr, "\\@evil.test/", nullptr, nullptr},
        {"https:example.com", "https", nullptr, "example.com", nullptr, "", nullptr, nullptr},
        // File URLs: an authority only after two slashes; a drive letter belongs to the path.
        {"file:///etc/hosts", "file", nullptr, "", nullptr, "/etc/hosts", nullptr, nullptr},
        {"file://server/share/x", "file", nullptr, "server", nullptr, "/share/x", nullptr, nullptr},
        {"file://C:/dir/x", "file", nullptr, "", nullptr, "C:/dir/x", nullptr, nullptr},
        {"file:/etc/hosts", "file", nullptr, nullptr, nullptr, "/etc/hosts", nullptr, nullptr},
        {"file:///a%20b?q#f", "file", nullptr, "", nullptr, "/a%20b", "q", "f"},
        // Other schemes: an authority only after "//", ended by "/" alone.
        {"socks5://u:pw@proxy:1080", "socks5", "u:pw", "proxy", "1080", "", nullptr, nullptr},
        {"foo://host\\x/y", "foo", nullptr, "host\\x", nullptr, "/y", nullptr, nullptr},
        {"mailto:a@b.test", "mailto", nullptr, nullptr, nullptr, "a@b.test", nullptr, nullptr},
        {"about:blank", "about", nullptr, nullptr, nullptr, "blank", nullptr, nullptr},
        {"localhost:8080", "localhost", nullptr, nullptr, nullptr, "8080", nullptr, nullptr},
        // No scheme.
        {"no url at all", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"://host/", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        const bool ok = SplitUrl(c.url, parts);
        EXPECT_EQ(ok, c.scheme != nullptr) << c.url;
        if (!ok) {
            EXPECT_TRUE(parts.scheme.empty() && parts.path.empty() && !parts.hasAuthority) << c.url;
            continue;
        }
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        ExpectPart(parts.hasAuthority, parts.host, c.host, "host", c.url);
        ExpectPart(parts.hasUserInfo, parts.userInfo, c.userInfo, "user info", c.url);
        ExpectPart(parts.hasPort, parts.port, c.port, "port", c.url);
        EXPECT_EQ(parts.path, c.path) << c.url;
        ExpectPart(parts.hasQuery, parts.query, c.query, "query", c.url);
        ExpectPart(parts.hasFragment, parts.fragment, c.fragment, "fragment", c.url);
    }
}

TEST(SplitUrl, AuthorityIsUserInfoHostAndPortTogether) {
    UrlParts parts;
    ASSERT_TRUE(SplitUrl("http://u:p@[::1]:81/x", parts));
    EXPECT_EQ(parts.authority, "u:p@[::1]:81");
    ASSERT_TRUE(SplitUrl("file://C:/x", parts));
    EXPECT_EQ(parts.authority, "");
}

TEST(UrlSchemes, ValidSpecialAndDefaultPorts) {
    EXPECT_TRUE(IsValidScheme("svn+ssh"));
    EXPECT_TRUE(IsValidScheme("a1.-+"));
    EXPECT_FALSE(IsValidScheme("1http"));
    EXPECT_FALSE(IsValidScheme("my_scheme"));
    EXPECT_FALSE(IsValidScheme(""));
    for (const char* scheme : {"http", "HTTPS", "ws", "wss", "ftp", "File"}) EXPECT_TRUE(IsSpecialScheme(scheme)) << scheme;
    for (const char* scheme : {"socks5", "about", "data", "httpx", ""}) EXPECT_FALSE(IsSpecialScheme(scheme)) << scheme;
    EXPECT_EQ(DefaultPort("http"), 80);
    EXPECT_EQ(DefaultPort("HTTPS"), 443);
    EXPECT_EQ(DefaultPort("ws"), 80);
    EXPECT_EQ(DefaultPort("wss"), 443);
    EXPECT_EQ(DefaultPort("ftp"), 21);
    EXPECT_EQ(DefaultPort("file"), -1);
    EXPECT_EQ(DefaultPort("socks5"), -1);
}

}  // namespace
