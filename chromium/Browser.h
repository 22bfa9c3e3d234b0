#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium/Connection.h"
#include "chromium/PdfPrintSettings.h"
#include "chromium/Types.h"

namespace chromium {

class BrowserCore;
class Engine;

// One windowless browser: a page target of the engine's browser process. Every method runs on
// the UI thread.
class Browser : public std::enable_shared_from_this<Browser> {
public:
    explicit Browser(std::shared_ptr<BrowserCore> core);
    ~Browser();

    // A number unique in its engine, from 1.
    int GetIdentifier() const;
    // True from OnAfterCreated until OnBeforeClose.
    bool IsValid() const;
    FramePtr GetMainFrame();
    // Null when no such frame exists.
    FramePtr GetFrameByIdentifier(const std::string& identifier);
    std::vector<std::string> GetFrameIdentifiers();
    bool IsLoading() const;
    void StopLoad();

    std::shared_ptr<RequestContext> GetRequestContext() const;
    // The engine the browser runs in (null once it is gone).
    std::shared_ptr<Engine> GetEngine() const;
    // Closes the page; OnBeforeClose follows.
    void CloseBrowser();

    // The page's viewport in CSS pixels.
    void SetViewSize(int width, int height);
    int ViewWidth() const;
    int ViewHeight() const;

    // Calls a DevTools method of the page ("Target." and "Browser." methods go to the browser).
    // `done` (may be empty) runs once with the answer: the result object, or the error object
    // with success false (also when the browser is closed or the connection ends first). Calls
    // made in OnAfterCreated are answered before the page starts. Several calls may be in
    // flight. "Page.addScriptToEvaluateOnNewDocument" also reaches every frame that runs as a
    // target of its own, now and later.
    void CallDevTools(const std::string& method, const nlohmann::json& params, CallCallback done = {});

    // Prints the current document; its bytes reach `sink` in chunks, then the end.
    void PrintToPDF(const PdfPrintSettings& settings, PdfChunkSink sink);

private:
    std::shared_ptr<BrowserCore> core_;
};

}  // namespace chromium
