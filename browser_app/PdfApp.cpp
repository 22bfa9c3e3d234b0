/*
 * Turns fields set by the creator into the browser's command line before launch and registers the
 * WebRTC policy. ApplyRequestContextPreferences can then set that same value on each request
 * context. On the page side it keeps one startup script per browser identifier: stored from the
 * extra info at creation, returned for each new document, dropped at destruction. The object
 * serves as its own browser and render handlers through shared_from_this, so it must be owned by a
 * shared_ptr. MaskProxyCredentials keeps proxy user-info out of every log line.
 */
#include "browser_app/PdfApp.h"

#include "chromium/Browser.h"
#include "common/Environment.h"
#include "log/EngineLog.h"
#include "workarounds/GraphicsCompilerBlock.h"

namespace {

// Joined with kLocalNetworkFeatures, which begins with a comma, and optionally
// SpareRendererForSitePerProcess, into one disable-features value.
const char* kDisabledFeatures =
    "GlicActorUi,LensOverlay,MediaRouter,OptimizationGuideModelDownloading,OptimizationHints,"
    "OptimizationHintsFetching,OptimizationTargetPrediction,AutofillServerCommunication,AsyncDns,"
    "WebRtcHideLocalIpsWithMdns";
// The browser's own local-network checks refuse a public page's loopback and private
// sub-resources by the address it connected to. Our settings decide that alone: loopback by
// localhostEnabled (refused where connections are made), private addresses always allowed.
const char* kLocalNetworkFeatures =
    ",LocalNetworkAccessChecks,LocalNetworkAccessChecksWebSockets,LocalNetworkAccessChecksWebTransport,"
    "LocalNetworkAccessChecksWebRTC,LocalNetworkAccessForNavigations,LocalNetworkAccessForSubframeNavigations,"
    "LocalNetworkAccessForFencedFrameNavigations,LocalNetworkAccessForWorkers";
// A feature name, then after ':' its parameters as alternating name/value pairs separated by '/';
// added to enable-features only with earlyStartup.
const char* kStartupDelayFeatures =
    "ImprovedStartupBestEffortDelay:StartupDelayVisibleTabTimeout/0s/StartupDelayFailsafeTimeout/1s";

// A switch with an optional value, appended by the apply lambda with or without that value.
struct Fixed {
    const char* name;
    const char* value;  // null: no value
};

}  // namespace

// Masks each item between ';' or ',' on its own and keeps the separators.
// "http=u:p@h:80;https=h2:443" gives "http=***@h:80;https=h2:443", because the second item has no
// '@'.
std::string MaskProxyCredentials(const std::string& proxy) {
    std::string out;
    size_t start = 0;
    // Using <= lets an empty item after a trailing separator still be handled; the loop ends only
    // through the break.
    while (start <= proxy.size()) {
        size_t end = proxy.find_first_of(";,", start);
        std::string item = proxy.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The address begins after "scheme=" (a per-scheme list) and after "scheme://".
        size_t addressStart = 0;
        size_t equals = item.find('=');
        size_t slashes = item.find("://");
        if (equals != std::string::npos && (slashes == std::string::npos || equals < slashes)) addressStart = equals + 1;
        slashes = item.find("://", addressStart);
        if (slashes != std::string::npos) addressStart = slashes + 3;
        size_t authorityEnd = item.find('/', addressStart);
        size_t at = item.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
        // The '@' must lie inside the address, not in the "scheme=" prefix.
        if (at != std::string::npos && at >= addressStart) item = item.substr(0, addressStart) + "***" + item.substr(at);
        out += item;
        if (end == std::string::npos) break;
        // Copies back whichever separator ended the item.
        out += proxy[end];
        start = end + 1;
    }
    return out;
}

// shared_from_this yields a shared_ptr<App>, cast down to PdfApp and converted to the handler
// base, sharing ownership with the app.
std::shared_ptr<chromium::BrowserProcessHandler> PdfApp::GetBrowserProcessHandler() {
    return std::static_pointer_cast<PdfApp>(shared_from_this());
}

std::shared_ptr<chromium::RenderProcessHandler> PdfApp::GetRenderProcessHandler() {
    return std::static_pointer_cast<PdfApp>(shared_from_this());
}

void PdfApp::OnBeforeCommandLineProcessing(chromium::CommandLine& cmd) {
    // Any existing enable-features value stays in front; removing then re-adding leaves one switch
    // carrying both.
    if (earlyStartup) {
        std::string current = cmd.GetSwitchValue("enable-features");
        std::string merged = current.empty() ? kStartupDelayFeatures : current + "," + kStartupDelayFeatures;
        cmd.RemoveSwitch("enable-features");
        cmd.AppendSwitchWithValue("enable-features", merged);
    }
    if (!proxyServer.empty()) {
        cmd.AppendSwitchWithValue("proxy-server", proxyServer);
        // Only the masked form is logged; the switch itself gets the real value.
        EngineLog::Info("[PdfApp] Proxy server: " + MaskProxyCredentials(proxyServer));
    }
    if (allowInsecureContent) {
        cmd.AppendSwitch("allow-running-insecure-content");
        EngineLog::Info("[PdfApp] Mixed content allowed (allow-running-insecure-content).");
    }
    if (allowFileAccessFromFiles) {
        cmd.AppendSwitch("allow-file-access-from-files");
        EngineLog::Info("[PdfApp] File access from local pages enabled (allow-file-access-from-files).");
    }
    // Unlike enable-features, any earlier disable-features value is dropped, not merged.
    cmd.RemoveSwitch("disable-features");
    cmd.AppendSwitchWithValue("disable-features",
                              std::string(kDisabledFeatures) + kLocalNetworkFeatures +
                                  (disableSpareRenderer ? ",SpareRendererForSitePerProcess" : ""));
    if (!cachePath.empty()) cmd.AppendSwitchWithValue("user-data-dir", cachePath);

    // Switches are appended in fixed groups with each conditional switch placed between two
    // groups, so the line always has the same order.
    static const Fixed kBeforeDevShm[] = {
        {"no-first-run", nullptr},
        {"disable-cookie-encryption", nullptr},
        {"disable-field-trial-config", nullptr},
        {"no-default-browser-check", nullptr},
        {"disable-default-apps", nullptr},
        {"disable-component-update", nullptr},
        {"disable-component-extensions-with-background-pages", nullptr},
        {"disable-background-networking", nullptr},
        {"disable-breakpad", nullptr},
        {"disable-quic", nullptr},
    };
    auto apply = [&cmd](const Fixed& f) {
        if (f.value) {
            cmd.AppendSwitchWithValue(f.name, f.value);
        } else {
            cmd.AppendSwitch(f.name);
        }
    };
    for (const auto& f : kBeforeDevShm) apply(f);
    // The environment variable overrides the field: a value starting with '1' keeps /dev/shm in
    // use.
    if (disableDevShmUsage && !EnvFlagStartsWith("VELLIX_ALLOW_DEV_SHM", '1')) cmd.AppendSwitch("disable-dev-shm-usage");

    static const Fixed kBeforeRendererLimit[] = {
        {"disable-chrome-login-prompt", nullptr},
        {"no-pre-read-main-dll", nullptr},
        {"disable-sync", nullptr},
        {"disable-client-side-phishing-detection", nullptr},
        {"disable-translate", nullptr},
        {"password-store", "basic"},
        {"disk-cache-size", "1"},
        {"media-cache-size", "1"},
    };
    for (const auto& f : kBeforeRendererLimit) apply(f);
    if (singleRendererProcess) cmd.AppendSwitchWithValue("renderer-process-limit", "1");

    static const Fixed kBeforeZygote[] = {
        {"disable-back-forward-cache", nullptr},
        {"disable-background-timer-throttling", nullptr},
        {"disable-backgrounding-occluded-windows", nullptr},
        {"disable-renderer-backgrounding", nullptr},
        {"disable-hang-monitor", nullptr},
        {"disable-ipc-flooding-protection", nullptr},
        {"disable-lazy-loading", nullptr},
        {"disable-pinch", nullptr},
        {"hide-scrollbars", nullptr},
    };
    for (const auto& f : kBeforeZygote) apply(f);
    if (noZygote) cmd.AppendSwitch("no-zygote");

    static const Fixed kGpu[] = {
        {"disable-gpu", nullptr},
        {"disable-gpu-compositing", nullptr},
        {"disable-gpu-shader-disk-cache", nullptr},
        {"disable-extensions", nullptr},
        {"no-sandbox", nullptr},
    };
    for (const auto& f : kGpu) apply(f);
    // A value starting with '1' skips the in-process GPU switch. An active compiler block takes
    // precedence over inProcessGpu.
    if (!EnvFlagStartsWith("VELLIX_NO_INPROC_GPU", '1')) {
        if (IsD3DCompilerBlockActive())
            EngineLog::Info("[PdfApp] D3DCompiler block active - keeping the GPU service out-of-process.");
        else if (inProcessGpu)
            cmd.AppendSwitch("in-process-gpu");
    }
    // SwiftShader is always selected. Without WebGL the software rasterizer is disabled as well.
    cmd.AppendSwitchWithValue("use-angle", "swiftshader");
    cmd.AppendSwitch("enable-unsafe-swiftshader");
    if (!webGlEnabled) {
        cmd.AppendSwitch("disable-software-rasterizer");
        EngineLog::Info("[PdfApp] WebGL disabled - skipping the SwiftShader bring-up.");
    }
    cmd.AppendSwitch("variations-seed-version");
    cmd.AppendSwitchWithValue("vmodule", "process_singleton*=5");

    {
        std::string line = cmd.GetCommandLineString();
        if (!proxyServer.empty()) {
            std::string masked = MaskProxyCredentials(proxyServer);
            // The search resumes after the inserted masked text. When the proxy has no
            // credentials, masked equals the proxy, and restarting at the same spot would find it
            // again forever.
            for (size_t at = line.find(proxyServer); at != std::string::npos; at = line.find(proxyServer, at + masked.size())) {
                line.replace(at, proxyServer.size(), masked);
            }
        }
        EngineLog::Info("[PdfApp] Browser process initialized. Full Command Line: " + line);
    }
}

void PdfApp::OnRegisterLaunchPreferences(chromium::LaunchPreferences& preferences) {
    // Registers the same name and value that ApplyRequestContextPreferences later sets on a
    // request context.
    preferences[kWebRtcPolicyName] = kWebRtcPolicyValue;
}

// A null context is ignored, and failures are only logged; the caller learns nothing.
void PdfApp::ApplyRequestContextPreferences(const std::shared_ptr<chromium::RequestContext>& context) {
    if (!context) return;
    if (context->CanSetPreference(kWebRtcPolicyName)) {
        std::string error;
        if (!context->SetPreference(kWebRtcPolicyName, kWebRtcPolicyValue, error)) {
            EngineLog::Info(std::string("[PdfApp] Setting ") + kWebRtcPolicyName + " failed: " + error);
        }
    } else {
        EngineLog::Info(std::string("[PdfApp] ") + kWebRtcPolicyName + " cannot be set on this request context.");
    }
}

void PdfApp::OnBrowserCreated(chromium::BrowserPtr browser, const chromium::DictionaryValue* extraInfo) {
    // A script is stored only when the extra info is an object holding a string under
    // kStartupScriptKey; otherwise the browser gets none.
    if (!browser || !extraInfo || !extraInfo->is_object()) return;
    auto it = extraInfo->find(kStartupScriptKey);
    if (it == extraInfo->end() || !it->is_string()) return;
    startupScripts[browser->GetIdentifier()] = it->get<std::string>();
}

void PdfApp::OnBrowserDestroyed(chromium::BrowserPtr browser) {
    // Drops the entry so the map holds scripts only for browsers that still exist.
    if (browser) startupScripts.erase(browser->GetIdentifier());
}

std::string PdfApp::GetNewDocumentScript(chromium::BrowserPtr browser) {
    if (!browser) return {};
    auto it = startupScripts.find(browser->GetIdentifier());
    // An empty string means no script for this browser.
    return it == startupScripts.end() ? std::string() : it->second;
}
