#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "log/LogContext.h"

// The one log of the system: timestamped lines to standard output and to an optional file.
// Lines written without a context go to the calling thread's current context, or to the
// process-wide default context when the thread has none.
class EngineLog {
public:
    static void Info(std::string_view message);
    static void Error(std::string_view message);
    static void Info(const LogContext& context, std::string_view message);
    static void Error(const LogContext& context, std::string_view message);

    // Linux: standard output is the console and already speaks UTF-8, so there is nothing to
    // create or switch; kept so callers read as the engine's start-up order says.
    static void EnsureConsole();
    static void SetConsoleUtf8();

    static LogContextPtr DefaultContext();
    // A path that names no regular file (a FIFO, a device, a folder) is refused with an error
    // line: the context then keeps no file.
    static void SetDefaultPath(const std::string& path);
    static void SetDefaultStart(std::chrono::steady_clock::time_point start);
    // The reader's --lf=: the calling thread's current context, or the default one.
    static void SetCurrentPath(const std::string& path);

    // The calling thread's context (the default one when none is set).
    static LogContextPtr CurrentContext();

    static void SetVerbose(bool on);
    static bool Verbose();
    static void SetQuiet(bool on);
    static bool Quiet();

    // "[+" N "ms] " message (or "[+" N "ms] ERROR: " message) and a line feed.
    static std::string FormatLine(long long elapsedMs, std::string_view message, bool error);
    static long long ElapsedMs(const LogContext& context);

    // Appends one line to a file under the process-wide log mutex; a file that cannot be
    // opened, or is no regular file, drops the line silently (never waits on the open).
    static void AppendToFile(const std::string& path, std::string_view line);

    friend class ScopedLogContext;

private:
    static void SetCurrent(LogContextPtr context);
    static LogContextPtr ThreadCurrent();
};

// Makes a context the calling thread's current one for a scope, then restores the previous.
class ScopedLogContext {
public:
    explicit ScopedLogContext(LogContextPtr context);
    ~ScopedLogContext();
    ScopedLogContext(const ScopedLogContext&) = delete;
    ScopedLogContext& operator=(const ScopedLogContext&) = delete;

private:
    LogContextPtr previous_;
};
