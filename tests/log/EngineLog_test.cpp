/*
 * Checks the engine log from the outside: how a line is formatted, where it is written, and what
 * reaches the console. Lines go to the file of a LogContext. That context is given explicitly, or
 * installed for the current thread by ScopedLogContext, or else taken from the process-wide
 * default path. SetCurrentPath refuses any path that is not a regular file and clears the
 * context's path. Verbose and quiet are global flags that decide which lines are echoed to stdout.
 * Tests that change the default path or the flags reset them at the end, so later tests start from
 * the plain state.
 */
#include "log/EngineLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so newlines are compared byte for byte; a missing file
// gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    // The folder is named by pid, so test processes running at the same time do not share it; it
    // is removed with its contents on scope exit.
    fs::path path = fs::temp_directory_path() / ("vellix_log_test_" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(EngineLog, FormatsInfoAndErrorLines) {
    EXPECT_EQ(EngineLog::FormatLine(1520, "[main] CefInitialize complete.", false),
              "[+1520ms] [main] CefInitialize complete.\n");
    EXPECT_EQ(EngineLog::FormatLine(0, "[main] URL is empty.", true), "[+0ms] ERROR: [main] URL is empty.\n");
}

TEST(EngineLog, ContextLinesGoToItsFileWithElapsedTimeFromItsStart) {
    TempDir dir;
    LogContext ctx;
    ctx.path = (dir.path / "a.log").string();
    // The start is set 5000 ms in the past, so an elapsed value of at least 5000 shows the time is
    // counted from ctx.start rather than from some other clock.
    ctx.start = std::chrono::steady_clock::now() - std::chrono::milliseconds(5000);
    EngineLog::Info(ctx, "[host] one");
    EngineLog::Error(ctx, "[host] two");
    std::string text = ReadFile(ctx.path);
    // The pattern is anchored on the whole text, so it only matches exactly two newline-terminated
    // lines in this order.
    std::regex form(R"(^\[\+(\d+)ms\] \[host\] one\n\[\+(\d+)ms\] ERROR: \[host\] two\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, form)) << text;
    EXPECT_GE(std::stoll(m[1]), 5000);
}

TEST(EngineLog, MissingFolderDropsLinesQuietly) {
    LogContext ctx;
    ctx.path = "/nonexistent-vellix-dir/x/run.log";
    EngineLog::Info(ctx, "[main] lost");
    // No folders are created on the way and nothing is thrown; the line is simply lost.
    EXPECT_FALSE(fs::exists(ctx.path));
}

TEST(EngineLog, ALogPathThatIsNoRegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    // The paths cover a FIFO with no reader, a FIFO with a reader, a directory and a character
    // device; none of them is a regular file.
    const fs::path fifo = dir.path / "fifo", readFifo = dir.path / "read-fifo", folder = dir.path / "folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    // With a reader the open would succeed and every line would wait on that reader.
    int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const fs::path& path : {fifo, readFifo, folder, fs::path("/dev/null")}) {
        SCOPED_TRACE(path);
        auto mine = std::make_shared<LogContext>();
        // The scope makes mine the current thread's context for this iteration only, so
        // SetCurrentPath acts on mine->path and the check below can see the refusal.
        ScopedLogContext scope(mine);
        testing::internal::CaptureStdout();
        EngineLog::SetCurrentPath(path.string());
        EngineLog::Error("[main] after the refusal");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mine->path, "");
        EXPECT_NE(out.find("ERROR: [main] Log file not used (not a regular file): " + path.string() + "\n"),
                  std::string::npos)
            << out;
        // Even after the refusal, errors are still echoed to the console.
        EXPECT_NE(out.find("ERROR: [main] after the refusal"), std::string::npos);
        // Written to directly, the line is dropped at once.
        EngineLog::AppendToFile(path.string(), "dropped\n");
    }
    char byte;
    // On an O_NONBLOCK descriptor, read returns 0 only when nothing is queued and no writer holds
    // the FIFO open; a queued byte would make it return 1.
    EXPECT_EQ(::read(reader, &byte, 1), 0);  // no writer ever held the FIFO, nothing reached it
    ::close(reader);
    // A file that is not there yet is kept and made by the first line.
    auto mine = std::make_shared<LogContext>();
    ScopedLogContext scope(mine);
    // A path that does not exist yet passes the check and is stored as is; the file is created
    // when the first line is appended.
    EngineLog::SetCurrentPath((dir.path / "new.log").string());
    EXPECT_EQ(mine->path, (dir.path / "new.log").string());
    EngineLog::Info("[main] first");
    EXPECT_NE(ReadFile(dir.path / "new.log").find("[main] first"), std::string::npos);
}

TEST(EngineLog, ThreadContextOverridesDefaultAndIsRestored) {
    TempDir dir;
    auto mine = std::make_shared<LogContext>();
    mine->path = (dir.path / "mine.log").string();
    // The default path is process-wide and is used by any thread that has no scoped context.
    EngineLog::SetDefaultPath((dir.path / "default.log").string());
    {
        ScopedLogContext scope(mine);
        EngineLog::Info("[host] request line");
        // The new thread does not inherit the scope, so its line falls back to default.log.
        std::thread other([] { EngineLog::Info("[host] other thread"); });
        other.join();
    }
    EngineLog::Info("[main] after");
    // Cleared so that later tests do not keep appending into this folder after TempDir has removed
    // it.
    EngineLog::SetDefaultPath("");
    EXPECT_NE(ReadFile(mine->path).find("request line"), std::string::npos);
    std::string def = ReadFile(dir.path / "default.log");
    EXPECT_NE(def.find("other thread"), std::string::npos);
    EXPECT_NE(def.find("after"), std::string::npos);
    EXPECT_EQ(def.find("request line"), std::string::npos);
}

TEST(EngineLog, ConcurrentAppendsNeverInterleave) {
    TempDir dir;
    LogContext ctx;
    ctx.path = (dir.path / "mt.log").string();
    // 8 threads each write 200 lines of 300-byte payload. A torn or mixed write would show up
    // either as a line that fails the whole-line pattern or as a count other than 1600.
    const std::string payload(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) EngineLog::Info(ctx, "[host] t" + std::to_string(t) + " " + payload);
        });
    for (auto& th : threads) th.join();
    std::istringstream lines(ReadFile(ctx.path));
    std::regex form(R"(^\[\+\d+ms\] \[host\] t\d x{300}$)");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_EQ(count, 8 * 200);
}

TEST(EngineLog, ConsoleGetsErrorsUnlessQuietAndInfoOnlyWhenVerbose) {
    struct Case { bool verbose, quiet; bool infoShown, errorShown; };
    // Error lines are hidden only when quiet is on and verbose is off. Info lines show whenever
    // verbose is on, even together with quiet, as the {true, true, true, true} case shows.
    const Case cases[] = {{false, false, false, true}, {true, false, true, true},
                          {false, true, false, false}, {true, true, true, true}};
    for (const auto& c : cases) {
        EngineLog::SetVerbose(c.verbose);
        EngineLog::SetQuiet(c.quiet);
        // The context has no path, so only stdout is observed here.
        LogContext ctx;
        testing::internal::CaptureStdout();
        EngineLog::Info(ctx, "[main] info-line");
        EngineLog::Error(ctx, "[main] error-line");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("info-line") != std::string::npos, c.infoShown) << c.verbose << c.quiet;
        EXPECT_EQ(out.find("ERROR: [main] error-line") != std::string::npos, c.errorShown) << c.verbose << c.quiet;
    }
    // The flags are global, so they are put back to their normal state for the tests that follow.
    EngineLog::SetVerbose(false);
    EngineLog::SetQuiet(false);
}
