/*
 * A Frame holds only a weak reference to its BrowserCore and a frame id. Every accessor locks the
 * core and looks the id up through FindFrame again, so it follows the core's current state. It
 * yields empty or null once the core is gone or no longer has such a frame.
 */
#include "chromium/Frame.h"

#include "chromium/Browser.h"
#include "chromium/BrowserCore.h"
#include "chromium/DevToolsSession.h"
#include "chromium/TargetSession.h"

namespace chromium {

Frame::Frame(std::weak_ptr<BrowserCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}

// A frame the core no longer lists is invalid, just as a detached one is.
bool Frame::IsValid() const {
    auto core = core_.lock();
    if (!core || core->IsClosed()) return false;
    FrameState* frame = core->FindFrame(id_);
    return frame && !frame->detached;
}

bool Frame::IsMain() const {
    auto core = core_.lock();
    return core && core->MainFrameId() == id_;
}

std::string Frame::GetURL() const {
    auto core = core_.lock();
    if (!core) return {};
    FrameState* frame = core->FindFrame(id_);
    return frame ? frame->url : std::string();
}

std::string Frame::GetName() const {
    auto core = core_.lock();
    if (!core) return {};
    FrameState* frame = core->FindFrame(id_);
    return frame ? frame->name : std::string();
}

FramePtr Frame::GetParent() const {
    auto core = core_.lock();
    if (!core) return nullptr;
    FrameState* frame = core->FindFrame(id_);
    // An empty parentId marks a frame without a parent, so null is returned rather than a handle.
    if (!frame || frame->parentId.empty()) return nullptr;
    return core->FrameHandle(frame->parentId);
}

BrowserPtr Frame::GetBrowser() const {
    auto core = core_.lock();
    return core ? core->Handle() : nullptr;
}

void Frame::LoadURL(const std::string& url) {
    if (auto core = core_.lock()) core->Navigate(id_, url);
}

void Frame::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl) {
    auto core = core_.lock();
    if (!core) return;
    std::shared_ptr<TargetSession> target = core->TargetOf(id_);
    if (!target) return;
    std::string expression = code;
    // Example: code "f()" with scriptUrl "a.js" becomes "f()", a newline, then "//#
    // sourceURL=a.js"; an empty scriptUrl leaves the code untouched.
    if (!scriptUrl.empty()) expression += "\n//# sourceURL=" + scriptUrl;
    nlohmann::json params = {{"expression", expression}};
    // A frame that is the root of its own target runs in that target's default context.
    FrameState* frame = core->FindFrame(id_);
    bool rootOfTarget = id_ == target->TargetId();
    // contextId is added only for a non-root frame whose execution context id is known (non-zero);
    // otherwise the target's default context runs the code.
    if (!rootOfTarget && frame && frame->executionContextId != 0) params["contextId"] = frame->executionContextId;
    target->Session().Call("Runtime.evaluate", params);
}

}  // namespace chromium
