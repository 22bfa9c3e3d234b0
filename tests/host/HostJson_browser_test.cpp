// Settings given as JSON text: the same reader, refusals, ids and queue as the encrypted calls,
// a plain report, and nothing secret written to disk.
#include <functional>

#include "tests/host/HostHarness.h"

using namespace host_test;

namespace {

// Unlike the encrypted calls, this takes a full output path; report may be null for no report, and
// no log is asked for.
int ConvertJson(const nlohmann::json& settings, const fs::path& output, const char* report) {
    return vlx_convert_json(settings.dump().c_str(), output.c_str(), report, nullptr);
}

// Every file under `folder` whose bytes contain `text`.
std::vector<fs::path> FilesHolding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code ec;
    // Errors end the walk instead of throwing, and folders that cannot be read are skipped.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The search is on raw bytes, so text that is stored encoded or compressed is not found.
        if (it->is_regular_file(ec) && ReadText(it->path()).find(text) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

}  // namespace

TEST_F(HostFixture, JsonSettingsConvertWithAPlainReportAndTheCallersPaths) {
    server.Page("/doc", "<h1>Json page</h1>");
    ASSERT_TRUE(Init(2)) << vlx_engine_last_error();
    // The caller's output path wins over the settings' own "output" and "outputJsonFile".
    // Parse information makes a successful conversion write its report.
    const nlohmann::json settings = {{"url", server.Url("/doc")},
                                     {"buildParseInfo", true},
                                     {"output", Data("elsewhere.pdf").string()},
                                     {"outputJsonFile", Data("elsewhere.json").string()}};
    const std::string report = Data("doc.json").string();
    EXPECT_EQ(ConvertJson(settings, Data("doc.pdf"), report.c_str()), 0) << vlx_engine_last_error();
    // A successful call leaves the last error empty.
    EXPECT_STREQ(vlx_engine_last_error(), "");
    EXPECT_TRUE(IsPdf("doc.pdf"));
    // Neither path from the settings was written, so the caller's output path and report argument
    // took their place.
    EXPECT_FALSE(fs::exists(Data("elsewhere.pdf")));
    EXPECT_FALSE(fs::exists(Data("elsewhere.json")));
    auto parsed = nlohmann::json::parse(ReadText(report), nullptr, false);
    // A report that is not plain JSON text fails here, because parsing with exceptions off gives
    // no object.
    ASSERT_TRUE(parsed.is_object()) << ReadText(report);
    EXPECT_TRUE(parsed.contains("parseInfo")) << parsed.dump();

    // No report asked for: only the output appears.
    EXPECT_EQ(ConvertJson({{"url", server.Url("/doc")}, {"buildParseInfo", true}}, Data("bare.pdf"), nullptr), 0) << vlx_engine_last_error();
    EXPECT_TRUE(IsPdf("bare.pdf"));
    std::vector<std::string> names;
    // Lists the whole data folder: only these three names mean the bare conversion and the first
    // conversion left no report, log or temporary file behind.
    for (const auto& entry : fs::directory_iterator(root_ / "data")) names.push_back(entry.path().filename());
    // Sorted because directory_iterator gives its entries in no set order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bare.pdf", "doc.json", "doc.pdf"}));

    // An HTML string: its file lies beside the output while it runs and is gone afterwards.
    EXPECT_EQ(ConvertJson({{"htmlString", "<p>inline text</p>"}}, Data("inline.pdf"), nullptr), 0)
        << vlx_engine_last_error();
    EXPECT_TRUE(IsPdf("inline.pdf"));
    // No .html file is left in the data folder after the HTML string conversion.
    for (const auto& entry : fs::directory_iterator(root_ / "data")) EXPECT_NE(entry.path().extension(), ".html");
}

TEST_F(HostFixture, JsonSettingsAreRefusedAsTheEncryptedOnesAre) {
    server.Page("/doc", "<p>doc</p>");
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    // Missing or empty inputs get the first message; input that is read but rejected gets the
    // second.
    const std::string required = "vlx_convert_json: settings_json and output_path are required.";
    const std::string invalid = "Invalid conversion arguments (see the log).";
    const std::string url = server.Url("/doc");
    struct Case {
        const char* name;
        const char* settings;  // null: absent
        const char* output;
        std::string error;
    };
    const std::string good = nlohmann::json{{"url", url}}.dump();
    const std::string badWidth = nlohmann::json{{"url", url}, {"viewportWidth", 0}}.dump();
    // The proxy case only checks that the error mentions "proxy", since its message is not fixed
    // here.
    const std::string proxied = nlohmann::json{{"url", url}, {"proxyHostName", "127.0.0.1:9"}}.dump();
    const std::string out = Data("refused.pdf").string();
    const Case cases[] = {
        {"no settings", nullptr, out.c_str(), required},
        {"empty settings", "", out.c_str(), required},
        {"no output", good.c_str(), nullptr, required},
        {"not JSON", "{\"url\": ", out.c_str(), invalid},
        {"not an object", "[1, 2]", out.c_str(), invalid},
        {"refused value", badWidth.c_str(), out.c_str(), invalid},
        {"proxy", proxied.c_str(), out.c_str(), ""},
    };
    Completions completions;
    int64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vlx_convert_json(c.settings, c.output, nullptr, nullptr), 1);
        std::string error = vlx_engine_last_error();
        if (c.error.empty()) EXPECT_NE(error.find("proxy"), std::string::npos) << error;
        else EXPECT_EQ(error, c.error);
        // ++id gives each async attempt a fresh id from 101, so no refusal can come from a
        // duplicate id.
        EXPECT_EQ(vlx_convert_json_async(++id, c.settings, c.output, nullptr, nullptr, &Completions::Callback,
                                         &completions),
                  1);
        // Only the first five characters are compared, so the async message must match the sync
        // one at its start but may differ after it.
        EXPECT_EQ(std::string(vlx_engine_last_error()).substr(0, 5), error.substr(0, 5));
    }
    // A null callback is refused even with good settings and output.
    EXPECT_EQ(vlx_convert_json_async(1, good.c_str(), out.c_str(), nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "vlx_convert_async: a completion callback is required.");
    // No refused request ran its callback.
    EXPECT_EQ(completions.Total(), 0);
    // No refused call wrote the output.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(HostFixture, JsonRequestsShareIdsQueueAndCancelWithTheEncryptedOnes) {
    server.Page("/doc", "<p>doc</p>");
    // The same hold as Gate, written inline: the handler waits up to 1500 polls of 20 ms.
    std::atomic<bool> open{false};
    std::atomic<int> waiting{0};
    server.Http().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        ++waiting;
        for (int i = 0; i < 1500 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("<p>held</p>", "text/html");
    });
    // One conversion at a time, so the held page keeps every later request queued.
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    WriteSettings("doc.cfg", {{"url", server.Url("/doc")}});
    const std::string held = nlohmann::json{{"url", server.Url("/held")}}.dump();
    const std::string doc = nlohmann::json{{"url", server.Url("/doc")}}.dump();
    Completions completions;
    const std::string heldPdf = Data("held.pdf").string(), queuedPdf = Data("queued.pdf").string();
    ASSERT_EQ(vlx_convert_json_async(1, held.c_str(), heldPdf.c_str(), nullptr, nullptr, &Completions::Callback,
                                     &completions),
              0);
    // One id space for both kinds of call.
    EXPECT_EQ(ConvertAsync(1, "doc.cfg", "dup.pdf", "dup.report", completions), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "vlx_convert_async: a request with this id is already in flight.");
    ASSERT_EQ(vlx_convert_json_async(2, doc.c_str(), queuedPdf.c_str(), nullptr, nullptr, &Completions::Callback,
                                     &completions),
              0);
    ASSERT_EQ(ConvertAsync(3, "doc.cfg", "third.pdf", "third.report", completions), 0);
    // The limit of 1 keeps 2 and 3 queued behind the held page; 2 is cancelled there.
    EXPECT_EQ(vlx_cancel(2), 0);
    // The snapshot is read right after vlx_cancel, so the cancelled request's callback, code 2, is
    // expected to have run by then.
    EXPECT_EQ(completions.Snapshot()[2].code, 2);
    // Waits until the held page is reached before opening it, so the release cannot come before
    // the handler starts waiting.
    for (int i = 0; i < 1500 && waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    open = true;
    // Three completions in all: request 1, cancelled request 2 and request 3.
    ASSERT_TRUE(completions.WaitFor(3, 60000));
    auto results = completions.Snapshot();
    EXPECT_EQ(results[1].code, 0) << results[1].message;
    EXPECT_EQ(results[3].code, 0) << results[3].message;
    EXPECT_TRUE(IsPdf("held.pdf"));
    EXPECT_TRUE(IsPdf("third.pdf"));
    // The cancelled request never wrote its output.
    EXPECT_FALSE(fs::exists(queuedPdf));
}

TEST_F(HostFixture, JsonSecretsReachThePageButNoFile) {
    // The process id makes the password a string no unrelated file will hold, so any match comes
    // from this conversion.
    const std::string password = "pw-" + std::to_string(::getpid()) + "-unguessable";
    server.Http().Get("/private", [&](const httplib::Request& req, httplib::Response& res) {
        // Only the presence of the Authorization header is checked, not its value.
        const bool in = req.has_header("Authorization");
        if (!in) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
            return;
        }
        res.set_content("<p>let in</p>", "text/html");
    });
    fs::create_directories(root_ / "tmp");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    const std::string log = (root_ / "conversion.log").string();
    // Verbose logging and parse information make the host write as much as it can, so a leaked
    // secret has the most places to appear.
    const nlohmann::json settings = {{"url", server.Url("/private")},
                                     {"username", "user"},
                                     {"password", password},
                                     {"httpRequestHeaders", {{"X-Token", password}}},
                                     {"buildParseInfo", true},
                                     {"verbose", true}};
    const std::string report = Data("private.json").string();
    EXPECT_EQ(vlx_convert_json(settings.dump().c_str(), Data("private.pdf").c_str(), report.c_str(), log.c_str()), 0)
        << vlx_engine_last_error();
    EXPECT_TRUE(IsPdf("private.pdf"));
    EXPECT_TRUE(fs::exists(report));
    EXPECT_TRUE(fs::exists(log));
    // No file under the root holds the password: not the report, the log, the work folder or the
    // temporary folder.
    EXPECT_EQ(FilesHolding(root_, password), std::vector<fs::path>{});
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_STOPPED);
    // Checked again once the engine has stopped, after anything it wrote on the way down.
    EXPECT_EQ(FilesHolding(root_, password), std::vector<fs::path>{});
    ::unsetenv("TMPDIR");
}
