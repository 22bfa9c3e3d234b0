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
#include "host/vellix_host.h"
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
    // Filled while the request is built, before it is submitted; read-only afterwards.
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
    bool submitted = false;   // queued or beyond; before that the id is only reserved
    bool dispatched = false;  // taken from the queue for a slot; counts as running
    bool started = false;     // its start task ran on the engine
    uint64_t generation = 0;  // the engine generation it was dispatched on
    uint64_t order = 0;       // dispatch order, to queue it again in its place

    std::atomic<bool> completed{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> slotReleased{false};
    std::atomic<bool> endedByShutdown{false};  // shutdown completes it on its own thread

    // Engine thread only.
    int slot = -1;
    int effectiveMode = 0;
    bool ending = false;  // the finish sequence began
    bool browserRequested = false;
    std::string failMessage;
    chromium::BrowserPtr browser;
};
using RequestPtr = std::shared_ptr<Request>;

// One browser slot; engine thread only.
struct Slot {
    bool busy = false;
    std::shared_ptr<chromium::RequestContext> context;  // kept between conversions unless clear
    int cacheMode = 0;                                  // the mode its context holds; 0: clear
    RequestPtr request;                                 // kept until the slot is free
};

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

    // The C interface, one method per function; refusals set the thread's last error.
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
    static const std::string& LastError();

private:
    Host() = default;
    static void ClearLastError();
    static bool OnEngineThread();

    // Start-up and shutdown (Host.cpp).
    int InitSteps(const char* engineDir, const char* workDir, int verbose, int enableWebGl, int maxConcurrent,
                  std::unique_lock<std::mutex>& lock);
    int FailInit(const std::string& error);
    void EngineThreadMain();
    void RunContained(chromium::Engine& engine);
    void MarkEngineFailed();
    void FailLateClients(const std::vector<RequestPtr>& late);
    bool PostToEngine(std::function<void()> task);
    void FailAllWaiting(const std::string& message);
    // The environment of the next browser, for the policy it starts with. When that policy cannot
    // be enforced, the conversions queued for it fail and the host's base policy is used.
    std::vector<std::string> NextBrowserEnvironment(const std::vector<std::string>& base, std::string& refusalLog);

    // Caller side (Requests.cpp).
    static RequestPtr NewRequest(int64_t id);
    // False with the last error set when the request cannot be built.
    bool Build(Request& request, const Job& job);
    bool Refuses(const Job& job);
    // Removes what a request refused at queueing wrote; returns the call's failure code.
    int WithdrawRefused(const RequestPtr& request);
    // Takes the request's id in the in-flight map: 0 done, 1 shutting down, 2 duplicate id.
    int Reserve(const RequestPtr& request);
    void Unreserve(const RequestPtr& request);
    // Queues a reserved request; false (and no longer in flight) when shutting down.
    bool Enqueue(const RequestPtr& request);
    void Pump();
    void Complete(const RequestPtr& request, int code, const std::string& message);

    // Engine thread (Slots.cpp).
    Slot& SlotAt(int index);
    int TakeFreeSlot(const RequestPtr& request);
    // Frees the request's slot once (its browser has closed, or never existed).
    void ReleaseSlot(const RequestPtr& request);
    // Runs a task of a request; what it throws fails that request instead of the engine.
    void RunGuarded(const RequestPtr& request, const std::function<void()>& task);
    void Start(const RequestPtr& request);
    void OnFinished(const RequestPtr& request);
    void EndRequest(const RequestPtr& request);
    void OnTimeout(const RequestPtr& request);
    void OnCancelRunning(const RequestPtr& request);
    void OnBrowserDeath(const std::string& reason);
    void CloseClientBrowser(const RequestPtr& request);
    void ArmSlotLastResort(const RequestPtr& request, chromium::Engine& engine);
    std::shared_ptr<chromium::RequestContext> SlotContext(int slot, chromium::Engine& engine,
                                                          const chromium::ContextOptions& options = {});
    void DropSlotContext(int slot);

    // Initialisation: initMutex_ and initCv_ guard the state's changes and the init result.
    std::mutex initMutex_;
    std::condition_variable initCv_;
    std::atomic<int> state_{VLX_STATE_NOT_STARTED};  // read without a lock
    int initResult_ = -1;
    std::string initError_;
    std::string initDetail_;  // why the browser did not start, for the caller of init
    // Written by the first Init before the engine thread starts; read-only afterwards.
    HostConfig config_;
    std::shared_ptr<PdfApp> app_;
    std::thread engineThread_;
    std::mutex joinMutex_;  // one joiner of the engine thread; no callback runs under it
    std::atomic<bool> quitRequested_{false};

    // The request lock: every member below up to the engine-thread ones.
    std::mutex mutex_;
    std::condition_variable changed_;  // running count, engine readiness, engine failure, shutdown
    std::map<std::pair<bool, int64_t>, RequestPtr> inFlight_;  // reserved to completed
    std::deque<RequestPtr> queue_;                             // submitted, not yet dispatched
    int running_ = 0;                                          // dispatched and not yet released
    int limit_ = 0;
    bool shuttingDown_ = false;  // new requests are refused
    bool shutdownBegun_ = false;
    bool shutdownDone_ = false;
    bool engineReady_ = false;
    // The policy of the running browser, and the one the next browser starts with: when the first
    // queued conversion needs another policy, the browser ends once nothing runs in it.
    NetworkPolicy browserPolicy_;
    bool policySwitch_ = false;
    std::atomic<bool> engineFailed_{false};  // the browser could not be started again; read without a lock
    chromium::EnginePtr engine_;
    uint64_t generation_ = 0;
    uint64_t dispatches_ = 0;
    int64_t nextBlockingId_ = 0;

    // Engine thread only.
    std::vector<Slot> slots_;
};

// Cache mode names as written in messages.
const char* CacheModeName(int mode);

}  // namespace host
