#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser_app/PdfApp.h"
#include "chromium/Engine.h"
#include "chromium/RequestContext.h"
#include "host/HostClient.h"
#include "host/NetworkPolicy.h"
#include "log/LogContext.h"
#include "settings/EngineRunOptions.h"
#include "settings/OptionReader.h"

namespace host {

// How a request's result reaches its caller: the C callback or a blocking wait.
using Delivery = std::function<void(int64_t id, int code, const std::string& message)>;

// What a conversion call names: an encrypted settings file and its outputs in a data folder,
// or settings held as JSON text with the caller's output and report paths.
struct Job {
    bool fromText = false;
    std::string dataDir, input, output, report;  // encrypted files
    SettingsText text;                            // settings as text
    std::string logFile;
};

// The jobs of the two kinds of conversion call; absent texts are empty.
Job FileJob(const char* dataDir, const char* input, const char* output, const char* report, const char* logFile);
Job TextJob(const char* settingsJson, const char* outputPath, const char* reportPath, const char* logFile);

// One accepted conversion, shared by the caller side and the engine thread.
struct Request {
    int64_t id = 0;
    bool blocking = false;  // blocking ids live apart from the callers' ids
    std::shared_ptr<HostClient> client;
    LogContextPtr logContext;
    EngineRunOptions options;
    std::string url;
    std::string outputFormat;
    bool printBackground = true;
    int64_t timeoutMs = 0;
    std::string htmlFile;  // written by the host for an HTML string; removed at completion
    NetworkPolicy policy;  // runs only in a browser started with it
    Delivery deliver;

    // Under the request lock.
    int slot = -1;
    bool started = false;  // its start task ran on the engine
    // The engine generation the request was started on.
    uint64_t generation = 0;

    std::atomic<bool> completed{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> slotReleased{false};

    // Engine thread only.
    int effectiveMode = 0;
    bool ending = false;  // the finish sequence began
    bool browserRequested = false;
    std::string failMessage;
    chromium::BrowserPtr browser;
};
using RequestPtr = std::shared_ptr<Request>;

// Process-wide values set once by the first initialisation.
struct HostConfig {
    std::string engineDir;
    std::string engineExecutable;
    std::string browserExecutable;
    std::string workDir;
    bool workDirCreated = false;
    std::string browserLog;
    std::string browserTemp;  // the browser's $TMPDIR: what a killed browser leaves stays ours
    bool verbose = false;
    bool webGl = false;
    int limit = 0;  // 0: none asked for
    std::string denyNets;  // VLX_HOST_DENY_NETS: denied to every conversion
};

class Host {
public:
    static Host& Get();

    // ---- C interface, one method per function; the last error is set through SetLastError.
    int Init(const char* engineDir, const char* workDir, int verbose, int enableWebGl, int maxConcurrent);
    int Convert(const char* dataDir, const char* input, const char* output, const char* report, const char* logFile);
    int ConvertAsync(int64_t id, const char* dataDir, const char* input, const char* output, const char* report,
                     const char* logFile, Delivery deliver);
    int Convert(const Job& job);
    int ConvertAsync(int64_t id, const Job& job, Delivery deliver);
    int Cancel(int64_t id);
    int Shutdown();
    int State() const { return state_; }
    std::string InitError();

    static void SetLastError(const std::string& text);
    static void ClearLastError();
    static const std::string& LastError();
    static bool OnEngineThread();

    // ---- request handling (Requests.cpp)
    // Null with the last error set when the request cannot be built.
    RequestPtr Build(const Job& job);
    // Takes the request's id in the in-flight map: 0 done, 1 shutting down, 2 duplicate id.
    // True, with the last error set, when a conversion call is refused before anything is built.
    bool Refuses(const Job& job);
    // Removes what a request refused at queueing wrote; returns the call's failure code.
    int WithdrawRefused(const RequestPtr& request);
    int Reserve(const RequestPtr& request);
    void Unreserve(const RequestPtr& request);
    // Queues a reserved request; false (and no longer in flight) when shutting down.
    bool Enqueue(const RequestPtr& request);
    void Pump();
    void Complete(const RequestPtr& request, int code, const std::string& message);
    // Frees the request's slot once (its browser has closed, or never existed).
    void ReleaseSlot(const RequestPtr& request);

    // ---- engine thread (Slots.cpp)
    void Start(const RequestPtr& request);
    void OnFinished(const RequestPtr& request);
    void EndRequest(const RequestPtr& request);
    void OnTimeout(const RequestPtr& request);
    void OnCancelRunning(const RequestPtr& request);
    void OnBrowserDeath(const std::string& reason);

private:
    Host() = default;
    void EngineThreadMain();
    bool PostToEngine(std::function<void()> task);
    bool PostDelayedToEngine(std::function<void()> task, int64_t delayMs);
    void FailAllWaiting(const std::string& message);
    // The environment of the next browser, for the policy it starts with. When that policy cannot
    // be enforced, the conversions queued for it fail and the host's base policy is used.
    std::vector<std::string> NextBrowserEnvironment(const std::vector<std::string>& base, std::string& refusalLog);
    void CloseClientBrowser(const RequestPtr& request);
    void ArmSlotLastResort(const RequestPtr& request, chromium::Engine& engine);
    std::shared_ptr<chromium::RequestContext> SlotContext(int slot, chromium::Engine& engine,
                                                          const chromium::ContextOptions& options = {});
    void DropSlotContext(int slot);

    // Initialisation.
    std::mutex initMutex_;
    std::condition_variable initCv_;
    std::atomic<int> state_{0};
    int initResult_ = -1;
    std::string initError_;
    std::string initDetail_;  // why the browser did not start, for the caller of init
    HostConfig config_;
    std::thread engineThread_;
    std::shared_ptr<PdfApp> app_;
    std::atomic<bool> quitRequested_{false};
    std::mutex shutdownMutex_;
    std::atomic<bool> engineFailed_{false};  // the browser could not be started again

    // Requests, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;  // running count, engine readiness, shutdown
    std::map<std::pair<bool, int64_t>, RequestPtr> inFlight_;
    std::deque<RequestPtr> queue_;
    std::vector<bool> slotBusy_;
    int running_ = 0;
    int limit_ = 0;
    bool shuttingDown_ = false;
    bool engineReady_ = false;
    // The policy of the running browser, and the one the next browser starts with: when the first
    // queued conversion needs another policy, the browser ends once nothing runs in it.
    NetworkPolicy browserPolicy_;
    bool policySwitch_ = false;
    chromium::EnginePtr engine_;
    uint64_t generation_ = 0;
    int64_t nextBlockingId_ = 0;

    // Engine thread only.
    std::vector<std::shared_ptr<chromium::RequestContext>> slotContexts_;
    std::vector<int> slotModes_;
    std::vector<RequestPtr> slotRequests_;  // keeps a request until its slot is free
};

// Cache mode names as written in messages.
const char* CacheModeName(int mode);

}  // namespace host
