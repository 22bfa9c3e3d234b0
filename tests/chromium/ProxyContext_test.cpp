// A proxy per browser context: requests of a context created with a proxy go through it (its
// credentials answered per request), those of other contexts do not.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

// A forward proxy on 127.0.0.1 that answers every request itself and counts them. With
// `credentials` ("user:password" in Basic form) it asks for them first.
class CountingProxy {
public:
    explicit CountingProxy(std::string credentials = "") : credentials_(std::move(credentials)) {
        server_.Http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!credentials_.empty() && req.get_header_value("Proxy-Authorization") != "Basic " + credentials_) {
                ++challenged_;
                res.status = 407;
                res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
                return;
            }
            // The browser's own favicon request comes or not, as it likes.
            if (req.target.find("/favicon.ico") == std::string::npos) targets_.push_back(req.target);
            res.set_content("<p id=via>proxied " + req.target + "</p>", "text/html");
        });
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
    std::vector<std::string> Targets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets_;
    }
    int Challenged() {
        std::lock_guard<std::mutex> lock(mutex_);
        return challenged_;
    }

private:
    std::string credentials_;
    TestServer server_;
    std::mutex mutex_;
    std::vector<std::string> targets_;
    int challenged_ = 0;
};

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
        {&open, "http://proxied.test/a", "proxied http://proxied.test/a"},
        {nullptr, direct.Url("/direct"), "direct"},
        {&guarded, "http://proxied.test/b", "proxied http://proxied.test/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ContextOptions options;
        if (c.proxy) options.proxyServer = c.proxy->Address();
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
    EXPECT_EQ(open.Targets(), std::vector<std::string>{"http://proxied.test/a"});
    EXPECT_EQ(guarded.Targets(), std::vector<std::string>{"http://proxied.test/b"});
    EXPECT_GE(guarded.Challenged(), 1);
}
