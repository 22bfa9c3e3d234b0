#include "log/EngineLog.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace {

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

thread_local LogContextPtr tCurrent;
std::atomic<bool> gVerbose{false};
std::atomic<bool> gQuiet{false};

void WriteConsole(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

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
    FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

void EngineLog::Info(const LogContext& context, std::string_view message) {
    std::string line = FormatLine(ElapsedMs(context), message, false);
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

void EngineLog::SetDefaultPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(DefaultMutex());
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
    if (tCurrent) tCurrent->path = path;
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

ScopedLogContext::ScopedLogContext(LogContextPtr context) : previous_(EngineLog::ThreadCurrent()) {
    EngineLog::SetCurrent(std::move(context));
}

ScopedLogContext::~ScopedLogContext() { EngineLog::SetCurrent(std::move(previous_)); }
