#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <asio.hpp>

#include "chromium/App.h"
#include "chromium/BrowserProcess.h"
#include "chromium/CommandLine.h"
#include "chromium/Connection.h"
#include "chromium/DevToolsSession.h"
#include "chromium/PipeTransport.h"
#include "chromium/Settings.h"

namespace chromium {

struct BrowserCore;
class RequestContext;

// The layer's process-wide state between Initialize and Shutdown: the UI loop, the browser
// process and its DevTools connection, the browsers and the claiming of new page targets.
// UI thread only (PostTask is the exception and goes through its own lock).
class Runtime {
public:
    static Runtime* Get();

    asio::io_context& Io() { return *io; }
    Connection& Conn() { return *connection; }
    DevToolsSession& BrowserSession() { return *browserSession; }
    bool Connected() const { return connection && connection->IsOpen(); }

    // Starts creating the page target of `core` (its request context is ready).
    void CreateTarget(const std::shared_ptr<BrowserCore>& core);
    void ForgetBrowser(int id);

    std::shared_ptr<asio::io_context> io;
    std::thread::id uiThread;
    Settings settings;
    std::shared_ptr<App> app;
    CommandLine launchCommandLine;
    LaunchPreferences launchPreferences;
    std::string temporaryProfile;
    std::unique_ptr<BrowserProcess> process;
    std::unique_ptr<Connection> connection;
    std::shared_ptr<DevToolsSession> browserSession;
    std::shared_ptr<RequestContext> globalContext;
    std::map<int, std::shared_ptr<BrowserCore>> browsers;
    int nextBrowserId = 1;
    bool loopRunning = false;
    bool shuttingDown = false;  // the pipe closing is then expected, not an error

    // Lets a target we do not serve run on (it may wait for a debugger) and detaches from it.
    void ReleaseForeignTarget(const std::string& sessionId);

private:
    void OnAttachedToTarget(const nlohmann::json& params);
    void OnTargetGone(const std::string& targetId);
    void ReleaseParked();
    friend bool StartBrowser(Runtime& runtime, std::string* error);

    // Page targets attached while a creation was pending, not yet claimed (by target id).
    std::map<std::string, nlohmann::json> parked_;
    // Target ids returned by Target.createTarget whose attachment has not arrived yet.
    std::map<std::string, std::weak_ptr<BrowserCore>> expected_;
    std::map<std::string, std::weak_ptr<BrowserCore>> byTarget_;
    int pendingCreates_ = 0;
};

}  // namespace chromium
