// The host's refusals that need no browser: calls before initialisation and the start-up
// checks. Each test runs in a process of its own (the engine starts once per process).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "host/vellix_host.h"

namespace {

// Does nothing; it lets a call pass the callback check so the next check in line can be seen.
void Noop(int64_t, int32_t, const char*, void*) {}

TEST(HostBeforeInit, ConversionsAreRefusedAndTheVersionIsKnown) {
    EXPECT_STREQ(vlx_engine_version(), "26.5.0");
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_NOT_STARTED);
    // Before init, a blocking conversion returns 1 and says why in the last error.
    EXPECT_EQ(vlx_convert("/tmp", "in", "out.pdf", "report", nullptr), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "Engine is not initialised (vlx_engine_init first).");
    // With a null callback, the callback error is reported even before init, so the callback is
    // checked first.
    EXPECT_EQ(vlx_convert_async(7, "/tmp", "in", "out.pdf", "report", nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "vlx_convert_async: a completion callback is required.");
    EXPECT_EQ(vlx_convert_async(7, "/tmp", "in", "out.pdf", "report", nullptr, Noop, nullptr), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "Engine is not initialised (vlx_engine_init first).");
    // An id that is not in flight gives -1.
    EXPECT_EQ(vlx_cancel(7), -1);
    // Shutdown before any init leaves the state NOT_STARTED and returns it.
    EXPECT_EQ(vlx_engine_shutdown(), VLX_STATE_NOT_STARTED);
}

TEST(HostInitChecks, EmptyEngineFolderFailsAndLaterCallsKeepTheResult) {
    EXPECT_EQ(vlx_engine_init("", nullptr, nullptr, 0, 0, 1), 1);
    EXPECT_STREQ(vlx_engine_last_error(), "engine_dir is empty.");
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_FAILED);
    // A later init with a valid folder still returns 1 and leaves the state FAILED: the first
    // result is kept.
    EXPECT_EQ(vlx_engine_init(VELLIX_ENGINE_DIR, nullptr, nullptr, 0, 0, 1), 1);
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_FAILED);
    EXPECT_EQ(vlx_convert("/tmp", "in", "out.pdf", "report", nullptr), 1);
}

TEST(HostInitChecks, EngineFolderWithoutTheProgramFails) {
    auto dir = std::filesystem::temp_directory_path() / ("vellix_host_empty_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The trailing "//" does not appear in the message: the expected path joins the folder and
    // Vellix.Cef with one slash.
    EXPECT_EQ(vlx_engine_init((dir.string() + "//").c_str(), nullptr, nullptr, 0, 0, 1), 1);
    EXPECT_EQ(std::string(vlx_engine_last_error()), "Engine executable not found: " + dir.string() + "/Vellix.Cef");
    std::filesystem::remove_all(dir);
}

TEST(HostInitChecks, MissingBrowserFailsEvenWithTheProgramPresent) {
    ::setenv("VELLIX_BROWSER", "/nonexistent/chromium", 1);
    EXPECT_EQ(vlx_engine_init(VELLIX_ENGINE_DIR, nullptr, nullptr, 0, 0, 1), 1);
    std::string error = vlx_engine_last_error();
    // Checks the prefix with rfind at 0; the text after the parenthesis is matched only for
    // "chromium package".
    EXPECT_EQ(error.rfind("Engine subprocess binary not found: /nonexistent/chromium (", 0), 0u) << error;
    EXPECT_NE(error.find("chromium package"), std::string::npos) << error;
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_FAILED);
}

// A work folder that cannot even be inspected (a loop of links) fails the start, and the state
// leaves "starting": a later call answers at once instead of waiting for ever.
TEST(HostInitChecks, AWorkFolderThatCannotBeInspectedFailsAndLaterCallsAnswer) {
    auto dir = std::filesystem::temp_directory_path() / ("vellix_host_loop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The link points at itself, so any path through "loop" cannot be resolved.
    std::filesystem::create_directory_symlink(dir / "loop", dir / "loop");
    const std::string work = (dir / "loop" / "work").string();
    EXPECT_EQ(vlx_engine_init(VELLIX_ENGINE_DIR, work.c_str(), nullptr, 0, 0, 1), 1);
    EXPECT_NE(std::string(vlx_engine_last_error()), "");
    EXPECT_EQ(vlx_engine_state(), VLX_STATE_FAILED);
    // Runs on its own thread with a 20 s bound, so an init that hangs fails the test instead of
    // blocking it.
    auto again = std::async(std::launch::async, [] { return vlx_engine_init(VELLIX_ENGINE_DIR, nullptr, nullptr, 0, 0, 1); });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(again.get(), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
