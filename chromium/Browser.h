#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chromium/DevToolsObserver.h"
#include "chromium/PdfPrintSettings.h"
#include "chromium/Types.h"

namespace chromium {

struct BrowserCore;

// One windowless browser (a page target of the browser process). Host operations live here
// too: GetHost() returns the browser itself. Every method runs on the UI thread.
class Browser : public std::enable_shared_from_this<Browser> {
public:
    explicit Browser(std::shared_ptr<BrowserCore> core);
    ~Browser();

    // A number unique in this process, from 1.
    int GetIdentifier() const;
    // True from OnAfterCreated until OnBeforeClose.
    bool IsValid() const;
    FramePtr GetMainFrame();
    // Null when no such frame exists.
    FramePtr GetFrameByIdentifier(const std::string& identifier);
    std::vector<std::string> GetFrameIdentifiers();
    bool IsLoading() const;
    void StopLoad();
    void Reload();

    // --- host ---
    BrowserPtr GetHost() { return shared_from_this(); }
    BrowserPtr GetBrowser() { return shared_from_this(); }
    std::shared_ptr<Client> GetClient() const;
    std::shared_ptr<RequestContext> GetRequestContext() const;
    // Closes the page; OnBeforeClose follows. `forceClose` is accepted (unload handlers do not
    // delay closing here).
    void CloseBrowser(bool forceClose);
    // Re-reads GetViewRect and applies it as the page's viewport.
    void WasResized();
    // Calls a DevTools method on the page. `messageId` 0: the layer picks one. Returns the id
    // used (0 when the browser is closed). The result reaches every observer's
    // OnDevToolsMethodResult with that id. "Page.addScriptToEvaluateOnNewDocument" is also
    // applied to every frame that runs as a target of its own, now and later.
    int ExecuteDevToolsMethod(int messageId, const std::string& method, const DictionaryValue& params);
    std::shared_ptr<Registration> AddDevToolsMessageObserver(std::shared_ptr<DevToolsMessageObserver> observer);
    // Prints the current document to `path` (streamed in chunks), then calls the callback.
    void PrintToPDF(const std::string& path, const PdfPrintSettings& settings,
                    std::shared_ptr<PdfPrintCallback> callback);

    // For the layer.
    const std::shared_ptr<BrowserCore>& Core() const { return core_; }

private:
    std::shared_ptr<BrowserCore> core_;
};

}  // namespace chromium
