/*
 * Shared test support for the host tests. HostFixture makes a temporary root named by process id
 * with data and work folders. It starts the engine through Init, seals settings files for the data
 * folder and opens sealed reports. Its conversion helpers take names relative to DataDir.
 * Completions collects every callback by id under one mutex and wakes WaitFor. Gate lets a page
 * handler block until the test releases it, and ChildPids reads /proc for live children of this
 * process. TearDown shuts a running engine down before it deletes the root.
 */
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/vellix_host.h"
#include "settings/SettingsCrypto.h"
#include "tests/TestServer.h"

namespace host_test {

namespace fs = std::filesystem;

// A missing file yields an empty string instead of an exception, so IsPdf simply returns false for
// it.
inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process ids of this process's children (the browser the host launched).
inline std::vector<int> ChildPids() {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        // atoi gives 0 for names that are not numbers, such as "self", so those are skipped.
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
        // The command name in stat sits in parentheses and may itself hold spaces or ')', so
        // parsing starts after the last ')'; the +2 skips ") ".
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        // Zombies are left out, so a child that has exited but is not yet reaped does not count as
        // running.
        if (ppid == ::getpid() && state != "Z") pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

// A page handler that holds its answer until released (bounded, so a failed test ends).
struct Gate {
    // Set by the test to release every held handler.
    std::atomic<bool> open{false};
    // Counts handlers that have entered Hold, released or not.
    std::atomic<int> waiting{0};
    void Hold(int boundMs = 30000) {
        ++waiting;
        // Polls every 20 ms: the default 30000 ms gives 1500 polls. When the bound runs out, Hold
        // returns anyway and the handler answers.
        for (int i = 0; i < boundMs / 20 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // True once a request is held.
    bool AwaitWaiting(int boundMs = 30000) {
        for (int i = 0; i < boundMs / 20 && waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return waiting > 0;
    }
};

// Every completion, by id, with a bound wait for a number of them.
class Completions {
public:
    struct Entry {
        // Stays -1 until a callback arrives; Snapshot()[id] on an id never seen default-constructs
        // an Entry with code -1 and calls 0.
        int code = -1;
        std::string message;
        int calls = 0;
        std::chrono::steady_clock::time_point at;
    };
    // Matches the host's C callback signature: self is the Completions passed as user data, and a
    // null message is recorded as empty.
    static void Callback(int64_t id, int32_t code, const char* message, void* self) {
        static_cast<Completions*>(self)->Record(id, code, message ? message : "");
    }
    void Record(int64_t id, int code, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& entry = entries_[id];
        entry.code = code;
        entry.message = message;
        entry.at = std::chrono::steady_clock::now();
        // calls counts repeats for one id, so tests can check exactly-once completion; total_
        // counts every call across all ids.
        ++entry.calls;
        ++total_;
        changed_.notify_all();
    }
    bool WaitFor(int count, int boundMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate guards against spurious wakeups; the result is false if the bound passes
        // before count completions.
        return changed_.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return total_ >= count; });
    }
    std::map<int64_t, Entry> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so the caller reads it without holding the lock while callbacks go on.
        return entries_;
    }
    int Total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, Entry> entries_;
    int total_ = 0;
};

// A data folder with encrypted settings files, and a work folder, removed at the end.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time from sharing a
        // root.
        root_ = fs::temp_directory_path() / ("vellix_host_test_" + std::to_string(::getpid()));
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "work");
    }
    void TearDown() override {
        // Shutting down first means the engine is stopped before its folders are removed.
        if (vlx_engine_state() == VLX_STATE_RUNNING) vlx_engine_shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    bool Init(int maxConcurrent, bool ownWorkDir = true) {
        // When ownWorkDir is false, a null work folder is passed in place of the root's work
        // folder.
        return vlx_engine_init(VELLIX_ENGINE_DIR, ownWorkDir ? WorkDir().c_str() : nullptr, nullptr, 0, 0,
                               maxConcurrent) == 0;
    }
    std::string DataDir() const { return (root_ / "data").string(); }
    std::string WorkDir() const { return (root_ / "work").string(); }
    fs::path Data(const std::string& name) const { return root_ / "data" / name; }
    // Writes `settings` encrypted as `name` in the data folder.
    void WriteSettings(const std::string& name, const nlohmann::json& settings) {
        CryptoResult sealed = EncryptReport(settings.dump());
        // A failed ASSERT here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(sealed.ok) << sealed.error;
        std::ofstream out(Data(name), std::ios::binary);
        out << sealed.data;
    }
    nlohmann::json Report(const std::string& name) {
        CryptoResult plain = DecryptSettings(ReadText(Data(name)));
        if (!plain.ok) return nlohmann::json();
        // With exceptions off, bad text yields a discarded value, and a failed decryption yields
        // null JSON, instead of throwing.
        return nlohmann::json::parse(plain.data, nullptr, false);
    }
    int Convert(const std::string& settings, const std::string& output, const std::string& report) {
        return vlx_convert(DataDir().c_str(), settings.c_str(), output.c_str(), report.c_str(), nullptr);
    }
    int ConvertAsync(int64_t id, const std::string& settings, const std::string& output, const std::string& report,
                     Completions& completions) {
        return vlx_convert_async(id, DataDir().c_str(), settings.c_str(), output.c_str(), report.c_str(), nullptr,
                                 &Completions::Callback, &completions);
    }
    // rfind at position 0 is a starts-with test for the PDF header.
    bool IsPdf(const std::string& name) { return ReadText(Data(name)).rfind("%PDF-", 0) == 0; }

    fs::path root_;
    vellix_test::TestServer server;
};

}  // namespace host_test
