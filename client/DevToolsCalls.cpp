#include "chromium/Browser.h"
#include "client/PdfClient.h"
#include "client/PdfDevToolsObserver.h"

void PdfClient::ReleaseDevToolsRegistration() { devToolsRegistration_.reset(); }

void PdfClient::CallDevTools(BrowserPtr browser, const std::string& method, const chromium::DictionaryValue& params,
                             DevToolsContinuation continuation) {
    const int id = nextMessageId_++;
    // Every continuation first detaches its own observer.
    auto observer = std::make_shared<PdfDevToolsObserver>(
        id, [self = Self(), continuation = std::move(continuation)](bool success, const std::string& answer) {
            self->ReleaseDevToolsRegistration();
            continuation(success, answer);
        });
    // Replacing the registration detaches the previous observer: an older call's answer is
    // never delivered.
    devToolsRegistration_ = browser->AddDevToolsMessageObserver(observer);
    browser->ExecuteDevToolsMethod(id, method, params);
}

void PdfClient::CallDevTools(BrowserPtr browser, const std::string& method, const chromium::DictionaryValue& params,
                             int messageId) {
    browser->ExecuteDevToolsMethod(messageId, method, params);
}

void PdfClient::EvaluateInPage(BrowserPtr browser, const std::string& expression, bool awaitPromise,
                               DevToolsContinuation continuation) {
    chromium::DictionaryValue params = {{"expression", expression}, {"returnByValue", true}};
    if (awaitPromise) params["awaitPromise"] = true;
    CallDevTools(browser, "Runtime.evaluate", params, std::move(continuation));
}
