// The service's routes and answers, against a real browser and pages served on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "tests/service/ServiceHarness.h"

namespace service_test {
namespace {

class ServiceTest : public ::testing::Test {
protected:
    vellix_test::TestServer pages;
};

TEST_F(ServiceTest, EachRouteAnswersItsMainPath) {
    pages.Page("/doc", "<title>t</title><p>Served page text</p>");
    Vellixd service({"--allow-localhost"});
    ASSERT_TRUE(service.Started());
    auto client = service.Client();

    // Each status route answers 200 with a JSON object.
    for (const char* path : {"/health", "/ready", "/version"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_TRUE(Json::parse(res->body, nullptr, false).is_object()) << path << res->body;
    }
    EXPECT_EQ(Json::parse(client.Get("/version")->body)["version"], "26.5.0");
    EXPECT_EQ(Json::parse(client.Get("/health")->body)["engine"], "running");

    // The client's X-Request-Id comes back on the answer and in the access line checked below.
    auto pdf = service.PostJson({{"url", pages.Url("/doc")}}, "", {{"X-Request-Id", "req-42"}});
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200) << pdf->body;
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    // A PDF answer is sent as an attachment named output.pdf.
    EXPECT_EQ(pdf->get_header_value("Content-Disposition"), "attachment; filename=\"output.pdf\"");
    EXPECT_EQ(pdf->get_header_value("X-Request-Id"), "req-42");
    EXPECT_NE(PdfText(pdf->body).find("Served page text"), std::string::npos);

    auto png = service.PostJson({{"htmlString", "<p>from a string</p>"}, {"outputFormat", "png"}});
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200) << png->body;
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // A PNG file starts with one byte followed by the letters PNG, so bytes 1 to 3 are compared.
    EXPECT_EQ(png->body.substr(1, 3), "PNG");

    // report=1 with buildParseInfo makes the answer multipart/mixed: a JSON report part first,
    // then the PDF.
    auto mixed = service.PostJson({{"url", pages.Url("/doc")}, {"buildParseInfo", true}}, "?report=1");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->status, 200);
    std::string type = mixed->get_header_value("Content-Type");
    ASSERT_EQ(type.rfind("multipart/mixed; boundary=", 0), 0u) << type;
    // Each part starts with -- and the boundary taken from the Content-Type.
    std::string boundary = "--" + type.substr(type.find('=') + 1);
    size_t first = mixed->body.find(boundary + "\r\nContent-Type: application/json\r\n\r\n");
    size_t second = mixed->body.find("\r\n" + boundary + "\r\nContent-Type: application/pdf\r\n");
    // The JSON part must open the body at offset 0.
    ASSERT_EQ(first, 0u);
    ASSERT_NE(second, std::string::npos);
    // The report runs from the end of its part headers to the CRLF before the second boundary.
    size_t start = mixed->body.find("\r\n\r\n") + 4;
    std::string report = mixed->body.substr(start, second - start);
    EXPECT_EQ(Json::parse(report, nullptr, false)["parseInfo"]["htmlDocTitle"], "t") << report;
    EXPECT_NE(mixed->body.find("%PDF-", second), std::string::npos);

    // One access line per request, with its id, and the metrics moved.
    auto line = service.WaitForLine("\"requestId\":\"req-42\"", 10000);
    ASSERT_TRUE(line);
    Json access = Json::parse(*line);
    EXPECT_EQ(access["status"], 200);
    EXPECT_EQ(access["path"], "/convert");
    // bytes is the size of the body sent, here the PDF.
    EXPECT_EQ(access["bytes"], pdf->body.size());
    // Three conversions succeeded: the PDF, the PNG and the multipart answer.
    EXPECT_EQ(service.Metric("vellix_conversions_total{outcome=\"succeeded\"}"), 3);
    EXPECT_EQ(service.Metric("vellix_conversion_seconds_count"), 3);
}

TEST_F(ServiceTest, EachErrorHasItsStatusAndJson) {
    pages.Page("/missing", "<p>gone</p>", 404);
    pages.Page("/ok", "<p>ok</p>");
    fs::path token = fs::temp_directory_path() / ("vellixd_token_" + std::to_string(::getpid()));
    std::ofstream(token) << "s3cret-token\n";
    ::chmod(token.c_str(), 0600);
    // The token file is readable by its owner only, as the service requires at start.
    // --max-body=4000 lets a body of about 5000 bytes trip the 413.
    Vellixd service({"--allow-localhost", "--token-file=" + token.string(), "--max-body=4000"});
    ASSERT_TRUE(service.Started());
    // The token was read at start, so the file can go now.
    fs::remove(token);
    httplib::Headers auth = {{"Authorization", "Bearer s3cret-token"}};

    struct Case {
        const char* name;
        std::string method, path, body, contentType;
        httplib::Headers headers;
        int status;
        std::string error;  // the start of the message
    };
    const std::string big(5000, ' ');
    // Each case's status must appear both as the HTTP status and in the JSON body, with the start
    // of its error message. A token differing in one character, or only a prefix of it, is refused
    // alike. A page the browser gets with 404 counts as a failed conversion (422), not a bad
    // request.
    const Case cases[] = {
        {"no token", "POST", "/convert", R"({"url":"https://example.com"})", "application/json", {}, 401, "A valid bearer"},
        {"wrong token", "POST", "/convert", "{}", "application/json", {{"Authorization", "Bearer s3cret-tokem"}}, 401, "A valid"},
        {"token prefix", "POST", "/convert", "{}", "application/json", {{"Authorization", "Bearer s3cret"}}, 401, "A valid"},
        {"metrics need it", "GET", "/metrics", "", "", {}, 401, "A valid"},
        {"no route", "GET", "/nothing", "", "", auth, 404, "No such route: /nothing"},
        {"get convert", "GET", "/convert", "", "", auth, 405, "Method GET is not allowed on /convert."},
        {"post health", "POST", "/health", "{}", "application/json", auth, 405, "Method POST"},
        {"text body", "POST", "/convert", "url=x", "text/plain", auth, 415, "POST /convert takes"},
        {"too large", "POST", "/convert", "{\"url\":\"x\"}" + big, "application/json", auth, 413, "The request body is larger"},
        {"bad json", "POST", "/convert", "{\"url\":", "application/json", auth, 400, "The settings are not a valid JSON"},
        {"unknown key", "POST", "/convert", R"({"url":"https://example.com","margins":5})", "application/json", auth, 400,
         "Unknown setting: margins"},
        {"bad value", "POST", "/convert", R"({"url":"https://example.com","paperSize":"A44"})", "application/json", auth,
         400, "[main] Unknown paperSize in config: A44."},
        {"server file", "POST", "/convert", R"({"url":"https://example.com","output":"/etc/x"})", "application/json",
         auth, 400, "The setting output names a file"},
        {"page 404", "POST", "/convert", Json{{"url", pages.Url("/missing")}}.dump(), "application/json", auth, 422,
         "HTTP error 404"},
    };
    for (const Case& c : cases) {
        auto client = service.Client();
        // Only GET and POST are used here, so anything not GET is sent as POST.
        httplib::Result res = c.method == "GET" ? client.Get(c.path.c_str(), c.headers)
                                                : client.Post(c.path.c_str(), c.headers, c.body, c.contentType.c_str());
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        Json body = Json::parse(res->body, nullptr, false);
        EXPECT_EQ(body["status"], c.status) << c.name;
        EXPECT_EQ(body.value("error", "").rfind(c.error, 0), 0u) << c.name << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.name;
    }
    // The engine's report comes with its failure; the token never reaches the log.
    auto failed = service.PostJson({{"url", pages.Url("/missing")}}, "", auth);
    // The failed answer carries the engine's report as a JSON object.
    EXPECT_TRUE(Json::parse(failed->body)["report"].is_object()) << failed->body;
    EXPECT_EQ(service.Client().Get("/convert", auth)->get_header_value("Allow"), "POST");
    // Two failures: the 404 case in the table and the one just above.
    EXPECT_EQ(service.Metric("vellix_conversions_total{outcome=\"failed\"}", auth), 2);
    // Three without the token, one of the wrong type, one too large, four bad settings.
    EXPECT_EQ(service.Metric("vellix_conversions_total{outcome=\"rejected\"}", auth), 9);
    auto ok = service.PostJson({{"url", pages.Url("/ok")}}, "", auth);
    EXPECT_EQ(ok->status, 200);
    // No output line may contain the token's text.
    for (const std::string& line : service.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(ServiceTest, ATokenFileOthersCanReadIsRefusedAtStart) {
    fs::path token = fs::temp_directory_path() / ("vellixd_open_token_" + std::to_string(::getpid()));
    std::ofstream(token) << "t0ken";
    ::chmod(token.c_str(), 0644);
    Vellixd service({"--token-file=" + token.string()});
    // A token file others can read stops the service before it listens. There is no listening
    // line, the exit code is 1, and a line says only the owner may read it.
    EXPECT_FALSE(service.Started(30000));
    EXPECT_EQ(service.Wait(30000), 1);
    fs::remove(token);
    bool said = false;
    for (const std::string& line : service.Lines()) said = said || line.find("only its owner can read") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(ServiceTest, AFullQueueAnswers429AndAGoneClientFreesItsSlot) {
    HeldPage held(pages);
    pages.Page("/ok", "<p>ok</p>");
    // One slot and no queue: the held conversion fills the service, so the next request gets 429
    // and readiness turns 503.
    Vellixd service({"--allow-localhost", "--max-concurrent=1", "--max-queue=0"});
    ASSERT_TRUE(service.Started());

    // A raw client that sends its request and hangs up while the page is held.
    int quitter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A raw socket lets the test hang up in the middle of a conversion, which a blocking client
    // call on this thread could not do.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(service.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(quitter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string body = Json{{"url", pages.Url("/held")}}.dump();
    std::string request = "POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "X-Request-Id: quitter\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE in the test.
    ASSERT_EQ(::send(quitter, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(held.WaitArrived(1, 60000));
    auto busy = service.PostJson({{"url", pages.Url("/ok")}});
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 429);
    EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
    EXPECT_EQ(service.Client().Get("/ready")->status, 503);
    // The running gauge counts the raw client's held conversion.
    EXPECT_EQ(service.Metric("vellix_conversions_running"), 1);

    ::close(quitter);
    // Closing the socket makes the service cancel that conversion. Its access line then reports an
    // early close and the cancel message.
    auto gone = service.WaitForLine("\"requestId\":\"quitter\"", 60000);
    ASSERT_TRUE(gone);
    EXPECT_EQ(Json::parse(*gone)["closed"], "early");
    EXPECT_EQ(Json::parse(*gone)["error"], "The client went away; its conversion was cancelled.");
    EXPECT_EQ(service.Metric("vellix_conversions_total{outcome=\"cancelled\"}"), 1);
    // The freed slot takes a new conversion.
    auto after = service.PostJson({{"url", pages.Url("/ok")}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << after->body;

    // A page that outlives its navigation time-out: 504 with the engine's message.
    auto late = service.PostJson({{"url", pages.Url("/held")}, {"navigationTimeout", 1500}});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 504) << late->body;
    EXPECT_EQ(Json::parse(late->body)["error"], "Navigation timeout after 1500ms.");
    EXPECT_EQ(service.Metric("vellix_conversions_total{outcome=\"timeout\"}"), 1);
    // Frees the page handlers still blocked from the cancelled and the timed-out navigations.
    held.Release();
}

}  // namespace
}  // namespace service_test
