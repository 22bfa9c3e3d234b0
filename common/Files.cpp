/*
 * Writes files through uniquely named temporaries beside their targets and renames them into
 * place, and opens or reads only regular files. A process-wide list of open temporaries, guarded
 * by one mutex, lets RemoveOpenTemporaries unlink them all and set the ending flag that makes
 * later opens and renames fail. WholeFileWriter moves through Open, Write, optionally Hold, then
 * Commit or Abandon, and its destructor abandons whatever was not committed. A failed write only
 * marks the writer failed; Hold or Commit then removes the temporary instead of renaming it.
 */
#include "common/Files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The temporary files that are open now, for RemoveOpenTemporaries.
std::mutex g_openMutex;
// Names of temporaries created and not yet renamed or removed; every change happens under
// g_openMutex.
std::vector<std::string> g_open;
// Set once by RemoveOpenTemporaries and never cleared, so for the rest of the run nothing is
// created or renamed.
bool g_ending = false;

// Sixteen lower-case hex characters from eight random bytes, the suffix that keeps each temporary
// name apart from the others.
std::string RandomPart() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy source: the exclusive create below still refuses any existing name.
        static unsigned counter = 0;
        // Fallback bytes come from the process id and a counter that changes on each call, so
        // retries still try different names.
        unsigned mix = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (auto& b : bytes) b = static_cast<unsigned char>(mix >>= 3);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

void Forget(const std::string& temporary) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_open.erase(std::remove(g_open.begin(), g_open.end(), temporary), g_open.end());
}

// Renames a closed temporary file over `path` when `keep` (never while the run ends), else
// removes it; either way it is no longer tracked.
bool PutInPlace(const std::string& temporary, const std::string& path, bool keep) {
    bool ok = keep;
    {
        // The rename runs under the same lock as RemoveOpenTemporaries, so the run cannot be
        // marked ending between the flag check and the rename.
        std::lock_guard<std::mutex> lock(g_openMutex);
        // A run that is ending has removed the file already; it is not put in place.
        ok = ok && !g_ending && std::rename(temporary.c_str(), path.c_str()) == 0;
    }
    // Covers a false keep and a failed rename alike; unlinking a name already removed at shutdown
    // simply fails with no effect.
    if (!ok) ::unlink(temporary.c_str());
    Forget(temporary);
    return ok;
}

}  // namespace

FILE* OpenTemporaryBeside(const std::string& path, std::string& temporary) {
    temporary.clear();
    // A NUL inside the string would cut the C string short and name another file.
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    std::lock_guard<std::mutex> lock(g_openMutex);
    if (g_ending) return nullptr;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = path + ".part-" + RandomPart();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a name clash is retried, up to 16 times; any other open error ends the attempt.
            if (errno == EEXIST) continue;
            return nullptr;
        }
        FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            ::close(fd);
            ::unlink(name.c_str());
            return nullptr;
        }
        g_open.push_back(name);
        temporary = name;
        return file;
    }
    return nullptr;
}

bool CloseTemporary(FILE* file, const std::string& temporary, const std::string& path, bool keep) {
    bool closed = file && std::fclose(file) == 0;
    return PutInPlace(temporary, path, closed && keep);
}

void RemoveOpenTemporaries() {
    std::lock_guard<std::mutex> lock(g_openMutex);
    g_ending = true;
    for (const auto& name : g_open) ::unlink(name.c_str());
    g_open.clear();
}

bool WholeFileWriter::Open() {
    if (file_) return true;
    if (held_) return false;
    file_ = OpenTemporaryBeside(path_, temp_);
    failed_ = file_ == nullptr;
    return file_ != nullptr;
}

bool WholeFileWriter::Write(std::string_view bytes) {
    if (!file_ || failed_) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    return !failed_;
}

bool WholeFileWriter::Hold() {
    if (held_) return true;
    if (!file_) return false;
    bool ok = std::fclose(file_) == 0 && !failed_;
    file_ = nullptr;
    if (!ok) {
        PutInPlace(temp_, path_, false);
        temp_.clear();
        return false;
    }
    held_ = true;
    return true;
}

bool WholeFileWriter::Commit() {
    // With nothing open or held, as after a failed Open or a second Commit, there is nothing to
    // rename: false.
    if (!file_ && !held_) return false;
    bool ok = held_ ? PutInPlace(temp_, path_, !failed_) : CloseTemporary(file_, temp_, path_, !failed_);
    file_ = nullptr;
    held_ = false;
    temp_.clear();
    return ok;
}

void WholeFileWriter::Abandon() {
    if (file_) CloseTemporary(file_, temp_, path_, false);
    else if (held_) PutInPlace(temp_, path_, false);
    file_ = nullptr;
    held_ = false;
    temp_.clear();
}

bool WriteFileWhole(const std::string& path, std::string_view bytes) {
    WholeFileWriter writer(path);
    return writer.Open() && writer.Write(bytes) && writer.Commit();
}

int OpenRegularFile(const std::string& path, int flags, std::string& error, mode_t mode) {
    error.clear();
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = std::strerror(ENOENT);
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; it is cleared once fstat
    // shows a regular file.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, a socket or a device without its driver; EISDIR: a
        // folder opened to write.
        error = errno == ENXIO || errno == EISDIR ? "not a regular file" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        errno = ENXIO;
        return -1;
    }
    if (int status = ::fcntl(fd, F_GETFL); status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool ReadFileWhole(const std::string& path, std::string& out) {
    out.clear();
    std::string error;
    int fd = OpenRegularFile(path, O_RDONLY, error);
    if (fd < 0) return false;
    bool ok = true;
    char buffer[1 << 16];
    while (ok) {
        // Interrupted reads are retried; end of file is the only normal way out of the loop.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
        else if (n == 0) break;
        else if (errno != EINTR) ok = false;
    }
    ::close(fd);
    return ok;
}
