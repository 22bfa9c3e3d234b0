// Throughput and soak runs of the in-process host (figures printed, nothing asserted by CI).
//   vellix-host-bench host <concurrency> <rounds> <page.html>...   conversions/s, peak memory
//   vellix-host-bench console <rounds> <page.html>...              Vellix.Cef, one after another
//   vellix-host-bench soak <count> <page.html>...                  cancels, two browser kills
// Memory is the resident size of this process and every descendant, sampled every 50 ms.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/vellix_host.h"
#include "settings/SettingsCrypto.h"

// The process environment, passed to posix_spawn so that each Vellix.Cef child inherits this
// process's variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes. A missing or vanished file gives an empty string, which Processes
// then skips (no ')' in stat) or reads as zero resident size (no VmRSS line).
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// pid -> parent pid, state, resident kB of every process.
struct ProcessInfo {
    // Parent pid, read from the field after the state in /proc/<pid>/stat.
    int ppid = 0;
    // Stays 0 for entries whose status has no VmRSS line, so those add nothing to the totals.
    long rssKb = 0;
};
// Takes one snapshot of /proc. Only numeric entries are kept, because atoi gives 0 for names such
// as "self". The command name in stat sits in parentheses and may itself hold spaces or ')', so
// the fields are read after the last ')'. For "12 (a) b) S 1 ..." that gives state S and ppid 1.
std::map<int, ProcessInfo> Processes() {
    std::map<int, ProcessInfo> all;
    DIR* proc = ::opendir("/proc");
    if (!proc) return all;
    while (dirent* entry = ::readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        ProcessInfo info;
        rest >> state >> info.ppid;
        std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
            // Skipping the six characters of "VmRSS:" leaves "   1234 kB". atol skips the blanks
            // and stops at the space, giving 1234.
            if (line.rfind("VmRSS:", 0) == 0) info.rssKb = std::atol(line.c_str() + 6);
        }
        all[pid] = info;
    }
    ::closedir(proc);
    return all;
}

// Resident kB of `root` and its descendants, and how many descendants there are.
std::pair<long, int> TreeMemory(int root) {
    // Walks one snapshot depth-first from root, scanning the whole map for the children of each
    // pid. The count holds descendants only, so a root with two children, each with one child,
    // gives 4. The root's own size is added when it is in the snapshot.
    auto all = Processes();
    long total = 0;
    int count = 0;
    std::vector<int> todo = {root};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        auto it = all.find(pid);
        if (it != all.end()) total += it->second.rssKb;
        for (auto& [child, info] : all) {
            if (info.ppid == pid) {
                todo.push_back(child);
                ++count;
            }
        }
    }
    return {total, count};
}

// Samples from construction until destruction on a thread of its own. A sampler declared first in
// a run therefore covers engine init, the conversions and shutdown.
class MemorySampler {
public:
    MemorySampler() : thread_([this] { Loop(); }) {}
    ~MemorySampler() {
        // The loop sees this within one 50 ms sleep plus one /proc walk, and join waits for that.
        stop_ = true;
        thread_.join();
    }
    long PeakKb() const { return peak_; }
    // Takes a fresh snapshot on the caller's thread, independent of the sampler's last reading.
    long NowKb() const { return TreeMemory(::getpid()).first; }

private:
    void Loop() {
        while (!stop_) {
            long now = TreeMemory(::getpid()).first;
            // Only the Loop thread stores to peak_, so this read, compare and store needs no
            // compare-exchange.
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    // Declared after stop_ and peak_, so both are initialised before the thread started in the
    // constructor reads them.
    std::thread thread_;
};

// Gathers completion callbacks of asynchronous conversions. The calls map counts callbacks per
// request id, so both duplicates and missing ids can be seen. byCode tallies result codes. total
// counts every callback, duplicates included.
struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int64_t, int> calls;
    std::map<int, int> byCode;
    int total = 0;
    // The self argument is the &done passed with each request. The lock lets callbacks arrive on
    // threads other than the waiter's. The message argument is ignored.
    static void Callback(int64_t id, int32_t code, const char*, void* self) {
        auto* done = static_cast<Done*>(self);
        std::lock_guard<std::mutex> lock(done->mutex);
        ++done->calls[id];
        ++done->byCode[code];
        ++done->total;
        done->changed.notify_all();
    }
    // Returns false when the time runs out first. Because total counts duplicates, true does not
    // prove that each id finished once.
    bool WaitFor(int count, int seconds) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return total >= count; });
    }
};

// The folder main creates with mkdtemp and removes at exit; settings, outputs and reports all go
// here.
std::string g_data;

// Conversions without localhost run in a browser of their own policy: "guarded" gives every page
// that policy, "mixed" every other one (the browser is replaced whenever the policy changes).
std::string g_policy = "host";

// Writes one encrypted settings file per page. In "mixed" mode only odd indexes get
// localhostEnabled false: pages 1 and 3 do, pages 0 and 2 keep the default.
void WriteSettings(const std::string& name, const std::string& page, size_t index = 0) {
    nlohmann::json settings = {{"url", fs::absolute(page).string()}};
    if (g_policy == "guarded" || (g_policy == "mixed" && index % 2 == 1)) settings["localhostEnabled"] = false;
    auto sealed = EncryptReport(settings.dump());
    std::ofstream(g_data + "/" + name, std::ios::binary) << sealed.data;
}

// Goes two folders up from the executable: /opt/v/bin/vellix-host-bench gives /opt/v.
std::string EngineDir(const char* argv0) { return fs::absolute(argv0).parent_path().parent_path().string(); }

// The rate covers only the span from queueing the first request to the last callback or the
// timeout; init is reported apart. Failures are count minus the code-0 callbacks, so a request
// still unfinished at the timeout also counts as failed. For 3 pages and 4 rounds, ids run from 0
// to 11.
int RunHost(const char* argv0, int concurrency, int rounds, const std::vector<std::string>& pages) {
    MemorySampler memory;
    for (size_t i = 0; i < pages.size(); ++i) WriteSettings("p" + std::to_string(i) + ".cfg", pages[i], i);
    auto t0 = Clock::now();
    // The last argument carries the benchmark's concurrency.
    if (vlx_engine_init(EngineDir(argv0).c_str(), nullptr, nullptr, 0, 0, concurrency) != 0) {
        std::fprintf(stderr, "init failed: %s\n", vlx_engine_last_error());
        return 1;
    }
    auto t1 = Clock::now();
    // One conversion to warm up, then the timed batch.
    vlx_convert(g_data.c_str(), "p0.cfg", "warm.pdf", "warm.report", nullptr);
    Done done;
    auto t2 = Clock::now();
    int count = 0;
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < pages.size(); ++i, ++count) {
            std::string n = std::to_string(count);
            // The id doubles as the output number, so every request writes files of its own.
            vlx_convert_async(count, g_data.c_str(), ("p" + std::to_string(i) + ".cfg").c_str(), ("o" + n + ".pdf").c_str(),
                              ("o" + n + ".report").c_str(), nullptr, Done::Callback, &done);
        }
    }
    // The result is ignored: after a timeout the figures are printed anyway.
    done.WaitFor(count, 3600);
    auto t3 = Clock::now();
    // Shut down before printing, so the peak includes shutdown.
    vlx_engine_shutdown();
    double seconds = std::chrono::duration<double>(t3 - t2).count();
    std::printf("host (%s) concurrency %d: %d conversions in %.2f s = %.2f conversions/s (init %.0f ms), failed %d, "
                "peak memory %.0f MB\n",
                g_policy.c_str(), concurrency, count, seconds, count / seconds,
                std::chrono::duration<double, std::milli>(t1 - t0).count(), count - done.byCode[0],
                memory.PeakKb() / 1024.0);
    return 0;
}

// Runs Vellix.Cef once per page, one process at a time, passing the page and output paths
// directly; no settings files are used.
int RunConsole(const char* argv0, int rounds, const std::vector<std::string>& pages) {
    MemorySampler memory;
    std::string program = EngineDir(argv0) + "/Vellix.Cef";
    int count = 0, failed = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const auto& page : pages) {
            std::string out = g_data + "/c" + std::to_string(count++) + ".pdf";
            std::vector<std::string> args = {program, fs::absolute(page).string(), out};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // Replaces the child's stdout with /dev/null; stderr is still shared with this
            // process.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            // A failed spawn ends the run at once with code 1 and prints no figures.
            if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) return 1;
            posix_spawn_file_actions_destroy(&actions);
            int status = 0;
            ::waitpid(pid, &status, 0);
            // A child ended by a signal also counts as failed.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("console one after another: %d conversions in %.2f s = %.2f conversions/s, failed %d, peak memory "
                "%.0f MB\n",
                count, seconds, count / seconds, failed, memory.PeakKb() / 1024.0);
    return 0;
}

// Queues count requests while keeping about 20 unfinished, and cancels roughly one in ten. It
// SIGKILLs this process's direct children twice and samples memory after each tenth. It passes
// only when every id got exactly one callback and neither child processes nor vlx_host_ folders
// remain.
int RunSoak(const char* argv0, int count, const std::vector<std::string>& pages) {
    MemorySampler memory;
    for (size_t i = 0; i < pages.size(); ++i) WriteSettings("p" + std::to_string(i) + ".cfg", pages[i]);
    fs::path temp = fs::path(g_data) / "tmp";
    fs::create_directories(temp);
    ::setenv("TMPDIR", temp.c_str(), 1);  // the host's own work folder goes here
    // Must come after setenv, so the host's work folder lands where the final folder count looks.
    if (vlx_engine_init(EngineDir(argv0).c_str(), nullptr, nullptr, 0, 0, 4) != 0) {
        std::fprintf(stderr, "init failed: %s\n", vlx_engine_last_error());
        return 1;
    }
    Done done;
    std::mt19937 random(7);
    std::vector<long> memoryAfter;
    auto t0 = Clock::now();
    int kills = 0;
    for (int i = 0; i < count; ++i) {
        // Output names cycle through 50 numbers, so request 57 overwrites o7.pdf.
        std::string n = std::to_string(i % 50);
        vlx_convert_async(i, g_data.c_str(), ("p" + std::to_string(i % pages.size()) + ".cfg").c_str(),
                          ("o" + n + ".pdf").c_str(), ("o" + n + ".report").c_str(), nullptr, Done::Callback, &done);
        // The cancelled id is any id issued so far, including the one just queued or one already
        // finished. Seed 7 makes the cancels identical from run to run.
        if (random() % 10 == 0) vlx_cancel(int64_t(random() % (i + 1)));
        // Keep about 20 waiting; kill the browser twice along the way.
        while (true) {
            std::unique_lock<std::mutex> lock(done.mutex);
            // Leaves once fewer than 20 requests are outstanding. The 200 ms timeout rechecks even
            // when no notification comes.
            if (i - done.total < 20) break;
            done.changed.wait_for(lock, std::chrono::milliseconds(200));
        }
        // With count 300 this fires at i 100 and 200. kills counts processes, not rounds, so a
        // first round that kills two children prevents the second.
        if ((i == count / 3 || i == 2 * count / 3) && kills < 2) {
            for (auto& [pid, info] : Processes())
                if (info.ppid == ::getpid()) ::kill(pid, SIGKILL), ++kills;
        }
        // With count 300 this samples at i 29, 59, ..., 299, giving ten figures.
        if (i % (count / 10) == count / 10 - 1) memoryAfter.push_back(memory.NowKb());
    }
    bool all = done.WaitFor(count, 1800);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    int state = vlx_engine_shutdown();
    int exactlyOnce = 0;
    // An id that never called back is absent from the map, so comparing with count catches both
    // missing and repeated callbacks.
    for (auto& [id, calls] : done.calls) exactlyOnce += calls == 1;
    // Counts every descendant still alive after shutdown; the memory figure is not used.
    auto [left, children] = TreeMemory(::getpid());
    (void)left;
    int folders = 0;
    for (auto& entry : fs::directory_iterator(temp)) folders += entry.path().filename().string().rfind("vlx_host_", 0) == 0;
    std::printf("soak: %d requests, %s completed, %d exactly once, codes 0/1/2 = %d/%d/%d, %d browser kills, "
                "%.1f s, state after shutdown %d, processes left %d, host folders left %d, peak memory %.0f MB\n",
                count, all ? "all" : "NOT all", exactlyOnce, done.byCode[0], done.byCode[1], done.byCode[2], kills,
                seconds, state, children, folders, memory.PeakKb() / 1024.0);
    std::printf("memory of the process tree after each tenth (MB):");
    for (long kb : memoryAfter) std::printf(" %.0f", kb / 1024.0);
    std::printf("\n");
    // Conversion codes and the shutdown state are printed but do not affect the exit code.
    return all && exactlyOnce == count && children == 0 && folders == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s host|guarded|mixed <concurrency> <rounds> <pages...> | console <rounds> <pages...> | soak "
                             "<count> <pages...>\n",
                     argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/vellix_host_bench_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    g_data = ::mkdtemp(pattern);
    std::string mode = argv[1];
    int code = 2;
    // The policy modes need a concurrency, a rounds value and at least one page. Otherwise, as
    // with an unknown mode, code stays 2.
    if ((mode == "host" || mode == "guarded" || mode == "mixed") && argc >= 5) {
        g_policy = mode;
        code = RunHost(argv[0], std::atoi(argv[2]), std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    } else if (mode == "console") {
        code = RunConsole(argv[0], std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    } else if (mode == "soak") {
        code = RunSoak(argv[0], std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    }
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing, so the run's code is still
    // returned.
    fs::remove_all(g_data, ec);
    return code;
}
