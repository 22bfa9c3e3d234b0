/*
 * Detects and clears a browser's leftover SingletonLock in a profile folder. InspectSingleton
 * reads the lock link as host-pid and classifies it: no link leaves the info untouched, another
 * host is OtherHost, a live pid whose command line names this folder is Held, anything else is
 * Stale. RepairStaleSingleton traces its findings to a log under TMPDIR, then removes the socket
 * folder and the three links only for Stale. RemoveBrowserSocketFolder must run before the links
 * go, because it finds the folder through SingletonSocket.
 */
#include "workarounds/SingletonRepair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "common/Files.h"
#include "log/EngineLog.h"

namespace fs = std::filesystem;

namespace {

std::string HostName() {
    // One byte over HOST_NAME_MAX, zero-filled, and gethostname is given one byte less, so the
    // name stays terminated even when truncated.
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

fs::path Canonical(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    // If canonicalisation fails, the lexically normalised path is compared instead.
    return ec ? path.lexically_normal() : canonical;
}

// Whether the live process `pid` runs with this profile folder. An unreadable command line
// counts as a holder: we never take a folder away from a process we cannot see into.
bool RunsInProfile(long pid, const fs::path& profile) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // Plain reads: the process may end while it is read, and a stream would throw then.
    std::string cmdline;
    if (!ReadFileWhole(proc + "/cmdline", cmdline)) return true;
    std::error_code ec;
    // cwd stays empty when unreadable; a relative --user-data-dir then counts as a holder, like an
    // unreadable command line.
    fs::path cwd = fs::read_symlink(proc + "/cwd", ec);
    const std::string prefix = "--user-data-dir=";
    // Arguments are NUL-separated; a last argument without its terminator ends at the string's
    // end.
    for (size_t begin = 0; begin < cmdline.size();) {
        size_t end = cmdline.find('\0', begin);
        if (end == std::string::npos) end = cmdline.size();
        std::string arg = cmdline.substr(begin, end - begin);
        begin = end + 1;
        if (arg.rfind(prefix, 0) != 0) continue;
        fs::path dir = arg.substr(prefix.size());
        if (dir.is_relative()) {
            if (cwd.empty()) return true;
            dir = cwd / dir;
        }
        // Both sides are canonicalised, so a link or ".." spelling of the same folder matches.
        if (Canonical(dir) == Canonical(profile)) return true;
    }
    return false;
}

void Trace(const std::string& line) {
    // A fixed name in a shared folder: never follow a link there, never wait on a FIFO planted
    // there, and write only to a file of ours.
    std::string error;
    // Any open failure just drops the line: the repair never depends on the trace.
    int fd = OpenRegularFile(SingletonTracePath(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, error, 0600);
    if (fd < 0) return;
    struct stat st {};
    // A file owned by another user is opened but left unwritten.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
        std::time_t now = std::time(nullptr);
        char stamp[32] = {};
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
        std::string text = std::string("[") + stamp + "] [pid " + std::to_string(::getpid()) + "] " + line + "\n";
        ssize_t written = ::write(fd, text.data(), text.size());
        (void)written;
    }
    ::close(fd);
}

std::string LinkText(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? "(none)" : target.string();
}

}  // namespace

std::string SingletonTracePath() {
    const char* temp = std::getenv("TMPDIR");
    fs::path dir = temp && *temp ? fs::path(temp) : fs::path("/tmp");
    return (dir / "cef-singleton-hooks.log").string();
}

SingletonLockInfo InspectSingleton(const std::string& profileDir) {
    SingletonLockInfo info;
    std::error_code ec;
    fs::path lock = fs::path(profileDir) / "SingletonLock";
    if (!fs::is_symlink(lock, ec)) return info;
    info.target = fs::read_symlink(lock, ec).string();
    size_t dash = info.target.rfind('-');
    // Splits at the last dash, since host names may hold dashes: "build-box-4242" gives host
    // "build-box" and pid 4242.
    if (dash == std::string::npos || info.target.substr(0, dash) != HostName()) {
        info.state = SingletonState::OtherHost;
        return info;
    }
    char* end = nullptr;
    info.pid = std::strtol(info.target.c_str() + dash + 1, &end, 10);
    // Alive only when the whole rest is a positive number and signal 0 reaches it or is refused
    // with EPERM; "host-12a" is never alive.
    const bool alive = info.pid > 0 && *end == '\0' && (::kill(pid_t(info.pid), 0) == 0 || errno == EPERM);
    // A live pid running without this folder, such as a reused one, is Stale.
    info.state = alive && RunsInProfile(info.pid, profileDir) ? SingletonState::Held : SingletonState::Stale;
    return info;
}

SingletonLockInfo RepairStaleSingleton(const std::string& profileDir, const std::string& tag, bool repair) {
    SingletonLockInfo info = InspectSingleton(profileDir);
    // Free returns before any tracing. With repair off, only Held goes on to be traced and logged.
    if (info.state == SingletonState::Free || (!repair && info.state != SingletonState::Held)) return info;
    const fs::path dir(profileDir);
    // All three link targets are traced before anything is removed, so the log keeps what was
    // there.
    Trace("Found in " + profileDir + ": SingletonLock -> " + info.target + ", SingletonSocket -> " +
          LinkText(dir / "SingletonSocket") + ", SingletonCookie -> " + LinkText(dir / "SingletonCookie"));
    switch (info.state) {
        case SingletonState::OtherHost:
            Trace("Left alone: the lock names another host.");
            EngineLog::Info(tag + " SingletonLock names " + info.target + " (another host); left alone.");
            break;
        case SingletonState::Held:
            Trace("Left alone: process " + std::to_string(info.pid) + " is alive and runs in this folder.");
            EngineLog::Error(tag + " The profile folder " + profileDir + " is held by the live process " +
                             std::to_string(info.pid) + "; it is left alone.");
            break;
        default: {
            // The socket folder goes first, while SingletonSocket still points to it. Link removal
            // ignores errors, so a missing socket or cookie link is fine.
            RemoveBrowserSocketFolder(profileDir);
            std::error_code ec;
            for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) fs::remove(dir / name, ec);
            Trace("Removed: SingletonLock, SingletonSocket, SingletonCookie (process " + std::to_string(info.pid) +
                  " does not hold the folder).");
            EngineLog::Info(tag + " Stale SingletonLock (" + info.target + ") and its socket and cookie removed from " +
                            profileDir + ".");
            break;
        }
    }
    return info;
}

void RemoveBrowserSocketFolder(const std::string& profileDir) {
    std::error_code ec;
    fs::path target = fs::read_symlink(fs::path(profileDir) / "SingletonSocket", ec);
    if (ec) return;
    fs::path folder = target.parent_path();
    std::string name = folder.filename().string();
    if (!name.empty() && name[0] == '.') name.erase(0, 1);  // older browsers hide it
    struct stat st {};
    // Removes only a real directory (lstat does not follow a link) with the "org.chromium." prefix
    // and owned by this user; otherwise nothing is removed.
    if (name.rfind("org.chromium.", 0) != 0 || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return;
    fs::remove_all(folder, ec);
}
