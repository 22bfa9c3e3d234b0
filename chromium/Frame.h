#pragma once

#include <memory>
#include <string>

#include "chromium/Types.h"

namespace chromium {

class BrowserCore;

// A frame of a browser: the main frame or a sub-frame (same-site frames live in the page's
// target, cross-site ones in targets of their own; both look the same here). UI thread.
class Frame {
public:
    Frame(std::weak_ptr<BrowserCore> core, std::string id);

    // False once the frame was detached or its browser closed.
    bool IsValid() const;
    bool IsMain() const;
    // The DevTools frame id (stable for the frame's life).
    std::string GetIdentifier() const { return id_; }
    // The committed document's URL (empty before the first commit).
    std::string GetURL() const;
    std::string GetName() const;
    FramePtr GetParent() const;
    BrowserPtr GetBrowser() const;

    // Navigates this frame.
    void LoadURL(const std::string& url);
    // Runs `code` in the frame's main world, fire and forget; `scriptUrl` names the script in
    // stack traces.
    void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl);

private:
    std::weak_ptr<BrowserCore> core_;
    std::string id_;
};

}  // namespace chromium
