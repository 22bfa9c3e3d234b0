#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace vellix_test {

// This machine's name as a browser's SingletonLock names it ("host-pid").
inline std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The id of a process that has ended (and been reaped).
inline int DeadPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A headless browser of its own holding a profile folder, as another host or another run of the
// program would. Killed at the end.
class BrowserHolder {
public:
    explicit BrowserHolder(const std::filesystem::path& profile) {
        const char* configured = std::getenv("VELLIX_BROWSER");
        std::string browser = configured && *configured ? configured : "/usr/lib/chromium/chromium";
        std::string dataDir = "--user-data-dir=" + profile.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execl(browser.c_str(), browser.c_str(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-breakpad", dataDir.c_str(), "about:blank",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::is_symlink(profile / "SingletonLock") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~BrowserHolder() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int Pid() const { return pid_; }
    bool Alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace vellix_test
