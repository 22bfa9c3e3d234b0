/*
 * Formats timestamped lines and sends each one to standard output and to its context's file. A
 * thread's current context, installed by ScopedLogContext, takes precedence over the process-wide
 * default. The default is replaced copy-on-write under its mutex, so a pointer someone already
 * holds keeps its old path and start. Files are opened and closed for every line under one
 * process-wide mutex.
 */
#include "log/EngineLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "common/Files.h"

namespace {

// Function-local statics are built on first use, so logging during static initialisation still
// finds a valid mutex.
std::mutex& FileMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& DefaultMutex() {
    static std::mutex mutex;
    return mutex;
}

LogContextPtr& DefaultSlot() {
    static LogContextPtr context = std::make_shared<LogContext>();
    return context;
}

// Empty means the thread logs to the default context.
thread_local LogContextPtr tCurrent;
std::atomic<bool> gVerbose{false};
std::atomic<bool> gQuiet{false};

void WriteConsole(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The path itself when a log file may be kept there; empty, with an error line, when it names
// something that is no regular file (a FIFO would block every line, and the stop of the run
// behind it) or cannot be written. A file that does not exist yet is made by the first line.
std::string UsableLogPath(const std::string& path) {
    if (path.empty()) return path;
    std::string error;
    int fd = OpenRegularFile(path, O_WRONLY | O_APPEND, error);
    if (fd >= 0) {
        ::close(fd);
        return path;
    }
    // A file that does not exist yet is accepted; AppendToFile creates it with O_CREAT on the
    // first line.
    if (errno == ENOENT) return path;
    EngineLog::Error("[main] Log file not used (" + error + "): " + path);
    return {};
}

}  // namespace

// For example, 42, "x" and error true give "[+42ms] ERROR: x\n".
std::string EngineLog::FormatLine(long long elapsedMs, std::string_view message, bool error) {
    std::string line = "[+" + std::to_string(elapsedMs) + (error ? "ms] ERROR: " : "ms] ");
    line.append(message);
    line.push_back('\n');
    return line;
}

long long EngineLog::ElapsedMs(const LogContext& context) {
    auto elapsed = std::chrono::steady_clock::now() - context.start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void EngineLog::AppendToFile(const std::string& path, std::string_view line) {
    std::lock_guard<std::mutex> lock(FileMutex());
    std::string error;
    int fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, error);
    if (fd < 0) return;
    // Partial writes continue from where they stopped, EINTR retries, and an error or a zero-byte
    // write abandons the rest of the line.
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void EngineLog::Info(const LogContext& context, std::string_view message) {
    std::string line = FormatLine(ElapsedMs(context), message, false);
    // Info lines reach the console only in verbose mode; errors reach it unless quiet, and verbose
    // overrides quiet.
    if (gVerbose) WriteConsole(line);
    if (!context.path.empty()) AppendToFile(context.path, line);
}

void EngineLog::Error(const LogContext& context, std::string_view message) {
    std::string line = FormatLine(ElapsedMs(context), message, true);
    EnsureConsole();
    if (!gQuiet || gVerbose) WriteConsole(line);
    if (!context.path.empty()) AppendToFile(context.path, line);
}

void EngineLog::Info(std::string_view message) { Info(*CurrentContext(), message); }
void EngineLog::Error(std::string_view message) { Error(*CurrentContext(), message); }

void EngineLog::EnsureConsole() {}
void EngineLog::SetConsoleUtf8() {}

LogContextPtr EngineLog::DefaultContext() {
    std::lock_guard<std::mutex> lock(DefaultMutex());
    return DefaultSlot();
}

void EngineLog::SetDefaultPath(const std::string& requested) {
    const std::string path = UsableLogPath(requested);
    std::lock_guard<std::mutex> lock(DefaultMutex());
    // A copy replaces the default instead of editing it, because other threads may still hold the
    // old one.
    auto next = std::make_shared<LogContext>(*DefaultSlot());
    next->path = path;
    DefaultSlot() = next;
}

void EngineLog::SetDefaultStart(std::chrono::steady_clock::time_point start) {
    std::lock_guard<std::mutex> lock(DefaultMutex());
    auto next = std::make_shared<LogContext>(*DefaultSlot());
    next->start = start;
    DefaultSlot() = next;
}

void EngineLog::SetCurrentPath(const std::string& path) {
    // A thread's own context was prepared by this thread and is not shared yet.
    if (tCurrent) tCurrent->path = UsableLogPath(path);
    else SetDefaultPath(path);
}

LogContextPtr EngineLog::ThreadCurrent() { return tCurrent; }
void EngineLog::SetCurrent(LogContextPtr context) { tCurrent = std::move(context); }

LogContextPtr EngineLog::CurrentContext() {
    if (tCurrent) return tCurrent;
    return DefaultContext();
}

void EngineLog::SetVerbose(bool on) { gVerbose = on; }
bool EngineLog::Verbose() { return gVerbose; }
void EngineLog::SetQuiet(bool on) { gQuiet = on; }
bool EngineLog::Quiet() { return gQuiet; }

// The previous context is captured before the new one is installed, and the destructor restores
// it, so nested scopes unwind in order.
ScopedLogContext::ScopedLogContext(LogContextPtr context) : previous_(EngineLog::ThreadCurrent()) {
    EngineLog::SetCurrent(std::move(context));
}

ScopedLogContext::~ScopedLogContext() { EngineLog::SetCurrent(std::move(previous_)); }
