// An encrypted run's browser profile is the caller's data folder, reused from run to run: a lock
// left by a killed browser is repaired, and a folder that a live browser holds is refused and
// left as it is.
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/SettingsCrypto.h"
#include "tests/BrowserHolder.h"
#include "tests/engine/EngineRun.h"

using namespace engine_test;
using vellix_test::DeadPid;
using vellix_test::HostName;

namespace {

// Seals a JSON whose htmlString is the page to print and writes it as settings.bin inside the data
// folder; the run then reads it through --is.
void WriteSettings(const fs::path& data) {
    CryptoResult sealed = EncryptReport(nlohmann::json{{"htmlString", "<p>Profile folder run</p>"}}.dump());
    ASSERT_TRUE(sealed.ok) << sealed.error;
    std::ofstream(data / "settings.bin", std::ios::binary) << sealed.data;
}

// The file names are given relative to --dd, which is why the test later finds out.pdf inside the
// data folder.
std::vector<std::string> EncryptedArgs(const fs::path& data) {
    return {"--dd=" + data.string(), "--is=settings.bin", "--of=out.pdf", "--os=report.bin", "--verbose"};
}

}  // namespace

TEST(EngineProfileFolder, AStaleLockIsRepairedAndALiveBrowsersFolderIsRefusedUntouched) {
    {
        SCOPED_TRACE("stale lock of a killed browser");
        Sandbox box;
        const fs::path data = box.dir / "data";
        fs::create_directories(data);
        WriteSettings(data);
        // The "host-pid" form of a lock, naming a process that no longer runs, is what marks the
        // lock as stale.
        const std::string target = HostName() + "-" + std::to_string(DeadPid());
        // Together with the next two links, this recreates the three singleton entries a killed
        // browser leaves behind; the socket points into a directory that does not exist.
        fs::create_symlink(target, data / "SingletonLock");
        fs::create_symlink(box.dir / "tmp/org.chromium.Chromium.gone/SingletonSocket", data / "SingletonSocket");
        fs::create_symlink("42", data / "SingletonCookie");
        // The self-test variable makes the engine log the DWrite line expected in the order check
        // below.
        auto run = RunEngine(box, EncryptedArgs(data), {"VELLIX_DWRITE_HOOK_SELFTEST=1"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        // The repair message must come before browser initialisation completes.
        ExpectInOrder(run.out, {"[main] Stale SingletonLock (" + target + ") and its socket and cookie removed from " +
                                    data.string() + ".",
                                "[main] Log:   ", "[main] DWrite hook self-test: IDWriteFactory2 unavailable\n",
                                "[main] URL:    ", "[main] CefInitialize complete."});
        EXPECT_NE(PdfText((data / "out.pdf").string()).find("Profile folder run"), std::string::npos);
        std::string trace = ReadText(box.dir / "tmp/cef-singleton-hooks.log");
        EXPECT_NE(trace.find("SingletonLock -> " + target), std::string::npos) << trace;
        EXPECT_NE(trace.find("Removed: SingletonLock, SingletonSocket, SingletonCookie"), std::string::npos) << trace;
    }
    // The live-holder case runs twice: once with the singleton hooks active and once with them
    // skipped through VELLIX_NO_SINGLETON_HOOKS.
    for (bool skipRepair : {false, true}) {
        SCOPED_TRACE(skipRepair ? "live holder, repair skipped" : "live holder");
        Sandbox box;
        const fs::path data = box.dir / "data";
        fs::create_directories(data);
        WriteSettings(data);
        vellix_test::BrowserHolder holder(data);
        ASSERT_TRUE(fs::is_symlink(data / "SingletonLock"));
        // The lock's target is saved so the run can be shown to have left it unchanged.
        const fs::path lock = fs::read_symlink(data / "SingletonLock");
        std::vector<std::string> env = {"VELLIX_DWRITE_HOOK_SELFTEST=1", "VELLIX_DWRITE_HOOK=0"};
        if (skipRepair) env.push_back("VELLIX_NO_SINGLETON_HOOKS=1");
        auto run = RunEngine(box, EncryptedArgs(data), env);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        std::vector<std::string> lines = {"[main] DWrite hook self-test: disabled (VELLIX_DWRITE_HOOK=0)\n",
                                          "ERROR: [main] CefInitialize failed. Another instance may be running."};
        // Inserted at the front, the refusal precedes the self-test line; when repair is skipped,
        // the "skipped" line goes in front of it.
        lines.insert(lines.begin(), "ERROR: [main] The profile folder " + data.string() +
                                        " is held by the live process " + std::to_string(holder.Pid()) +
                                        "; it is left alone.");
        if (skipRepair) lines.insert(lines.begin(), "[main] Singleton hooks skipped (VELLIX_NO_SINGLETON_HOOKS=1).");
        ExpectInOrder(run.out, lines);
        EXPECT_EQ(run.out.find("CefInitialize complete"), std::string::npos);
        // The holder stays alive, its lock, settings.bin and the missing PDF all show that the
        // folder was left untouched.
        EXPECT_TRUE(holder.Alive());
        EXPECT_EQ(fs::read_symlink(data / "SingletonLock"), lock);
        EXPECT_TRUE(fs::exists(data / "settings.bin"));
        EXPECT_FALSE(fs::exists(data / "out.pdf"));
    }
}
