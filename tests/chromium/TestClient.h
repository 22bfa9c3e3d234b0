#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chromium/Client.h"
#include "tests/chromium/BrowserHarness.h"

namespace chromium::testing {

// A client that records every event as a line and lets a test plug in decisions.
class TestClient : public Client,
                   public LifeSpanHandler,
                   public LoadHandler,
                   public DisplayHandler,
                   public RequestHandler {
public:
    BrowserPtr browser;
    bool closed = false;
    std::vector<std::string> events;
    std::vector<std::string> console;
    bool withRequestHandler = true;

    std::function<bool(FramePtr, RequestPtr, bool isRedirect)> cancelNavigation;
    std::function<std::shared_ptr<ResourceRequestHandler>(FramePtr, RequestPtr, bool isNavigation)> resourceHandler;
    std::function<bool(bool isProxy, const std::string& host, std::shared_ptr<AuthCallback>)> auth;
    std::function<bool(int, const std::string&, std::shared_ptr<Callback>)> certificate;
    std::function<void(BrowserPtr)> afterCreated;
    std::vector<std::string> resourceRequests;  // "TYPE URL" of every GetResourceRequestHandler

    std::shared_ptr<LifeSpanHandler> GetLifeSpanHandler() override { return Self<LifeSpanHandler>(); }
    std::shared_ptr<LoadHandler> GetLoadHandler() override { return Self<LoadHandler>(); }
    std::shared_ptr<DisplayHandler> GetDisplayHandler() override { return Self<DisplayHandler>(); }
    std::shared_ptr<RequestHandler> GetRequestHandler() override {
        return withRequestHandler ? Self<RequestHandler>() : nullptr;
    }

    void OnAfterCreated(BrowserPtr b) override {
        browser = b;
        Record("created");
        if (afterCreated) afterCreated(b);
    }
    void OnBeforeClose(BrowserPtr) override {
        closed = true;
        Record("closed");
    }
    void OnLoadingStateChange(BrowserPtr, bool isLoading) override {
        Record(isLoading ? "loading" : "stopped");
    }
    void OnLoadStart(BrowserPtr, FramePtr frame) override {
        Record(std::string(frame->IsMain() ? "start main " : "start sub ") + frame->GetURL());
    }
    void OnLoadEnd(BrowserPtr, FramePtr frame, int status) override {
        Record(std::string(frame->IsMain() ? "end main " : "end sub ") + std::to_string(status) + " " + frame->GetURL());
    }
    void OnLoadError(BrowserPtr, FramePtr frame, int code, const std::string& text, const std::string& url) override {
        Record(std::string(frame && frame->IsMain() ? "error main " : "error sub ") + std::to_string(code) + " " + text +
               " " + url);
    }
    void OnLoadErrorAfterResponse(BrowserPtr, FramePtr frame, int code, const std::string& text, const std::string& url,
                                  int status) override {
        Record(std::string(frame && frame->IsMain() ? "error main " : "error sub ") + std::to_string(code) + " " + text +
               " " + url + " after " + std::to_string(status));
    }
    void OnConsoleMessage(BrowserPtr, LogSeverity level, const std::string& message, const std::string& source,
                          int line) override {
        console.push_back(message);
        Record("console " + std::to_string(level) + " " + message + " @" + source + ":" + std::to_string(line));
    }
    bool OnBeforeBrowse(BrowserPtr, FramePtr frame, RequestPtr request, bool isRedirect) override {
        Record(std::string("browse ") + (isRedirect ? "redirect " : "") + request->GetURL());
        return cancelNavigation && cancelNavigation(frame, request, isRedirect);
    }
    std::shared_ptr<ResourceRequestHandler> GetResourceRequestHandler(BrowserPtr, FramePtr frame, RequestPtr request,
                                                                      bool isNavigation) override {
        resourceRequests.push_back(std::to_string(request->GetResourceType()) + " " + request->GetURL());
        return resourceHandler ? resourceHandler(frame, request, isNavigation) : nullptr;
    }
    bool GetAuthCredentials(BrowserPtr, const std::string& origin, bool isProxy, const std::string& host, int port,
                            const std::string& realm, const std::string& scheme,
                            std::shared_ptr<AuthCallback> callback) override {
        Record("auth " + std::string(isProxy ? "proxy " : "server ") + origin + " " + host + ":" + std::to_string(port) +
               " " + realm + " " + scheme);
        return auth && auth(isProxy, host, callback);
    }
    bool OnCertificateError(BrowserPtr, int code, const std::string& url, std::shared_ptr<Callback> callback) override {
        Record("certificate " + std::to_string(code) + " " + url);
        return certificate && certificate(code, url, callback);
    }
    void OnRenderProcessTerminated(BrowserPtr, TerminationStatus status, int, const std::string& text) override {
        Record("terminated " + std::to_string(status) + " " + text);
    }

    bool Has(const std::string& prefix) const {
        for (const auto& e : events) {
            if (e.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    int IndexOf(const std::string& prefix) const {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].rfind(prefix, 0) == 0) return int(i);
        }
        return -1;
    }
    std::string Dump() const {
        std::string all;
        for (const auto& e : events) all += "  " + e + "\n";
        return all;
    }

private:
    template <typename T>
    std::shared_ptr<T> Self() {
        return std::static_pointer_cast<TestClient>(shared_from_this());
    }
    void Record(const std::string& line) {
        events.push_back(line);
        Waiter::Instance().Notify();
    }
};

// Calls a DevTools method and waits for its answer: "ERROR " + the error object's text on failure,
// "TIMEOUT" when none came.
inline std::string Call(const BrowserPtr& browser, const std::string& method, const nlohmann::json& params) {
    bool answered = false;
    std::string text;
    browser->CallDevTools(method, params, [&answered, &text](const CallResult& r) {
        answered = true;
        text = r.success ? r.value.dump() : "ERROR " + r.value.dump();
        Waiter::Instance().Notify();
    });
    if (!RunUntil([&] { return answered; }, 10000)) return "TIMEOUT";
    return text;
}

// Evaluates an expression in the browser's page and returns its value (the JSON text of a value
// that is not a string).
inline std::string Evaluate(const BrowserPtr& browser, const std::string& expression, bool awaitPromise = false) {
    std::string text = Call(browser, "Runtime.evaluate",
                            {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", awaitPromise}});
    auto answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_object() && answer.contains("result") && answer["result"].contains("value")) {
        return answer["result"]["value"].is_string() ? answer["result"]["value"].get<std::string>()
                                                     : answer["result"]["value"].dump();
    }
    return text;
}

// Creates a browser on `url` with a TestClient and waits for OnAfterCreated.
inline std::shared_ptr<TestClient> Open(const std::string& url, std::shared_ptr<TestClient> client = nullptr,
                                        BrowserSettings settings = {}, const DictionaryValue* extra = nullptr,
                                        std::shared_ptr<RequestContext> context = nullptr) {
    if (!client) client = std::make_shared<TestClient>();
    if (!CurrentEngine() || !CurrentEngine()->CreateBrowser(client, url, settings, extra, context)) return nullptr;
    if (!RunUntil([&] { return client->browser != nullptr; })) return nullptr;
    return client;
}

}  // namespace chromium::testing
