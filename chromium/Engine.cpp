/*
 * Starts one headless browser process, talks to it over a DevTools pipe and maps its page targets
 * to BrowserCore objects. Launch builds the command line, writes launch preferences, starts the
 * process, wires a PipeTransport and a Connection onto an asio io_context, and runs the loop until
 * the first Target.setAutoAttach answer arrives. CreateBrowser waits for the request context, then
 * CreateTarget asks for a page. The attachment event and the createTarget answer can arrive in
 * either order, so expected_ and parked_ join them. OnPipeClosed treats a lost pipe as the end of
 * every browser. Stop closes the browsers, asks the browser to exit and ends its process group.
 */
#include "chromium/Engine.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <filesystem>
#include <fstream>

#include "chromium/Browser.h"
#include "chromium/BrowserCore.h"
#include "chromium/BrowserProcess.h"
#include "chromium/Connection.h"
#include "chromium/DevToolsSession.h"
#include "chromium/PipeTransport.h"
#include "chromium/RequestContext.h"
#include "chromium/TargetSession.h"
#include "log/EngineLog.h"

namespace chromium {

namespace {

// Matches page targets only; it is used for both discovery and auto-attach.
const nlohmann::json kPageFilter = nlohmann::json::array({{{"type", "page"}}});

// Sets a dotted preference in a profile's Preferences file, keeping what is there.
bool WritePreferences(const std::string& profileDir, const LaunchPreferences& preferences, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Preferences go to the Default folder inside the profile directory. A file that cannot be
    // read, or is not a JSON object, is started over as {}.
    fs::path dir = fs::path(profileDir) / "Default";
    fs::create_directories(dir, ec);
    fs::path file = dir / "Preferences";
    nlohmann::json root = nlohmann::json::object();
    {
        std::ifstream in(file);
        if (in) {
            root = nlohmann::json::parse(in, nullptr, false);
            if (!root.is_object()) root = nlohmann::json::object();
        }
    }
    // Each name is split at dots into nested objects: "a.b.c" = 5 sets root["a"]["b"]["c"] = 5.
    // Any non-object found at "a" or "a.b" is replaced by an empty object, and other keys are
    // kept.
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
    // The whole file is rewritten, and only a failed write is reported as an error.
    std::ofstream out(file, std::ios::trunc);
    out << root.dump();
    if (!out) {
        if (error) *error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// Verbose and info map to "0", error to "2" and fatal to "3". Every other severity, warning among
// them, maps to "1".
std::string LogLevelFor(int severity) {
    switch (severity) {
        case LOGSEVERITY_VERBOSE:
        case LOGSEVERITY_INFO: return "0";
        case LOGSEVERITY_ERROR: return "2";
        case LOGSEVERITY_FATAL: return "3";
        default: return "1";  // warning
    }
}

// How a browser process ended, in the words of a render-process termination.
TerminationStatus StatusOf(int waitStatus, int* code) {
    // A death by signal reports the signal number as the code: SIGKILL counts as killed, any other
    // signal as crashed. A normal exit reports its exit status as an abnormal termination, even
    // when the status is 0.
    if (WIFSIGNALED(waitStatus)) {
        *code = WTERMSIG(waitStatus);
        return WTERMSIG(waitStatus) == SIGKILL ? TS_PROCESS_WAS_KILLED : TS_PROCESS_CRASHED;
    }
    *code = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 0;
    return TS_ABNORMAL_TERMINATION;
}

}  // namespace

// Stop runs even after a failed launch, so a started process is ended and a temporary profile
// removed before null is returned.
std::shared_ptr<Engine> Engine::Start(const EngineOptions& options, std::shared_ptr<App> app, std::string* error) {
    std::shared_ptr<Engine> engine(new Engine());
    engine->app_ = std::move(app);
    std::string reason;
    if (!engine->Launch(options, &reason)) {
        EngineLog::Error("[chromium] " + reason);
        if (error) *error = reason;
        engine->Stop();
        return nullptr;
    }
    // The global context is created, and OnContextInitialized called, only after the browser has
    // answered its first call.
    engine->globalContext_ = RequestContext::Global(engine);
    if (engine->app_) {
        if (auto handler = engine->app_->GetBrowserProcessHandler()) handler->OnContextInitialized();
    }
    return engine;
}

Engine::~Engine() {
    // Stop needs the UI thread's loop; an engine dropped elsewhere still ends its browser.
    if (!stopped_ && process_) process_->Terminate(std::chrono::milliseconds(0));
    if (!temporaryProfile_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporaryProfile_, ec);
    }
}

bool Engine::Launch(const EngineOptions& options, std::string* error) {
    // Every write to the browser's pipe happens on this thread. With SIGPIPE blocked here, a
    // write to a browser that just died fails with EPIPE and ends the connection like a crash
    // instead of killing the whole process (the browser child gets an empty mask back).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    options_ = options;
    uiThread_ = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        io_ = std::make_shared<asio::io_context>();
    }

    // An explicit browser_path is only checked for being executable. Otherwise the search may fill
    // error, and that text is kept rather than overwritten.
    std::string program = options.browser_path.empty() ? FindBrowserExecutable(error) : options.browser_path;
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        if (error && error->empty()) *error = "The browser binary is not executable: " + program;
        return false;
    }

    // The layer's own switches: headless, DevTools over the pipe, no window of its own, and the
    // browser's log. The application's switches follow.
    CommandLine& cmd = launchCommandLine_;
    cmd.SetProgram(program);
    cmd.AppendSwitch("headless");
    cmd.AppendSwitch("remote-debugging-pipe");
    // No start-up page: a page of our own, created once the browser answers, loads its first
    // document sooner than the start-up page would (measured, about 170 ms a run).
    cmd.AppendSwitch("no-startup-window");
    if (options.no_sandbox) cmd.AppendSwitch("no-sandbox");
    // Logging switches are added only when logging is enabled and a log file is named. Verbose
    // severity adds "--v=1" as well.
    if (options.log_severity != LOGSEVERITY_DISABLE && !options.log_file.empty()) {
        cmd.AppendSwitch("enable-logging");
        cmd.AppendSwitchWithValue("log-file", options.log_file);
        cmd.AppendSwitchWithValue("log-level", LogLevelFor(options.log_severity));
        if (options.log_severity == LOGSEVERITY_VERBOSE) cmd.AppendSwitchWithValue("v", "1");
    }
    // The application may add, change or remove switches here, including "user-data-dir". A value
    // it sets wins over profile_dir.
    if (app_) app_->OnBeforeCommandLineProcessing(cmd);
    std::string profile = cmd.GetSwitchValue("user-data-dir");
    if (profile.empty()) {
        profile = options.profile_dir;
        // When neither the switch nor profile_dir gives a folder, a new one is made under /tmp. It
        // is remembered so that Stop or the destructor removes it.
        if (profile.empty()) {
            char pattern[] = "/tmp/vellix_profile_XXXXXX";
            if (!::mkdtemp(pattern)) {
                *error = "Cannot create a temporary profile folder.";
                return false;
            }
            profile = pattern;
            temporaryProfile_ = profile;
        }
        cmd.AppendSwitchWithValue("user-data-dir", profile);
    }
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);

    if (app_) {
        if (auto handler = app_->GetBrowserProcessHandler()) handler->OnRegisterLaunchPreferences(launchPreferences_);
    }
    std::string preferenceError;
    // Preferences that cannot be written are logged and dropped, and the launch goes on without
    // them.
    if (!launchPreferences_.empty() && !WritePreferences(profile, launchPreferences_, &preferenceError)) {
        EngineLog::Error("[chromium] Launch preferences not written: " + preferenceError);
        launchPreferences_.clear();
    }

    std::string launchError;
    // Standard error goes to the log file only when logging is not disabled. An empty path sends
    // it to /dev/null.
    process_ = BrowserProcess::Launch(cmd.GetArgv(), options.log_severity == LOGSEVERITY_DISABLE ? "" : options.log_file,
                                      &launchError, options.environment);
    if (!process_) {
        *error = "Cannot start the browser: " + launchError;
        return false;
    }
    auto transport = std::make_shared<PipeTransport>(*io_, process_->ReadFd(), process_->WriteFd());
    // From here the transport owns the pipe ends, and the process object no longer closes them.
    process_->ReleaseDescriptors();
    connection_ = std::make_unique<Connection>(transport);
    connection_->Start([this] { OnPipeClosed(); });
    browserSession_ = std::make_shared<DevToolsSession>(*connection_, "");
    // The browser-level session, with its empty id, receives the Target events registered below.
    connection_->AddSession(browserSession_);
    browserSession_->On("Target.attachedToTarget", [this](const nlohmann::json& p) { OnAttachedToTarget(p); });
    // A detach and a destroy both end the browser of that target.
    browserSession_->On("Target.detachedFromTarget",
                        [this](const nlohmann::json& p) { OnTargetGone(p.value("targetId", std::string())); });
    browserSession_->On("Target.targetDestroyed",
                        [this](const nlohmann::json& p) { OnTargetGone(p.value("targetId", std::string())); });
    browserSession_->On("Target.targetCrashed", [this](const nlohmann::json& p) {
        // A crash reaches the BrowserCore only while it is still alive; an unknown target id is
        // ignored.
        auto it = byTarget_.find(p.value("targetId", std::string()));
        if (it == byTarget_.end()) return;
        if (auto core = it->second.lock()) core->OnCrashed(p.value("status", std::string()), p.value("errorCode", 0));
    });
    return WaitForFirstAnswer(error);
}

bool Engine::WaitForFirstAnswer(std::string* error) {
    // The first calls go out at once; the browser reads them as soon as its pipe is up. The
    // answer may come after we gave up waiting (it is then failed at Stop), so it lands in
    // shared state, never in this frame.
    struct FirstAnswer {
        bool answered = false;
        bool ok = false;
        std::string error;
    };
    // Shared ownership keeps this state valid for a callback that runs after this function has
    // returned.
    auto first = std::make_shared<FirstAnswer>();
    browserSession_->Call("Target.setDiscoverTargets", {{"discover", true}, {"filter", kPageFilter}});
    // waitForDebuggerOnStart holds each new page until Runtime.runIfWaitingForDebugger is sent, as
    // ReleaseForeignTarget does. flatten puts every session on this pipe, addressed by sessionId.
    browserSession_->Call("Target.setAutoAttach",
                          {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}, {"filter", kPageFilter}},
                          [first](const CallResult& r) {
                              first->answered = true;
                              first->ok = r.success;
                              first->error = r.ErrorMessage();
                          });
    // Only the setAutoAttach answer is awaited, and the wait also ends when the browser stops
    // being alive.
    RunFor(std::chrono::milliseconds(options_.startup_timeout_ms), [&] { return first->answered || !Alive(); });
    if (first->ok) return true;
    // The checks run in order. No answer while the browser is alive is a timeout. An answer with
    // an error while it is alive is a refusal. Anything else, a dead browser included, is reported
    // as an exit during start-up.
    if (!first->answered && Alive()) {
        *error = "The browser did not answer within " + std::to_string(options_.startup_timeout_ms) + " ms.";
    } else if (first->answered && !first->error.empty() && Alive()) {
        *error = "The browser refused the first DevTools call: " + first->error;
    } else {
        *error = "The browser exited during start-up (see its log" +
                 (options_.log_file.empty() ? std::string(")") : ": " + options_.log_file + ")") + ".";
    }
    return false;
}

// Runs the loop one handler at a time until done() is true, the bound passes or the loop is
// stopped.
void Engine::RunFor(std::chrono::milliseconds bound, const std::function<bool()>& done) {
    asio::steady_timer timer(*io_, bound);
    auto expired = std::make_shared<bool>(false);  // the handler may run after we return
    timer.async_wait([expired](const asio::error_code& e) {
        if (!e) *expired = true;
    });
    // A loop stopped meanwhile would make run_one return at once, for ever.
    while (!done() && !*expired && !io_->stopped()) io_->run_one();
    // Cancelling and then polling lets the timer's aborted handler run now. restart makes the loop
    // usable again for the next Run or RunFor.
    timer.cancel();
    io_->poll();
    io_->restart();
}

void Engine::OnPipeClosed() {
    // Runs once, and not at all while Stop is ending things on purpose.
    if (stopping_ || dead_) return;
    dead_ = true;
    EngineLog::Error("[chromium] The browser's DevTools pipe closed (the browser process ended).");
    // The browser's children see its end and exit; the group kill makes sure of it, and the
    // reaped status says how the browser ended.
    int waitStatus = 0;
    // The 500 ms grace lets the browser finish by itself before its group is killed. The wait
    // status it returns feeds StatusOf.
    if (process_) waitStatus = process_->Terminate(std::chrono::milliseconds(500));
    int code = 0;
    TerminationStatus status = StatusOf(waitStatus, &code);
    std::string reason = "the browser process ended";
    // onDeath_ is cleared before it runs, so it runs at most once.
    if (auto task = std::move(onDeath_)) {
        onDeath_ = nullptr;
        task(reason);
    }
    // Every browser of the dead process is gone: its client hears of it as of a crash.
    auto browsers = browsers_;
    for (auto& [id, core] : browsers) core->OnProcessGone(status, code, reason);
    // Ends a Run in progress; when Run is not active, the loop is left as it is.
    if (running_) io_->stop();
}

void Engine::OnBrowserDeath(std::function<void(const std::string&)> task) { onDeath_ = std::move(task); }

bool Engine::Alive() const { return !dead_ && !stopped_ && connection_ && connection_->IsOpen(); }

int Engine::BrowserPid() const { return process_ ? int(process_->Pid()) : -1; }

void Engine::Run() {
    if (stopped_ || dead_) return;
    assert(OnUiThread());
    // The work guard keeps run() from returning while no handler is queued. Run therefore ends
    // only through a stop of the loop, from Quit or from browser death.
    auto guard = asio::make_work_guard(*io_);
    running_ = true;
    if (Alive()) io_->run();
    running_ = false;
    // restart allows later RunFor or Run calls after a stop.
    io_->restart();
}

void Engine::Quit() {
    // The mutex guards io_ against Stop resetting it at the same time, so Quit may be called from
    // another thread.
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (io_) io_->stop();
}

void Engine::Stop(StopMode mode) {
    if (stopped_) return;
    stopping_ = true;
    // Quick mode tells each browser it is closed without asking the browser process, then kills
    // the process with no grace.
    if (io_ && mode == StopMode::Quick) {
        auto open = browsers_;
        for (auto& [id, core] : open) core->OnClosed();
    } else if (io_) {
        // Close what is still open; OnBeforeClose of each comes from the browser's answer.
        auto open = browsers_;
        for (auto& [id, core] : open) core->Close();
        // The close answers get up to 3 s. Browsers still open after that are closed on this side.
        if (Alive()) RunFor(std::chrono::milliseconds(3000), [this] { return browsers_.empty() || !Alive(); });
        open = browsers_;
        for (auto& [id, core] : open) core->OnClosed();
        // Ask the browser to exit, wait for its pipe to close, then end the whole group.
        if (Alive()) {
            // The answer is ignored; the wait that follows is for the pipe to close.
            browserSession_->Call("Browser.close", nlohmann::json::object(), [](const CallResult&) {});
            RunFor(std::chrono::milliseconds(3000), [this] { return !Alive(); });
        }
    }
    // The normal mode gives 2000 ms before the group kill. Terminate reaps the process in both
    // modes.
    if (process_) process_->Terminate(std::chrono::milliseconds(mode == StopMode::Quick ? 0 : 2000));
    stopped_ = true;
    // The session and the connection are released before the io_context their transport runs on.
    globalContext_.reset();
    browserSession_.reset();
    connection_.reset();
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        io_.reset();
    }
    if (!temporaryProfile_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporaryProfile_, ec);
        temporaryProfile_.clear();
    }
}

bool Engine::PostTask(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // Returns false once Stop has reset the loop, and the task is then dropped.
    if (!io_) return false;
    asio::post(*io_, std::move(task));
    return true;
}

bool Engine::PostDelayedTask(std::function<void()> task, int64_t delayMs) {
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!io_) return false;
    std::weak_ptr<asio::io_context> weakIo = io_;
    // The timer is made on the UI thread; it keeps itself alive until it fires.
    asio::post(*io_, [weakIo, task = std::move(task), delayMs]() mutable {
        auto io = weakIo.lock();
        if (!io) return;
        // A negative delay is treated as zero. The task runs only when the timer completes without
        // an error code.
        auto timer = std::make_shared<asio::steady_timer>(*io, std::chrono::milliseconds(std::max<int64_t>(0, delayMs)));
        timer->async_wait([timer, task = std::move(task)](const asio::error_code& e) {
            if (!e) task();
        });
    });
    return true;
}

std::shared_ptr<RequestContext> Engine::GlobalContext() { return globalContext_; }

std::shared_ptr<RequestContext> Engine::CreateContext(const ContextOptions& options) {
    // Returns null when the browser is dead or stopped.
    if (!Alive()) return nullptr;
    return RequestContext::Create(shared_from_this(), options);
}

bool Engine::CreateBrowser(std::shared_ptr<Client> client, const std::string& url, const BrowserSettings& settings,
                           const DictionaryValue* extraInfo, std::shared_ptr<RequestContext> context) {
    // Returns false when the browser is dead or stopped.
    if (!Alive()) return false;
    // Browser ids come from a counter in creation order. An empty URL becomes about:blank, and a
    // missing context means the global one.
    auto core = std::make_shared<BrowserCore>(shared_from_this(), nextBrowserId_++, std::move(client), settings,
                                              url.empty() ? "about:blank" : url, context ? context : globalContext_);
    if (extraInfo && !extraInfo->is_null()) core->SetExtraInfo(*extraInfo);
    // The engine keeps the browser alive until it is closed.
    browsers_[core->Id()] = core;
    std::weak_ptr<BrowserCore> weak = core;
    // The target is created only once the context is ready; a failed context closes the browser at
    // once.
    core->Context()->WhenReady([this, weak](bool ok) {
        auto core = weak.lock();
        if (!core) return;
        if (!ok) {
            EngineLog::Error("[chromium] Browser creation failed: its request context could not be created.");
            core->OnClosed();
            return;
        }
        CreateTarget(core);
    });
    return true;
}

void Engine::CreateTarget(const std::shared_ptr<BrowserCore>& core) {
    // Every target starts at about:blank. Only a non-global context adds a browserContextId.
    nlohmann::json params = {{"url", "about:blank"}};
    if (!core->Context()->IsGlobal()) params["browserContextId"] = core->Context()->GetBrowserContextId();
    // pendingCreates_ counts createTarget calls not yet answered. While it is above zero, unknown
    // attachments are parked rather than released.
    ++pendingCreates_;
    std::weak_ptr<BrowserCore> weak = core;
    browserSession_->Call("Target.createTarget", params, [this, weak](const CallResult& r) {
        --pendingCreates_;
        auto core = weak.lock();
        std::string targetId = r.success ? r.value.value("targetId", std::string()) : std::string();
        // A browser that went away before the answer came has its new target closed.
        if (!core) {
            if (!targetId.empty()) browserSession_->Call("Target.closeTarget", {{"targetId", targetId}});
        } else if (targetId.empty()) {
            if (Alive()) EngineLog::Error("[chromium] Browser creation failed: " + r.ErrorMessage());
            core->OnClosed();
        } else {
            byTarget_[targetId] = core;
            // If the attachment came first, it was parked under this target id and is used now.
            // Otherwise the target is expected, and OnAttachedToTarget completes it later.
            auto parked = parked_.find(targetId);
            if (parked != parked_.end()) {
                auto params = parked->second;
                parked_.erase(parked);
                core->AttachMain(params["sessionId"], params["targetInfo"]);
            } else {
                core->ExpectTarget(targetId);
                expected_[targetId] = core;
            }
        }
        // With no create pending, no parked attachment can belong to an answer still to come, so
        // all of them are released as foreign.
        if (pendingCreates_ == 0) ReleaseParked();
    });
}

void Engine::OnAttachedToTarget(const nlohmann::json& params) {
    std::string targetId = params["targetInfo"].value("targetId", std::string());
    std::string sessionId = params.value("sessionId", std::string());
    auto expected = expected_.find(targetId);
    // An expected target whose BrowserCore is gone falls through and is parked or released like a
    // foreign one.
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

void Engine::ReleaseForeignTarget(const std::string& sessionId) {
    // Not ours (a window the page opened): let it run and stop watching it.
    connection_->Call(sessionId, "Runtime.runIfWaitingForDebugger", nlohmann::json::object(), {});
    browserSession_->Call("Target.detachFromTarget", {{"sessionId", sessionId}});
}

void Engine::ReleaseParked() {
    // parked_ is emptied before the releases run.
    auto parked = std::move(parked_);
    parked_.clear();
    for (auto& [targetId, params] : parked) ReleaseForeignTarget(params.value("sessionId", std::string()));
}

void Engine::OnTargetGone(const std::string& targetId) {
    auto it = byTarget_.find(targetId);
    // Unknown targets, released foreign ones among them, are ignored. The entry is removed even
    // when the BrowserCore has already gone.
    if (it == byTarget_.end()) return;
    auto core = it->second.lock();
    byTarget_.erase(it);
    if (core) core->OnClosed();
}

}  // namespace chromium
