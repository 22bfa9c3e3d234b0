#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "chromium/App.h"
#include "chromium/Browser.h"
#include "chromium/Client.h"
#include "chromium/Frame.h"
#include "chromium/RequestContext.h"
#include "chromium/Settings.h"

namespace chromium {

struct MainArgs {
    int argc = 0;
    char** argv = nullptr;
};

// The process dispatcher: always -1 ("not a subprocess"). Chromium starts its own renderer,
// GPU and utility processes; this program never runs in that role. Kept so that the entry reads
// in its usual order.
int ExecuteProcess(const MainArgs& args, std::shared_ptr<App> app);

// Launches the browser and makes the calling thread the UI thread: builds the command line
// (the layer's own switches, then the application's OnBeforeCommandLineProcessing), writes the
// launch preferences into the profile, starts the browser and waits for its first DevTools
// answer (bounded by Settings::startup_timeout_ms). False, with GetLastError(), when the browser
// is missing, does not start or does not answer.
bool Initialize(const MainArgs& args, const Settings& settings, std::shared_ptr<App> app);
std::string GetLastError();
// The command line the browser was launched with (the program first).
CommandLine GetLaunchCommandLine();
// The browser's process id (-1 when not running); for tests.
int GetBrowserProcessId();

// Runs the UI loop until QuitMessageLoop (or until the browser process goes away).
void RunMessageLoop();
void QuitMessageLoop();
// Closes every browser (their OnBeforeClose runs), asks the browser to exit, then ends its
// whole process group and removes a temporary profile. The UI thread, after the loop.
void Shutdown();

bool CurrentlyOnUiThread();
// Run `task` on the UI thread, from any thread. Tasks run in the order posted; a delayed task
// after at least `delayMs` milliseconds. False when the loop is gone. A task keeps alive what
// it captures: capture weak references to objects that may go away first.
bool PostTask(std::function<void()> task);
bool PostDelayedTask(std::function<void()> task, int64_t delayMs);

// Creates a browser asynchronously on the UI thread: OnAfterCreated follows (before the page
// runs), then the navigation to `url`. `extraInfo` (may be null) is handed to the application's
// RenderProcessHandler::OnBrowserCreated. `context` null: the global context. False when the
// layer is not initialised.
bool CreateBrowser(const WindowInfo& windowInfo, std::shared_ptr<Client> client, const std::string& url,
                   const BrowserSettings& settings, const DictionaryValue* extraInfo,
                   std::shared_ptr<RequestContext> context);

}  // namespace chromium
