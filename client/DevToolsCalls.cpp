/*
 * Sends DevTools calls for the client; only the newest call that has a continuation gets its
 * answer delivered.
 */
#include "chromium/Browser.h"
#include "client/PdfClient.h"

void PdfClient::CallDevTools(BrowserPtr browser, const std::string& method, const chromium::DictionaryValue& params,
                             DevToolsContinuation continuation) {
    // Each call with a continuation bumps latestCall_, so the answer to an older call finds a
    // newer number and its continuation never runs.
    const int call = ++latestCall_;
    browser->CallDevTools(method, params, [self = Self(), call, continuation = std::move(continuation)](const chromium::CallResult& r) {
        // A newer call replaced this one: its answer is no longer wanted.
        if (call != self->latestCall_) return;
        continuation(r.success, r.value);
    });
}

// Fire-and-forget: it does not bump latestCall_, so it leaves the pending call's answer wanted.
void PdfClient::CallDevTools(BrowserPtr browser, const std::string& method, const chromium::DictionaryValue& params) {
    browser->CallDevTools(method, params);
}

void PdfClient::EvaluateInPage(BrowserPtr browser, const std::string& expression, bool awaitPromise,
                               DevToolsContinuation continuation) {
    // returnByValue asks for the result as JSON rather than as an object reference.
    chromium::DictionaryValue params = {{"expression", expression}, {"returnByValue", true}};
    if (awaitPromise) params["awaitPromise"] = true;
    CallDevTools(browser, "Runtime.evaluate", params, std::move(continuation));
}
