/*
 * Runs one long-lived browser on a dedicated engine thread and serves many conversions through it.
 * Init checks the engine folder, the browser binary, the work folder and the denied networks,
 * starts the engine thread and waits on initCv_ until the thread reports state_ 2 (running) or 3
 * (failed). The engine thread then loops: it starts a browser, publishes it in engine_ under
 * mutex_, runs its message loop, and starts another browser after a death or a network policy
 * switch, giving up after three failed starts within a minute. Shutdown refuses the queue, gives
 * running conversions 30 seconds, asks the loop to quit and waits for state_ 4. initMutex_ guards
 * the initialisation fields, and mutex_ guards the queue and the engine.
 */
#include "host/Host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "chromium/BrowserProcess.h"
#include "common/Text.h"
#include "host/HostTexts.h"
#include "log/EngineLog.h"
#include "workarounds/SingletonRepair.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// Per thread, so each caller reads the error of its own last call.
thread_local std::string tLastError;
// Set only on the engine thread, so Shutdown can refuse to run there, where it would wait for its
// own thread.
thread_local bool tEngineThread = false;

// "No limit" still has to fit in one machine's memory.
constexpr int kNoLimitCap = 16;
// Relaunches of a browser that died: this many failed starts within a minute end the engine.
constexpr int kStartFailureLimit = 3;

// Only the first character counts: an unset or empty variable is false, and "1yes" counts as '1'.
bool EnvStartsWith(const char* name, char c) {
    const char* value = std::getenv(name);
    return value && value[0] == c;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An unset or unknown value leaves only fatal browser messages in the log.
int LogSeverityFromEnvironment() {
    const char* value = std::getenv("VLX_HOST_CEF_LOG_SEVERITY");
    std::string text = value ? value : "";
    if (text == "verbose") return chromium::LOGSEVERITY_VERBOSE;
    if (text == "info") return chromium::LOGSEVERITY_INFO;
    if (text == "warning") return chromium::LOGSEVERITY_WARNING;
    if (text == "error") return chromium::LOGSEVERITY_ERROR;
    if (text == "disable") return chromium::LOGSEVERITY_DISABLE;
    return chromium::LOGSEVERITY_FATAL;
}

}  // namespace

Host& Host::Get() {
    // Never destroyed: the engine thread may outlive static destruction at process exit.
    static Host* host = new Host();
    return *host;
}

void Host::SetLastError(const std::string& text) { tLastError = text; }
void Host::ClearLastError() { tLastError.clear(); }
const std::string& Host::LastError() { return tLastError; }
bool Host::OnEngineThread() { return tEngineThread; }

// Copied under the lock, because the engine thread writes initError_.
std::string Host::InitError() {
    std::lock_guard<std::mutex> lock(initMutex_);
    return initError_;
}

int Host::Init(const char* engineDir, const char* workDir, int verbose, int enableWebGl, int maxConcurrent) {
    std::unique_lock<std::mutex> lock(initMutex_);
    if (state_ != 0) {
        initCv_.wait(lock, [this] { return state_ >= 2; });
        // A call that arrives while another is initialising waits for that outcome and returns it,
        // so a second engine thread is never started.
        if (state_ == 2) return 0;
        return initResult_ == -1 ? 1 : initResult_;
    }
    state_ = 1;
    // Released because fail takes initMutex_ itself, and the checks below need no lock.
    lock.unlock();

    // Sets state 3 and wakes every waiting Init call; returns 1, so each check can end with
    // `return fail(...)`.
    auto fail = [this](const std::string& error) {
        SetLastError(error);
        std::lock_guard<std::mutex> guard(initMutex_);
        initResult_ = 1;
        state_ = 3;
        initCv_.notify_all();
        return 1;
    };

    HostConfig config;
    if (!engineDir || !*engineDir) return fail(kEngineDirEmpty);
    config.engineDir = fs::path(engineDir).lexically_normal().string();
    while (config.engineDir.size() > 1 && config.engineDir.back() == '/') config.engineDir.pop_back();
    // Trailing slashes were stripped above, so "/opt/vx/" gives "/opt/vx/Vellix.Cef" without a
    // double slash.
    config.engineExecutable = config.engineDir + "/Vellix.Cef";
    if (!IsFile(config.engineExecutable)) return fail(std::string(kEngineNotFound) + config.engineExecutable);
    // The browser binary plays the subprocess's part: the layer launches it for every engine.
    std::string findError;
    config.browserExecutable = chromium::FindBrowserExecutable(&findError);
    if (config.browserExecutable.empty()) {
        // The message names $VELLIX_BROWSER when it is set and non-empty, and the fixed default
        // path otherwise.
        const char* configured = std::getenv("VELLIX_BROWSER");
        std::string path = configured && *configured ? configured : "/usr/lib/chromium/chromium";
        return fail(std::string(kSubprocessNotFound) + path + kSubprocessNeeds);
    }

    std::error_code ec;
    if (workDir && *workDir) {
        // A relative work folder is resolved against the current directory; a failure here shows
        // at the is_directory check below.
        config.workDir = fs::absolute(workDir, ec).lexically_normal().string();
        while (config.workDir.size() > 1 && config.workDir.back() == '/') config.workDir.pop_back();
    } else {
        fs::path temp = fs::temp_directory_path(ec);
        if (ec) temp = "/tmp";
        config.workDir = (temp / ("vlx_host_" + NewGuidText())).string();
        // Only a folder created here is removed by Shutdown; a folder the caller named stays.
        config.workDirCreated = true;
    }
    // An existing folder is no error; the check after it catches both a failed creation and a path
    // that names a file.
    fs::create_directories(config.workDir, ec);
    if (!fs::is_directory(config.workDir)) return fail(std::string(kWorkDirFailed) + config.workDir);
    config.browserLog = config.workDir + "/cef.log";
    // Short and under /tmp: the browser puts a socket there, and socket paths are short.
    char pattern[] = "/tmp/vlx_XXXXXX";
    // mkdtemp fills in the X's in place; on failure browserTemp stays empty and the browser gets
    // no TMPDIR.
    if (::mkdtemp(pattern)) config.browserTemp = pattern;
    config.verbose = verbose != 0 || EnvStartsWith("VLX_HOST_VERBOSE", '1');
    config.webGl = enableWebGl != 0;
    config.limit = maxConcurrent;

    std::string denyError;
    if (!ReadHostDenyNets(config.denyNets, denyError)) return fail(denyError);
    BrowserEnvironment probe;
    // The probe environment only proves that the denied networks can be enforced before any
    // browser starts; it is then discarded.
    if (!config.denyNets.empty() &&
        !PolicyEnvironment(PolicyFor(config.denyNets, true, false), config.engineDir, config.workDir, probe, denyError))
        return fail(std::string(kNetworkGuardFailed) + denyError);

    EngineLog::SetQuiet(true);
    EngineLog::SetVerbose(config.verbose);
    EngineLog::SetDefaultStart(std::chrono::steady_clock::now());
    // The host's own lines (start, relaunch, shutdown) go to the host log: $VLX_HOST_LOG, or a
    // file in the work folder.
    const char* hostLog = std::getenv("VLX_HOST_LOG");
    EngineLog::SetDefaultPath(hostLog && *hostLog ? std::string(hostLog) : config.workDir + "/host.log");

    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Values such as 0 or -1 give the cap of 16.
        limit_ = maxConcurrent >= 1 ? maxConcurrent : kNoLimitCap;
        browserPolicy_ = PolicyFor(config.denyNets, true, false);
    }
    if (!config.denyNets.empty()) EngineLog::Info("[host] Denied networks for every conversion: " + config.denyNets);
    if (maxConcurrent < 1)
        EngineLog::Info("[host] No concurrency limit requested; at most " + std::to_string(kNoLimitCap) +
                        " conversions run at once.");

    auto app = std::make_shared<PdfApp>();
    app->cachePath = config.workDir;
    app->webGlEnabled = config.webGl;
    app->inProcessGpu = EnvStartsWith("VLX_HOST_INPROC_GPU", '1');
    app->singleRendererProcess = false;
    const char* spare = std::getenv("VLX_HOST_SPARE_RENDERER");
    app->disableSpareRenderer = spare ? spare[0] == '0' : true;
    app->earlyStartup = !EnvStartsWith("VLX_HOST_EARLY_STARTUP", '0');
    // The host's browser lives long and starts a renderer for nearly every conversion: forking
    // it from the zygote is much cheaper than launching the binary each time.
    app->noZygote = false;
    // app_ and config_ are written before the thread is created, so the engine thread reads them
    // without a lock.
    app_ = app;
    config_ = config;

    // Taken again for the wait below; after a failed thread start it is released first, because
    // fail locks the same mutex.
    lock.lock();
    try {
        engineThread_ = std::thread([this] { EngineThreadMain(); });
    } catch (const std::exception&) {
        lock.unlock();
        return fail(kThreadFailed);
    }
    initCv_.wait(lock, [this] { return state_ >= 2; });
    if (initResult_ == 0) return 0;
    // The init error stays "CefInitialize failed."; the caller's thread also learns why.
    if (!initDetail_.empty()) SetLastError(initError_ + " " + initDetail_);
    return 1;
}

// The engine is copied under mutex_ and posted to outside it, so the copy keeps it alive during
// the post. This is false while no browser is published, for example between a death and the
// restart.
bool Host::PostToEngine(std::function<void()> task) {
    chromium::EnginePtr engine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engine = engine_;
    }
    return engine && engine->PostTask(std::move(task));
}

bool Host::PostDelayedToEngine(std::function<void()> task, int64_t delayMs) {
    chromium::EnginePtr engine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engine = engine_;
    }
    return engine && engine->PostDelayedTask(std::move(task), delayMs);
}

void Host::EngineThreadMain() {
    tEngineThread = true;
    chromium::EngineOptions options;
    options.browser_path = config_.browserExecutable;
    options.profile_dir = config_.workDir;
    options.log_file = config_.browserLog;
    options.log_severity = LogSeverityFromEnvironment();
    options.no_sandbox = true;
    // The browser's own temporary files go into a folder of the host (a killed browser leaves them).
    if (!config_.browserTemp.empty()) options.environment.push_back("TMPDIR=" + config_.browserTemp);
    if (EnvStartsWith("VELLIX_NO_SINGLETON_HOOKS", '1'))
        EngineLog::Info("[host] Singleton hooks skipped (VELLIX_NO_SINGLETON_HOOKS=1).");

    // Kept apart so that each start adds its policy variables to the same base instead of piling
    // them up.
    const std::vector<std::string> baseEnvironment = options.environment;
    std::deque<std::chrono::steady_clock::time_point> startFailures;
    bool first = true;
    while (!quitRequested_) {
        std::string refusalLog;
        options.environment = NextBrowserEnvironment(baseEnvironment, refusalLog);
        // A work folder that a live browser holds (another host on the same folder) is never
        // started in: the start would truncate that browser's log, and its files stay its own.
        const SingletonLockInfo singleton =
            RepairStaleSingleton(config_.workDir, "[host]", !EnvStartsWith("VELLIX_NO_SINGLETON_HOOKS", '1'));
        std::string error;
        chromium::EnginePtr engine;
        // A held folder is treated like a failed start, with the holder's pid in the error.
        if (singleton.state == SingletonState::Held)
            error = "The work folder " + config_.workDir + " is in use by the browser of another running process (pid " +
                    std::to_string(singleton.pid) + "); give each host a work folder of its own.";
        else
            engine = chromium::Engine::Start(options, app_, &error);
        if (!engine) {
            // The browser's temp folder goes when the thread may be about to end: on the first
            // start, or when this failure can reach the limit.
            if (first || int(startFailures.size()) + 1 >= kStartFailureLimit) {
                std::error_code ec;
                if (!config_.browserTemp.empty()) fs::remove_all(config_.browserTemp, ec);
            }
            // A failure of the first start ends Init with state 3 and is never retried.
            if (first) {
                EngineLog::Error("[host] CefInitialize failed.");
                if (!error.empty()) EngineLog::Error("[host] " + error);
                std::lock_guard<std::mutex> guard(initMutex_);
                initResult_ = 1;
                initError_ = kCefInitializeFailed;
                initDetail_ = error;
                state_ = 3;
                initCv_.notify_all();
                return;
            }
            auto now = std::chrono::steady_clock::now();
            startFailures.push_back(now);
            // Sliding window: with failures at 0 s, 50 s and 70 s, the one at 0 s drops at 70 s,
            // two remain, and the start is tried again.
            while (!startFailures.empty() && now - startFailures.front() > std::chrono::minutes(1))
                startFailures.pop_front();
            if (int(startFailures.size()) >= kStartFailureLimit) {
                EngineLog::Error("[host] The browser could not be started again (" + std::to_string(kStartFailureLimit) +
                                 " attempts within a minute): " + error + " The in-process engine has failed.");
                engineFailed_ = true;
                state_ = 3;
                FailAllWaiting(kEngineFailedMessage);
                return;
            }
            EngineLog::Error("[host] The browser did not start again (" + error + "); trying once more.");
            std::unique_lock<std::mutex> lock(mutex_);
            // The pause grows with recent failures (500 ms after one and 1 s after two) and ends
            // early when Shutdown sets quitRequested_ and notifies changed_.
            changed_.wait_for(lock, std::chrono::milliseconds(500) * startFailures.size(),
                              [this] { return quitRequested_.load(); });
            continue;
        }
        engine->OnBrowserDeath([this](const std::string& reason) { OnBrowserDeath(reason); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Shutdown sets quitRequested_ under this same lock and quits only the published
            // engine_, so a browser that started after that is stopped here.
            if (quitRequested_) {
                engine->Stop();
                break;
            }
            engine_ = engine;
            engineReady_ = true;
            // Each browser gets a new generation, so requests started on an earlier browser can be
            // told apart.
            ++generation_;
        }
        if (first) {
            first = false;
            EngineLog::Info("[host] CefInitialize complete.");
            std::lock_guard<std::mutex> guard(initMutex_);
            initResult_ = 0;
            state_ = 2;
            initCv_.notify_all();
        } else {
            EngineLog::Info("[host] A new browser is running; queued conversions continue.");
        }
        // engine_ and engineReady_ are published before Pump runs.
        Pump();
        engine->Run();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            engineReady_ = false;
            // Unpublished before Stop, so posts from other threads fail from now on instead of
            // reaching a stopped engine.
            engine_.reset();
        }
        // These belonged to the ended browser and are touched only on this thread, so they are
        // cleared without a lock.
        slotContexts_.clear();
        slotModes_.clear();
        engine->Stop();
        for (const auto& destination : TakeRefusals(refusalLog))
            EngineLog::Error("[host] Refused connection to " + destination + " (a denied network).");
        bool switching = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Read and reset in one step under the lock.
            switching = std::exchange(policySwitch_, false);
        }
        if (quitRequested_) break;
        if (switching) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The lock is held because browserPolicy_ is guarded by mutex_. After a switch the
            // temp folder is not emptied.
            EngineLog::Info("[host] The next conversion needs a browser with " + browserPolicy_.Describe() + ".");
            continue;
        }
        if (!config_.browserTemp.empty()) {
            // The dead browser's temporary files; the next one starts with an empty folder.
            std::error_code ec;
            // Only the contents are removed; the folder stays, because TMPDIR names it.
            for (const auto& entry : fs::directory_iterator(config_.browserTemp, ec)) fs::remove_all(entry.path(), ec);
        }
        EngineLog::Info("[host] Starting a new browser...");
    }
    std::lock_guard<std::mutex> guard(initMutex_);
    // Shutdown waits for state 4 before it joins this thread.
    state_ = 4;
    initCv_.notify_all();
}

std::vector<std::string> Host::NextBrowserEnvironment(const std::vector<std::string>& base, std::string& refusalLog) {
    NetworkPolicy policy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        policy = browserPolicy_;
    }
    BrowserEnvironment environment;
    std::string error;
    if (!PolicyEnvironment(policy, config_.engineDir, config_.workDir, environment, error)) {
        // Never run them unguarded: they fail, and the browser starts with the host's own policy.
        EngineLog::Error("[host] Cannot refuse the networks of " + policy.Describe() + ": " + error);
        std::vector<RequestPtr> refused;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = queue_.begin(); it != queue_.end();) {
                // Every queued request with the failing policy is taken out under the lock and
                // completed after the lock is released.
                if ((*it)->policy == policy) {
                    refused.push_back(*it);
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
            browserPolicy_ = PolicyFor(config_.denyNets, true, false);
            policy = browserPolicy_;
        }
        for (auto& request : refused) Complete(request, 1, std::string(kNetworkGuardFailed) + error);
        // If even the host's own policy cannot be enforced, no policy variables are added and
        // refusalLog stays empty.
        if (!PolicyEnvironment(policy, config_.engineDir, config_.workDir, environment, error)) environment = {};
    }
    // Read by the next browser start.
    app_->allowFileAccessFromFiles = policy.fileAccessFromFiles;
    refusalLog = environment.refusalLog;
    std::vector<std::string> out = base;
    out.insert(out.end(), environment.variables.begin(), environment.variables.end());
    return out;
}

void Host::FailAllWaiting(const std::string& message) {
    std::deque<RequestPtr> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engineReady_ = false;
        // The queue is swapped out under the lock and its requests are completed outside it.
        waiting.swap(queue_);
    }
    for (auto& request : waiting) Complete(request, 1, message);
}

int Host::Shutdown() {
    if (OnEngineThread()) {
        SetLastError(kShutdownOnEngineThread);
        return state_;
    }
    // One shutdown at a time; a second caller sees the state the first one reached.
    std::lock_guard<std::mutex> once(shutdownMutex_);
    // Only a running host is shut down. After a browser that could not be started again, the
    // thread has already returned and is only joined.
    if (state_ != 2) {
        if (state_ == 3 && engineFailed_ && engineThread_.joinable()) engineThread_.join();
        return state_;
    }
    std::deque<RequestPtr> queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set together with taking the queue, so Enqueue refuses anything that arrives afterwards.
        shuttingDown_ = true;
        queued.swap(queue_);
    }
    EngineLog::Info("[host] Shutting down: " + std::to_string(queued.size()) + " queued conversion(s) refused.");
    for (auto& request : queued) Complete(request, 1, kShuttingDownMessage);

    std::vector<RequestPtr> late;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits until no conversion runs or the engine fails, for at most 30 seconds; whatever is
        // still in inFlight_ then is collected.
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return running_ == 0 || engineFailed_; });
        for (auto& [key, request] : inFlight_) late.push_back(request);
    }
    // Running conversions had their 30 seconds; every request ends before shutdown returns.
    if (!late.empty())
        EngineLog::Error("[host] " + std::to_string(late.size()) +
                         " conversion(s) still running after 30 s; they fail and the browser closes.");
    for (auto& request : late) Complete(request, 1, kShuttingDownMessage);

    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_ to pair with the check on the engine thread, so a browser is either
        // quit here or stopped there.
        quitRequested_ = true;
        if (engine_) engine_->Quit();
    }
    // Also wakes the engine thread from its pause between restarts.
    changed_.notify_all();
    {
        std::unique_lock<std::mutex> guard(initMutex_);
        initCv_.wait_for(guard, std::chrono::seconds(10), [this] { return state_ == 4 || state_ == 3; });
    }
    // If the thread does not report state 4 within 10 seconds, it is not joined, no folder is
    // removed, and the state returned may still be 2.
    if (state_ == 4 && engineThread_.joinable()) engineThread_.join();
    if (state_ == 4) {
        std::error_code ec;
        // Only a work folder that Init created is removed.
        if (config_.workDirCreated) fs::remove_all(config_.workDir, ec);
        if (!config_.browserTemp.empty()) fs::remove_all(config_.browserTemp, ec);
    }
    return state_;
}

}  // namespace host
