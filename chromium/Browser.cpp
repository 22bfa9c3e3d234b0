/*
 * Browser is a handle that forwards each call to a BrowserCore it shares ownership of, so the core
 * lives as long as any handle does. Validity, frames and loading state are all read from the core
 * at the time of the call.
 */
#include "chromium/Browser.h"

#include "chromium/BrowserCore.h"
#include "chromium/DevToolsSession.h"
#include "chromium/Frame.h"
#include "chromium/TargetSession.h"

namespace chromium {

Browser::Browser(std::shared_ptr<BrowserCore> core) : core_(std::move(core)) {}
Browser::~Browser() = default;

int Browser::GetIdentifier() const { return core_->Id(); }

// Closing still counts as valid, so a browser remains usable while its close is under way.
bool Browser::IsValid() const {
    auto phase = core_->CurrentPhase();
    return phase == BrowserCore::Phase::Running || phase == BrowserCore::Phase::Closing;
}

// An empty main-frame id gives null without asking the core for a handle.
FramePtr Browser::GetMainFrame() { return core_->MainFrameId().empty() ? nullptr : core_->FrameHandle(core_->MainFrameId()); }

FramePtr Browser::GetFrameByIdentifier(const std::string& identifier) {
    FrameState* frame = core_->FindFrame(identifier);
    // A detached frame gives null even though the core still records it.
    if (!frame || frame->detached) return nullptr;
    return core_->FrameHandle(identifier);
}

std::vector<std::string> Browser::GetFrameIdentifiers() { return core_->LiveFrameIds(); }

bool Browser::IsLoading() const { return core_->IsLoading(); }

void Browser::StopLoad() {
    // Nothing happens when the main frame has no target; the call passes no callback, so no result
    // is awaited.
    if (auto target = core_->TargetOf(core_->MainFrameId())) target->Session().Call("Page.stopLoading");
}

std::shared_ptr<RequestContext> Browser::GetRequestContext() const { return core_->Context(); }

std::shared_ptr<Engine> Browser::GetEngine() const { return core_->GetEngine(); }

void Browser::CloseBrowser() { core_->Close(); }

void Browser::SetViewSize(int width, int height) { core_->SetViewSize(width, height); }
int Browser::ViewWidth() const { return core_->ViewWidth(); }
int Browser::ViewHeight() const { return core_->ViewHeight(); }

void Browser::CallDevTools(const std::string& method, const nlohmann::json& params, CallCallback done) {
    core_->CallDevTools(method, params, std::move(done));
}

void Browser::PrintToPDF(const PdfPrintSettings& settings, PdfChunkSink sink) {
    core_->PrintToPDF(settings, std::move(sink));
}

}  // namespace chromium
