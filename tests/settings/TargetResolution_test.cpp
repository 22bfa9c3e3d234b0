#include "settings/TargetResolution.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(ResolveScheme, TurnsPathsIntoFileUrlsAndTheRestIntoHttps) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"https://example.test/a", "https://example.test/a"},
        {"ftp://x/y", "ftp://x/y"},
        {"example.test/docs/page", "https://example.test/docs/page"},
        {"C:\\docs\\a.html", "file:///C:/docs/a.html"},
        {"c:/docs/a.html", "file:///c:/docs/a.html"},
        {"\\\\server\\share\\a.html", "https://\\\\server\\share\\a.html"},
        {"/srv/pages/../a.html", "file:///srv/a.html"},
        {"no-such-file.html", "https://no-such-file.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveScheme(c.in), c.out) << c.in;
}

TEST(ResolveScheme, RelativePathOfExistingFileBecomesAbsoluteFileUrl) {
    fs::path dir = fs::temp_directory_path() / ("vellix_rs_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "page.html") << "<p>x</p>";
    auto old = fs::current_path();
    fs::current_path(dir);
    std::string url = ResolveScheme("page.html");
    fs::current_path(old);
    fs::remove_all(dir);
    EXPECT_EQ(url, "file://" + (dir / "page.html").string());
}

TEST(CheckTarget, RefusesEmptyTargetsAndMissingOutputFolders) {
    std::string tmp = fs::temp_directory_path().string();
    struct Case { std::string url, output; bool htmlOnly, ok; };
    const Case cases[] = {
        {"https://a.test/", "out.pdf", false, true},
        {"", "out.pdf", true, true},
        {"", "out.pdf", false, false},
        {"https://a.test/", "", false, false},
        {"https://a.test/", tmp + "/out.pdf", false, true},
        {"https://a.test/", "/out.pdf", false, true},
        {"https://a.test/", tmp + "/no-such-vellix-dir/out.pdf", false, false},
        {"https://a.test/", "/etc/hostname/out.pdf", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckTarget(c.url, c.output, c.htmlOnly), c.ok) << c.url << " " << c.output;
}

TEST(UrlPredicates, FileAndHttpSchemes) {
    EXPECT_TRUE(IsFileUrl("FILE:///etc/passwd"));
    EXPECT_TRUE(IsFileUrl("file:///tmp/a.html"));
    EXPECT_FALSE(IsFileUrl("file:/tmp/a.html"));
    EXPECT_FALSE(IsFileUrl("https://file://"));
    EXPECT_TRUE(IsHttpUrl("HTTPS://a.test/"));
    EXPECT_TRUE(IsHttpUrl("http://a.test/"));
    EXPECT_FALSE(IsHttpUrl("://a.test/"));
    EXPECT_FALSE(IsHttpUrl("ftp://a.test/"));
    EXPECT_FALSE(IsHttpUrl("file:///a"));
}

TEST(IsLocalHostUrl, CatchesEveryLoopbackSpelling) {
    const char* local[] = {
        "http://localhost/", "HTTP://LOCALHOST:8080/x", "http://127.0.0.1/", "http://127.8.9.10:1/",
        "http://[::1]/", "http://[::1]:8080/", "http://0.0.0.0:9000/", "http://[::]/",
        "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "http://localhost./", "http://app.localhost/",
        "http://2130706433/", "http://0x7f.1/", "http://0177.0.0.1/", "http://127.1/", "http://0x7f000001/",
        "http://user:pw@127.0.0.1/", "http://evil.test@localhost/", "http://127.0.0.1\\@evil.test/",
        "http:///127.0.0.1/", "http://%6c%6fcalhost/", "ws://localhost/socket", "http://127.0.0.1?q", "http://0/",
        "http://127.0.0.1.example.test/",  // any host beginning with "127." is refused
        "http://[::1]junk/",               // judged by what stands in the brackets
    };
    for (const char* url : local) EXPECT_TRUE(IsLocalHostUrl(url)) << url;
    const char* remote[] = {
        "https://example.test/", "http://128.0.0.1/", "http://[::2]/", "http://localhost.example.test/",
        "http://10.0.0.1/", "localhost", "http://[::ffff:10.0.0.1]/",
        "http://user@example.test/127.0.0.1", "http://example.test/?h=localhost",
    };
    for (const char* url : remote) EXPECT_FALSE(IsLocalHostUrl(url)) << url;
}

TEST(InsertBaseTag, PlacesTagAfterHeadOrInFront) {
    const std::string tag = "<base href=\"https://b.test/dir/\">";
    struct Case { std::string html, out; };
    const Case cases[] = {
        {"<html><head><title>t</title></head></html>", "<html><head>" + tag + "<title>t</title></head></html>"},
        {"<HTML><HEAD lang=\"en\"><p>x", "<HTML><HEAD lang=\"en\">" + tag + "<p>x"},
        {"<header>top</header><head>", tag + "<header>top</header><head>"},
        {"<p>no head</p>", tag + "<p>no head</p>"},
        {"<head", tag + "<head"},
        {"<head\n", tag + "<head\n"},
        {"", tag},
    };
    for (const auto& c : cases) EXPECT_EQ(InsertBaseTag(c.html, "https://b.test/dir/"), c.out) << c.html;
    EXPECT_EQ(InsertBaseTag("<head></head>", ""), "<head></head>");
}

TEST(ApplyTargetRules, RefusesLocalTargetsAndServesHtmlForHttpBase) {
    ConversionSettings s;
    s.url = "file:///tmp/a.html";
    s.localFilesEnabled = false;
    EXPECT_FALSE(ApplyTargetRules(s));

    s = {};
    s.htmlString = "<p>x</p>";
    s.baseUrl = "http://0x7f.1:8080/";
    s.localhostEnabled = false;
    EXPECT_FALSE(ApplyTargetRules(s));

    s = {};
    s.htmlString = "<p>x</p>";
    s.baseUrl = "https://b.test/";
    ASSERT_TRUE(ApplyTargetRules(s));
    EXPECT_EQ(s.url, "https://b.test/");
    EXPECT_TRUE(s.serveHtmlString);

    s = {};
    s.htmlString = "<p>x</p>";
    s.baseUrl = "file:///srv/";
    ASSERT_TRUE(ApplyTargetRules(s));
    EXPECT_TRUE(s.url.empty());
    EXPECT_FALSE(s.serveHtmlString);
}
