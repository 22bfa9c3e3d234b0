/*
 * Keeps one continuation for one DevTools message id. The first result carrying that id calls it,
 * and any later or foreign result is ignored.
 */
#pragma once

#include <functional>
#include <string>

#include "chromium/DevToolsObserver.h"

// Waits for the answer to one DevTools call and hands it to its continuation once.
class PdfDevToolsObserver : public chromium::DevToolsMessageObserver {
public:
    using Continuation = std::function<void(bool success, const std::string& answer)>;
    PdfDevToolsObserver(int messageId, Continuation continuation)
        : messageId_(messageId), continuation_(std::move(continuation)) {}

    void OnDevToolsMethodResult(chromium::BrowserPtr, int messageId, bool success, const std::string& result) override {
        if (messageId != messageId_ || !continuation_) return;
        // The continuation is moved out and cleared before it is called, so a call that reaches
        // this observer again finds nothing to run.
        auto continuation = std::move(continuation_);
        continuation_ = nullptr;
        continuation(success, result);
    }

private:
    int messageId_;
    Continuation continuation_;
};
