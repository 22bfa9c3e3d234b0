#pragma once

#include <functional>

#include "client/PdfClient.h"

// The conversion client as the host runs it: the host also hears when the browser exists, so
// that a conversion ended while its browser was still being created can close it then.
class HostClient : public PdfClient {
public:
    using PdfClient::PdfClient;
    std::function<void(BrowserPtr)> onCreated;

    void OnAfterCreated(BrowserPtr browser) override {
        PdfClient::OnAfterCreated(browser);
        if (onCreated) onCreated(browser);
    }
};
