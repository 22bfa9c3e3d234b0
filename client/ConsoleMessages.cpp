/*
 * Keeps a page's console messages within a count and a per-text byte bound, and counts those it
 * drops or cuts instead of keeping them whole.
 */
#include "client/ConsoleMessages.h"

std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // Example: "a" followed by a three-byte character (bytes 1 to 3), cut at 3: bytes 3 and 2 are
    // continuation bytes, so end falls to 1 and only "a" is kept.
    size_t end = bytes;
    // Back to the start of the sequence the cut falls into.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool ConsoleMessages::Add(ConsoleMessage message) {
    // Taken before this message is counted, so Add returns true only for the first message dropped
    // or cut; after that, dropped or cut is already nonzero.
    const bool wholeSoFar = dropped == 0 && cut == 0;
    if (kept.size() >= kMaxConsoleMessages) {
        ++dropped;
        return wholeSoFar;
    }
    if (message.message.size() > kMaxConsoleTextBytes || message.source.size() > kMaxConsoleTextBytes) {
        message.message = CutUtf8(message.message, kMaxConsoleTextBytes);
        message.source = CutUtf8(message.source, kMaxConsoleTextBytes);
        ++cut;
    }
    kept.push_back(std::move(message));
    return wholeSoFar && cut > 0;
}
