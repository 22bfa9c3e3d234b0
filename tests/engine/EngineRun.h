#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestServer.h"

#include "pdfink/Document.h"

extern char** environ;

namespace engine_test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private folder per test: it is the run's temporary directory too, so the working folders
// the engine makes (and must remove) are visible.
struct Sandbox {
    fs::path dir;
    Sandbox() {
        dir = fs::temp_directory_path() / ("vellix_engine_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir / "tmp");
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> WorkingFolders() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "tmp")) names.push_back(e.path().filename().string());
        return names;
    }
};

struct RunResult {
    int exitCode = -1;
    std::string out;  // standard output
};

// The engine started in the background, for tests that act while it runs.
struct RunningEngine {
    pid_t pid = -1;
    std::string outPath;
};

// Starts Vellix.Cef with the arguments, its temporary folder in the sandbox, no VELLIX_ variable
// of ours but those in `extraEnv`, and standard output to a file of the sandbox.
inline RunningEngine StartEngine(const Sandbox& box, std::vector<std::string> args,
                                 std::vector<std::string> extraEnv = {}) {
    RunningEngine engine;
    engine.outPath = box.Path("stdout.txt");
    args.insert(args.begin(), VELLIX_ENGINE_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TMPDIR=" + box.Path("tmp")};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("VELLIX_", 0) != 0) env.push_back(entry);
    }
    for (auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, engine.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (posix_spawn(&engine.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) engine.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return engine;
}

// The exit code (128 + n for a death by signal n), or -9 after killing it at the bound.
inline int WaitEngine(const RunningEngine& engine, int boundSeconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    while (::waitpid(engine.pid, &status, WNOHANG) != engine.pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(engine.pid, SIGKILL);
            ::waitpid(engine.pid, &status, 0);
            return -9;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child process, not a page
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs Vellix.Cef to its end; killed (and reported as -9) after `boundSeconds`, -1 for another
// death by signal.
inline RunResult RunEngine(const Sandbox& box, std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                           int boundSeconds = 90) {
    RunResult result;
    RunningEngine engine = StartEngine(box, std::move(args), std::move(extraEnv));
    if (engine.pid < 0) return result;
    int code = WaitEngine(engine, boundSeconds);
    result.exitCode = code > 128 ? -1 : code;
    result.out = ReadText(engine.outPath);
    return result;
}

using Server = vellix_test::TestServer;

struct PdfFacts {
    bool ok = false;
    int pages = 0;
    double width = 0, height = 0;  // first page MediaBox
};

inline PdfFacts ReadPdf(const std::string& path) {
    PdfFacts facts;
    pdfink::Document doc;
    std::string error;
    if (!doc.Open(path, error)) return facts;
    const auto& pages = doc.Pages();
    facts.pages = static_cast<int>(pages.size());
    if (pages.empty()) return facts;
    auto box = doc.Resolve(doc.GetInherited(pages[0], "MediaBox"));
    if (box->kind == pdfink::ObjKind::Array && box->items.size() == 4) {
        facts.width = doc.NumberOr(box->items[2], 0) - doc.NumberOr(box->items[0], 0);
        facts.height = doc.NumberOr(box->items[3], 0) - doc.NumberOr(box->items[1], 0);
    }
    facts.ok = true;
    return facts;
}

// The PDF's text through pdftotext (poppler-utils).
inline std::string PdfText(const std::string& path) {
    std::string txt = path + ".txt";
    std::string cmd = "pdftotext -layout '" + path + "' '" + txt + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "<pdftotext failed>";
    return ReadText(txt);
}

// Position of `needle` in `text` at or after `from`; npos when missing.
inline size_t Find(const std::string& text, const std::string& needle, size_t from = 0) {
    return text.find(needle, from);
}

// Position-ordered check of log lines; the message names the first missing one.
inline ::testing::AssertionResult InOrder(const std::string& out, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        size_t found = out.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order): " << line << "\n--- output ---\n" << out;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

inline void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
    ASSERT_TRUE(InOrder(out, lines));
}

}  // namespace engine_test
