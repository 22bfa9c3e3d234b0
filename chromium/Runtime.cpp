/*
 * Runs a headless browser for the whole process and drives it over a DevTools pipe. Initialize
 * builds the launch command line and profile, writes launch preferences and publishes the loop for
 * cross-thread posting. StartBrowser then launches the process and pumps the loop until the first
 * auto-attach call answers. CreateBrowser registers a BrowserCore, and once its request context is
 * ready CreateTarget asks for a page target; OnAttachedToTarget matches each attachment to a
 * pending creation through expected_ and parked_, and releases any that match none. RunMessageLoop
 * runs the loop until it is stopped, and Shutdown closes the browsers, ends the process and
 * removes a temporary profile.
 */
#include "chromium/Runtime.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "chromium/Browser.h"
#include "chromium/BrowserCore.h"
#include "chromium/Engine.h"
#include "chromium/RequestContext.h"
#include "chromium/TargetSession.h"
#include "log/EngineLog.h"

namespace chromium {

namespace {

// Owns the single Runtime between Initialize and Shutdown; Get returns null outside that span, and
// the public functions check for it.
std::unique_ptr<Runtime> g_runtime;
// Initialize clears this first, so GetLastError reports only the latest attempt's failure.
std::string g_lastError;
// Guards the loop pointer for PostTask from other threads.
std::mutex g_ioMutex;
// A second owner of the loop, read under g_ioMutex from any thread; Shutdown resets it before
// destroying the Runtime, so a late PostTask returns false instead of posting to a loop being torn
// down.
std::shared_ptr<asio::io_context> g_io;

// One object in an array: discovery and auto-attach both see only targets of type "page".
const nlohmann::json kPageFilter = nlohmann::json::array({{{"type", "page"}}});

void SetError(const std::string& message) {
    g_lastError = message;
    EngineLog::Error("[chromium] " + message);
}

// Sets a dotted preference in a profile's Preferences file, keeping what is there.
bool WritePreferences(const std::string& profileDir, const LaunchPreferences& preferences, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::path(profileDir) / "Default";
    // Errors are ignored here; a folder that cannot be made shows up as the write failure below.
    fs::create_directories(dir, ec);
    fs::path file = dir / "Preferences";
    nlohmann::json root = nlohmann::json::object();
    {
        std::ifstream in(file);
        if (in) {
            // Parsing without exceptions: a malformed file, or one whose top level is not an
            // object, is replaced by an empty object rather than failing the launch.
            root = nlohmann::json::parse(in, nullptr, false);
            if (!root.is_object()) root = nlohmann::json::object();
        }
    }
    // Example: "profile.default_content_settings.popups" = 0 walks
    // root["profile"]["default_content_settings"], creating each level as an object, and sets
    // "popups" there. An existing non-object at an inner level is replaced by an object.
    for (const auto& [name, value] : preferences) {
        nlohmann::json* node = &root;
        size_t start = 0;
        while (true) {
            size_t dot = name.find('.', start);
            std::string key = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (dot == std::string::npos) {
                (*node)[key] = value;
                break;
            }
            if (!(*node)[key].is_object()) (*node)[key] = nlohmann::json::object();
            node = &(*node)[key];
            start = dot + 1;
        }
    }
    // The whole file is rewritten; the stream is checked after the dump, so both a failed open and
    // a failed write are reported.
    std::ofstream out(file, std::ios::trunc);
    out << root.dump();
    if (!out) {
        if (error) *error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// Maps the engine severity to the browser's --log-level: verbose and info give 0, error 2, fatal
// 3, anything else (warning, default) 1.
std::string LogLevelFor(int severity) {
    switch (severity) {
        case LOGSEVERITY_VERBOSE:
        case LOGSEVERITY_INFO: return "0";
        case LOGSEVERITY_ERROR: return "2";
        case LOGSEVERITY_FATAL: return "3";
        default: return "1";  // warning
    }
}

}  // namespace

Runtime* Runtime::Get() { return g_runtime.get(); }

// Returns true only when Target.setAutoAttach succeeded; every other ending fills *error and
// leaves rt.process and rt.connection for Shutdown to clean up.
bool StartBrowser(Runtime& rt, std::string* error) {
    std::string launchError;
    rt.process = BrowserProcess::Launch(rt.launchCommandLine.GetArgv(),
                                        rt.settings.log_severity == LOGSEVERITY_DISABLE ? "" : rt.settings.log_file,
                                        &launchError);
    if (!rt.process) {
        *error = "Cannot start the browser: " + launchError;
        return false;
    }
    auto transport = std::make_shared<PipeTransport>(*rt.io, rt.process->ReadFd(), rt.process->WriteFd());
    rt.process->ReleaseDescriptors();
    rt.connection = std::make_unique<Connection>(transport);
    // The close handler iterates over a copy, so OnClosed may change rt.browsers meanwhile. It
    // stops the loop only while RunMessageLoop runs; the start-up wait below checks IsOpen itself.
    rt.connection->Start([&rt] {
        if (!rt.shuttingDown)
            EngineLog::Error("[chromium] The browser's DevTools pipe closed (the browser process ended).");
        // Like a browser process crash: every browser is gone and the loop ends.
        auto browsers = rt.browsers;
        for (auto& [id, core] : browsers) core->OnClosed();
        if (rt.loopRunning) rt.io->stop();
    });
    // The empty session id is the browser-level session, which receives the Target domain events.
    rt.browserSession = std::make_shared<DevToolsSession>(*rt.connection, "");
    rt.connection->AddSession(rt.browserSession);
    rt.browserSession->On("Target.attachedToTarget", [&rt](const nlohmann::json& p) { rt.OnAttachedToTarget(p); });
    // Both detach and destroy go to OnTargetGone; whichever comes second finds no entry and does
    // nothing.
    rt.browserSession->On("Target.detachedFromTarget", [&rt](const nlohmann::json& p) {
        rt.OnTargetGone(p.value("targetId", std::string()));
    });
    rt.browserSession->On("Target.targetDestroyed", [&rt](const nlohmann::json& p) {
        rt.OnTargetGone(p.value("targetId", std::string()));
    });
    rt.browserSession->On("Target.targetCrashed", [&rt](const nlohmann::json& p) {
        // A crash is reported only to a core still alive; the byTarget_ entry stays for the detach
        // that follows.
        auto it = rt.byTarget_.find(p.value("targetId", std::string()));
        if (it == rt.byTarget_.end()) return;
        if (auto core = it->second.lock()) core->OnCrashed(p.value("status", std::string()), p.value("errorCode", 0));
    });

    // The first calls go out at once; the browser reads them as soon as its pipe is up.
    // The answer may come after we gave up waiting (it is then failed at shutdown), so it
    // lands in shared state, never in this frame.
    struct FirstAnswer {
        bool answered = false;
        bool ok = false;
        std::string error;
    };
    auto first = std::make_shared<FirstAnswer>();
    // Sent without a callback: only the auto-attach answer ends the wait.
    rt.browserSession->Call("Target.setDiscoverTargets", {{"discover", true}, {"filter", kPageFilter}});
    rt.browserSession->Call("Target.setAutoAttach",
                            {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}, {"filter", kPageFilter}},
                            [first](const CallResult& r) {
                                first->answered = true;
                                first->ok = r.success;
                                first->error = r.ErrorMessage();
                            });
    asio::steady_timer deadline(*rt.io, std::chrono::milliseconds(rt.settings.startup_timeout_ms));
    auto timedOut = std::make_shared<bool>(false);
    // The flag is shared, because the cancelled handler still runs later with an error code, after
    // this frame is gone.
    deadline.async_wait([timedOut](const asio::error_code& e) {
        if (!e) *timedOut = true;
    });
    // A loop stopped meanwhile would make run_one return at once, for ever.
    while (!first->answered && !*timedOut && rt.connection->IsOpen() && !rt.io->stopped()) {
        rt.io->run_one();
    }
    deadline.cancel();
    // run_one may have left the loop stopped; restart lets RunMessageLoop and Shutdown run it
    // again.
    rt.io->restart();
    const bool answered = first->answered;
    const bool ok = first->ok;
    const std::string callError = first->error;
    if (ok) return true;
    if (*timedOut) {
        *error = "The browser did not answer within " + std::to_string(rt.settings.startup_timeout_ms) + " ms.";
    } else if (answered && !callError.empty() && rt.connection->IsOpen()) {
        *error = "The browser refused the first DevTools call: " + callError;
    } else {
        *error = "The browser exited during start-up (see its log" +
                 (rt.settings.log_file.empty() ? std::string(")") : ": " + rt.settings.log_file + ")") + ".";
    }
    return false;
}

// A global context sends no browserContextId, so the target opens in the browser's default
// context. pendingCreates_ stays raised until the answer, so attachments arriving meanwhile are
// parked instead of released.
void Runtime::CreateTarget(const std::shared_ptr<BrowserCore>& core) {
    nlohmann::json params = {{"url", "about:blank"}};
    if (core->context && !core->context->IsGlobal()) params["browserContextId"] = core->context->GetBrowserContextId();
    ++pendingCreates_;
    std::weak_ptr<BrowserCore> weak = core;
    browserSession->Call("Target.createTarget", params, [this, weak](const CallResult& r) {
        --pendingCreates_;
        auto core = weak.lock();
        std::string targetId = r.success ? r.value.value("targetId", std::string()) : std::string();
        // The core was dropped while creating: the new target is closed instead of being claimed.
        if (!core) {
            if (!targetId.empty()) browserSession->Call("Target.closeTarget", {{"targetId", targetId}});
        } else if (targetId.empty()) {
            EngineLog::Error("[chromium] Browser creation failed: " + r.ErrorMessage());
            core->OnClosed();
        } else {
            core->targetId = targetId;
            byTarget_[targetId] = core;
            // The attachment came first: claim it now. Otherwise record the id, and
            // OnAttachedToTarget claims it later.
            auto parked = parked_.find(targetId);
            if (parked != parked_.end()) {
                auto params = parked->second;
                parked_.erase(parked);
                core->AttachMain(params["sessionId"], params["targetInfo"]);
            } else {
                expected_[targetId] = core;
            }
        }
        // With no creation pending, parked attachments belong to no browser. Example: two
        // creations in flight and a popup attaches; it stays parked until both answer, then is
        // released.
        if (pendingCreates_ == 0) ReleaseParked();
    });
}

void Runtime::OnAttachedToTarget(const nlohmann::json& params) {
    std::string targetId = params["targetInfo"].value("targetId", std::string());
    std::string sessionId = params.value("sessionId", std::string());
    // An expired core's entry is erased and the attachment falls through to parking or release.
    auto expected = expected_.find(targetId);
    if (expected != expected_.end()) {
        auto core = expected->second.lock();
        expected_.erase(expected);
        if (core) {
            core->AttachMain(sessionId, params["targetInfo"]);
            return;
        }
    }
    if (pendingCreates_ > 0) {
        // The attachment may arrive before Target.createTarget answers with its id.
        parked_[targetId] = params;
        return;
    }
    ReleaseForeignTarget(sessionId);
}

// Auto-attach pauses each new target (waitForDebuggerOnStart), so it is resumed on its own session
// before the browser session detaches from it.
void Runtime::ReleaseForeignTarget(const std::string& sessionId) {
    // Not ours (a window the page opened): let it run and stop watching it.
    connection->Call(sessionId, "Runtime.runIfWaitingForDebugger", nlohmann::json::object(), {});
    browserSession->Call("Target.detachFromTarget", {{"sessionId", sessionId}});
}

void Runtime::ReleaseParked() {
    // Moving out first means ReleaseForeignTarget never runs against a map that is being changed;
    // clear makes the moved-from map certainly empty.
    auto parked = std::move(parked_);
    parked_.clear();
    for (auto& [targetId, params] : parked) ReleaseForeignTarget(params.value("sessionId", std::string()));
}

// Unknown ids (foreign targets, targets already gone) are ignored; the entry is erased before
// OnClosed runs.
void Runtime::OnTargetGone(const std::string& targetId) {
    auto it = byTarget_.find(targetId);
    if (it == byTarget_.end()) return;
    auto core = it->second.lock();
    byTarget_.erase(it);
    if (core) core->OnClosed();
}

// Drops the runtime's owning reference to the core.
void Runtime::ForgetBrowser(int id) { browsers.erase(id); }

// ---- public functions ----

int ExecuteProcess(const MainArgs&, std::shared_ptr<App>) { return -1; }

std::string GetLastError() { return g_lastError; }

// Returns false and sets the last error on any failure; a failure after the Runtime is published
// also runs Shutdown.
bool Initialize(const MainArgs&, const Settings& settings, std::shared_ptr<App> app) {
    g_lastError.clear();
    // A second call fails and leaves the running runtime untouched.
    if (g_runtime) {
        SetError("Initialize called twice.");
        return false;
    }
    // Every write to the browser's pipe happens on this thread. With SIGPIPE blocked here, a
    // write to a browser that just died fails with EPIPE and ends the connection like a crash
    // instead of killing the whole process (the browser child gets an empty mask back).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    auto rt = std::make_unique<Runtime>();
    rt->settings = settings;
    rt->app = app;
    rt->uiThread = std::this_thread::get_id();
    rt->io = std::make_shared<asio::io_context>();

    std::string error;
    // FindBrowserExecutable may fill error, which then replaces the generic message below.
    std::string program = settings.browser_path.empty() ? FindBrowserExecutable(&error) : settings.browser_path;
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        SetError(error.empty() ? "The browser binary is not executable: " + program : error);
        return false;
    }

    // The layer's own switches: headless, DevTools over the pipe, no window of its own, and the
    // browser's log. The application's switches follow.
    CommandLine& cmd = rt->launchCommandLine;
    cmd.SetProgram(program);
    cmd.AppendSwitch("headless");
    cmd.AppendSwitch("remote-debugging-pipe");
    cmd.AppendSwitch("no-startup-window");
    // Settings::no_sandbox as the engine means it; needed to run as root at all.
    if (settings.no_sandbox) cmd.AppendSwitch("no-sandbox");
    if (settings.log_severity != LOGSEVERITY_DISABLE && !settings.log_file.empty()) {
        cmd.AppendSwitch("enable-logging");
        cmd.AppendSwitchWithValue("log-file", settings.log_file);
        cmd.AppendSwitchWithValue("log-level", LogLevelFor(settings.log_severity));
        if (settings.log_severity == LOGSEVERITY_VERBOSE) cmd.AppendSwitchWithValue("v", "1");
    }
    // The application may add or override switches; user-data-dir is read afterwards, so its
    // choice wins.
    if (app) app->OnBeforeCommandLineProcessing("", cmd);
    std::string profile = cmd.GetSwitchValue("user-data-dir");
    // Profile order: the command line's user-data-dir, then root_cache_path, then a new temporary
    // folder; only the temporary one is recorded and removed at Shutdown.
    if (profile.empty()) {
        profile = settings.root_cache_path;
        if (profile.empty()) {
            // A writable array, because mkdtemp replaces the trailing XXXXXX in place.
            char pattern[] = "/tmp/vellix_profile_XXXXXX";
            if (!::mkdtemp(pattern)) {
                SetError("Cannot create a temporary profile folder.");
                return false;
            }
            profile = pattern;
            rt->temporaryProfile = profile;
        }
        cmd.AppendSwitchWithValue("user-data-dir", profile);
    }
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);

    if (app) {
        if (auto handler = app->GetBrowserProcessHandler()) handler->OnRegisterLaunchPreferences(rt->launchPreferences);
    }
    // A failed write is not fatal: it is logged and the preferences are dropped.
    if (!rt->launchPreferences.empty() && !WritePreferences(profile, rt->launchPreferences, &error)) {
        EngineLog::Error("[chromium] Launch preferences not written: " + error);
        rt->launchPreferences.clear();
    }

    {
        std::lock_guard<std::mutex> lock(g_ioMutex);
        g_io = rt->io;
    }
    // The reference is taken before the move, and g_runtime is set before StartBrowser, so
    // Shutdown finds this runtime through Get on failure.
    Runtime& runtime = *rt;
    g_runtime = std::move(rt);
    if (!StartBrowser(runtime, &error)) {
        SetError(error);
        Shutdown();
        return false;
    }
    // Fetched only after the connection is up, since contexts are created through it.
    runtime.globalContext = RequestContext::GetGlobalContext();
    if (app) {
        if (auto handler = app->GetBrowserProcessHandler()) handler->OnContextInitialized();
    }
    return true;
}

// Returns a copy; empty before Initialize and after Shutdown.
CommandLine GetLaunchCommandLine() { return g_runtime ? g_runtime->launchCommandLine : CommandLine(); }

// -1 without a runtime or a launched process.
int GetBrowserProcessId() { return g_runtime && g_runtime->process ? int(g_runtime->process->Pid()) : -1; }

void RunMessageLoop() {
    Runtime* rt = Runtime::Get();
    if (!rt) return;
    assert(CurrentlyOnUiThread());
    // The work guard keeps run from returning while no work is queued; only stop ends it.
    auto guard = asio::make_work_guard(*rt->io);
    rt->loopRunning = true;
    // A pipe already closed skips the loop entirely, since nothing would stop it.
    if (rt->Connected()) rt->io->run();
    rt->loopRunning = false;
    // Restart leaves the loop usable for Shutdown's own pumping.
    rt->io->restart();
}

// Callable from any thread; the lock keeps Shutdown from resetting g_io mid-call.
void QuitMessageLoop() {
    std::lock_guard<std::mutex> lock(g_ioMutex);
    if (g_io) g_io->stop();
}

void Shutdown() {
    Runtime* rt = Runtime::Get();
    if (!rt) return;
    // Set first, so the pipe closing from here on is not logged as an error.
    rt->shuttingDown = true;
    // Pumps one handler at a time until done, the bound or a stop. The poll after cancel runs the
    // aborted timer handler and other ready work; restart makes the loop reusable.
    auto runFor = [rt](std::chrono::milliseconds bound, const std::function<bool()>& done) {
        asio::steady_timer timer(*rt->io, bound);
        auto expired = std::make_shared<bool>(false);  // the handler may run after we return
        timer.async_wait([expired](const asio::error_code& e) {
            if (!e) *expired = true;
        });
        while (!done() && !*expired && !rt->io->stopped()) rt->io->run_one();
        timer.cancel();
        rt->io->poll();
        rt->io->restart();
    };
    // Close what is still open; OnBeforeClose of each comes from the browser's answer.
    auto open = rt->browsers;
    for (auto& [id, core] : open) core->Close();
    // Waits up to 3000 ms for the browsers to close through the browser's answers, less if the
    // pipe closes.
    if (rt->Connected()) runFor(std::chrono::milliseconds(3000), [rt] { return rt->browsers.empty() || !rt->Connected(); });
    open = rt->browsers;
    // Whatever did not close in time is closed locally.
    for (auto& [id, core] : open) core->OnClosed();
    // Ask the browser to exit, wait for its pipe to close, then end the whole group.
    if (rt->Connected()) {
        rt->browserSession->Call("Browser.close", nlohmann::json::object(), [](const CallResult&) {});
        runFor(std::chrono::milliseconds(3000), [rt] { return !rt->Connected(); });
    }
    // Ends the process if it is still running after the pipe wait, with its own 2000 ms bound.
    if (rt->process) rt->process->Terminate(std::chrono::milliseconds(2000));
    rt->globalContext.reset();
    rt->connection.reset();
    rt->browserSession.reset();
    {
        std::lock_guard<std::mutex> lock(g_ioMutex);
        g_io.reset();
    }
    // Copied because the Runtime is destroyed next; the folder is removed only after the process
    // has been ended.
    std::string temporary = rt->temporaryProfile;
    g_runtime.reset();
    if (!temporary.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporary, ec);
    }
}

// False before Initialize and after Shutdown.
bool CurrentlyOnUiThread() { return g_runtime && g_runtime->uiThread == std::this_thread::get_id(); }

// Returns false once Shutdown has reset g_io; the task is then dropped unrun.
bool PostTask(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(g_ioMutex);
    if (!g_io) return false;
    asio::post(*g_io, std::move(task));
    return true;
}

// The timer is made inside a posted handler, so on the loop's thread. A weak loop pointer drops
// the task if the loop is gone; negative delays run at once (-5 becomes 0). A cancelled or aborted
// timer skips the task.
bool PostDelayedTask(std::function<void()> task, int64_t delayMs) {
    std::lock_guard<std::mutex> lock(g_ioMutex);
    if (!g_io) return false;
    std::weak_ptr<asio::io_context> weakIo = g_io;
    // The timer is made on the UI thread; it keeps itself alive until it fires.
    asio::post(*g_io, [weakIo, task = std::move(task), delayMs]() mutable {
        auto io = weakIo.lock();
        if (!io) return;
        auto timer = std::make_shared<asio::steady_timer>(*io, std::chrono::milliseconds(std::max<int64_t>(0, delayMs)));
        timer->async_wait([timer, task = std::move(task)](const asio::error_code& e) {
            if (!e) task();
        });
    });
    return true;
}

// Returning true only means creation started; a failure later arrives as OnClosed on the core.
bool CreateBrowser(const WindowInfo&, std::shared_ptr<Client> client, const std::string& url,
                   const BrowserSettings& settings, const DictionaryValue* extraInfo,
                   std::shared_ptr<RequestContext> context) {
    Runtime* rt = Runtime::Get();
    if (!rt || !rt->Connected()) return false;
    auto core = std::make_shared<BrowserCore>();
    // Ids count up from 1 for the runtime's lifetime and are never reused.
    core->id = rt->nextBrowserId++;
    core->client = std::move(client);
    core->settings = settings;
    core->initialUrl = url.empty() ? "about:blank" : url;
    // A null pointer or a null value means no extra info; hasExtraInfo records which.
    if (extraInfo && !extraInfo->is_null()) {
        core->extraInfo = *extraInfo;
        core->hasExtraInfo = true;
    }
    core->context = context ? context : rt->globalContext;
    auto browser = std::make_shared<Browser>(core);
    core->browser = browser;
    // The runtime keeps the browser alive until it is closed, like the engine's own list.
    rt->browsers[core->id] = core;
    // The core keeps its Browser, the runtime keeps the core: the Browser lives until
    // ForgetBrowser, even with no outside reference.
    core->keepAlive = browser;
    std::weak_ptr<BrowserCore> weak = core;
    // Weak core and a fresh Get: a browser closed, or a runtime shut down, before the context is
    // ready creates no target.
    core->context->WhenReady([weak](bool ok) {
        auto core = weak.lock();
        Runtime* rt = Runtime::Get();
        if (!core || !rt) return;
        if (!ok) {
            EngineLog::Error("[chromium] Browser creation failed: its request context could not be created.");
            core->OnClosed();
            return;
        }
        rt->CreateTarget(core);
    });
    return true;
}

}  // namespace chromium
