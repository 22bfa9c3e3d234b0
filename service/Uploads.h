#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bounds of one multipart upload.
inline constexpr int kMaxUploadFiles = 1000;
inline constexpr size_t kMaxUploadNameBytes = 255;
inline constexpr int kMaxUploadDepth = 16;

// A relative file name of an upload in its normal form ("img/a.png"), or nothing with `error`
// set: empty, absolute, "..", control characters, backslashes, too long or too deep.
std::optional<std::string> NormaliseUploadName(std::string_view name, std::string& error);

// A request's own folder (0700), removed with everything in it when the request ends.
class RequestFolder {
public:
    // Creates a new folder inside `parent`; Path() is empty when that failed.
    explicit RequestFolder(const std::string& parent);
    ~RequestFolder();
    RequestFolder(const RequestFolder&) = delete;
    RequestFolder& operator=(const RequestFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The uploaded files of one request, written under `root` one after the other.
class UploadWriter {
public:
    explicit UploadWriter(std::string root) : root_(std::move(root)) {}
    ~UploadWriter();
    UploadWriter(const UploadWriter&) = delete;
    UploadWriter& operator=(const UploadWriter&) = delete;

    // Starts the file `name` (normalised); false with Error() set when refused.
    bool Begin(std::string_view name);
    bool Write(const char* data, size_t size);
    bool Finish();
    const std::string& Error() const { return error_; }
    int Count() const { return count_; }

private:
    std::string root_;
    std::string error_;
    int fd_ = -1;
    int count_ = 0;
};
