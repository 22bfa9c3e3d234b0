#pragma once

#include <memory>
#include <string>

#include "chromium/Types.h"

namespace chromium {

// Receives DevTools results and events of one browser. UI thread.
class DevToolsMessageObserver {
public:
    virtual ~DevToolsMessageObserver() = default;
    // Every message of the browser's page target as JSON text, before the methods below;
    // return true to consume it (then the methods below are not called for it).
    virtual bool OnDevToolsMessage(BrowserPtr browser, const std::string& message) {
        (void)browser, (void)message;
        return false;
    }
    // The answer to ExecuteDevToolsMethod: the message id the caller chose (or the layer chose
    // for 0); `result` is the result object as JSON text on success, the error object otherwise.
    virtual void OnDevToolsMethodResult(BrowserPtr browser, int messageId, bool success, const std::string& result) {
        (void)browser, (void)messageId, (void)success, (void)result;
    }
    virtual void OnDevToolsEvent(BrowserPtr browser, const std::string& method, const std::string& params) {
        (void)browser, (void)method, (void)params;
    }
    virtual void OnDevToolsAgentAttached(BrowserPtr browser) { (void)browser; }
    virtual void OnDevToolsAgentDetached(BrowserPtr browser) { (void)browser; }
};

// Holds an observer attached; releasing the last reference detaches it.
class Registration {
public:
    virtual ~Registration() = default;
};

}  // namespace chromium
