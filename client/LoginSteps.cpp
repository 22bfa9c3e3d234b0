// The login branch before the target loads.
#include "chromium/Browser.h"
#include "chromium/Frame.h"
#include "client/PdfClient.h"

void PdfClient::DoLoginFill(BrowserPtr browser) {
    // Login forms are not wired yet: go straight to the target so the conversion goes on.
    loginNavigateDone_ = true;
    if (auto frame = browser->GetMainFrame()) frame->LoadURL(targetUrl);
}

void PdfClient::DoLoginNavigate(BrowserPtr) {}

void PdfClient::OnLoginOwnNavigationOver(BrowserPtr) {}
