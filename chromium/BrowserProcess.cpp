/*
 * Starts and stops the Chromium process the engine talks to over two pipes. Launch forks a child
 * that reads commands on descriptor 3 and writes messages on descriptor 4, sends stderr to a file
 * or /dev/null, runs in a process group of its own and is killed if the parent dies. The returned
 * object owns the pid and the parent's pipe ends; Terminate waits up to a grace period, then kills
 * the whole group and reaps the child, and the destructor does the same with no grace.
 * StopRunningBrowser kills the latest launched group from any thread through a shared atomic.
 */
#include "chromium/BrowserProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace chromium {

namespace {

// The group of the browser that runs now, for StopRunningBrowser from another thread.
std::atomic<pid_t> g_runningGroup{-1};

bool IsExecutableFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// Moves `fd` to `target` in the child, clearing close-on-exec even when they are equal.
void PlaceDescriptor(int fd, int target) {
    // dup2 onto the same descriptor changes nothing, so the close-on-exec flag is cleared by hand
    // or the descriptor would vanish at exec.
    if (fd == target) {
        int flags = ::fcntl(fd, F_GETFD);
        ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    } else {
        ::dup2(fd, target);
    }
}

}  // namespace

std::string FindBrowserExecutable(std::string* error) {
    const char* configured = std::getenv("VELLIX_BROWSER");
    // A set, non-empty variable is the only place looked at: a bad value fails instead of falling
    // back to the default paths.
    if (configured && *configured) {
        if (IsExecutableFile(configured)) return configured;
        if (error) *error = std::string("VELLIX_BROWSER names no executable file: ") + configured;
        return {};
    }
    for (const char* candidate : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"}) {
        if (IsExecutableFile(candidate)) return candidate;
    }
    if (error) {
        *error = "Chromium not found: set VELLIX_BROWSER or install Debian's chromium package "
                 "(/usr/lib/chromium/chromium, /usr/bin/chromium).";
    }
    return {};
}

std::unique_ptr<BrowserProcess> BrowserProcess::Launch(const std::vector<std::string>& argv,
                                                       const std::string& stderrPath, std::string* error,
                                                       const std::vector<std::string>& environment) {
    int toBrowser[2];
    int fromBrowser[2];
    // Both pipes are close-on-exec, so the child keeps only the ends it places explicitly.
    if (::pipe2(toBrowser, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe failed: ") + std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        ::close(toBrowser[0]);
        ::close(toBrowser[1]);
        if (error) *error = std::string("pipe failed: ") + std::strerror(errno);
        return nullptr;
    }
    // Everything the child needs is prepared before fork: no allocation after it.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& added : environment) {
            size_t equals = added.find('=');
            // An inherited entry is dropped when an added one has the same name up to and
            // including '=', e.g. added PATH=/x removes the inherited PATH; an added entry without
            // '=' replaces nothing.
            replaced = replaced || (equals != std::string::npos && entry.substr(0, equals + 1) == added.substr(0, equals + 1));
        }
        if (!replaced) env.push_back(*e);
    }
    for (const auto& added : environment) env.push_back(const_cast<char*>(added.c_str()));
    env.push_back(nullptr);
    // A failed open leaves errFd negative, and the child then keeps the parent's stderr.
    int errFd = stderrPath.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                   : ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Taken before fork so the child can tell whether it was reparented.
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) {
        if (error) *error = std::string("fork failed: ") + std::strerror(errno);
        for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1], errFd}) ::close(fd);
        return nullptr;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was armed
        ::setpgid(0, 0);
        // Duplicate first so that placing one descriptor cannot overwrite the other.
        int commands = ::fcntl(toBrowser[0], F_DUPFD, 10);
        int messages = ::fcntl(fromBrowser[1], F_DUPFD, 10);
        PlaceDescriptor(commands, 3);
        PlaceDescriptor(messages, 4);
        if (errFd >= 0) ::dup2(errFd, 2);
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        // Nothing else of the parent's: a host process's sockets and files stay its own.
        ::close_range(5, ~0U, 0);
        sigset_t none;
        // A blocked mask survives exec, so the child starts with no signal blocked.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    if (errFd >= 0) ::close(errFd);
    ::setpgid(pid, pid);  // also from the parent, so that the group exists before we may kill it
    // Replaces any earlier group: only the latest launch can be stopped by StopRunningBrowser.
    g_runningGroup = pid;
    auto process = std::unique_ptr<BrowserProcess>(new BrowserProcess());
    process->pid_ = pid;
    process->writeFd_ = toBrowser[1];
    process->readFd_ = fromBrowser[0];
    return process;
}

BrowserProcess::~BrowserProcess() {
    Terminate(std::chrono::milliseconds(0));
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
}

bool BrowserProcess::HasExited() {
    if (reaped_) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) waitStatus_ = status;
    // ECHILD means the child was already reaped elsewhere; it counts as exited with waitStatus_
    // left as it was.
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
}

int BrowserProcess::Terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return waitStatus_;
    if (grace.count() > 0 && !HasExited()) {
        // A process descriptor becomes readable when the process exits: wait for that event.
        int pidFd = int(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            ::poll(&p, 1, int(grace.count()));
            ::close(pidFd);
        }
        HasExited();
    }
    pid_t running = pid_;
    // Clears the global only if it still names this process, so a newer launch's group stays
    // stoppable.
    g_runningGroup.compare_exchange_strong(running, -1);
    ::kill(-pid_, SIGKILL);  // the browser's children share its group
    // When the grace ran out without an exit, blocks until the killed child is reaped.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) waitStatus_ = status;
        reaped_ = true;
    }
    pid_ = -1;
    return waitStatus_;
}

void StopRunningBrowser(std::chrono::milliseconds wait) {
    // The exchange makes concurrent callers act at most once; the pidfd is opened before the kill
    // so the wait follows this process's exit.
    pid_t group = g_runningGroup.exchange(-1);
    if (group <= 0) return;
    int pidFd = int(::syscall(SYS_pidfd_open, group, 0));
    ::kill(-group, SIGKILL);
    if (pidFd >= 0) {
        pollfd p{pidFd, POLLIN, 0};
        ::poll(&p, 1, int(wait.count()));
        ::close(pidFd);
    }
}

}  // namespace chromium
