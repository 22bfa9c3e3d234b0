#pragma once

#include <chrono>
#include <memory>
#include <string>

// Where one conversion logs: an optional file and the zero of the elapsed-time prefix.
struct LogContext {
    std::string path;  // UTF-8 file path; empty means no file
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

using LogContextPtr = std::shared_ptr<LogContext>;
