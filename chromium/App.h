#pragma once

#include <map>
#include <memory>
#include <string>

#include "chromium/CommandLine.h"
#include "chromium/Types.h"

namespace chromium {

// Preferences written into the profile before the browser starts, by dotted name
// ("webrtc.ip_handling_policy"). New request contexts inherit them.
using LaunchPreferences = std::map<std::string, nlohmann::json>;

// Browser-process events of the application.
class BrowserProcessHandler {
public:
    virtual ~BrowserProcessHandler() = default;
    // After Engine::Start succeeded, on the UI thread.
    virtual void OnContextInitialized() {}
    // Before launch. This browser reads some preferences only at start (the WebRTC IP handling
    // policy among them): a preference that a request context is to take through
    // SetPreference must be registered here with its value, or CanSetPreference says no.
    virtual void OnRegisterLaunchPreferences(LaunchPreferences& preferences) { (void)preferences; }
};

// The page side of the application. The browser runs its renderers itself, so the page side is
// expressed through the one thing it does here: a script run in every new document of a
// browser, in the main frame and every sub-frame (cross-site frames included), before the
// document's own scripts. All calls run on the UI thread.
class RenderProcessHandler {
public:
    virtual ~RenderProcessHandler() = default;
    // Before the browser's first target resumes; `extraInfo` is what CreateBrowser was given
    // (null when nothing).
    virtual void OnBrowserCreated(BrowserPtr browser, const DictionaryValue* extraInfo) {
        (void)browser;
        (void)extraInfo;
    }
    virtual void OnBrowserDestroyed(BrowserPtr browser) { (void)browser; }
    // The script for every new document of this browser (empty: none). Asked once per target
    // (the page and each frame that runs as a target of its own) before it resumes.
    virtual std::string GetNewDocumentScript(BrowserPtr browser) {
        (void)browser;
        return {};
    }
};

// The application object handed to Engine::Start.
class App : public std::enable_shared_from_this<App> {
public:
    virtual ~App() = default;
    // Called once, before launch, with the browser's command line.
    virtual void OnBeforeCommandLineProcessing(CommandLine& commandLine) { (void)commandLine; }
    virtual std::shared_ptr<BrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual std::shared_ptr<RenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

}  // namespace chromium
