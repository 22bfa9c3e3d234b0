/*
 * Mirrors reader error lines into a per-thread list, which nested ReaderMessageCapture objects
 * install and then restore in stack order.
 */
#include "settings/ReaderMessages.h"

#include "log/EngineLog.h"

namespace {
thread_local std::vector<std::string>* tCapture = nullptr;
}

void ReaderError(std::string_view line) {
    EngineLog::Error(line);
    if (tCapture) tCapture->emplace_back(line);
}

ReaderMessageCapture::ReaderMessageCapture(std::vector<std::string>& lines) : previous_(tCapture) {
    tCapture = &lines;
}

ReaderMessageCapture::~ReaderMessageCapture() { tCapture = previous_; }
