#include "chromium/Browser.h"

#include "chromium/BrowserCore.h"
#include "chromium/Frame.h"
#include "chromium/Runtime.h"
#include "chromium/TargetSession.h"

namespace chromium {

namespace {

class ObserverRegistration : public Registration {
public:
    ObserverRegistration(std::weak_ptr<BrowserCore> core, int token) : core_(std::move(core)), token_(token) {}
    ~ObserverRegistration() override {
        auto core = core_.lock();
        if (!core) return;
        auto& list = core->observers;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->token == token_) {
                list.erase(it);
                break;
            }
        }
    }

private:
    std::weak_ptr<BrowserCore> core_;
    int token_;
};

}  // namespace

Browser::Browser(std::shared_ptr<BrowserCore> core) : core_(std::move(core)) {}
Browser::~Browser() = default;

int Browser::GetIdentifier() const { return core_->id; }

bool Browser::IsValid() const {
    return core_->phase == BrowserCore::Phase::Running || core_->phase == BrowserCore::Phase::Closing;
}

FramePtr Browser::GetMainFrame() { return core_->mainFrameId.empty() ? nullptr : core_->FrameHandle(core_->mainFrameId); }

FramePtr Browser::GetFrameByIdentifier(const std::string& identifier) {
    auto it = core_->frames.find(identifier);
    if (it == core_->frames.end() || it->second.detached) return nullptr;
    return core_->FrameHandle(identifier);
}

std::vector<std::string> Browser::GetFrameIdentifiers() {
    std::vector<std::string> ids;
    for (const auto& [id, frame] : core_->frames) {
        if (!frame.detached) ids.push_back(id);
    }
    return ids;
}

bool Browser::IsLoading() const { return core_->loading; }

void Browser::StopLoad() {
    if (core_->main) core_->main->Session().Call("Page.stopLoading");
}

void Browser::Reload() {
    if (core_->main) core_->main->Session().Call("Page.reload");
}

std::shared_ptr<Client> Browser::GetClient() const { return core_->client; }

std::shared_ptr<RequestContext> Browser::GetRequestContext() const { return core_->context; }

void Browser::CloseBrowser(bool) { core_->Close(); }

void Browser::WasResized() { core_->ApplyViewSize(); }

int Browser::ExecuteDevToolsMethod(int messageId, const std::string& method, const DictionaryValue& params) {
    return core_->ExecuteDevToolsMethod(messageId, method, params);
}

std::shared_ptr<Registration> Browser::AddDevToolsMessageObserver(std::shared_ptr<DevToolsMessageObserver> observer) {
    if (!observer) return nullptr;
    int token = core_->nextObserverToken++;
    core_->observers.push_back({token, std::move(observer)});
    return std::make_shared<ObserverRegistration>(core_, token);
}

void Browser::PrintToPDF(const std::string& path, const PdfPrintSettings& settings,
                         std::shared_ptr<PdfPrintCallback> callback) {
    core_->PrintToPDF(path, settings, std::move(callback));
}

}  // namespace chromium
