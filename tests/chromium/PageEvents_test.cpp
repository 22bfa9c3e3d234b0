// What a page does to the browser beyond loading: dialogs, its own print(), failures that
// still say something (an HTTP status without a body, a URL handed to the system).
#include <gtest/gtest.h>

#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

class PageEventsTest : public ::testing::Test, public BrowserTestBase {
protected:
    void SetUp() override { ASSERT_TRUE(Start()) << GetLastError(); }
    void TearDown() override { Shutdown(); }
    TestServer server;
};


// Writes what alert, confirm and prompt returned into #o.
const char* kDialogs =
    "document.getElementById('o').textContent=[String(alert('one')),confirm('two'),prompt('three','dflt')].join('|')";

}  // namespace

// An unanswered dialog would hold the page: its parsing, its load and every evaluation.
TEST_F(PageEventsTest, DialogsBeforeAndAfterLoadAreAnsweredAtOnce) {
    server.Page("/before", std::string("<p id=o>waiting</p><script>") + kDialogs + "</script><p>rest</p>");
    server.Page("/after", std::string("<p id=o>waiting</p><script>addEventListener('load',function(){"
                                      "setTimeout(function(){") + kDialogs + "},0)})</script>");
    for (const char* path : {"/before", "/after"}) {
        SCOPED_TRACE(path);
        auto client = Open(server.Url(path));
        ASSERT_TRUE(client);
        ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
        std::string text;
        ASSERT_TRUE(RunUntil([&] {
            text = Evaluate(client->browser, "document.getElementById('o').textContent");
            return text != "waiting";
        }, 10000)) << text;
        EXPECT_EQ(text, "undefined|true|dflt");
        client->browser->CloseBrowser();
        ASSERT_TRUE(RunUntil([&] { return client->closed; }));
    }
}

// Chromium asks before leaving only a page the user has interacted with.
TEST_F(PageEventsTest, LeavingAPageThatAsksFirstGoesOn) {
    server.Page("/stay", "<p>stay</p><script>addEventListener('beforeunload',function(e){e.preventDefault();"
                         "e.returnValue='sure?'})</script>");
    server.Page("/next", "<p>next</p>");
    auto client = Open(server.Url("/stay"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main 200 " + server.Url("/stay")); })) << client->Dump();
    client->browser->CallDevTools("Runtime.evaluate", {{"expression", "location.href='/next'"}, {"userGesture", true}});
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main 200 " + server.Url("/next")); })) << client->Dump();
}

TEST_F(PageEventsTest, ThePagesOwnPrintDoesNothingAndOurPrintGoesOn) {
    server.Page("/", "<p id=o>printed</p><script>print();addEventListener('load',function(){setTimeout(function(){"
                     "print();document.getElementById('o').textContent='went on'},0)})</script>");
    auto client = Open(server.Url("/"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    ASSERT_TRUE(RunUntil([&] {
        return Evaluate(client->browser, "document.getElementById('o').textContent") == "went on";
    }));
    bool done = false, ok = false;
    size_t bytes = 0;
    PdfChunkSink sink;
    sink.chunk = [&bytes](std::string_view chunk) {
        bytes += chunk.size();
        return true;
    };
    sink.done = [&](bool success) {
        done = true;
        ok = success;
        Waiter::Instance().Notify();
    };
    client->browser->PrintToPDF(PdfPrintSettings{}, std::move(sink));
    ASSERT_TRUE(RunUntil([&] { return done; }, 20000));
    EXPECT_TRUE(ok);
    EXPECT_GT(bytes, 0u);
}

TEST_F(PageEventsTest, AnHttpErrorWithoutABodyCarriesItsStatus) {
    server.Http().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
    server.Page("/full", "<p>denied</p>", 403);
    auto client = Open(server.Url("/empty"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("error main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("error main -379 ERR_HTTP_RESPONSE_CODE_FAILURE " + server.Url("/empty") + " after 403"))
        << client->Dump();
    // With a body the page is shown and ends with its status, as before.
    auto full = Open(server.Url("/full"));
    ASSERT_TRUE(full);
    ASSERT_TRUE(RunUntil([&] { return full->Has("end main"); })) << full->Dump();
    EXPECT_TRUE(full->Has("end main 403 ")) << full->Dump();
    EXPECT_FALSE(full->Has("error main")) << full->Dump();
}

// The browser hands such URLs to the system and only aborts the navigation; no other event
// would ever come for it. (A navigation really aborted stays -3: see BrowserTest.)
TEST_F(PageEventsTest, AUrlHandedToTheSystemFailsAtOnce) {
    for (const std::string url : {"ftp://127.0.0.1:9/file.html", "vellix-app://open/doc"}) {
        auto client = Open(url);
        ASSERT_TRUE(client);
        ASSERT_TRUE(RunUntil([&] { return client->Has("error main"); })) << client->Dump();
        EXPECT_TRUE(client->Has("error main -302 ERR_UNKNOWN_URL_SCHEME " + url)) << client->Dump();
    }
    // Refused before any request is announced.
    const std::string extension = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/page.html";
    auto client = Open(extension);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("error main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("error main -20 ERR_BLOCKED_BY_CLIENT " + extension)) << client->Dump();
}
