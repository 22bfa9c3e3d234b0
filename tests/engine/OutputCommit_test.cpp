// The output is replaced only when the whole conversion has succeeded: a run that ends late,
// after its first print, leaves the old output as it was and no temporary file behind.
#include <signal.h>

#include "tests/engine/HeldAnswer.h"
#include "tests/engine/PageFeatures.h"

using namespace page_features;

TEST(OutputCommit, ARunThatEndsAfterItsFirstPrintLeavesTheOldOutputWhole) {
    // The old output must come back byte for byte, so any overwrite or truncation shows up.
    const std::string old = "%PDF-old output\nthat must survive\n";
    struct Row {
        std::string what;
        std::string onPrint;
        nlohmann::json config;
        bool signal;        // SIGTERM once the reprint waits for the held answer
        int exitCode;
        std::string line;   // in the console
    };
    const std::string hold = kHoldSecondPrint;
    // The first row grows the page on every print until the reprint is too tall; the other two
    // rows stop the run while the reprint waits for the held answer, once by the time-out and once
    // by a signal.
    const Row rows[] = {
        {"content that grows with every print",
         "var d=document.createElement('div');d.style.cssText='height:100000px;border-bottom:4px solid red';"
         "document.body.appendChild(d);",
         nlohmann::json::object(), false, 1, "would be taller than the largest paper, 60000pt."},
        {"the conversion time-out during the reprint", hold, {{"printTimeout", 1}, {"navigationTimeout", 0}}, false, 1,
         "ERROR: [PdfClient] Conversion timeout after 60000ms."},
        {"SIGTERM during the reprint", hold, nlohmann::json::object(), true, 128 + SIGTERM,
         "ERROR: [main] Stopped by SIGTERM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Server server;
        server.Page("/", SpillingPage(row.onPrint));
        HeldAnswer held(server, "/hold", "ok", "text/plain", 180);
        Sandbox box;
        const std::string out = box.Path("out.pdf");
        std::ofstream(out, std::ios::binary) << old;
        nlohmann::json config = row.config;
        config["conversionDelay"] = 0;
        std::ofstream(box.Path("cfg.json")) << config.dump();
        RunningEngine engine = StartEngine(box, {server.Url("/"), out, box.Path("cfg.json"), "--verbose"});
        ASSERT_GT(engine.pid, 0);
        if (row.signal) {
            // The signal is sent only after /hold has been requested, so it lands during the
            // reprint, after the first print.
            ASSERT_TRUE(held.WaitRequested());
            ::kill(engine.pid, SIGTERM);
        }
        int code = WaitEngine(engine, 180);
        held.Release();
        std::string log = ReadText(engine.outPath);
        EXPECT_EQ(code, row.exitCode) << log;
        // Every row must reach the reprint, so a run that failed before its first print cannot
        // pass.
        EXPECT_NE(log.find("Printing again as one page of "), std::string::npos) << log;
        EXPECT_NE(log.find(row.line), std::string::npos) << log;
        // No save was logged, the old output is unchanged and no part file is left in the sandbox.
        EXPECT_EQ(log.find("[PdfClient] PDF saved to: "), std::string::npos) << log;
        EXPECT_EQ(ReadText(out), old);
        EXPECT_EQ(PartFiles(box.dir), std::vector<std::string>{});
    }
}
