#pragma once

#include <map>
#include <memory>
#include <string>

#include "chromium/App.h"
#include "chromium/RequestContext.h"

// The application object of the browser: the browser's switches and preferences, and the page
// side that installs the startup script in every new document of a browser.
class PdfApp : public chromium::App,
               public chromium::BrowserProcessHandler,
               public chromium::RenderProcessHandler {
public:
    // Set by the creator before the engine is initialised.
    std::string proxyServer;
    std::string cachePath;
    bool allowInsecureContent = false;
    bool allowFileAccessFromFiles = false;
    bool webGlEnabled = true;
    bool inProcessGpu = true;
    bool singleRendererProcess = true;
    bool disableSpareRenderer = false;
    bool noZygote = true;
    bool disableDevShmUsage = true;
    bool earlyStartup = false;
    // Browser identifier -> startup script (page side).
    std::map<int, std::string> startupScripts;

    // App
    void OnBeforeCommandLineProcessing(chromium::CommandLine& commandLine) override;
    std::shared_ptr<chromium::BrowserProcessHandler> GetBrowserProcessHandler() override;
    std::shared_ptr<chromium::RenderProcessHandler> GetRenderProcessHandler() override;

    // BrowserProcessHandler: the WebRTC policy is read by this browser only at start, so the
    // value that ApplyRequestContextPreferences sets is registered before launch.
    void OnRegisterLaunchPreferences(chromium::LaunchPreferences& preferences) override;

    // RenderProcessHandler
    void OnBrowserCreated(chromium::BrowserPtr browser, const chromium::DictionaryValue* extraInfo) override;
    void OnBrowserDestroyed(chromium::BrowserPtr browser) override;
    std::string GetNewDocumentScript(chromium::BrowserPtr browser) override;

    // After initialisation, before a browser is created in `context`.
    void ApplyRequestContextPreferences(const std::shared_ptr<chromium::RequestContext>& context);

    static constexpr const char* kWebRtcPolicyName = "webrtc.ip_handling_policy";
    static constexpr const char* kWebRtcPolicyValue = "disable_non_proxied_udp";
    static constexpr const char* kStartupScriptKey = "vlxStartupScript";
};

// A proxy setting with the user-info part of each address masked ("http://***@host:8080"), for
// log lines.
std::string MaskProxyCredentials(const std::string& proxy);
