#pragma once

#include <string>

// The browser guards its profile folder with SingletonLock (a link naming "host-pid"),
// SingletonSocket and SingletonCookie. A browser killed outright leaves them behind in a reused
// folder (the host's work folder, the program's data folder in encrypted runs). The browser
// takes a lock whose pid has gone for stale, but not one whose pid now belongs to another
// browser, and then refuses to start or even signals that process. So before a start we remove
// the three when the pid they name does not hold this folder, and refuse when a live one does.

enum class SingletonState {
    Free,      // no lock in the folder
    Stale,     // a lock whose process is gone or is not a browser of this folder
    Held,      // a live process on this host runs a browser in this folder
    OtherHost  // the lock names another machine; never touched
};

struct SingletonLockInfo {
    SingletonState state = SingletonState::Free;
    std::string target;  // what SingletonLock names, "host-pid"
    long pid = 0;
};

// Reads the lock of `profileDir` and decides whose it is; changes nothing.
SingletonLockInfo InspectSingleton(const std::string& profileDir);

// Removes a stale lock with its socket link, its cookie link and the socket's own folder (unless
// `repair` is false: VELLIX_NO_SINGLETON_HOOKS), and returns what was found. Lines are logged
// under `tag`; the trace file records what was found and removed.
SingletonLockInfo RepairStaleSingleton(const std::string& profileDir, const std::string& tag, bool repair = true);

// "cef-singleton-hooks.log" in the user's temporary folder ($TMPDIR, else /tmp).
std::string SingletonTracePath();

// Removes the folder of the browser's own in the temporary directory that the profile's
// SingletonSocket names ("org.chromium.*", ours); a killed browser leaves it behind.
void RemoveBrowserSocketFolder(const std::string& profileDir);
