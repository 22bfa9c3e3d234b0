// A run under attack from outside the page: links planted where the outputs go, signals,
// secrets in proxy addresses and URLs, and inputs the browser cannot take.
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>

#include <gtest/gtest.h>

#include "tests/engine/HeldAnswer.h"
#include "tests/engine/HostileFixtures.h"

using namespace hostile_test;
using engine_test::HeldAnswer;
using engine_test::PartFiles;
using engine_test::PdfText;
using engine_test::ReadPdf;
using engine_test::Server;
namespace fs = std::filesystem;

namespace {

// A page whose answer waits until the test lets it go: the browser is running meanwhile.
class HeldPage : public HeldAnswer {
public:
    explicit HeldPage(RecordingServer& server) : HeldAnswer(server, "/held", "<h1>Held page</h1>", "text/html", 30) {}
};

// Width and height of a PNG from its header; -1 when it is none.
int PngHeaderNumber(const std::string& bytes, size_t at) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return -1;
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    return (b(at) << 24) | (b(at + 1) << 16) | (b(at + 2) << 8) | b(at + 3);
}
int PngWidth(const std::string& bytes) { return PngHeaderNumber(bytes, 16); }
int PngHeight(const std::string& bytes) { return PngHeaderNumber(bytes, 20); }

}  // namespace

TEST(TemporaryFiles, LinksPlantedAtTheOutputsAreReplacedNotFollowed) {
    RecordingServer server;
    server.Get("/", Html("<h1>Linked output</h1>"));
    for (std::string format : {"pdf", "png"}) {
        SCOPED_TRACE(format);
        Sandbox box;
        const std::string out = "out." + format;
        std::ofstream(box.Path("victim-output")) << "victim output";
        std::ofstream(box.Path("victim-report")) << "victim report";
        fs::create_symlink(box.Path("victim-output"), box.Path(out));
        fs::create_symlink(box.Path("victim-report"), box.Path("out.json"));
        Conversion run = ConvertWith(box, server.Url("/"), {{"buildParseInfo", true}, {"outputFormat", format}}, {},
                                     {}, out);
        ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
        EXPECT_EQ(ReadText(box.Path("victim-output")), "victim output");
        EXPECT_EQ(ReadText(box.Path("victim-report")), "victim report");
        EXPECT_FALSE(fs::is_symlink(box.Path(out)));
        EXPECT_FALSE(fs::is_symlink(box.Path("out.json")));
        EXPECT_EQ(ReadText(box.Path(out)).substr(1, 3), format == "pdf" ? "PDF" : "PNG");
        EXPECT_TRUE(nlohmann::json::accept(ReadText(box.Path("out.json"))));
        EXPECT_TRUE(PartFiles(box.dir).empty());
    }
}

TEST(Signals, EachEndingSignalStopsTheBrowserAndRemovesWhatTheRunMade) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        RecordingServer server;
        HeldPage held(server);
        Sandbox box;
        RunningEngine engine = StartEngine(
            box, {server.Url("/held"), box.Path("out.pdf"), "--verbose", "--lf=" + box.Path("run.log")}, {});
        ASSERT_GT(engine.pid, 0);
        ASSERT_TRUE(held.WaitRequested());

        // While the browser runs: our working folders are the owner's alone (the browser keeps
        // a folder of its own beside them).
        std::vector<std::string> folders;
        for (const auto& name : box.WorkingFolders())
            if (name.rfind("cef_", 0) == 0) folders.push_back(name);
        EXPECT_EQ(folders.size(), 2u);
        for (const auto& name : folders) {
            struct stat st {};
            ASSERT_EQ(::stat((box.dir / "tmp" / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
        }
        EXPECT_FALSE(ProcessesMentioning(box.Path("tmp")).empty());

        ::kill(engine.pid, signal);
        int code = WaitEngine(engine);
        held.Release();
        EXPECT_EQ(code, 128 + signal);
        std::string out = ReadText(engine.outPath);
        EXPECT_EQ(request_test::Count(out, "[main] Stopped by "), 1u) << out;
        EXPECT_NE(out.find("ERROR: [main] Stopped by " + std::string(signal == SIGTERM  ? "SIGTERM"
                                                                    : signal == SIGINT ? "SIGINT"
                                                                                       : "SIGHUP") +
                           ": browser ended, temporary files and working folders removed."),
                  std::string::npos)
            << out;
        EXPECT_TRUE(box.WorkingFolders().empty());
        EXPECT_TRUE(PartFiles(box.dir).empty());
        EXPECT_FALSE(fs::exists(box.Path("out.pdf")));
        // No browser process of the run is left (killed processes leave /proc in a moment).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ProcessesMentioning(box.Path("tmp")).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the process table
        EXPECT_TRUE(ProcessesMentioning(box.Path("tmp")).empty());
    }
}

// Waits (bounded) until the run's standard output holds `line`; false when the run ended first.
bool WaitForLine(const RunningEngine& engine, const std::string& line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadText(engine.outPath).find(line) == std::string::npos) {
        siginfo_t info{};
        // Ended (not reaped, so WaitEngine still sees how) or past the bound.
        if (::waitid(P_PID, static_cast<id_t>(engine.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == engine.pid || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling the run's output
    }
    return true;
}

TEST(Signals, AStopAtAnyMomentOfTheRunEndsItOnceWithoutACrash) {
    Server server;
    server.Page("/page", "<h1>Signals</h1>");
    // Moments from the program's first instruction to its exit: each run is stopped as soon as
    // its output shows the step (none: at once).
    const char* const moments[] = {
        nullptr,
        "[main] Cache:",
        "[main] CefInitialize starting...",
        "[main] CefInitialize complete.",
        "[main] CreateBrowser returned",
        "[PdfClient] PDF saved to:",
        "[main] Conversion completed successfully.",
        "[main] Cleaning up temp folders...",
    };
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int stopped = 0, n = 0;
    for (const char* moment : moments) {
        for (int round = 0; round < 2; ++round, ++n) {
            const int signal = signals[n % 3];
            SCOPED_TRACE(std::string(moment ? moment : "at once") + ", signal " + std::to_string(signal));
            Sandbox box;
            RunningEngine engine = StartEngine(box, {server.Url("/page"), box.Path("out.pdf"), "--verbose"});
            ASSERT_GT(engine.pid, 0);
            if (moment) WaitForLine(engine, moment);
            ::kill(engine.pid, signal);
            const int code = WaitEngine(engine);
            const std::string out = ReadText(engine.outPath);
            // Stopped (128 + n, with the stop's own line) or already done (0, the whole PDF):
            // never a crash, a failure of its own, or a stop taken for another instance.
            ASSERT_TRUE(code == 128 + signal || code == 0) << code << "\n" << out;
            EXPECT_EQ(out.find("CefInitialize failed"), std::string::npos) << out;
            EXPECT_EQ(out.find("Conversion failed"), std::string::npos) << out;
            // A signal at once may come before the program's first instruction: the default
            // action then ends it (also 128 + n), before it has made or said anything.
            const size_t lines = request_test::Count(out, "[main] Stopped by ");
            if (moment) EXPECT_EQ(lines, code == 0 ? 0u : 1u) << out;
            else EXPECT_LE(lines, 1u) << out;
            if (code == 0) {
                EXPECT_EQ(ReadPdf(box.Path("out.pdf")).pages, 1);
            } else {
                ++stopped;
                // Absent, or whole when the stop came after it was in place.
                if (fs::exists(box.Path("out.pdf"))) {
                    EXPECT_EQ(ReadPdf(box.Path("out.pdf")).pages, 1);
                }
            }
            for (const auto& name : box.WorkingFolders()) EXPECT_NE(name.rfind("cef_", 0), 0u) << name;
            EXPECT_TRUE(PartFiles(box.dir).empty());
        }
    }
    // The early moments always stop the run; the late ones may find it done.
    EXPECT_GE(stopped, 8);
}

TEST(Paths, AFifoGivenAsLogFileOrInkInputIsRefusedAndNothingWaitsOnIt) {
    Server server;
    server.Page("/page", "<h1>Paths</h1>");
    for (bool withReader : {false, true}) {
        SCOPED_TRACE(withReader);
        Sandbox box;
        const std::string fifo = box.Path("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // A reader that never reads: a blocking open succeeds, then the writes fill the pipe.
        int reader = withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        RunResult run = RunEngine(box, {server.Url("/page"), box.Path("out.pdf"), "--lf=" + fifo});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("ERROR: [main] Log file not used (not a regular file): " + fifo), std::string::npos)
            << run.out;
        EXPECT_EQ(ReadPdf(box.Path("out.pdf")).pages, 1);

        run = RunEngine(box, {"--ink-measure=" + fifo});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("\"ok\":false"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"error\":\"cannot open " + fifo + ": not a regular file\""), std::string::npos)
            << run.out;
        if (reader >= 0) {
            char byte;
            EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was ever written into it
            ::close(reader);
        }
    }
}

TEST(Credentials, NoSecretInTheProcessListAnyFileOrTheReport) {
    const std::string proxySecret = "PXSECRET-4471";
    const std::string pageSecret = "PGSECRET-9305";
    TestProxy proxy("Basic " + Base64Encode("pu:" + proxySecret));
    std::vector<std::string> duringRun;
    std::mutex seenMutex;
    proxy.Serve("http://public.test/", [&](const httplib::Request&, httplib::Response& res) {
        // The browser is running: look at every process's command line and environment.
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            for (const auto& secret : {proxySecret, pageSecret})
                for (auto& p : ProcessesMentioning(secret)) duringRun.push_back(p);
        }
        res.set_content("<h1>Secret page</h1><script>console.error('see http://v:" + pageSecret +
                            "@elsewhere.test/x')</script>",
                        "text/html");
    });
    Sandbox box;
    fs::create_directories(box.dir / "input");
    std::ofstream(box.Path("input/cfg.json"))
        << nlohmann::json{{"proxyHostName", "http://pu:" + proxySecret + "@127.0.0.1:" +
                                                proxy.Address().substr(proxy.Address().rfind(':') + 1)},
                          {"url", "http://u:" + pageSecret + "@public.test/"},
                          {"output", box.Path("out.pdf")},
                          {"conversionDelay", 0}}
               .dump();
    // The secrets travel in the configuration only: nothing of ours may put them elsewhere.
    RunningEngine engine = StartEngine(box, {box.Path("input/cfg.json"),
                                             "--verbose", "--lf=" + box.Path("run.log")},
                                       {});
    int code = WaitEngine(engine);
    std::string out = ReadText(engine.outPath);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(PdfText(box.Path("out.pdf")).find("Secret page"), std::string::npos);
    EXPECT_NE(out.find("[PdfClient] Providing proxy credentials for: 127.0.0.1"), std::string::npos) << out;
    std::string report = ReadText(box.Path("out.json"));
    EXPECT_NE(report.find("\"source\":\"http://u:***@public.test/\""), std::string::npos) << report;
    EXPECT_NE(report.find("see http://v:***@elsewhere.test/x"), std::string::npos) << report;
    for (const auto& secret : {proxySecret, pageSecret}) {
        SCOPED_TRACE(secret);
        EXPECT_TRUE(duringRun.empty()) << duringRun.front();
        fs::remove_all(box.dir / "input");  // the caller's own configuration holds it, nothing else may
        EXPECT_EQ(FilesMentioning(box.dir, secret), std::vector<std::string>{});
    }
}

TEST(Inputs, WhatTheBrowserCannotTakeIsRefusedOrBoundedClearly) {
    RecordingServer server;
    server.Get("/", Html("<h1>Plain</h1>"));
    server.Get("/tall", Html("<body style='margin:0'><div style='height:300000px;background:linear-gradient(red,blue)'>"
                             "Tall</div></body>"));
    server.Get("/wide", Html("<body style='margin:0'><p>Wide</p><div id=w style='width:5000px;height:300px;"
                             "background:linear-gradient(90deg,red,blue)'></div></body>"));
    struct Row {
        std::string what;
        nlohmann::json config;  // "output" is a name in the sandbox, else out.pdf / out.png
        std::vector<std::string> args;
        int exitCode;
        std::string line;  // in the console
        int pngHeight = 0;
        int pngWidth = 0;
    };
    const Row rows[] = {
        {"a NUL in the output path", {{"url", server.Url("/")}, {"output", std::string("cut\0here.pdf", 12)}}, {}, 1,
         "ERROR: [main] output contains a NUL character."},
        {"paper too small to print", {{"url", server.Url("/")}}, {"--paper-width=1e-10"}, 1,
         "ERROR: [main] Paper dimensions must be positive."},
        {"the browser's own page with local files off", {{"url", "chrome://version"}}, {"--disable-local-files"}, 1,
         "ERROR: [main] Conversion of local files is disabled."},
        // Only the command line can carry such a byte: the configuration must be valid JSON.
        {"a URL with an invalid byte", nlohmann::json::object(), {"http://bad\xff.invalid/"}, 1, "ERROR: "},
        {"a PNG taller than pngMaxHeight", {{"url", server.Url("/tall")}, {"outputFormat", "png"}}, {}, 0,
         "ERROR: [PdfClient] PNG cut to 16384 of 300000 pixels (pngMaxHeight 16384).", 16384},
        {"a scaled PNG against a small bound",
         {{"url", server.Url("/tall")}, {"outputFormat", "png"}, {"scale", 200}, {"pngMaxHeight", 1001}}, {}, 0,
         "ERROR: [PdfClient] PNG cut to 1000 of 600000 pixels (pngMaxHeight 1001).", 1000},
        {"an element wider than pngMaxWidth",
         {{"url", server.Url("/wide")}, {"outputFormat", "png"}, {"visibleWebElementSelector", "#w"},
          {"pngMaxWidth", 2000}},
         {}, 0, "ERROR: [PdfClient] PNG cut to 2000 of 5000 pixels wide (pngMaxWidth 2000).", 300, 2000},
        {"a view wider than pngMaxWidth, scaled",
         {{"url", server.Url("/wide")}, {"outputFormat", "png"}, {"viewportWidth", 3000}, {"scale", 50},
          {"pngMaxWidth", 1001}},
         {}, 0, "ERROR: [PdfClient] PNG cut to 1001 of 1500 pixels wide (pngMaxWidth 1001).", 0, 1001},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        nlohmann::json config = row.config;
        const bool png = config.value("outputFormat", "pdf") == "png";
        config["output"] = box.Path(config.value("output", png ? "out.png" : "out.pdf"));
        config["conversionDelay"] = 0;
        std::ofstream(box.Path("cfg.json")) << config.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
        std::vector<std::string> args = {box.Path("cfg.json"), "--verbose"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult run = RunEngine(box, args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        EXPECT_NE(run.out.find(row.line), std::string::npos) << run.out;
        std::string report = ReadText(box.Path("out.json"));
        if (!report.empty()) {
            EXPECT_TRUE(nlohmann::json::accept(report)) << report;
        }
        EXPECT_FALSE(fs::exists(box.Path("cut")));
        EXPECT_TRUE(PartFiles(box.dir).empty());
        if (row.pngHeight > 0) {
            EXPECT_EQ(PngHeight(ReadText(box.Path("out.png"))), row.pngHeight);
        }
        if (row.pngWidth > 0) {
            EXPECT_EQ(PngWidth(ReadText(box.Path("out.png"))), row.pngWidth);
            ASSERT_TRUE(nlohmann::json::accept(report)) << report;
            EXPECT_EQ(nlohmann::json::parse(report)["pngCut"]["width"], row.pngWidth) << report;
        } else if (row.pngHeight > 0) {
            ASSERT_TRUE(nlohmann::json::accept(report)) << report;
            EXPECT_EQ(nlohmann::json::parse(report)["pngCut"]["height"], row.pngHeight) << report;
            EXPECT_FALSE(nlohmann::json::parse(report)["pngCut"].contains("width")) << report;
        }
    }
}

TEST(Inputs, AConsoleFloodIsKeptWithinItsBoundsAndTheRestCounted) {
    RecordingServer server;
    server.Get("/", Html("<p>Loud page</p><script>for(var i=0;i<1300;i++)"
                         "console.log(i==3?'\\u20ac'.repeat(9000):'m'+i);</script>"));
    Sandbox box;
    Conversion run = Convert(box, server.Url("/"), nlohmann::json::object());
    ASSERT_EQ(run.run.exitCode, 0) << run.run.out;
    EXPECT_EQ(Count(run.run.out, "[PdfClient] The page logs more than the report keeps (1000 console messages of at "
                                 "most 8192 bytes each); the rest is left out and counted."),
              1u)
        << run.run.out;
    auto report = nlohmann::json::parse(run.report, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.report;
    const auto& console = report["console"];
    ASSERT_EQ(console.size(), 1000u);
    EXPECT_EQ(report["consoleDropped"], 300);
    EXPECT_EQ(console[0]["message"], "m0");
    EXPECT_EQ(console[999]["message"], "m999");
    // Cut whole characters: 2730 euro signs of three bytes fit in 8192.
    EXPECT_EQ(console[3]["message"].get<std::string>().size(), 8190u);
}
