#pragma once

#include <string>
#include <string_view>
#include <vector>

// The option reader's error lines go to the engine log; a caller that validates settings for
// someone else (the service answering a client) also needs their text.
void ReaderError(std::string_view line);

// While alive, the calling thread's reader error lines are also appended to `lines`.
class ReaderMessageCapture {
public:
    explicit ReaderMessageCapture(std::vector<std::string>& lines);
    ~ReaderMessageCapture();
    ReaderMessageCapture(const ReaderMessageCapture&) = delete;
    ReaderMessageCapture& operator=(const ReaderMessageCapture&) = delete;

private:
    std::vector<std::string>* previous_;
};
