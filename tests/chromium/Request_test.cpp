/*
 * Checks how the browser lets its client see, change and answer requests. These include header
 * injection when every request is intercepted, interception of documents only by default, a
 * handler that serves a page itself, blocked resources and documents, blocked file URLs, Basic
 * authentication that is answered, refused or rejected, and certificate errors that are refused or
 * accepted. Handlers reach the browser through TestClient's resourceHandler, auth and certificate
 * hooks, and each test checks the events the client logged, shown through Dump on failure. Server
 * handlers run on the server's thread, so state shared with them is locked or atomic.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <fstream>

#include "common/Text.h"
#include "tests/chromium/TestClient.h"

using namespace chromium;
using namespace chromium::testing;

namespace {

class RequestTest : public ::testing::Test, public BrowserTestBase {
protected:
    // Every test needs a running browser; a failed Start stops the test and prints GetLastError's
    // text.
    void SetUp() override { ASSERT_TRUE(Start()) << GetLastError(); }
    void TearDown() override { Shutdown(); }
    TestServer server;
};

// Adds the same X-Vellix header to each request it sees, then lets the request continue.
class HeaderInjector : public ResourceRequestHandler {
public:
    ReturnValue OnBeforeResourceLoad(BrowserPtr, FramePtr, RequestPtr request, std::shared_ptr<Callback>) override {
        request->SetHeaderByName("X-Vellix", "injected", true);
        return RV_CONTINUE;
    }
};

// Cancels each request it sees, which the tests expect to show up as ERR_BLOCKED_BY_CLIENT.
class Blocker : public ResourceRequestHandler {
public:
    ReturnValue OnBeforeResourceLoad(BrowserPtr, FramePtr, RequestPtr, std::shared_ptr<Callback>) override {
        return RV_CANCEL;
    }
};

// Serves a fixed body as a 200 UTF-8 HTML response, taking the whole body in as many Read calls as
// needed.
class StringAnswer : public ResourceHandler {
public:
    explicit StringAnswer(std::string body) : body_(std::move(body)) {}
    // Accepts every request without looking at it.
    bool Open(RequestPtr, bool& handle) override {
        handle = true;
        return true;
    }
    void GetResponseHeaders(ResponsePtr response, int64_t& length, std::string&) override {
        response->SetStatus(200);
        response->SetMimeType("text/html");
        response->SetCharset("utf-8");
        length = int64_t(body_.size());
    }
    // Copies at most what remains: with a 50-byte body and 32 bytes asked each time, the reads
    // give 32, then 18, then 0, and that last call returns false, which ends the body.
    bool Read(void* out, int bytesToRead, int& bytesRead) override {
        bytesRead = int(std::min<size_t>(size_t(bytesToRead), body_.size() - offset_));
        std::memcpy(out, body_.data() + offset_, size_t(bytesRead));
        offset_ += size_t(bytesRead);
        return bytesRead > 0;
    }

private:
    std::string body_;
    size_t offset_ = 0;
};

// Hands out a fresh StringAnswer for each request, so every response starts reading its body at
// offset 0.
class Answerer : public ResourceRequestHandler {
public:
    explicit Answerer(std::string body) : body_(std::move(body)) {}
    std::shared_ptr<ResourceHandler> GetResourceHandler(BrowserPtr, FramePtr, RequestPtr) override {
        return std::make_shared<StringAnswer>(body_);
    }

private:
    std::string body_;
};

}  // namespace

TEST_F(RequestTest, HeadersInjectedIntoEveryRequestWhenAllAreIntercepted) {
    // Records each request as its path plus the X-Vellix value it carried, empty when the header
    // was missing.
    std::vector<std::string> seen;
    std::mutex m;
    // The route matches only /page and /style.css.
    server.Http().Get(R"(/(page|style\.css))", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(req.path + " " + req.get_header_value("X-Vellix"));
        }
        res.set_content(req.path == "/page" ? "<link rel=stylesheet href='/style.css'><p>x</p>" : "p{}",
                        req.path == "/page" ? "text/html" : "text/css");
    });
    auto client = std::make_shared<TestClient>();
    // The handler is given for every request only because intercept_all_requests is set below.
    client->resourceHandler = [](FramePtr, RequestPtr, bool) { return std::make_shared<HeaderInjector>(); };
    BrowserSettings settings;
    settings.intercept_all_requests = true;
    client = Open(server.Url("/page"), client, settings);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    // The lock is held while reading, since the server thread may still be adding entries.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/page injected"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/style.css injected"), seen.end());
}

TEST_F(RequestTest, DocumentsOnlyInterceptionSeesNoSubResources) {
    server.Page("/page", "<img src='/img.png'><p>x</p>");
    // The image is served empty; only its request matters.
    server.Page("/img.png", "");
    auto client = Open(server.Url("/page"));
    ASSERT_TRUE(client);
    // Waiting for stopped, rather than the end of the load, gives the image request time to
    // appear.
    ASSERT_TRUE(RunUntil([&] { return client->Has("stopped"); })) << client->Dump();
    // Without intercept_all_requests only the main frame's document reaches the client, so the
    // image never appears.
    ASSERT_EQ(client->resourceRequests.size(), 1u);
    EXPECT_EQ(client->resourceRequests[0], std::to_string(RT_MAIN_FRAME) + " " + server.Url("/page"));
}

TEST_F(RequestTest, ResourceHandlerAnswersTheRequestItself) {
    auto client = std::make_shared<TestClient>();
    // Only the navigation to /served gets an answer; every other request gets no handler and goes
    // to the network as usual.
    client->resourceHandler = [](FramePtr, RequestPtr request, bool isNavigation) -> std::shared_ptr<ResourceRequestHandler> {
        if (isNavigation && request->GetURL().find("/served") != std::string::npos) {
            return std::make_shared<Answerer>("<script>console.log('served ' + document.characterSet)</script>");
        }
        return nullptr;
    };
    // The server has no /served page, so a 200 here can only come from the Answerer.
    client = Open(server.Url("/served"), client);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("end main 200 " + server.Url("/served"))) << client->Dump();
    // UTF-8 shows that the charset set in GetResponseHeaders reached the document.
    EXPECT_TRUE(client->Has("console 2 served UTF-8")) << client->Dump();
}

TEST_F(RequestTest, BlockedRequestFailsAndBlockedDocumentIsALoadError) {
    server.Page("/page", "<img src='/blocked.png' onerror=\"console.log('image blocked')\">");
    auto client = std::make_shared<TestClient>();
    client->resourceHandler = [](FramePtr, RequestPtr request, bool) -> std::shared_ptr<ResourceRequestHandler> {
        // Any URL containing blocked is cancelled, the image as well as the document loaded below.
        if (request->GetURL().find("blocked") != std::string::npos) return std::make_shared<Blocker>();
        return nullptr;
    };
    BrowserSettings settings;
    settings.intercept_all_requests = true;
    client = Open(server.Url("/page"), client, settings);
    ASSERT_TRUE(client);
    // The image's onerror handler logs this only once its request has failed.
    ASSERT_TRUE(RunUntil([&] { return client->Has("console 2 image blocked"); })) << client->Dump();
    // A document blocked the same way ends as a load error with code -20.
    client->browser->GetMainFrame()->LoadURL(server.Url("/blocked-document"));
    ASSERT_TRUE(RunUntil([&] { return client->Has("error main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("error main -20 ERR_BLOCKED_BY_CLIENT " + server.Url("/blocked-document"))) << client->Dump();
}

TEST_F(RequestTest, FileRequestsCanBePausedAndBlocked) {
    std::string path = "/tmp/vellix_file_request_test.html";
    std::ofstream(path) << "<p>file</p>";
    auto client = std::make_shared<TestClient>();
    client->resourceHandler = [](FramePtr, RequestPtr request, bool) -> std::shared_ptr<ResourceRequestHandler> {
        // Requests for file URLs go through the handler as well, so a local file can be blocked
        // too.
        if (StartsWith(request->GetURL(), "file://")) return std::make_shared<Blocker>();
        return nullptr;
    };
    client = Open("file://" + path, client);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("error main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("error main -20 ERR_BLOCKED_BY_CLIENT file://" + path)) << client->Dump();
    // The file is removed only when the test gets this far.
    std::remove(path.c_str());
}

TEST_F(RequestTest, BasicChallengeIsAnswered) {
    server.Http().Get("/secret", [](const httplib::Request& req, httplib::Response& res) {
        // Only the exact Basic header for alice:wonder is let in; anything else gets a 401 with
        // the vault realm.
        if (req.get_header_value("Authorization") != "Basic " + Base64Encode("alice:wonder")) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"vault\"");
            res.set_content("denied", "text/plain");
            return;
        }
        res.set_content("<p>inside</p>", "text/html");
    });
    auto client = std::make_shared<TestClient>();
    // Only the server's challenge is answered; a proxy challenge returns false.
    client->auth = [](bool isProxy, const std::string&, std::shared_ptr<AuthCallback> callback) {
        if (isProxy) return false;
        callback->Continue("alice", "wonder");
        return true;
    };
    client = Open(server.Url("/secret"), client);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    // The auth log line gives the origin, host and port, realm and scheme of the challenge.
    EXPECT_TRUE(client->Has("auth server http://127.0.0.1:" + std::to_string(server.Port()) + " 127.0.0.1:" +
                            std::to_string(server.Port()) + " vault basic"))
        << client->Dump();
    EXPECT_TRUE(client->Has("end main 200 " + server.Url("/secret"))) << client->Dump();
}

TEST_F(RequestTest, RefusedChallengeShowsTheChallengeResponse) {
    server.Http().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"vault\"");
        res.set_content("<p>denied</p>", "text/html");
    });
    // No auth hook is set, so the challenge goes unanswered.
    auto client = Open(server.Url("/secret"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    // The 401 response's own page ends the load with its status.
    EXPECT_TRUE(client->Has("end main 401 ")) << client->Dump();
}

// Credentials the server turns down are not offered again and again: the challenge's answer
// page ends the load.
TEST_F(RequestTest, RejectedCredentialsAreOfferedOnce) {
    // Counts requests that carried credentials; it is atomic because the server thread writes it
    // while the test reads it.
    std::atomic<int> tries{0};
    server.Http().Get("/secret", [&](const httplib::Request& req, httplib::Response& res) {
        if (!req.get_header_value("Authorization").empty()) ++tries;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"vault\"");
        res.set_content("<p>denied</p>", "text/html");
    });
    auto client = std::make_shared<TestClient>();
    int asked = 0;
    // Always gives a wrong password, so a retry would show up as more than one ask and more than
    // one try.
    client->auth = [&](bool isProxy, const std::string&, std::shared_ptr<AuthCallback> callback) {
        if (isProxy) return false;
        ++asked;
        callback->Continue("alice", "wrong");
        return true;
    };
    client = Open(server.Url("/secret"), client);
    ASSERT_TRUE(client);
    ASSERT_TRUE(RunUntil([&] { return client->Has("end main"); })) << client->Dump();
    EXPECT_TRUE(client->Has("end main 401 ")) << client->Dump();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tries, 1);
}

namespace {

// A self-signed certificate made by the openssl tool (skipped where it is missing).
bool MakeSelfSignedCertificate(const std::string& dir) {
    // Creates a throwaway key and a two-day certificate in dir, with all output discarded.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir + "/key.pem' -out '" + dir +
                          "/cert.pem' -days 2 -subj /CN=vellix-test >/dev/null 2>&1";
    // A nonzero exit, including a shell that cannot find openssl, returns false and the test is
    // skipped.
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST_F(RequestTest, CertificateErrorIsRefusedOrAccepted) {
    char pattern[] = "/tmp/vellix_cert_XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    if (!MakeSelfSignedCertificate(dir)) GTEST_SKIP() << "openssl is not installed";
    httplib::SSLServer https((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
    // Each kept-alive connection serves at most one request.
    https.set_keep_alive_max_count(1);
    https.Get("/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>secure</p>", "text/html"); });
    int port = https.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { https.listen_after_bind(); });
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/secure";

    // Without a certificate hook the self-signed certificate is refused, with code -202.
    auto refusing = Open(url);
    ASSERT_TRUE(refusing);
    ASSERT_TRUE(RunUntil([&] { return refusing->Has("error main"); })) << refusing->Dump();
    EXPECT_TRUE(refusing->Has("certificate -202 " + url)) << refusing->Dump();
    EXPECT_TRUE(refusing->Has("error main -202 ERR_CERT_AUTHORITY_INVALID")) << refusing->Dump();

    auto accepting = std::make_shared<TestClient>();
    // Continuing the callback accepts the certificate, so the same URL then loads with status 200.
    accepting->certificate = [](int, const std::string&, std::shared_ptr<Callback> callback) {
        callback->Continue();
        return true;
    };
    accepting = Open(url, accepting);
    ASSERT_TRUE(accepting);
    ASSERT_TRUE(RunUntil([&] { return accepting->Has("end main"); })) << accepting->Dump();
    EXPECT_TRUE(accepting->Has("end main 200 " + url)) << accepting->Dump();

    // The browser is shut down before the server stops, and the thread must be joined before it
    // goes out of scope, since destroying a joinable std::thread calls std::terminate.
    Shutdown();
    https.stop();
    thread.join();
    std::system(("rm -rf '" + dir + "'").c_str());
}
