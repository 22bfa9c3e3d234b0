#include "chromium/Frame.h"

#include "chromium/Browser.h"
#include "chromium/BrowserCore.h"
#include "chromium/TargetSession.h"

namespace chromium {

Frame::Frame(std::weak_ptr<BrowserCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}

bool Frame::IsValid() const {
    auto core = core_.lock();
    if (!core || core->phase == BrowserCore::Phase::Closed) return false;
    auto it = core->frames.find(id_);
    return it != core->frames.end() && !it->second.detached;
}

bool Frame::IsMain() const {
    auto core = core_.lock();
    return core && core->mainFrameId == id_;
}

std::string Frame::GetURL() const {
    auto core = core_.lock();
    if (!core) return {};
    auto it = core->frames.find(id_);
    return it == core->frames.end() ? std::string() : it->second.url;
}

std::string Frame::GetName() const {
    auto core = core_.lock();
    if (!core) return {};
    auto it = core->frames.find(id_);
    return it == core->frames.end() ? std::string() : it->second.name;
}

FramePtr Frame::GetParent() const {
    auto core = core_.lock();
    if (!core) return nullptr;
    auto it = core->frames.find(id_);
    if (it == core->frames.end() || it->second.parentId.empty()) return nullptr;
    return core->FrameHandle(it->second.parentId);
}

BrowserPtr Frame::GetBrowser() const {
    auto core = core_.lock();
    return core ? core->Handle() : nullptr;
}

void Frame::LoadURL(const std::string& url) {
    if (auto core = core_.lock()) core->Navigate(id_, url);
}

void Frame::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl, int) {
    auto core = core_.lock();
    if (!core) return;
    auto it = core->frames.find(id_);
    std::shared_ptr<TargetSession> target = it != core->frames.end() ? it->second.target.lock() : nullptr;
    if (!target) target = core->main;
    if (!target) return;
    std::string expression = code;
    if (!scriptUrl.empty()) expression += "\n//# sourceURL=" + scriptUrl;
    nlohmann::json params = {{"expression", expression}};
    // A frame that is the root of its own target runs in that target's default context.
    bool rootOfTarget = id_ == target->TargetId();
    if (!rootOfTarget && it != core->frames.end() && it->second.executionContextId != 0) {
        params["contextId"] = it->second.executionContextId;
    }
    target->Session().Call("Runtime.evaluate", params);
}

}  // namespace chromium
