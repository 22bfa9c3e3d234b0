/*
 * Creates, removes and appends to a run's temporary files. MakeGuidFolder gives each run a fresh
 * owner-only folder under the temporary directory, RemoveWorkingFolder deletes that folder again
 * at the end, and AppendFile copies one log onto the end of another without blocking on either.
 */
#include "engine/WorkingFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/Files.h"
#include "common/Text.h"
#include "workarounds/SingletonRepair.h"

namespace fs = std::filesystem;

std::string MakeGuidFolder(const std::string& prefix) {
    std::error_code ec;
    // temp_directory_path reports an error when the directory it finds does not exist or is no
    // directory; the run then falls back to /tmp.
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    fs::path folder = dir / (prefix + NewGuidText());
    // Owner only: it holds the HTML string, the browser's profile and its log.
    ::mkdir(folder.c_str(), 0700);
    return folder.string();
}

bool RemoveWorkingFolder(const std::string& path) {
    // Done first, because the link that leads to the socket folder lives inside the folder removed
    // below.
    RemoveBrowserSocketFolder(path);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        std::error_code ec;
        fs::remove_all(path, ec);
        // Removing a path that is already gone is no error, so a folder that vanished meanwhile
        // counts as removed.
        if (!ec && !fs::exists(path, ec)) return true;
        // No pause after the fifth try, so a folder that survives costs at most four pauses, about
        // 400 ms.
        if (attempt < 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool AppendFile(const std::string& from, const std::string& to) {
    // The run's log file may have become a FIFO since it was checked: never wait on either end.
    std::string error;
    int in = OpenRegularFile(from, O_RDONLY, error);
    if (in < 0) return false;
    int out = OpenRegularFile(to, O_WRONLY | O_APPEND | O_CREAT, error);
    // When `to` cannot be opened, the loop never runs, `in` is still closed and the call returns
    // false.
    bool ok = out >= 0;
    char buffer[1 << 16];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Writes can be partial: if a read of 65536 bytes is followed by a write of 40000, the
        // next write starts at buffer + 40000 with 25536 left.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t written = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
            ok = written > 0;
            if (ok) done += written;
        }
    }
    ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}
