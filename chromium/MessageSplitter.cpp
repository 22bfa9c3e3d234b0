/*
 * Bytes after the last NUL stay in buffer_ and prefix the next Feed. For example, "ab" and then
 * "c\0d" yield "abc" and keep "d"; two adjacent NULs yield an empty message.
 */
#include "chromium/MessageSplitter.h"

namespace chromium {

std::vector<std::string> MessageSplitter::Feed(std::string_view bytes) {
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nul = bytes.find('\0', start);
        if (nul == std::string_view::npos) {
            buffer_.append(bytes.substr(start));
            break;
        }
        buffer_.append(bytes.substr(start, nul - start));
        messages.push_back(std::move(buffer_));
        buffer_.clear();
        start = nul + 1;
    }
    return messages;
}

}  // namespace chromium
