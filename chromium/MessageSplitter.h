#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace chromium {

// Splits a byte stream into NUL-terminated messages (the framing of --remote-debugging-pipe).
// Knows nothing of what the messages contain.
class MessageSplitter {
public:
    // Appends bytes and returns every message they complete, without the NUL.
    std::vector<std::string> Feed(std::string_view bytes);
    // Bytes of a message not yet terminated.
    size_t Buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
};

}  // namespace chromium
