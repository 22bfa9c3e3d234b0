// Vellix.Cef: one conversion per run, the version line, or the ink measurement of a PDF.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser_app/PdfApp.h"
#include "chromium/Engine.h"
#include "client/PdfClient.h"
#include "common/Environment.h"
#include "common/Text.h"
#include "engine/BrowserEnvironment.h"
#include "engine/InkMeasureMode.h"
#include "engine/Usage.h"
#include "engine/SignalCleanup.h"
#include "engine/WorkingFolders.h"
#include "log/EngineLog.h"
#include "settings/EngineRunOptions.h"
#include "settings/OptionReader.h"
#include "settings/TargetResolution.h"
#include "workarounds/GlyphHook.h"
#include "workarounds/SingletonRepair.h"

namespace {

const char* const kLoopExitedMessage = "CEF message loop exited unexpectedly (browser process crash or fatal error).";

struct Folders {
    std::string cache;
    std::string log;  // empty in an encrypted run
    std::string cefLog;

    // What the end of the run removes; an encrypted run keeps its data folder.
    std::vector<std::string> Removed(bool encrypted) const {
        std::vector<std::string> list;
        if (!encrypted) list.push_back(cache);
        if (!log.empty()) list.push_back(log);
        return list;
    }
};

void RemoveFolders(const Folders& folders, bool encrypted) {
    for (const auto& path : folders.Removed(encrypted))
        if (!RemoveWorkingFolder(path)) EngineLog::Error("[main] Could not remove temp folder: " + path);
}

std::shared_ptr<PdfClient> MakeClient(const EngineRunOptions& options) {
    auto client = std::make_shared<PdfClient>(options.outputPath);
    client->settings = options.settings;
    return client;
}

int RunConversion(std::shared_ptr<PdfApp> app, EngineRunOptions& options, std::chrono::steady_clock::time_point start) {
    auto client = MakeClient(options);

    Folders folders;
    {
        // A stop that came now would not know the folders yet.
        StopDeferral deferral;
        if (options.encrypted) {
            // Absolute, so that the HTML string's file URL below names it from anywhere.
            folders.cache = std::filesystem::absolute(options.dataDir).lexically_normal().string();
            if (folders.cache.size() > 1 && folders.cache.back() == '/') folders.cache.pop_back();
        } else {
            folders.cache = MakeGuidFolder("cef_cache_");
            folders.log = MakeGuidFolder("cef_log_");
        }
        folders.cefLog = (options.encrypted ? folders.cache : folders.log) + "/cef.log";
        SetSignalCleanupFolders(folders.Removed(options.encrypted), folders.cefLog);
    }
    app->cachePath = folders.cache;

    BrowserEnvironment environment;
    std::string environmentError;
    if (!MakeBrowserEnvironment(!client->settings.localhostEnabled, options.proxyHostName,
                                options.encrypted ? folders.cache : folders.log, environment, environmentError)) {
        AwaitStopIfEnding();
        EngineLog::Error(environmentError);
        RemoveFolders(folders, options.encrypted);
        return 1;
    }

    // An encrypted run reuses the caller's data folder as the browser's profile: a browser killed
    // in an earlier run leaves its singleton lock there. A folder that a live browser holds is
    // never touched, nor started in (the start would also truncate that browser's log).
    const bool repairSingleton = !EnvFlagStartsWith("VELLIX_NO_SINGLETON_HOOKS", '1');
    if (!repairSingleton) EngineLog::Info("[main] Singleton hooks skipped (VELLIX_NO_SINGLETON_HOOKS=1).");
    const SingletonState singleton = RepairStaleSingleton(folders.cache, "[main]", repairSingleton).state;

    EngineLog::Info("[main] Cache: " + folders.cache);
    EngineLog::Info("[main] Log:   " + folders.cefLog);
    if (EnvFlagStartsWith("VELLIX_DWRITE_HOOK_SELFTEST", '1'))
        EngineLog::Info("[main] DWrite hook self-test: " + DWriteHookSelfTest());
    EngineLog::Info("[main] URL:    " + MaskUrlPassword(options.url));
    EngineLog::Info("[main] Output: " + options.outputPath);

    chromium::EngineOptions engineOptions;
    engineOptions.no_sandbox = true;
    engineOptions.profile_dir = folders.cache;
    engineOptions.log_file = folders.cefLog;
    engineOptions.log_severity = chromium::LOGSEVERITY_WARNING;
    engineOptions.environment = environment.variables;
    app->proxyServer = options.proxyHostName;
    app->allowInsecureContent = options.allowInsecureContent;
    app->webGlEnabled = options.webGlEnabled;
    app->allowFileAccessFromFiles = !options.htmlString.empty();

    // Our own start-up errors have been shown by now; from here on the console stays ours.
    if (int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC); devNull >= 0) {
        ::dup2(devNull, STDERR_FILENO);
        ::close(devNull);
    }
    EngineLog::Info("[main] CefInitialize starting...");
    auto engine = singleton == SingletonState::Held ? nullptr : chromium::Engine::Start(engineOptions, app, nullptr);
    chromium::Engine* loop = engine.get();
    if (engine) SetSignalCleanupPoster([loop](std::function<void()> task) { return loop->PostTask(std::move(task)); });
    if (!engine) {
        // A stop during the start takes the browser away: that is the stop's end, not a failure.
        AwaitStopIfEnding();
        // The layer or the singleton check has logged why. The folders of this run go too; a data
        // folder is the caller's and stays.
        EngineLog::Error("[main] CefInitialize failed. Another instance may be running.");
        RemoveFolders(folders, options.encrypted);
        return 1;
    }
    EngineLog::Info("[main] CefInitialize complete.");

    std::string url = options.url;
    if (url.empty() && !options.htmlString.empty()) {
        std::string path = folders.cache + "/index.html";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        std::string html = InsertBaseTag(options.htmlString, options.baseUrl);
        file.write(html.data(), static_cast<std::streamsize>(html.size()));
        file.close();
        if (!file) {
            AwaitStopIfEnding();
            EngineLog::Error("[main] Failed to write HTML string to temp file: " + path);
            SetSignalCleanupPoster(nullptr);
            engine->Stop();
            RemoveFolders(folders, options.encrypted);
            return 1;
        }
        url = FileUrlFromPath(path);
        EngineLog::Info("[main] HTML string written to temp file: " + path);
    }

    // Sub-resources are paused only when some option acts on them; documents always are.
    chromium::BrowserSettings browserSettings =
        client->BrowserSettingsFor(options.outputFormat, options.printBackground);
    client->targetUrl = url;
    client->engine = engine;
    // A browser that dies ends the run as a loop that exited early, before the client would take
    // it for a renderer crash.
    engine->OnBrowserDeath([client](const std::string&) {
        AwaitStopIfEnding();
        client->FailAfterLoopExit(kLoopExitedMessage);
    });

    const bool direct = options.directNavigation && client->settings.loginPage.empty() &&
                        client->settings.httpPostFields.empty() && !client->settings.enableOfflineMode;
    chromium::DictionaryValue extraInfo;
    if (direct) {
        client->directMode = true;
        extraInfo["vlxStartupScript"] = client->StartupScript();
    }
    EngineLog::Info(std::string("[main] CreateBrowser starting (") + (direct ? "direct" : "preload") + ")...");
    auto context = engine->GlobalContext();
    app->ApplyRequestContextPreferences(context);
    engine->CreateBrowser(client, direct ? url : "about:blank", browserSettings, direct ? &extraInfo : nullptr, context);
    EngineLog::Info("[main] CreateBrowser returned (browser creation is async).");

    if (client->settings.navigationTimeout >= 1) {
        EngineLog::Info("[main] Navigation timeout set to " + std::to_string(client->settings.navigationTimeout) +
                        "ms.");
        engine->PostDelayedTask([client] { client->OnNavigationTimeout(); }, client->settings.navigationTimeout);
    }

    engine->Run();
    if (!client->finished) {
        AwaitStopIfEnding();
        client->FailAfterLoopExit(kLoopExitedMessage);
    }

    LogLoopbackRefusals(environment.refusalLog);
    const bool ok = client->succeeded;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (ok) {
        std::printf("[main] Conversion completed successfully. Elapsed: %lld ms.\n",
                    static_cast<long long>(elapsed.count()));
        std::fflush(stdout);
    } else {
        AwaitStopIfEnding();
        EngineLog::Error("[main] Conversion failed. Elapsed: " + std::to_string(elapsed.count()) + " ms.");
    }
    if (EngineLog::Verbose()) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }

    // The profile of a plain run is removed below, so the browser need not shut down in order; an
    // encrypted run keeps its profile in the caller's data folder, which must stay consistent.
    engine->Stop(options.encrypted ? chromium::Engine::StopMode::Orderly : chromium::Engine::StopMode::Quick);
    SetSignalCleanupPoster(nullptr);
    const std::string logPath = EngineLog::DefaultContext()->path;
    if (!logPath.empty() && logPath != folders.cefLog) AppendFile(folders.cefLog, logPath);

    EngineLog::Info("[main] Cleaning up temp folders...");
    RemoveFolders(folders, options.encrypted);
    return ok ? 0 : 1;
}

int Run(int argc, char** argv) {
    auto app = std::make_shared<PdfApp>();
    const auto start = std::chrono::steady_clock::now();
    EngineLog::SetDefaultStart(start);
    std::vector<std::string> args(argv, argv + argc);

    if (args.size() == 1) {
        std::fputs(kVersionLine, stdout);
        return 0;
    }
    if (AsksForUsage(args)) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (args.size() == 2 && StartsWith(args[1], "--ink-measure=")) return RunInkMeasure(args[1].substr(14));

    EngineRunOptions options;
    if (int code = ReadOptions(args, false, options); code != 0) return code;
    return RunConversion(app, options, start);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread leaves the signals to the watcher.
    InstallSignalCleanup();
    EndProcess(Run(argc, argv));
}
