/*
 * Test helpers that run the service as a child process on a loopback port and talk to it over
 * HTTP. Vellixd builds the argument and environment arrays, then forks and execs. A reader thread
 * splits the child's standard output into lines under one mutex and wakes WaitForLine and Wait
 * through one condition variable. Started must succeed before Client, PostJson or Metric are used,
 * since it reads the port from the listening line. HeldPage blocks a test-server route until
 * released, and the free functions inspect processes through /proc and extract PDF text with
 * pdftotext.
 */
#pragma once

// Starts vellixd as a child process on a free loopback port and talks to it over HTTP.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/TestServer.h"

namespace service_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The live processes whose parent is `pid`.
inline std::set<int> ChildrenOf(int pid) {
    std::set<int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries of /proc that are not numbers give atoi 0 and are skipped.
        int child = std::atoi(entry.path().filename().c_str());
        if (child <= 0) continue;
        std::string stat = ReadText(entry.path() / "stat");
        // The command name in parentheses may itself hold spaces or ')', so parsing starts after
        // the last ')'. For example, "123 (a b) S 45 ..." gives state S and parent 45.
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        // Zombies are left out: they have ended and are only waiting to be reaped.
        if (ppid == pid && state != "Z") children.insert(child);
    }
    return children;
}

// Signal 0 only tests that the process exists; a zombie still counts as alive here.
inline bool Alive(int pid) { return ::kill(pid, 0) == 0; }

class Vellixd {
public:
    // `flags` after the listen flag; `env` as NAME=VALUE.
    explicit Vellixd(std::vector<std::string> flags, std::vector<std::string> env = {}) {
        // The process id and a per-process counter keep apart the work folders of parallel test
        // runs and of several services in one test.
        work_ = fs::temp_directory_path() / ("vellixd_test_" + std::to_string(::getpid()) + "_" + std::to_string(++Count()));
        fs::create_directories(work_);
        // Everything the child needs is built before fork: the child only calls exec.
        std::vector<std::string> args = {VELLIXD_PROGRAM, "--listen=127.0.0.1:0",
                                         "--work-dir=" + (work_ / "work").string(), "--drain-seconds=20"};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        // argv points into args and envp into env, so these vectors must stay alive until execve.
        // They live in this constructor's frame, which the child still has at that point.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // The variables given first win: the environment's copies come after them.
        std::vector<char*> envp;
        std::set<std::string> seen;
        for (std::string& pair : env)
            if (seen.insert(pair.substr(0, pair.find('='))).second) envp.push_back(pair.data());
        envp.push_back(nullptr);
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the executed program except the dup2 copy on
        // descriptor 1. If pipe fails, pid_ stays -1 with no reader, and Started waits its whole
        // bound and returns false.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // In the child, standard output goes into the pipe and exec replaces the process. Exit
        // code 127 marks an exec that failed.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent's write end is closed first, so the reader sees end of file once every
        // process holding the write end has closed it.
        reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
    }

    ~Vellixd() {
        // Only a service not yet reaped is killed; Wait sets exited_ when it reaps the child.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            Wait(30000);
        }
        if (reader_.joinable()) reader_.join();
        std::error_code ec;
        fs::remove_all(work_, ec);
    }

    // Waits (bounded) for the listening line; false when the program ended or stayed silent.
    bool Started(int boundMs = 60000) {
        auto line = WaitForLine("\"msg\":\"listening\"", boundMs);
        if (!line) return false;
        port_ = Json::parse(*line)["port"].get<int>();
        return port_ > 0;
    }

    std::optional<std::string> WaitForLine(const std::string& text, int boundMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<std::string> found;
        // Each wake rescans all lines and keeps the last match, so a repeated message yields its
        // latest line. The wait also ends once the pipe has closed, and then found stays empty if
        // nothing matched.
        changed_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
            for (const std::string& line : lines_)
                if (line.find(text) != std::string::npos) found = line;
            return found.has_value() || closed_;
        });
        return found;
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // The exit status after a bounded wait, or -1.
    int Wait(int boundMs) {
        // Checks every 50 ms up to the bound, inclusive. A bound of 0 checks once; 60000 allows up
        // to 1201 checks.
        for (int waited = 0; waited <= boundMs; waited += 50) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A normal exit gives its code, and a death by signal gives 128 plus the signal
                // number.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Each pass waits for the output pipe (or 50 ms), never for a fixed time alone.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return -1;
    }

    httplib::Client Client() {
        httplib::Client client("127.0.0.1", port_);
        // A new client is made on each call. The 120 s read time-out lets a long conversion be
        // waited for.
        client.set_read_timeout(120, 0);
        return client;
    }

    httplib::Result PostJson(const Json& settings, const std::string& query = "", httplib::Headers headers = {}) {
        // query is appended to the path as given, for example "?report=1".
        return Client().Post(("/convert" + query).c_str(), headers, settings.dump(), "application/json");
    }

    // The value of one metric line, e.g. vellix_conversions_total{outcome="failed"}.
    double Metric(const std::string& name, httplib::Headers headers = {}) {
        auto res = Client().Get("/metrics", headers);
        if (!res || res->status != 200) return -1;
        std::istringstream lines(res->body);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
        return -1;
    }

    int Pid() const { return pid_; }
    int Port() const { return port_; }
    fs::path Work() const { return work_; }

private:
    static int& Count() {
        // The counter is shared by all instances in the process.
        static int count = 0;
        return count;
    }
    void ReadLines(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried. End of file or any other error ends the
            // loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            std::lock_guard<std::mutex> lock(mutex_);
            // Complete lines are moved into lines_. A trailing part with no newline waits in
            // pending for the next read and is dropped at end of file.
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                lines_.push_back(pending.substr(0, end));
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        // closed_ lets waiters stop at once rather than running out their bound.
        closed_ = true;
        changed_.notify_all();
    }

    fs::path work_;
    int pid_ = -1;
    int port_ = 0;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

// A page that answers only when released (or after a bound), to hold a conversion slot.
class HeldPage {
public:
    explicit HeldPage(vellix_test::TestServer& server, const std::string& path = "/held") {
        server.Http().Get(path, [this](const httplib::Request&, httplib::Response& res) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++arrived_;
                changed_.notify_all();
                // The handler counts its arrival and wakes WaitArrived. It then blocks its server
                // thread until Release, or for at most 60 s.
                changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
            }
            res.set_content("<p>released</p>", "text/html");
        });
    }
    ~HeldPage() { Release(); }
    bool WaitArrived(int count, int boundMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // True once at least count requests have arrived; false if the bound passes first.
        return changed_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return arrived_ >= count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool released_ = false;
};

// A PDF file starts with %PDF-, so only the first bytes are compared.
inline bool IsPdf(const std::string& body) { return body.rfind("%PDF-", 0) == 0; }

// The text of a PDF, through poppler's pdftotext.
inline std::string PdfText(const std::string& pdf) {
    // Each call uses the same file name within a process, so calls must not overlap.
    fs::path file = fs::temp_directory_path() / ("vellixd_text_" + std::to_string(::getpid()) + ".pdf");
    std::ofstream(file, std::ios::binary) << pdf;
    // -q silences messages, and - sends the text to standard output, which popen reads here.
    std::string command = "pdftotext -q '" + file.string() + "' -";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        ::pclose(pipe);
    }
    fs::remove(file);
    return text;
}

}  // namespace service_test
