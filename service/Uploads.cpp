/*
 * Stores the files of a multipart upload inside a private per-request folder. NormaliseUploadName
 * turns a client-given relative name into a canonical path or refuses it. RequestFolder creates a
 * fresh folder and deletes it with all contents when destroyed. UploadWriter holds at most one
 * open file at a time: Begin closes the previous file, checks the name, creates any missing
 * subfolders and opens the new file; Write appends to it; Finish closes it.
 */
#include "service/Uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

// Empty and "." components are dropped and ".." is refused outright. For example "img/./a.png" and
// "img//a.png" both become "img/a.png", while "img/" and "./" are refused because they name no
// file.
std::optional<std::string> NormaliseUploadName(std::string_view name, std::string& error) {
    if (name.empty() || name.size() > kMaxUploadNameBytes) {
        error = "An uploaded file name is empty or longer than 255 bytes.";
        return std::nullopt;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') {
            error = "An uploaded file name holds a control character or a backslash.";
            return std::nullopt;
        }
    }
    if (name.front() == '/') {
        error = "An uploaded file name is absolute: " + std::string(name);
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Using <= lets a name ending in '/' yield one final empty part; substr at the end position
    // returns an empty view.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            error = "An uploaded file name leaves its folder: " + std::string(name);
            return std::nullopt;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Depth counts every kept part, including the file itself, so "a/b/c.png" has depth 3 against
    // the limit of 16.
    if (parts.empty() || name.back() == '/' || static_cast<int>(parts.size()) > kMaxUploadDepth) {
        error = "An uploaded file name names no file or is nested too deep: " + std::string(name);
        return std::nullopt;
    }
    std::string normal;
    for (std::string_view part : parts) normal += (normal.empty() ? "" : "/") + std::string(part);
    return normal;
}

RequestFolder::RequestFolder(const std::string& parent) {
    std::string pattern = parent + "/request-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // When mkdtemp fails, path_ stays empty, and both Path() and the destructor treat that as no
    // folder.
    if (::mkdtemp(buffer.data())) path_ = buffer.data();  // mkdtemp makes it 0700
}

RequestFolder::~RequestFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // removes links, never what they point to
}

UploadWriter::~UploadWriter() {
    if (fd_ >= 0) ::close(fd_);
}

bool UploadWriter::Begin(std::string_view name) {
    // Closing the previous file first means a close failure stops the next file from starting.
    if (!Finish()) return false;
    auto normal = NormaliseUploadName(name, error_);
    if (!normal) return false;
    // The count rises before the file is opened, so a refused store still counts toward the 1000.
    if (++count_ > kMaxUploadFiles) {
        error_ = "Too many uploaded files (at most 1000).";
        return false;
    }
    // Folders are made here, in a folder only this request writes to; no component may be a
    // link and no file is written twice.
    int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    size_t start = 0;
    // Each component is opened relative to the previous descriptor with O_NOFOLLOW, so a symbolic
    // link anywhere in the path makes the open fail. An existing folder (EEXIST) is simply reused.
    while (dir >= 0) {
        size_t slash = normal->find('/', start);
        if (slash == std::string::npos) break;
        std::string part = normal->substr(start, slash - start);
        if (::mkdirat(dir, part.c_str(), 0700) != 0 && errno != EEXIST) break;
        int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
        start = slash + 1;
    }
    if (dir >= 0) {
        // O_EXCL makes a second file with the same name fail here rather than overwrite the first
        // one.
        fd_ = ::openat(dir, normal->substr(start).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ::close(dir);
    }
    if (fd_ < 0) {
        error_ = "The uploaded file could not be stored (a name given twice, or a file where a folder is): " + *normal;
        return false;
    }
    return true;
}

bool UploadWriter::Write(const char* data, size_t size) {
    // A short write leaves the rest for the next pass, and EINTR retries the same chunk. With no
    // file open, nothing is written and false is returned.
    while (size > 0 && fd_ >= 0) {
        ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error_ = "The uploaded files could not be stored.";
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return fd_ >= 0;
}

bool UploadWriter::Finish() {
    // Calling Finish again after it has closed the file, or before any file was begun, returns
    // true.
    if (fd_ < 0) return true;
    bool ok = ::close(fd_) == 0;
    fd_ = -1;
    if (!ok) error_ = "The uploaded files could not be stored.";
    return ok;
}
