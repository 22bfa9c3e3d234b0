// The caller side of the host: building requests, the in-flight map and queue, completion.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/Text.h"
#include "host/Host.h"
#include "host/HostClient.h"
#include "host/HostTexts.h"
#include "log/EngineLog.h"
#include "settings/OptionReader.h"
#include "settings/TargetResolution.h"

namespace host {

namespace {

// VLX_HOST_HTTP_CACHE, read once when the library is loaded.
std::vector<std::string> ReadCacheOverrides() {
    // Splits on commas without trimming blanks and drops only empty entries. An entry such as "
    // all" matches no mode name in Build, so it leaves that request's cache setting unchanged.
    std::vector<std::string> items;
    const char* value = std::getenv("VLX_HOST_HTTP_CACHE");
    std::string text = value ? value : "";
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}
// Filled during static initialisation, so a later change to the variable has no effect on this
// process.
const std::vector<std::string> kCacheOverrides = ReadCacheOverrides();
// Requests take entries in turn across all threads. Example: "clear,all" gives clear, all, clear
// and so on, by increasing counter value.
std::atomic<uint64_t> cacheOverrideCounter{0};
// Makes the WebGL mismatch line appear at most once per process, because exchange returns the
// earlier value.
std::atomic<bool> webGlLineWritten{false};

// A null C string becomes empty, which Refuses treats the same as a missing argument.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

Job FileJob(const char* dataDir, const char* input, const char* output, const char* report, const char* logFile) {
    Job job;
    job.dataDir = Text(dataDir);
    job.input = Text(input);
    job.output = Text(output);
    job.report = Text(report);
    job.logFile = Text(logFile);
    return job;
}

Job TextJob(const char* settingsJson, const char* outputPath, const char* reportPath, const char* logFile) {
    Job job;
    job.fromText = true;
    job.text.json = Text(settingsJson);
    job.text.outputPath = Text(outputPath);
    job.text.reportPath = Text(reportPath);
    job.logFile = Text(logFile);
    return job;
}

// Only 1 and 2 have names of their own; every other value, 0 included, gives "clear".
const char* CacheModeName(int mode) {
    switch (mode) {
        case 1: return "thirdParty";
        case 2: return "all";
        default: return "clear";
    }
}

// Turns a job into a ready request: it reads options, makes the client, applies cache overrides,
// writes any HTML string to a file, and derives the policy and timeout. It returns null with the
// last error set on failure. The scope sends every log line written while building to the
// request's own log context.
RequestPtr Host::Build(const Job& job) {
    auto request = std::make_shared<Request>();
    request->logContext = std::make_shared<LogContext>();
    ScopedLogContext scope(request->logContext);

    std::vector<std::string> args = {"Vellix.Cef"};
    if (!job.fromText) {
        args.insert(args.end(), {"--dd=" + job.dataDir, "--is=" + job.input, "--of=" + job.output,
                                 "--os=" + job.report});
    }
    const char* hostLog = std::getenv("VLX_HOST_LOG");
    // The job's own log file wins over VLX_HOST_LOG, and an empty VLX_HOST_LOG is ignored.
    if (!job.logFile.empty()) args.push_back("--lf=" + job.logFile);
    else if (hostLog && *hostLog) args.push_back(std::string("--lf=") + hostLog);
    if (config_.verbose) args.push_back("--verbose");

    EngineRunOptions options;
    const int read = job.fromText ? ReadOptionsFromText(args, job.text, true, options) : ReadOptions(args, true, options);
    if (read != 0) {
        SetLastError(kInvalidArguments);
        return nullptr;
    }
    auto client = std::make_shared<HostClient>(options.outputPath);
    client->settings = options.settings;
    client->logContext = request->logContext;
    client->inHost = true;

    if (!kCacheOverrides.empty()) {
        // The atomic post-increment gives each request its own index, and the modulo cycles that
        // index through the list.
        const std::string& name = kCacheOverrides[cacheOverrideCounter++ % kCacheOverrides.size()];
        if (name == "clear") client->settings.httpCacheMode = HttpCacheMode::Clear;
        else if (name == "thirdParty") client->settings.httpCacheMode = HttpCacheMode::ThirdParty;
        else if (name == "all") client->settings.httpCacheMode = HttpCacheMode::All;
        // httpCache is set only for a recognised name. An unknown entry changes neither httpCache
        // nor httpCacheMode.
        if (name == "clear" || name == "thirdParty" || name == "all") client->settings.httpCache = name;
    }
    if (options.webGlEnabled != config_.webGl && !webGlLineWritten.exchange(true)) {
        EngineLog::Error(std::string("[host] webGlEnabled=") + (options.webGlEnabled ? "true" : "false") +
                         " requested, but the in-process engine was initialised with " +
                         (config_.webGl ? "true" : "false") + "; it is fixed per process.");
    }

    std::string url = options.url;
    if (url.empty() && !options.htmlString.empty()) {
        // One file per request: two requests on one data folder must not share it. Settings
        // given as text have no data folder: the file goes beside the output.
        const std::string dir =
            job.fromText ? std::filesystem::path(options.outputPath).parent_path().string() : options.dataDir;
        // An empty folder, meaning an output path with no parent, becomes "."; relative folders
        // are resolved from the process's working directory.
        std::string folder = std::filesystem::absolute(dir.empty() ? "." : dir).lexically_normal().string();
        // Drops a trailing slash so exactly one separator precedes the file name. The size check
        // keeps the root "/" intact.
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        std::string path = folder + "/index-" + NewGuidText() + ".html";
        std::string html = InsertBaseTag(options.htmlString, options.baseUrl);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(html.data(), static_cast<std::streamsize>(html.size()));
        file.close();
        // The stream state after close covers failures to open, write or close. The partial file
        // is removed, ignoring errors.
        if (!file) {
            EngineLog::Error("[host] Failed to write HTML string to temp file: " + path);
            std::error_code ec;
            std::filesystem::remove(path, ec);
            SetLastError(kHtmlFileFailed);
            return nullptr;
        }
        EngineLog::Info("[host] HTML string written to temp file: " + path);
        url = FileUrlFromPath(path);
        // A non-empty htmlFile turns on file access from files in PolicyFor, and Complete deletes
        // the file.
        request->htmlFile = path;
    }
    client->targetUrl = url;
    request->policy = PolicyFor(config_.denyNets, client->settings.localhostEnabled, !request->htmlFile.empty(),
                                options.proxyHostName);

    request->client = client;
    request->url = url;
    request->outputFormat = options.outputFormat;
    request->printBackground = options.printBackground;
    // A setting below 1 takes the default. Example: printTimeout 10000 and navigationTimeout 20000
    // give 10000 + 80000 = 90000 ms. With both unset the total is 60000 + 90000 = 150000 ms.
    const int64_t print = options.settings.printTimeout >= 1 ? int64_t(options.settings.printTimeout) : 60000;
    const int64_t navigation =
        options.settings.navigationTimeout >= 1 ? int64_t(options.settings.navigationTimeout) + 60000 : 90000;
    request->timeoutMs = print + navigation;
    request->options = std::move(options);
    return request;
}

// Returns 0 when the request is reserved, 1 while shutting down, and 2 when the key is taken. The
// key pairs blocking with id, so a blocking request's id never clashes with a caller's async id of
// the same value.
int Host::Reserve(const RequestPtr& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shuttingDown_) return 1;
    auto key = std::make_pair(request->blocking, request->id);
    if (inFlight_.count(key)) return 2;
    inFlight_[key] = request;
    return 0;
}

void Host::Unreserve(const RequestPtr& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inFlight_.find({request->blocking, request->id});
    // The entry is erased only while it still holds this request, so another request stored under
    // the key is left alone.
    if (it != inFlight_.end() && it->second == request) inFlight_.erase(it);
}

bool Host::Enqueue(const RequestPtr& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused request leaves the in-flight map here; the caller reports the refusal.
        if (shuttingDown_ || engineFailed_) {
            auto it = inFlight_.find({request->blocking, request->id});
            if (it != inFlight_.end() && it->second == request) inFlight_.erase(it);
            return false;
        }
        // A cancelled request is never queued. It is completed below, outside the lock, because
        // Complete takes mutex_ and runs the callback.
        if (!request->cancelled) queue_.push_back(request);
    }
    // Cancelled between its reservation and now: it never runs.
    if (request->cancelled) Complete(request, 2, kCancelledMessage);
    Pump();
    return true;
}

void Host::Pump() {
    std::vector<RequestPtr> started;
    chromium::EnginePtr engine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!shuttingDown_ && engineReady_ && engine_ && !queue_.empty() && running_ < limit_) {
            RequestPtr request = queue_.front();
            // Requests completed while still queued are discarded when they reach the front.
            if (request->completed) {
                queue_.pop_front();
                continue;
            }
            // The queue keeps its order. A request needing another policy blocks those behind it,
            // and the browser is restarted only once no request is running.
            if (!(request->policy == browserPolicy_)) {
                // In order: it waits until the browser is free, then a browser with its policy starts.
                if (running_ == 0) {
                    policySwitch_ = true;
                    browserPolicy_ = request->policy;
                    // With engineReady_ false, this loop starts nothing until the flag is set
                    // again.
                    engineReady_ = false;
                    engine_->Quit();
                }
                break;
            }
            queue_.pop_front();
            // The lowest free slot is reused. The vector grows by one only when every slot is
            // busy, and running_ < limit_ keeps its size at most limit_.
            size_t slot = 0;
            while (slot < slotBusy_.size() && slotBusy_[slot]) ++slot;
            if (slot == slotBusy_.size()) slotBusy_.push_back(false);
            slotBusy_[slot] = true;
            ++running_;
            request->slot = int(slot);
            request->started = false;
            request->slotReleased = false;
            request->generation = generation_;
            started.push_back(request);
        }
        // The engine pointer is copied so that tasks can be posted without holding mutex_.
        engine = engine_;
    }
    for (auto& request : started) {
        if (engine && engine->PostTask([this, request] { Start(request); })) continue;
        // The browser went away meanwhile: the request waits for the next one.
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is undone only if Start has not begun. push_front returns it to the head, so
        // it keeps its place in the order.
        if (request->slot >= 0 && !request->started) {
            slotBusy_[size_t(request->slot)] = false;
            --running_;
            request->slot = -1;
            queue_.push_front(request);
        }
    }
}

void Host::Complete(const RequestPtr& request, int code, const std::string& message) {
    // exchange lets only the first caller finish the request, even when several paths try to
    // complete it.
    if (request->completed.exchange(true)) return;
    ScopedLogContext scope(request->logContext);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = inFlight_.find({request->blocking, request->id});
        if (it != inFlight_.end() && it->second == request) inFlight_.erase(it);
    }
    changed_.notify_all();
    // Codes: 0 is success, 2 is cancellation, and any other value is failure.
    const char* outcome = code == 0 ? "completed successfully" : code == 2 ? "cancelled" : "failed";
    EngineLog::Info(std::string("[host] Conversion ") + outcome + ". Elapsed: " +
                    std::to_string(EngineLog::ElapsedMs(*request->logContext)) + " ms.");
    if (!request->htmlFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(request->htmlFile, ec);
    }
    // The callback runs on the completing thread with mutex_ released. A thrown exception is
    // logged and swallowed so that Pump still runs.
    if (request->deliver) {
        try {
            request->deliver(request->id, code, message);
        } catch (...) {
            EngineLog::Error("[host] A completion callback threw; ignored.");
        }
    }
    Pump();
}

void Host::ReleaseSlot(const RequestPtr& request) {
    // A slot is released at most once per request.
    if (request->slotReleased.exchange(true)) return;
    int slot = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot = request->slot;
        // The checks keep a stale or already-freed slot from lowering running_ a second time.
        if (slot >= 0 && size_t(slot) < slotBusy_.size() && slotBusy_[size_t(slot)]) {
            slotBusy_[size_t(slot)] = false;
            --running_;
        }
    }
    changed_.notify_all();
    if (slot >= 0 && size_t(slot) < slotRequests_.size() && slotRequests_[size_t(slot)] == request) {
        slotRequests_[size_t(slot)].reset();
        if (request->effectiveMode == 0) DropSlotContext(slot);
    }
    Pump();
}

// The refusals both conversion calls share, in the interface's order.
bool Host::Refuses(const Job& job) {
    if (state_ != 2 || engineFailed_) {
        SetLastError(engineFailed_ ? kEngineFailedMessage : kNotInitialised);
        return true;
    }
    if (job.fromText ? job.text.json.empty() || job.text.outputPath.empty()
                     : job.dataDir.empty() || job.input.empty() || job.output.empty() || job.report.empty()) {
        SetLastError(job.fromText ? kTextArgumentsRequired : kArgumentsRequired);
        return true;
    }
    return false;
}

// A built request that shutdown refused: its HTML string file goes.
int Host::WithdrawRefused(const RequestPtr& request) {
    if (!request->htmlFile.empty()) std::filesystem::remove(request->htmlFile);
    SetLastError(kShuttingDownMessage);
    return 1;
}

int Host::Convert(const char* dataDir, const char* input, const char* output, const char* report,
                  const char* logFile) {
    return Convert(FileJob(dataDir, input, output, report, logFile));
}

int Host::ConvertAsync(int64_t id, const char* dataDir, const char* input, const char* output, const char* report,
                       const char* logFile, Delivery deliver) {
    return ConvertAsync(id, FileJob(dataDir, input, output, report, logFile), std::move(deliver));
}

int Host::Convert(const Job& job) {
    // The last error is cleared first, so after a failure it holds only this call's reason.
    ClearLastError();
    if (OnEngineThread()) {
        SetLastError(kConvertOnEngineThread);
        return 1;
    }
    if (Refuses(job)) return 1;
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        int code = 1;
        std::string message;
    };
    // Shared ownership lets the delivery closure keep Wait alive on whichever thread runs it.
    auto wait = std::make_shared<Wait>();
    auto request = Build(job);
    if (!request) return 1;
    request->blocking = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Blocking ids count down under mutex_, so each blocking call gets a fresh id.
        request->id = --nextBlockingId_;
    }
    request->deliver = [wait](int64_t, int code, const std::string& message) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->code = code;
        wait->message = message;
        wait->done = true;
        wait->cv.notify_all();
    };
    // On refusal, WithdrawRefused removes any HTML file Build wrote and reports the shutdown
    // message.
    if (Reserve(request) != 0 || !Enqueue(request)) return WithdrawRefused(request);
    std::unique_lock<std::mutex> lock(wait->mutex);
    // Blocks until Complete calls the delivery above; done guards against spurious wakeups.
    wait->cv.wait(lock, [&] { return wait->done; });
    if (wait->code != 0 && !wait->message.empty()) SetLastError(wait->message);
    return wait->code;
}

int Host::ConvertAsync(int64_t id, const Job& job, Delivery deliver) {
    ClearLastError();
    if (!deliver) {
        SetLastError(kCallbackRequired);
        return 1;
    }
    if (Refuses(job)) return 1;
    // The id is taken before anything is written, in the same step as the duplicate check.
    auto placeholder = std::make_shared<Request>();
    placeholder->id = id;
    if (int refused = Reserve(placeholder); refused != 0) {
        SetLastError(refused == 2 ? kDuplicateId : kShuttingDownMessage);
        return 1;
    }
    auto request = Build(job);
    if (!request) {
        // Build already set the last error; releasing the reservation frees the id for a retry.
        Unreserve(placeholder);
        return 1;
    }
    request->id = id;
    request->deliver = std::move(deliver);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = inFlight_.find({false, id});
        // The placeholder is swapped for the built request in place, but only if the entry still
        // holds the placeholder.
        if (it != inFlight_.end() && it->second == placeholder) it->second = request;
        // A Cancel that arrived during Build marked the placeholder. The flag carries over, so
        // Enqueue completes the request as cancelled.
        if (placeholder->cancelled) request->cancelled = true;
    }
    return Enqueue(request) ? 0 : WithdrawRefused(request);
}

int Host::Cancel(int64_t id) {
    RequestPtr request;
    bool queued = false;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = inFlight_.find({false, id});
        // -1 means the id is unknown. The lookup uses false as the blocking flag, so blocking
        // requests cannot be cancelled here.
        if (it == inFlight_.end()) return -1;
        request = it->second;
        request->cancelled = true;
        auto position = std::find(queue_.begin(), queue_.end(), request);
        if (position != queue_.end()) {
            queue_.erase(position);
            queued = true;
        }
        running = request->slot >= 0;
    }
    if (queued) {
        Complete(request, 2, kCancelledMessage);
    } else if (running) {
        // A running request is stopped on the engine thread, and its completion comes from there.
        PostToEngine([this, request] { OnCancelRunning(request); });
    }
    // 0 means the cancellation was recorded, not that the request has completed.
    return 0;
}

}  // namespace host
