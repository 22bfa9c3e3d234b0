// The networks refused where connections are made: names that resolve to loopback included.
#include <atomic>

#include "tests/service/ServiceHarness.h"

namespace service_test {
namespace {

class ServiceNetworkTest : public ::testing::Test {
protected:
    // A shell wrapper starts the real browser with a resolver rule mapping every *.loop.test name
    // to 127.0.0.1. A name that looks public therefore reaches the loopback page server.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vellixd_net_" + std::to_string(::getpid()));
        fs::create_directories(root_);
        // The browser maps the test's names to loopback, as a resolver would.
        const char* configured = std::getenv("VELLIX_BROWSER");
        // VELLIX_BROWSER picks the browser when set and not empty; otherwise a fixed path is used.
        std::string real = configured && *configured ? configured : "/usr/lib/chromium/chromium";
        wrapper_ = (root_ / "browser.sh").string();
        std::ofstream(wrapper_) << "#!/bin/sh\nexec '" << real
                                << "' --host-resolver-rules='MAP *.loop.test 127.0.0.1' \"$@\"\n";
        // Owner read, write and execute, so the service can start the wrapper as its browser.
        fs::permissions(wrapper_, fs::perms::owner_all);
        pages.Http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // Every request other than /page counts as a sub-resource that reached the server.
            if (req.path != "/page") ++subresources_;
            res.set_content("<p>loopback page text</p>", "text/html");
        });
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Url(const std::string& path) {
        return "http://pages.loop.test:" + std::to_string(pages.Port()) + path;
    }
    // Vellixd places these pairs before the inherited environment, so this value wins.
    std::vector<std::string> Env() { return {"VELLIX_BROWSER=" + wrapper_}; }

    vellix_test::TestServer pages;
    fs::path root_;
    std::string wrapper_;
    std::atomic<int> subresources_{0};
};

TEST_F(ServiceNetworkTest, ANameResolvingToLoopbackIsRefusedByDefault) {
    Vellixd service({}, Env());
    ASSERT_TRUE(service.Started());
    auto direct = service.PostJson({{"url", Url("/page")}});
    ASSERT_TRUE(direct);
    // The name only resolves to loopback when the browser connects. The refusal therefore comes
    // back as 422 from the conversion rather than 400 from the settings check.
    EXPECT_EQ(direct->status, 422) << direct->body;

    // Sub-resources, frames and scripts of an allowed page reach nothing either.
    std::string probes = "<p>outer text</p><img src='" + Url("/img") + "'><iframe src='" + Url("/frame") +
                         "'></iframe><script>fetch('" + Url("/fetch") + "').catch(() => {});new WebSocket('ws://" +
                         "pages.loop.test:" + std::to_string(pages.Port()) + "/ws');</script>";
    // A conversionDelay of 300 gives the image, frame, fetch and WebSocket time to try before the
    // page is captured.
    auto string = service.PostJson({{"htmlString", probes}, {"conversionDelay", 300}});
    ASSERT_TRUE(string);
    EXPECT_EQ(string->status, 200) << string->body;
    EXPECT_NE(PdfText(string->body).find("outer text"), std::string::npos);
    EXPECT_EQ(PdfText(string->body).find("loopback page text"), std::string::npos);
    // Not one probe reached the page server.
    EXPECT_EQ(subresources_, 0);
}

TEST_F(ServiceNetworkTest, AllowLocalhostOpensTheSameName) {
    Vellixd service({"--allow-localhost"}, Env());
    ASSERT_TRUE(service.Started());
    auto res = service.PostJson({{"url", Url("/page")}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_NE(PdfText(res->body).find("loopback page text"), std::string::npos);
    auto frame = service.PostJson({{"htmlString", "<iframe src='" + Url("/frame") + "'></iframe>"}});
    EXPECT_EQ(frame->status, 200);
    // With loopback allowed, at least the frame now reaches the server.
    EXPECT_GE(subresources_, 1);
}

}  // namespace
}  // namespace service_test
