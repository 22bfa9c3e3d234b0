#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace chromium {

// Where the browser binary is: $VELLIX_BROWSER when set (it must be executable), else the
// first executable of /usr/lib/chromium/chromium and /usr/bin/chromium. The real binary comes
// before Debian's launcher script, which would add its own switches and environment. Empty,
// with `error` set, when none is found.
std::string FindBrowserExecutable(std::string* error);

// A launched browser: its own process group, fds 3 (commands in) and 4 (messages out) wired to
// two pipes, and a parent-death signal so that it dies with us even on kill -9. Chromium's
// children see the browser's end and exit with it; the group kill at Terminate is the backstop.
class BrowserProcess {
public:
    // argv[0] is the executable. Standard error goes to `stderrPath` (appended) or /dev/null.
    // `environment` ("NAME=value") is added to ours, replacing variables of the same name.
    static std::unique_ptr<BrowserProcess> Launch(const std::vector<std::string>& argv,
                                                  const std::string& stderrPath, std::string* error,
                                                  const std::vector<std::string>& environment = {});
    ~BrowserProcess();

    pid_t Pid() const { return pid_; }
    // Our ends: we write commands to WriteFd and read messages from ReadFd. The transport
    // takes them over; the process object no longer closes them after Release.
    int ReadFd() const { return readFd_; }
    int WriteFd() const { return writeFd_; }
    void ReleaseDescriptors() { readFd_ = writeFd_ = -1; }

    // True once the browser process has exited (reaps it).
    bool HasExited();
    // Waits up to `grace` for the browser to exit by itself, then kills its whole group and
    // reaps it. Returns the browser's wait status (how it ended). Safe to call twice.
    int Terminate(std::chrono::milliseconds grace);

private:
    BrowserProcess() = default;
    pid_t pid_ = -1;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool reaped_ = false;
    int waitStatus_ = 0;
};

// Kills the process group of the browser that runs now (if any) and waits up to `wait` for the
// browser itself to end. Safe from any thread; for a run that must end at once (a signal).
void StopRunningBrowser(std::chrono::milliseconds wait);

}  // namespace chromium
