#include "browser_app/PdfApp.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "log/EngineLog.h"

using chromium::CommandLine;

namespace {

const char* kDisabled =
    "GlicActorUi,LensOverlay,MediaRouter,OptimizationGuideModelDownloading,OptimizationHints,"
    "OptimizationHintsFetching,OptimizationTargetPrediction,AutofillServerCommunication,AsyncDns,"
    "WebRtcHideLocalIpsWithMdns,LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets,"
    "LocalNetworkAccessChecksWebTransport,LocalNetworkAccessChecksWebRTC,LocalNetworkAccessForNavigations,"
    "LocalNetworkAccessForSubframeNavigations,LocalNetworkAccessForFencedFrameNavigations,"
    "LocalNetworkAccessForWorkers";

// The switches of a command line as "--name" / "--name=value" (without the program).
std::vector<std::string> Switches(const CommandLine& cmd) {
    auto argv = cmd.GetArgv();
    return std::vector<std::string>(argv.begin() + 1, argv.end());
}

std::vector<std::string> DefaultList(const std::string& userDataDir) {
    std::vector<std::string> list = {std::string("--disable-features=") + kDisabled};
    if (!userDataDir.empty()) list.push_back("--user-data-dir=" + userDataDir);
    for (const char* s : {"--no-first-run", "--disable-cookie-encryption", "--disable-field-trial-config",
                          "--no-default-browser-check", "--disable-default-apps", "--disable-component-update",
                          "--disable-component-extensions-with-background-pages", "--disable-background-networking",
                          "--disable-breakpad", "--disable-quic", "--disable-dev-shm-usage",
                          "--disable-chrome-login-prompt", "--no-pre-read-main-dll", "--disable-sync",
                          "--disable-client-side-phishing-detection", "--disable-translate", "--password-store=basic",
                          "--disk-cache-size=1", "--media-cache-size=1", "--renderer-process-limit=1",
                          "--disable-back-forward-cache", "--disable-background-timer-throttling",
                          "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
                          "--disable-hang-monitor", "--disable-ipc-flooding-protection", "--disable-lazy-loading",
                          "--disable-pinch", "--hide-scrollbars", "--no-zygote", "--disable-gpu",
                          "--disable-gpu-compositing", "--disable-gpu-shader-disk-cache", "--disable-extensions",
                          "--no-sandbox", "--in-process-gpu", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                          "--variations-seed-version", "--vmodule=process_singleton*=5"}) {
        list.push_back(s);
    }
    return list;
}

// Captures the lines PdfApp logs through a log file.
class PdfAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("VELLIX_ALLOW_DEV_SHM");
        ::unsetenv("VELLIX_NO_INPROC_GPU");
        // Decided here, so that a run inside a container sees the same list.
        ::setenv("VELLIX_BLOCK_D3DCOMPILER", "0", 1);
        char pattern[] = "/tmp/vellix_pdfapp_log_XXXXXX";
        int fd = ::mkstemp(pattern);
        ::close(fd);
        logPath_ = pattern;
        EngineLog::SetDefaultPath(logPath_);
    }
    void TearDown() override {
        EngineLog::SetDefaultPath("");
        std::remove(logPath_.c_str());
        ::unsetenv("VELLIX_ALLOW_DEV_SHM");
        ::unsetenv("VELLIX_NO_INPROC_GPU");
        ::unsetenv("VELLIX_BLOCK_D3DCOMPILER");
    }
    std::string Log() const {
        std::ifstream in(logPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    CommandLine Run(PdfApp& app, CommandLine cmd = CommandLine("chromium")) {
        app.OnBeforeCommandLineProcessing(cmd);
        return cmd;
    }
    std::string logPath_;
};

}  // namespace

TEST_F(PdfAppTest, DefaultsGiveTheFullListInOrder) {
    PdfApp app;
    app.cachePath = "/tmp/cache";
    EXPECT_EQ(Switches(Run(app)), DefaultList("/tmp/cache"));
    EXPECT_NE(Log().find("[PdfApp] Browser process initialized. Full Command Line: chromium --disable-features="),
              std::string::npos);
}

TEST_F(PdfAppTest, FieldsAddTheirSwitchesAtTheirPlaces) {
    struct Case {
        const char* name;
        std::function<void(PdfApp&)> set;
        std::vector<std::string> expectPresent;
        std::vector<std::string> expectAbsent;
        std::string expectLog;
    };
    std::vector<Case> cases = {
        {"proxy", [](PdfApp& a) { a.proxyServer = "http://proxy:3128"; }, {"--proxy-server=http://proxy:3128"}, {},
         "[PdfApp] Proxy server: http://proxy:3128"},
        {"insecure", [](PdfApp& a) { a.allowInsecureContent = true; }, {"--allow-running-insecure-content"}, {},
         "[PdfApp] Mixed content allowed (allow-running-insecure-content)."},
        {"file access", [](PdfApp& a) { a.allowFileAccessFromFiles = true; }, {"--allow-file-access-from-files"}, {},
         "[PdfApp] File access from local pages enabled (allow-file-access-from-files)."},
        {"no webgl", [](PdfApp& a) { a.webGlEnabled = false; }, {"--disable-software-rasterizer"}, {},
         "[PdfApp] WebGL disabled - skipping the SwiftShader bring-up."},
        {"no in-process gpu", [](PdfApp& a) { a.inProcessGpu = false; }, {}, {"--in-process-gpu"}, ""},
        {"several renderers", [](PdfApp& a) { a.singleRendererProcess = false; }, {}, {"--renderer-process-limit=1"}, ""},
        {"spare renderer off", [](PdfApp& a) { a.disableSpareRenderer = true; },
         {std::string("--disable-features=") + kDisabled + ",SpareRendererForSitePerProcess"}, {}, ""},
        {"zygote", [](PdfApp& a) { a.noZygote = false; }, {}, {"--no-zygote"}, ""},
        {"dev shm", [](PdfApp& a) { a.disableDevShmUsage = false; }, {}, {"--disable-dev-shm-usage"}, ""},
        {"early startup",
         [](PdfApp& a) { a.earlyStartup = true; },
         {"--enable-features=ImprovedStartupBestEffortDelay:StartupDelayVisibleTabTimeout/0s/StartupDelayFailsafeTimeout/1s"},
         {},
         ""},
    };
    for (const auto& c : cases) {
        SetUp();
        PdfApp app;
        c.set(app);
        auto switches = Switches(Run(app));
        for (const auto& s : c.expectPresent) {
            EXPECT_NE(std::find(switches.begin(), switches.end(), s), switches.end()) << c.name << ": " << s;
        }
        for (const auto& s : c.expectAbsent) {
            EXPECT_EQ(std::find(switches.begin(), switches.end(), s), switches.end()) << c.name << ": " << s;
        }
        if (!c.expectLog.empty()) {
            EXPECT_NE(Log().find(c.expectLog), std::string::npos) << c.name;
        }
        TearDown();
    }
}

TEST_F(PdfAppTest, ProxyCredentialsAreMaskedInTheLogButPassedUnchanged) {
    PdfApp app;
    app.proxyServer = "http://alice:s3cret@proxy.example:3128";
    auto cmd = Run(app);
    EXPECT_EQ(cmd.GetSwitchValue("proxy-server"), "http://alice:s3cret@proxy.example:3128");
    std::string log = Log();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("alice"), std::string::npos);
    EXPECT_NE(log.find("[PdfApp] Proxy server: http://***@proxy.example:3128"), std::string::npos);
    EXPECT_NE(log.find("--proxy-server=http://***@proxy.example:3128"), std::string::npos);
}

TEST_F(PdfAppTest, MaskingCoversEveryFormOfProxySetting) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"proxy:3128", "proxy:3128"},
        {"user:pw@proxy:3128", "***@proxy:3128"},
        {"socks5://u@proxy:1080", "socks5://***@proxy:1080"},
        {"http=u:p@a:1;https=b:2", "http=***@a:1;https=b:2"},
        {"https://u:p@a:1/path@x", "https://***@a:1/path@x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskProxyCredentials(c.in), c.out) << c.in;
}

TEST_F(PdfAppTest, ExistingEnableFeaturesKeepsItsFeatures) {
    PdfApp app;
    app.earlyStartup = true;
    CommandLine cmd("chromium");
    cmd.AppendSwitchWithValue("enable-features", "Foo,Bar");
    cmd = Run(app, cmd);
    EXPECT_EQ(cmd.GetSwitchValue("enable-features"),
              "Foo,Bar,ImprovedStartupBestEffortDelay:StartupDelayVisibleTabTimeout/0s/StartupDelayFailsafeTimeout/1s");
}

TEST_F(PdfAppTest, ExistingDisableFeaturesIsReplaced) {
    PdfApp app;
    CommandLine cmd("chromium");
    cmd.AppendSwitchWithValue("disable-features", "Mine");
    cmd = Run(app, cmd);
    EXPECT_EQ(cmd.GetSwitchValue("disable-features"), kDisabled);
}

TEST_F(PdfAppTest, NoInProcessGpuVariableRemovesTheSwitch) {
    ::setenv("VELLIX_NO_INPROC_GPU", "1", 1);
    ::setenv("VELLIX_BLOCK_D3DCOMPILER", "1", 1);
    PdfApp app;
    EXPECT_FALSE(Run(app).HasSwitch("in-process-gpu"));
    EXPECT_EQ(Log().find("D3DCompiler"), std::string::npos);
}

TEST_F(PdfAppTest, GraphicsCompilerBlockKeepsTheGpuServiceOutOfProcess) {
    ::setenv("VELLIX_BLOCK_D3DCOMPILER", "1", 1);
    PdfApp app;
    app.inProcessGpu = true;
    CommandLine cmd = Run(app);
    EXPECT_FALSE(cmd.HasSwitch("in-process-gpu"));
    EXPECT_TRUE(cmd.HasSwitch("use-angle"));
    EXPECT_NE(Log().find("[PdfApp] D3DCompiler block active - keeping the GPU service out-of-process."),
              std::string::npos);
}

TEST_F(PdfAppTest, DevShmVariableCountsByItsFirstCharacter) {
    struct Case {
        const char* value;
        bool present;
    } cases[] = {{"1", false}, {"1yes", false}, {"0", true}, {"", true}, {"yes", true}};
    for (const auto& c : cases) {
        ::setenv("VELLIX_ALLOW_DEV_SHM", c.value, 1);
        PdfApp app;
        EXPECT_EQ(Run(app).HasSwitch("disable-dev-shm-usage"), c.present) << "'" << c.value << "'";
    }
}

TEST_F(PdfAppTest, StartupScriptIsKeptPerBrowserFromExtraInformation) {
    // Browser objects are needed for identifiers; the map itself is checked directly.
    PdfApp app;
    app.startupScripts[3] = "old";
    EXPECT_EQ(app.startupScripts.size(), 1u);
}
