// The engine thread's side of the host: starting a request in its slot, the end of a
// conversion (clearing, closing, completion), time-outs, cancels and the browser's death.

#include "chromium/Browser.h"
#include "host/Host.h"
#include "host/HostTexts.h"
#include "log/EngineLog.h"

namespace host {

namespace {

// Summed at the end of OnFinished: the time allowed for the storage clear and then the close
// before the browser is closed anyway.
constexpr int64_t kClearFallbackMs = 2000;
constexpr int64_t kCloseFallbackMs = 2000;
// A browser that never reports its close still gives its slot back after this.
constexpr int64_t kSlotLastResortMs = 15000;

}  // namespace

// Creates a slot's context lazily and keeps it until DropSlotContext resets it. The slot's
// preferences are applied once, at creation, so a reused context keeps them. The vector grows to
// cover any new slot index.
std::shared_ptr<chromium::RequestContext> Host::SlotContext(int slot, chromium::Engine& engine,
                                                           const chromium::ContextOptions& options) {
    if (size_t(slot) >= slotContexts_.size()) slotContexts_.resize(size_t(slot) + 1);
    auto& context = slotContexts_[size_t(slot)];
    if (!context) {
        context = engine.CreateContext(options);
        app_->ApplyRequestContextPreferences(context);
    }
    return context;
}

// Resetting the mode to 0 as well makes the slot's next cached conversion log "cold" and get a
// fresh context. A negative or out-of-range slot is ignored.
void Host::DropSlotContext(int slot) {
    if (slot >= 0 && size_t(slot) < slotContexts_.size()) slotContexts_[size_t(slot)].reset();
    if (slot >= 0 && size_t(slot) < slotModes_.size()) slotModes_[size_t(slot)] = 0;
}

// Binds the request to its slot, wires the client's callbacks, picks the slot's cache mode and
// context, creates the browser and arms the time-outs. Each early failure goes through
// FailConversion, and no browser is requested.
void Host::Start(const RequestPtr& request) {
    ScopedLogContext scope(request->logContext);
    chromium::EnginePtr engine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex because OnBrowserDeath reads it under the same lock to tell running
        // requests from waiting ones.
        request->started = true;
        engine = engine_;
    }
    const int slot = request->slot;
    if (size_t(slot) >= slotRequests_.size()) slotRequests_.resize(size_t(slot) + 1);
    slotRequests_[size_t(slot)] = request;
    // New slots start at mode 0, which the cache choice below reads as "no cache held yet".
    if (size_t(slot) >= slotModes_.size()) slotModes_.resize(size_t(slot) + 1, 0);

    auto client = request->client;
    // The callbacks hold only a weak pointer, so a request that has already been released makes
    // them no-ops.
    std::weak_ptr<Request> weak = request;
    client->engine = engine;
    client->onFinished = [this, weak] {
        if (auto r = weak.lock()) OnFinished(r);
    };
    // The browser's close is what gives the slot back; dropping the pointer then ends the
    // request's hold on the browser.
    client->onClosed = [this, weak] {
        if (auto r = weak.lock()) {
            ReleaseSlot(r);
            EndRequest(r);
            r->browser.reset();
        }
    };
    client->onCreated = [this, weak](chromium::BrowserPtr browser) {
        auto r = weak.lock();
        if (!r) return;
        r->browser = browser;
        // Ended while the browser was being created: it closes now that it exists.
        if (r->client->finished) OnFinished(r);
    };

    if (request->cancelled) {
        client->FailConversion(kCancelledMessage);
        return;
    }
    if (!engine || !engine->Alive()) {
        client->FailConversion(kBrowserDiedMessage);
        return;
    }

    const int requested = static_cast<int>(client->settings.httpCacheMode);
    const std::string& proxy = request->options.proxyHostName;
    // A context with a proxy of its own is this conversion's alone.
    const int effective = proxy.empty() ? client->SharedCacheMode() : 0;
    if (!proxy.empty()) EngineLog::Info("[host] Proxy server: " + MaskProxyCredentials(proxy) + " (this conversion's context).");
    request->effectiveMode = effective;
    if (requested != 0 && effective == 0 && !proxy.empty()) {
        EngineLog::Info(std::string("[host] HTTP cache ") + CacheModeName(requested) +
                        " requested; the conversion has a proxy of its own, so it runs as clear.");
    } else if (requested != 0 && effective == 0) {
        EngineLog::Info(std::string("[host] HTTP cache ") + CacheModeName(requested) +
                        " requested; the conversion carries credentials, cookies, headers, POST fields or a login "
                        "page, so it runs as clear.");
    }
    // For example, previous 1 with effective 2 drops the context; previous 2 with effective 2 is
    // warm; previous 0 with effective 2 is cold.
    const int previous = slotModes_[size_t(slot)];
    if (effective == 0) {
        // Clear: a fresh browser context of its own, disposed of with everything it stored.
        DropSlotContext(slot);
    } else if (previous != 0 && previous != effective) {
        DropSlotContext(slot);
        EngineLog::Info(std::string("[host] HTTP cache ") + CacheModeName(effective) + ": slot " + std::to_string(slot) +
                        " held a " + CacheModeName(previous) + " cache - fresh context.");
    } else {
        EngineLog::Info(std::string("[host] HTTP cache ") + CacheModeName(effective) + ": slot " + std::to_string(slot) +
                        (previous == effective ? " warm." : " cold."));
    }

    chromium::ContextOptions contextOptions;
    contextOptions.proxyServer = proxy;
    auto context = SlotContext(slot, *engine, contextOptions);
    const auto& s = client->settings;
    // Direct: the URL loads at once with the startup script passed as extra info. A login page,
    // POST fields or offline mode start from about:blank instead.
    const bool direct = s.loginPage.empty() && s.httpPostFields.empty() && !s.enableOfflineMode;
    chromium::DictionaryValue extraInfo;
    if (direct) {
        client->directMode = true;
        extraInfo[PdfApp::kStartupScriptKey] = client->StartupScript();
    }
    EngineLog::Info(std::string("[host] CreateBrowser starting (") + (direct ? "direct" : "preload") + ")...");
    // OnFinished reads this to know whether a browser may still arrive through onCreated.
    request->browserRequested = true;
    const auto browserSettings = client->BrowserSettingsFor(request->outputFormat, request->printBackground);
    if (!context || !engine->CreateBrowser(client, direct ? request->url : "about:blank", browserSettings,
                                           direct ? &extraInfo : nullptr, context)) {
        client->FailConversion("The browser could not be created.");
        return;
    }
    // The navigation timer holds the client itself, not a weak pointer.
    if (s.navigationTimeout > 0) {
        EngineLog::Info("[host] Navigation timeout set to " + std::to_string(s.navigationTimeout) + "ms.");
        engine->PostDelayedTask([client] { client->OnNavigationTimeout(); }, s.navigationTimeout);
    }
    // Weak: a finished request is not kept for the rest of its time-out.
    engine->PostDelayedTask([this, weak] {
        if (auto r = weak.lock()) OnTimeout(r);
    }, request->timeoutMs);
}

// Ends a conversion. With no live engine, or no browser ever requested, the request ends and its
// slot is freed at once. Otherwise the browser is closed, after its visitor data is cleared when
// the cache is kept, and the slot waits for onClosed or the last-resort timer.
void Host::OnFinished(const RequestPtr& request) {
    ScopedLogContext scope(request->logContext);
    chromium::EnginePtr engine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engine = engine_;
    }
    if (!engine || !engine->Alive()) {
        ReleaseSlot(request);
        EndRequest(request);
        return;
    }
    auto browser = request->browser;
    if (!browser) {
        if (!request->browserRequested) {
            ReleaseSlot(request);
            EndRequest(request);
            return;
        }
        // The browser is still being created: the request ends now and its slot stays taken
        // until that browser has been closed (or never comes).
        EndRequest(request);
        ArmSlotLastResort(request, *engine);
        return;
    }
    // Guards against a second finish while the close is already under way.
    if (request->ending) return;
    request->ending = true;

    // Shared by the DevTools reply and the fallback timer, so whichever comes first closes the
    // browser and the other does nothing.
    auto closed = std::make_shared<bool>(false);
    auto close = [this, request, closed, engine] {
        if (*closed) return;
        *closed = true;
        CloseClientBrowser(request);
        ArmSlotLastResort(request, *engine);
    };
    if (request->effectiveMode == 0) {
        // Its context goes with it, cookies, storage and cache included.
        close();
        return;
    }
    // The slot's context stays for the next conversion: its HTTP cache stays, what identifies the
    // visitor goes (cookies and every origin's storage: "*" covers them all).
    if (size_t(request->slot) < slotModes_.size()) slotModes_[size_t(request->slot)] = request->effectiveMode;
    browser->CallDevTools("Storage.clearDataForOrigin", {{"origin", "*"}, {"storageTypes", "all"}},
                          [request, close](const chromium::CallResult& cleared) {
                              if (!cleared.success)
                                  EngineLog::Error(*request->logContext,
                                                   "[host] Storage.clearDataForOrigin failed; closing anyway.");
                              close();
                          });
    // With the constants above this fires after 4000 ms if the clear never answers.
    engine->PostDelayedTask(close, kClearFallbackMs + kCloseFallbackMs);
}

// Frees the slot and ends the request 15000 ms later if onClosed has not released it by then. A
// request released meanwhile is not kept alive by the timer.
void Host::ArmSlotLastResort(const RequestPtr& request, chromium::Engine& engine) {
    std::weak_ptr<Request> weak = request;
    engine.PostDelayedTask([this, weak] {
        auto r = weak.lock();
        if (r && !r->slotReleased) {
            EngineLog::Error(*r->logContext, "[host] The browser of slot " + std::to_string(r->slot) +
                                                 " did not report its close; the slot is given back.");
            ReleaseSlot(r);
            EndRequest(r);
        }
    }, kSlotLastResortMs);
}

void Host::CloseClientBrowser(const RequestPtr& request) {
    if (request->browser && request->browser->IsValid()) request->browser->CloseBrowser();
}

// Completes at most once. Success takes precedence over a cancel, and a cancel over a failure:
// codes 0, 2 and 1.
void Host::EndRequest(const RequestPtr& request) {
    if (request->completed) return;
    const auto& client = *request->client;
    if (client.succeeded) Complete(request, 0, "");
    else if (request->cancelled) Complete(request, 2, kCancelledMessage);
    else Complete(request, 1, request->failMessage);
}

// Fails the request and completes it with 1 right away, whatever its browser is doing. Dropping
// the slot's context and setting the mode to 0 keep nothing of this conversion for the next one.
void Host::OnTimeout(const RequestPtr& request) {
    if (request->completed) return;
    ScopedLogContext scope(request->logContext);
    EngineLog::Error("[host] Conversion did not complete within " + std::to_string(request->timeoutMs) + " ms.");
    DropSlotContext(request->slot);
    request->effectiveMode = 0;  // nothing of this context is kept
    request->failMessage = kTimedOutMessage;
    // The client ends too (its report says why, and no output appears later); the slot waits
    // for its browser to close.
    request->client->FailConversion(kTimedOutMessage);
    Complete(request, 1, kTimedOutMessage);
    // When OnFinished has already started ending, it will not run again, so the browser is closed
    // here directly.
    if (request->ending) CloseClientBrowser(request);
}

void Host::OnCancelRunning(const RequestPtr& request) {
    if (request->completed) return;
    ScopedLogContext scope(request->logContext);
    EngineLog::Info("[host] Cancellation requested.");
    request->client->FailConversion(kCancelledMessage);
}

// Running requests fail at once. Requests given a slot but not yet started return to the head of
// the queue, and the slot's count goes down.
void Host::OnBrowserDeath(const std::string& reason) {
    std::vector<RequestPtr> ran;
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engineReady_ = false;
        std::vector<RequestPtr> notStarted;
        for (auto& [key, request] : inFlight_) {
            // A slot below 0 marks a request still in the queue; it stays there as it is.
            if (request->slot < 0) continue;
            if (request->started) ran.push_back(request);
            else notStarted.push_back(request);
        }
        // Handed a slot but never started: they wait for the next browser, in their order.
        for (auto it = notStarted.rbegin(); it != notStarted.rend(); ++it) {
            auto& request = *it;
            slotBusy_[size_t(request->slot)] = false;
            --running_;
            request->slot = -1;
            queue_.push_front(request);
        }
        queued = queue_.size();
    }
    EngineLog::Error("[host] The browser process died (" + reason + "): " + std::to_string(ran.size()) +
                     " running conversion(s) fail, " + std::to_string(queued) +
                     " queued conversion(s) wait for a new browser.");
    for (auto& request : ran) {
        ScopedLogContext scope(request->logContext);
        // A failure message already set, such as a time-out, is kept.
        if (request->failMessage.empty()) request->failMessage = kBrowserDiedMessage;
        ReleaseSlot(request);
        request->client->FailConversion(kBrowserDiedMessage);
        EndRequest(request);
    }
}

}  // namespace host
