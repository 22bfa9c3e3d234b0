#pragma once

#include <cstddef>
#include <vector>

#include "client/OutputReport.h"

// The page's console messages the report keeps. A page can log without end, so the count and
// the size of each text are bounded; what is left out is only counted.
constexpr size_t kMaxConsoleMessages = 1000;
constexpr size_t kMaxConsoleTextBytes = 8192;  // of a message's text, and of its source

struct ConsoleMessages {
    std::vector<ConsoleMessage> kept;
    int dropped = 0;  // messages beyond kMaxConsoleMessages
    int cut = 0;      // kept messages whose text or source was cut to kMaxConsoleTextBytes

    // Keeps the message within the bounds. True when it is the first one not kept whole, so the
    // caller can say so once.
    bool Add(ConsoleMessage message);
};

// The text's first `bytes` bytes or fewer, never ending inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t bytes);
