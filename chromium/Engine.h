#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "chromium/App.h"
#include "chromium/Client.h"
#include "chromium/CommandLine.h"
#include "chromium/RequestContext.h"
#include "chromium/Types.h"

namespace chromium {

class BrowserCore;
class BrowserProcess;
class Connection;
class DevToolsSession;
class RequestContext;

// How the browser process is launched.
struct EngineOptions {
    // The browser binary; empty: $VELLIX_BROWSER, then Debian's locations.
    std::string browser_path;
    // The profile folder when the application's switches name no "user-data-dir" (it is also
    // where the launch preferences are written). Empty: a temporary folder, removed at Stop.
    std::string profile_dir;
    // The browser's own log file ("--log-file") and severity; LOGSEVERITY_DEFAULT means warning,
    // LOGSEVERITY_DISABLE turns it off. The browser's standard error goes to the same file (or
    // is discarded without one).
    std::string log_file;
    int log_severity = LOGSEVERITY_DEFAULT;
    // "NAME=value" entries the browser starts with on top of our own environment (an entry
    // replaces a variable of the same name); its subprocesses inherit them.
    std::vector<std::string> environment;
    // How long Start waits for the browser's first DevTools answer.
    int startup_timeout_ms = 30000;
    // "--no-sandbox": the browser cannot start as root with its sandbox.
    bool no_sandbox = true;
};

// One running browser process, its DevTools pipe and the UI loop that serves it. The thread that
// starts it becomes its UI thread: every browser, frame, context and handler of this engine runs
// there. It ends by Stop, or when the browser dies on its own (the death is reported once); a
// new engine can be started afterwards in the same process.
class Engine : public std::enable_shared_from_this<Engine> {
public:
    // Builds the command line (the layer's switches, then the application's), writes the launch
    // preferences into the profile, launches the browser and waits for its first DevTools answer.
    // Null, with `error` set and logged, when the browser is missing, does not start or does not
    // answer.
    static std::shared_ptr<Engine> Start(const EngineOptions& options, std::shared_ptr<App> app, std::string* error);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Runs the UI loop until Quit, Stop or the browser's death.
    void Run();
    // Makes Run return; from any thread.
    void Quit();
    // How Stop ends the browser. Orderly: every page is closed by the browser and the browser
    // exits by itself (bounded), so its profile is left consistent for a later run. Quick: the
    // pages are let go at once (their OnBeforeClose still runs) and the process group is killed,
    // for a profile that is thrown away anyway.
    enum class StopMode { Orderly, Quick };
    // Ends every browser (their OnBeforeClose runs) and the browser process with its whole group,
    // and removes a temporary profile. UI thread, outside Run. Idempotent.
    void Stop(StopMode mode = StopMode::Orderly);

    // Runs `task` once, the first time the browser dies on its own (process exit or pipe closed;
    // never after Stop), on the UI thread, before the browsers hear of it and Run returns.
    void OnBrowserDeath(std::function<void(const std::string& reason)> task);
    bool Alive() const;
    bool OnUiThread() const { return uiThread_ == std::this_thread::get_id(); }

    // Run `task` on the UI thread, from any thread; in posting order, a delayed one after at
    // least `delayMs`. False once the engine is stopped. A task keeps alive what it captures.
    bool PostTask(std::function<void()> task);
    bool PostDelayedTask(std::function<void()> task, int64_t delayMs);

    // The browser's default profile (cookies and cache on disk in the profile folder).
    std::shared_ptr<RequestContext> GlobalContext();
    // A separate in-memory browser context, disposed of with its last reference.
    std::shared_ptr<RequestContext> CreateContext(const ContextOptions& options = {});

    // Creates a browser asynchronously: OnAfterCreated follows (before the page runs), then the
    // navigation to `url`. `extraInfo` (may be null) reaches the application's
    // RenderProcessHandler::OnBrowserCreated. `context` null: the global context. False when the
    // browser is gone.
    bool CreateBrowser(std::shared_ptr<Client> client, const std::string& url, const BrowserSettings& settings,
                       const DictionaryValue* extraInfo, std::shared_ptr<RequestContext> context);

    // The command line the browser was launched with (the program first).
    const CommandLine& LaunchCommandLine() const { return launchCommandLine_; }
    // The browser's process id (-1 when not running); for tests.
    int BrowserPid() const;

    // ---- for the layer's own objects ----
    Connection& Conn() { return *connection_; }
    DevToolsSession& BrowserSession() { return *browserSession_; }
    asio::io_context& Io() { return *io_; }
    const std::shared_ptr<App>& Application() const { return app_; }
    const LaunchPreferences& Preferences() const { return launchPreferences_; }
    // Lets a target we do not serve run on (it may wait for a debugger) and detaches from it.
    void ReleaseForeignTarget(const std::string& sessionId);
    void ForgetBrowser(int id) { browsers_.erase(id); }

private:
    Engine() = default;
    bool Launch(const EngineOptions& options, std::string* error);
    bool WaitForFirstAnswer(std::string* error);
    void OnPipeClosed();
    void CreateTarget(const std::shared_ptr<BrowserCore>& core);
    void OnAttachedToTarget(const nlohmann::json& params);
    void OnTargetGone(const std::string& targetId);
    void ReleaseParked();
    // Runs the loop until `done` holds or `bound` passes.
    void RunFor(std::chrono::milliseconds bound, const std::function<bool()>& done);

    std::shared_ptr<asio::io_context> io_;
    mutable std::mutex ioMutex_;  // guards io_ for posting from other threads
    std::thread::id uiThread_;
    EngineOptions options_;
    std::shared_ptr<App> app_;
    CommandLine launchCommandLine_;
    LaunchPreferences launchPreferences_;
    std::string temporaryProfile_;
    std::unique_ptr<BrowserProcess> process_;
    std::unique_ptr<Connection> connection_;
    std::shared_ptr<DevToolsSession> browserSession_;
    std::shared_ptr<RequestContext> globalContext_;
    std::map<int, std::shared_ptr<BrowserCore>> browsers_;
    int nextBrowserId_ = 1;
    bool running_ = false;
    bool stopping_ = false;  // the pipe closing is then expected, not a death
    bool stopped_ = false;
    bool dead_ = false;
    std::function<void(const std::string&)> onDeath_;

    // Page targets attached while a creation was pending, not yet claimed (by target id).
    std::map<std::string, nlohmann::json> parked_;
    // Target ids returned by Target.createTarget whose attachment has not arrived yet.
    std::map<std::string, std::weak_ptr<BrowserCore>> expected_;
    std::map<std::string, std::weak_ptr<BrowserCore>> byTarget_;
    int pendingCreates_ = 0;
};

using EnginePtr = std::shared_ptr<Engine>;

}  // namespace chromium
