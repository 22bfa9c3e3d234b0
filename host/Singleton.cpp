/*
 * Removes a profile folder's stale SingletonLock, SingletonSocket and SingletonCookie when the
 * lock's "host-pid" target names this host and a pid that no longer exists. A missing or
 * unreadable lock, another host or a non-positive pid leaves everything in place and returns true;
 * only a live pid returns false.
 */
#include "host/Singleton.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "log/EngineLog.h"

namespace fs = std::filesystem;

bool RepairStaleSingleton(const std::string& profileDir, const std::string& tag) {
    std::error_code ec;
    fs::path lock = fs::path(profileDir) / "SingletonLock";
    if (!fs::is_symlink(lock, ec)) return true;
    std::string target = fs::read_symlink(lock, ec).string();
    if (ec) return true;
    // The last dash splits the target, so a host name with dashes still parses: "my-box-4321"
    // gives host "my-box" and pid 4321.
    size_t dash = target.rfind('-');
    char hostName[HOST_NAME_MAX + 1] = {};
    ::gethostname(hostName, sizeof hostName - 1);
    long pid = 0;
    if (dash != std::string::npos) pid = std::strtol(target.c_str() + dash + 1, nullptr, 10);
    const bool sameHost = dash != std::string::npos && target.substr(0, dash) == hostName;
    if (!sameHost || pid <= 0) {
        EngineLog::Info(tag + " SingletonLock names " + target + " (another host or no pid); left alone.");
        return true;
    }
    // Signal 0 only probes; EPERM means the pid exists under another user, so it counts as alive
    // too.
    if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
        EngineLog::Error(tag + " The profile folder " + profileDir + " is held by the live process " +
                         std::to_string(pid) + "; it is left alone.");
        return false;
    }
    for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) fs::remove(fs::path(profileDir) / name, ec);
    EngineLog::Info(tag + " Stale SingletonLock (" + target + ") and its socket and cookie removed from " + profileDir +
                    ".");
    return true;
}
