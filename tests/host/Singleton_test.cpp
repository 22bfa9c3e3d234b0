// Stale browser singleton files in a reused profile folder: removed when the pid they name is
// gone, left alone while it lives.
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/Singleton.h"

namespace fs = std::filesystem;

namespace {

struct Profile {
    fs::path dir = fs::temp_directory_path() / ("vellix_singleton_" + std::to_string(::getpid()));
    Profile() { fs::create_directories(dir); }
    ~Profile() { fs::remove_all(dir); }
    void Lock(const std::string& target) {
        fs::create_symlink(target, dir / "SingletonLock");
        fs::create_symlink("/tmp/some-socket", dir / "SingletonSocket");
        fs::create_symlink("1234567890", dir / "SingletonCookie");
    }
    bool Has(const char* name) const { return fs::is_symlink(dir / name); }
};

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

int DeadPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(StaleSingleton, FilesOfAGoneProcessAreRemovedThoseOfALiveOneOrAnotherHostStay) {
    {
        Profile profile;
        profile.Lock(HostName() + "-" + std::to_string(DeadPid()));
        EXPECT_TRUE(RepairStaleSingleton(profile.dir.string(), "[test]"));
        EXPECT_FALSE(profile.Has("SingletonLock"));
        EXPECT_FALSE(profile.Has("SingletonSocket"));
        EXPECT_FALSE(profile.Has("SingletonCookie"));
        EXPECT_TRUE(fs::exists(profile.dir));
    }
    {
        Profile profile;
        profile.Lock(HostName() + "-" + std::to_string(::getpid()));
        EXPECT_FALSE(RepairStaleSingleton(profile.dir.string(), "[test]"));
        EXPECT_TRUE(profile.Has("SingletonLock"));
        EXPECT_TRUE(profile.Has("SingletonSocket"));
    }
    {
        Profile profile;
        profile.Lock("another-machine-" + std::to_string(DeadPid()));
        EXPECT_TRUE(RepairStaleSingleton(profile.dir.string(), "[test]"));
        EXPECT_TRUE(profile.Has("SingletonLock"));
    }
    {
        Profile profile;  // nothing to repair
        EXPECT_TRUE(RepairStaleSingleton(profile.dir.string(), "[test]"));
    }
}
