// A proxy per browser context: requests of a context created with a proxy go through it (its
// credentials answered per request), those of other contexts do not.
#include <gtest/gtest.h>

#include "tests/CountingProxy.h"
#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;
using vellix_test::CountingProxy;

namespace {

std::string Text(const std::shared_ptr<TestClient>& client) {
    return Evaluate(client->browser, "document.getElementById('via') ? document.getElementById('via').textContent : "
                                     "document.body.textContent");
}

}  // namespace

TEST(ProxyContext, OnlyTheContextCreatedWithAProxyUsesItAndItsCredentialsAreAnswered) {
    CountingProxy open;
    CountingProxy guarded("dXNlcjpwYXNz");  // user:pass
    TestServer direct;
    direct.Page("/direct", "<p id=via>direct</p>");
    BrowserTestBase base;
    ASSERT_TRUE(base.Start()) << GetLastError();

    struct Case {
        CountingProxy* proxy;  // null: a context without one
        std::string url;
        std::string text;
    } cases[] = {
        {&open, "http://127.0.0.1:8/a", "proxied http://127.0.0.1:8/a"},
        {nullptr, direct.Url("/direct"), "direct"},
        {&guarded, "http://127.0.0.1:8/b", "proxied http://127.0.0.1:8/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ContextOptions options;
        if (c.proxy) options.proxyServer = c.proxy->Address();
        // Loopback through the proxy too: a request that missed it would find nothing on port 8.
        if (c.proxy) options.proxyBypassList = "<-loopback>";
        auto context = CurrentEngine()->CreateContext(options);
        ASSERT_TRUE(context);
        auto client = std::make_shared<TestClient>();
        client->auth = [](bool isProxy, const std::string&, std::shared_ptr<AuthCallback> callback) {
            if (!isProxy) return false;
            callback->Continue("user", "pass");
            return true;
        };
        ASSERT_TRUE(Open(c.url, client, {}, nullptr, context));
        ASSERT_TRUE(RunUntil([&] { return client->Has("end main") || client->Has("error main"); }, 20000))
            << client->Dump();
        EXPECT_EQ(Text(client), c.text) << client->Dump();
        client->browser->CloseBrowser();
        ASSERT_TRUE(RunUntil([&] { return client->closed; }));
    }
    // The direct page's context never reached a proxy; each proxy saw only its own context's page.
    EXPECT_EQ(open.Targets(), std::vector<std::string>{"http://127.0.0.1:8/a"});
    EXPECT_EQ(guarded.Targets(), std::vector<std::string>{"http://127.0.0.1:8/b"});
    EXPECT_GE(guarded.Challenged(), 1);
}
