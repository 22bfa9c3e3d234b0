#include "client/RequestHandlers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "chromium/Request.h"
#include "log/EngineLog.h"

using chromium::HeaderMap;
using chromium::Request;

namespace {

std::shared_ptr<Request> MakeRequest(HeaderMap headers, chromium::ResourceType type = chromium::RT_IMAGE,
                                     bool readOnly = false) {
    return std::make_shared<Request>("http://example.com/a", "GET", std::move(headers), type, readOnly);
}

HeaderMap HeadersOf(const Request& request) {
    HeaderMap headers;
    request.GetHeaderMap(headers);
    return headers;
}

// A log context writing to its own file, read back by the test.
struct FileLog {
    std::string path = ::testing::TempDir() + "/request_handlers_" + std::to_string(::getpid()) + ".log";
    LogContextPtr context = std::make_shared<LogContext>();
    FileLog() {
        std::remove(path.c_str());
        context->path = path;
    }
    ~FileLog() { std::remove(path.c_str()); }
    std::string Text() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace

TEST(PdfHeadersRequestHandler, ReplacesHeadersOfExactlyTheSameName) {
    auto request = MakeRequest({{"Accept", "*/*"}, {"X-Custom", "old1"}, {"X-Custom", "old2"}, {"x-custom", "lower"}});
    PdfHeadersRequestHandler handler({{"X-Custom", "new"}, {"Cookie", "a=1"}}, EngineLog::DefaultContext());
    EXPECT_EQ(handler.OnBeforeResourceLoad(nullptr, nullptr, request, nullptr), chromium::RV_CONTINUE);
    EXPECT_EQ(HeadersOf(*request),
              (HeaderMap{{"Accept", "*/*"}, {"Cookie", "a=1"}, {"X-Custom", "new"}, {"x-custom", "lower"}}));
    EXPECT_TRUE(request->Modified());
}

TEST(PdfHeadersRequestHandler, ReadOnlyRequestIsLoggedAndLeftAlone) {
    FileLog log;
    auto request = std::make_shared<Request>("http://alice:s3cret@example.com/a", "GET", HeaderMap{{"Accept", "*/*"}},
                                             chromium::RT_IMAGE, true);
    PdfHeadersRequestHandler handler({{"Authorization", "Basic c2VjcmV0"}}, log.context);
    EXPECT_EQ(handler.OnBeforeResourceLoad(nullptr, nullptr, request, nullptr), chromium::RV_CONTINUE);
    EXPECT_EQ(HeadersOf(*request), (HeaderMap{{"Accept", "*/*"}}));
    std::string text = log.Text();
    EXPECT_NE(text.find("ERROR: [PdfHeaders] Request is read-only, cannot inject headers for: "
                        "http://alice:***@example.com/a"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
}

TEST(PdfHeadersRequestHandler, ScrubberRemovesOnlyWhatWasInjected) {
    auto scrubber = PdfHeadersRequestHandler::Scrubber(
        {{"Authorization", "Basic abc"}, {"Cookie", "a=1"}, {"X-Custom", "v"}}, EngineLog::DefaultContext());
    auto carried = MakeRequest({{"authorization", "Basic abc"}, {"Cookie", "a=1"}, {"X-Custom", "v"}, {"Accept", "*/*"}});
    scrubber->OnBeforeResourceLoad(nullptr, nullptr, carried, nullptr);
    EXPECT_EQ(HeadersOf(*carried), (HeaderMap{{"Accept", "*/*"}}));

    // The page's own headers with other values stay, and an untouched request is not rewritten.
    auto own = MakeRequest({{"Authorization", "Bearer page"}, {"X-Custom", "page"}});
    scrubber->OnBeforeResourceLoad(nullptr, nullptr, own, nullptr);
    EXPECT_EQ(HeadersOf(*own), (HeaderMap{{"Authorization", "Bearer page"}, {"X-Custom", "page"}}));
    EXPECT_FALSE(own->Modified());
}

TEST(PdfCacheBypassRequestHandler, DocumentsByHeaderOthersByFlag) {
    PdfCacheBypassRequestHandler handler;
    for (auto type : {chromium::RT_MAIN_FRAME, chromium::RT_SUB_FRAME}) {
        auto document = MakeRequest({{"Cache-Control", "max-age=0"}}, type);
        handler.OnBeforeResourceLoad(nullptr, nullptr, document, nullptr);
        EXPECT_EQ(HeadersOf(*document), (HeaderMap{{"Cache-Control", "no-cache"}}));
        EXPECT_EQ(document->GetFlags(), chromium::UR_FLAG_NONE);
    }
    auto image = MakeRequest({}, chromium::RT_IMAGE);
    image->SetFlags(chromium::UR_FLAG_SKIP_CACHE);
    handler.OnBeforeResourceLoad(nullptr, nullptr, image, nullptr);
    EXPECT_EQ(image->GetFlags(), chromium::UR_FLAG_SKIP_CACHE | chromium::UR_FLAG_DISABLE_CACHE);
    EXPECT_TRUE(HeadersOf(*image).empty());
}

TEST(PdfBlockRequestHandler, CancelsAndLogsTheUrlWithoutItsPassword) {
    FileLog log;
    PdfBlockRequestHandler handler(log.context);
    auto request = std::make_shared<Request>("http://bob:hunter2@127.0.0.1:9/x", "GET", HeaderMap{}, chromium::RT_IMAGE,
                                             false);
    EXPECT_EQ(handler.OnBeforeResourceLoad(nullptr, nullptr, request, nullptr), chromium::RV_CANCEL);
    std::string text = log.Text();
    EXPECT_NE(text.find("ERROR: [PdfClient] Blocked request: http://bob:***@127.0.0.1:9/x"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(HtmlStringResourceHandler, AnswersWithTheStringInPieces) {
    const std::string html = "<p>\xc3\xa9t\xc3\xa9</p>" + std::string(100, 'x');
    PdfServeHtmlStringRequestHandler serving(html);
    auto resource = serving.GetResourceHandler(nullptr, nullptr, MakeRequest({}));
    ASSERT_TRUE(resource);
    bool handle = false;
    EXPECT_TRUE(resource->Open(MakeRequest({}), handle));
    EXPECT_TRUE(handle);
    auto response = std::make_shared<chromium::Response>();
    int64_t length = -1;
    std::string redirect;
    resource->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetMimeType(), "text/html");
    EXPECT_EQ(response->GetCharset(), "utf-8");
    EXPECT_EQ(length, static_cast<int64_t>(html.size()));
    EXPECT_TRUE(redirect.empty());
    std::string body;
    char buffer[7];
    int read = 0;
    while (resource->Read(buffer, sizeof buffer, read)) {
        ASSERT_GT(read, 0);
        ASSERT_LE(read, 7);
        body.append(buffer, static_cast<size_t>(read));
    }
    EXPECT_EQ(read, 0);
    EXPECT_EQ(body, html);
    // Each serving gets a fresh reader.
    auto again = serving.GetResourceHandler(nullptr, nullptr, MakeRequest({}));
    ASSERT_TRUE(again->Read(buffer, sizeof buffer, read));
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(read)), html.substr(0, 7));
}
