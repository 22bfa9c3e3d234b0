// Safe by default: no local files, no loopback, uploads confined to their own folder.
#include <sys/stat.h>

#include <atomic>

#include "tests/service/ServiceHarness.h"

namespace service_test {
namespace {

// Builds an upload form: an optional JSON settings part, then one files part per entry. Each
// entry's name becomes its file name, for example css/site.css.
httplib::MultipartFormDataItems Upload(std::vector<std::pair<std::string, std::string>> files,
                                       const std::string& settings = "") {
    httplib::MultipartFormDataItems items;
    if (!settings.empty()) items.push_back({"settings", settings, "", "application/json"});
    for (auto& [name, content] : files) items.push_back({"files", content, name, "application/octet-stream"});
    return items;
}

class ServiceSecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        secret_ = fs::temp_directory_path() / ("vellixd_secret_" + std::to_string(::getpid()) + ".txt");
        std::ofstream(secret_) << "TOPSECRETLINE";
        // Counts each request for the probe image, so a test can tell whether anything reached the
        // page server.
        pages.Http().Get("/probe.png", [this](const httplib::Request&, httplib::Response& res) {
            ++probes_;
            res.set_content("x", "image/png");
        });
        pages.Page("/page", "<p>loopback page text</p>");
    }
    void TearDown() override { fs::remove(secret_); }

    vellix_test::TestServer pages;
    fs::path secret_;
    std::atomic<int> probes_{0};
};

TEST_F(ServiceSecurityTest, DefaultsRefuseLocalFilesLoopbackAndLooserRequests) {
    Vellixd service({});
    ASSERT_TRUE(service.Started());
    // Each case must be refused with 400 and the given message start. The baseUrl case shows that
    // a loopback base for an HTML string is refused like a loopback url.
    const std::pair<Json, std::string> cases[] = {
        {{{"url", pages.Url("/page")}}, "[main] Conversion of localhost URLs is disabled."},
        {{{"url", "http://localhost:" + std::to_string(pages.Port()) + "/page"}},
         "[main] Conversion of localhost URLs is disabled."},
        {{{"url", "file://" + secret_.string()}}, "[main] Conversion of local files is disabled."},
        {{{"url", secret_.string()}}, "[main] Conversion of local files is disabled."},
        {{{"url", "https://example.com"}, {"localhostEnabled", true}}, "localhostEnabled: the server does not allow"},
        {{{"url", "https://example.com"}, {"localFilesEnabled", true}}, "localFilesEnabled: the server does not allow"},
        {{{"htmlString", "<p>x</p>"}, {"baseUrl", pages.Url("/")}}, "[main] Conversion of localhost URLs is disabled."},
    };
    for (const auto& [settings, error] : cases) {
        auto res = service.PostJson(settings);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << settings.dump() << res->body;
        EXPECT_EQ(Json::parse(res->body)["error"].get<std::string>().rfind(error, 0), 0u) << res->body;
    }
    // What reached the page server: nothing.
    EXPECT_EQ(probes_, 0);
}

TEST_F(ServiceSecurityTest, UploadsNeedAServerThatAllowsLocalFiles) {
    Vellixd service({});
    ASSERT_TRUE(service.Started());
    // A server started with no flags refuses any upload, since an uploaded page can only be opened
    // as a local file.
    auto res = service.Client().Post("/convert", Upload({{"index.html", "<p>x</p>"}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body)["error"],
              "Uploaded pages are local files; this server does not allow local files (--allow-local-files).");
}

TEST_F(ServiceSecurityTest, AnUploadedPageLoadsItsAssetsAndNoLoopback) {
    Vellixd service({"--allow-local-files"});
    ASSERT_TRUE(service.Started());
    // The page loads a relative stylesheet and image from the upload, and points an image and a
    // frame at the loopback server. The onload sets the title only if the uploaded asset loaded.
    std::string page = "<link rel=stylesheet href='css/site.css'><p class=x>uploaded page text</p>"
                       "<img src='img/a.svg' onload=\"document.title='asset-loaded'\">"
                       "<img src='" + pages.Url("/probe.png") + "'>"
                       "<iframe src='" + pages.Url("/page") + "'></iframe>";
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>";
    // buildParseInfo with report=1 puts the report in the same answer as the PDF, so the title can
    // be found in the body.
    auto res = service.Client().Post(
        "/convert?report=1",
        {{"X-Request-Id", "upload-1"}},
        Upload({{"index.html", page}, {"css/site.css", ".x{color:#123456}"}, {"img/a.svg", svg}},
               R"({"buildParseInfo": true})"));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The PDF part is cut from where %PDF- starts in the body.
    size_t pdf = res->body.find("%PDF-");
    ASSERT_NE(pdf, std::string::npos);
    EXPECT_NE(res->body.find("\"htmlDocTitle\":\"asset-loaded\""), std::string::npos) << res->body.substr(0, 400);
    std::string text = PdfText(res->body.substr(pdf));
    EXPECT_NE(text.find("uploaded page text"), std::string::npos) << text;
    EXPECT_EQ(text.find("loopback page text"), std::string::npos) << text;
    // File access for the upload does not open loopback: neither the probe image nor the frame
    // reached the server.
    EXPECT_EQ(probes_, 0);
    // The request folder is gone with the answer.
    EXPECT_TRUE(fs::is_empty(service.Work() / "work" / "requests"));
}

TEST_F(ServiceSecurityTest, UploadNamesThatLeaveTheFolderAreRefused) {
    Vellixd service({"--allow-local-files"});
    ASSERT_TRUE(service.Started());
    // Two names climb out with .., one is absolute, and one holds a backslash. Each must be
    // refused with its own message.
    const std::pair<std::string, std::string> cases[] = {
        {"../escape.html", "An uploaded file name leaves its folder"},
        {"img/../../escape.html", "An uploaded file name leaves its folder"},
        {"/etc/cron.d/x", "An uploaded file name is absolute"},
        {"a\\b.html", "An uploaded file name holds a control character or a backslash."},
    };
    for (const auto& [name, error] : cases) {
        auto res = service.Client().Post("/convert", Upload({{"index.html", "<p>x</p>"}, {name, "x"}}));
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, 400) << name << res->body;
        EXPECT_EQ(Json::parse(res->body)["error"].get<std::string>().rfind(error, 0), 0u) << res->body;
    }
    // Without an index.html the upload has no page to open.
    auto noPage = service.Client().Post("/convert", Upload({{"other.html", "<p>x</p>"}}));
    EXPECT_EQ(noPage->status, 400);
    EXPECT_EQ(Json::parse(noPage->body)["error"], "An upload needs its page as the file index.html.");
    // Settings naming a url besides the upload are refused as well.
    auto target = service.Client().Post("/convert", {{"X-Request-Id", "last"}},
                                        Upload({{"index.html", "<p>x</p>"}}, R"({"url": "https://example.com"})"));
    EXPECT_EQ(target->status, 400);
    // No escaping name made a file in the work folder or its parent, and no request folder stayed
    // behind.
    EXPECT_FALSE(fs::exists(service.Work() / "escape.html"));
    EXPECT_FALSE(fs::exists(service.Work() / "work" / "escape.html"));
    EXPECT_TRUE(fs::is_empty(service.Work() / "work" / "requests"));
}

TEST_F(ServiceSecurityTest, AllowLocalhostOpensLoopbackOnly) {
    Vellixd service({"--allow-localhost"});
    ASSERT_TRUE(service.Started());
    auto res = service.PostJson({{"url", pages.Url("/page")}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_NE(PdfText(res->body).find("loopback page text"), std::string::npos);
    // Allowing loopback does not allow local files, so the file URL is still refused.
    auto file = service.PostJson({{"url", "file://" + secret_.string()}});
    EXPECT_EQ(file->status, 400);
}

}  // namespace
}  // namespace service_test
