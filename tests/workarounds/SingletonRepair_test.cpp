// Stale browser singleton files in a reused profile folder: removed when the pid they name does
// not run a browser in that folder, left alone while one does, and traced.
#include "workarounds/SingletonRepair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/BrowserHolder.h"

namespace fs = std::filesystem;
using vellix_test::DeadPid;
using vellix_test::HostName;

namespace {

// Per-process scratch tree under the system temp folder: a profile folder plus a socket folder
// whose name starts with "org.chromium.", as RemoveBrowserSocketFolder requires. Pointing TMPDIR
// at the root sends the repair's trace inside it, so each case reads only its own trace and the
// destructor removes it.
struct Profile {
    fs::path root = fs::temp_directory_path() / ("vellix_singleton_" + std::to_string(::getpid()));
    fs::path dir = root / "profile";
    fs::path socketFolder = root / "org.chromium.Chromium.test";
    Profile() {
        fs::create_directories(dir);
        fs::create_directories(socketFolder);
        ::setenv("TMPDIR", root.c_str(), 1);  // the trace goes here
    }
    ~Profile() {
        ::unsetenv("TMPDIR");
        fs::remove_all(root);
    }
    // Plants the three links as a browser leaves them. SingletonSocket points into socketFolder,
    // so removing a stale lock can be seen to remove that folder as well.
    void Lock(const std::string& target) {
        fs::create_symlink(target, dir / "SingletonLock");
        fs::create_symlink(socketFolder / "SingletonSocket", dir / "SingletonSocket");
        fs::create_symlink("1234567890", dir / "SingletonCookie");
    }
    bool Has(const char* name) const { return fs::is_symlink(dir / name); }
    // With no trace file the stream reads nothing and this returns an empty string, which the
    // "nothing there" case relies on.
    std::string Trace() const {
        std::ifstream in(root / "cef-singleton-hooks.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// A live process whose command line names `profile` as its browser profile, as a browser's does.
struct Holder {
    pid_t pid = -1;
    // The argument is passed as the shell's $0, so it shows in the child's /proc cmdline. The
    // trailing ":" keeps sleep from being the script's last command, so the shell does not replace
    // itself with sleep and the command line stays. The polling loop waits at most about 2 s (200
    // × 10 ms) and then goes on silently.
    explicit Holder(const std::string& userDataDirArg) {
        pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", "sleep 30; :", userDataDirArg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the exec, the child's command line is still ours.
        for (int i = 0; i < 200; ++i) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("--user-data-dir=") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Kills and reaps the child, so it does not outlive the case as a zombie.
    ~Holder() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

}  // namespace

TEST(StaleSingleton, ALockIsRemovedUnlessALiveBrowserOfThisFolderOrAnotherHostHoldsIt) {
    {
        SCOPED_TRACE("dead pid");
        Profile profile;
        profile.Lock(HostName() + "-" + std::to_string(DeadPid()));
        // A lock naming this host and a pid from DeadPid is Stale. The links and the socket folder
        // go, but the profile folder stays.
        EXPECT_EQ(RepairStaleSingleton(profile.dir.string(), "[test]").state, SingletonState::Stale);
        for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) EXPECT_FALSE(profile.Has(name));
        EXPECT_FALSE(fs::exists(profile.socketFolder));
        EXPECT_TRUE(fs::exists(profile.dir));
        std::string trace = profile.Trace();
        EXPECT_NE(trace.find("Found in " + profile.dir.string() + ": SingletonLock -> " + HostName()), std::string::npos)
            << trace;
        EXPECT_NE(trace.find("Removed: SingletonLock, SingletonSocket, SingletonCookie"), std::string::npos) << trace;
    }
    {
        SCOPED_TRACE("repair skipped");
        Profile profile;
        profile.Lock(HostName() + "-" + std::to_string(DeadPid()));
        // With repair off, the state is still reported but nothing is removed.
        EXPECT_EQ(RepairStaleSingleton(profile.dir.string(), "[test]", false).state, SingletonState::Stale);
        EXPECT_TRUE(profile.Has("SingletonLock"));
    }
    {
        SCOPED_TRACE("pid reused by a process of another folder");
        Profile profile;
        // Our own pid is alive, but its command line has no --user-data-dir for this folder, so a
        // reused pid counts as stale.
        profile.Lock(HostName() + "-" + std::to_string(::getpid()));
        EXPECT_EQ(RepairStaleSingleton(profile.dir.string(), "[test]").state, SingletonState::Stale);
        EXPECT_FALSE(profile.Has("SingletonLock"));
    }
    for (bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "live holder, relative folder" : "live holder");
        Profile profile;
        // The holder runs in our working folder; a relative folder is taken from there.
        std::string arg = "--user-data-dir=" + (relative ? fs::relative(profile.dir).string() : profile.dir.string());
        // The lock names the holder's pid. A relative folder is resolved against the holder's
        // /proc cwd, which it inherits from this test.
        Holder holder(arg);
        profile.Lock(HostName() + "-" + std::to_string(holder.pid));
        SingletonLockInfo info = RepairStaleSingleton(profile.dir.string(), "[test]");
        EXPECT_EQ(info.state, SingletonState::Held);
        EXPECT_EQ(info.pid, holder.pid);
        for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) EXPECT_TRUE(profile.Has(name));
        EXPECT_TRUE(fs::exists(profile.socketFolder));
        EXPECT_NE(profile.Trace().find("Left alone: process " + std::to_string(holder.pid)), std::string::npos);
    }
    {
        SCOPED_TRACE("another host");
        Profile profile;
        // The text before the last dash is not this host, so the pid is never checked and the lock
        // is kept.
        profile.Lock("another-machine-" + std::to_string(DeadPid()));
        EXPECT_EQ(RepairStaleSingleton(profile.dir.string(), "[test]").state, SingletonState::OtherHost);
        EXPECT_TRUE(profile.Has("SingletonLock"));
    }
    {
        SCOPED_TRACE("nothing there");
        Profile profile;
        EXPECT_EQ(RepairStaleSingleton(profile.dir.string(), "[test]").state, SingletonState::Free);
        // A Free folder returns before any tracing, so no trace file is created.
        EXPECT_EQ(profile.Trace(), "");
    }
}

TEST(StaleSingleton, TheTraceNeverFollowsALinkNorWaitsOnAFifoPlantedInTheTemporaryFolder) {
    enum class Planted { Link, Fifo, FifoWithReader };
    for (Planted planted : {Planted::Link, Planted::Fifo, Planted::FifoWithReader}) {
        // Cases show as 0, 1, 2 in the order of the enum.
        SCOPED_TRACE(static_cast<int>(planted));
        Profile profile;
        const fs::path trace = profile.root / "cef-singleton-hooks.log";
        fs::path victim = profile.root / "victim.txt";
        std::ofstream(victim) << "keep";
        int reader = -1;
        if (planted == Planted::Link) {
            fs::create_symlink(victim, trace);
        } else {
            ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
            // With a reader a blocking open would succeed, and the writes then wait on it.
            if (planted == Planted::FifoWithReader) ASSERT_GE(reader = ::open(trace.c_str(), O_RDONLY | O_NONBLOCK), 0);
        }
        profile.Lock(HostName() + "-" + std::to_string(DeadPid()));
        // Whatever stands at the trace path, the repair itself still goes ahead.
        EXPECT_EQ(RepairStaleSingleton(profile.dir.string(), "[test]").state, SingletonState::Stale);
        EXPECT_FALSE(profile.Has("SingletonLock"));
        std::ifstream in(victim);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "keep");
        if (reader >= 0) {
            char byte;
            // On a FIFO, read returning 0 means no writer has it open and no data is queued.
            EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was written into the FIFO
            ::close(reader);
        }
    }
}
