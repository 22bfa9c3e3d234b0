// The login branch before the target loads: fill and submit the login form, let the form's
// own navigation finish (or give it a short grace period to start), then navigate to the
// target with a GET or the POST form.
#include "chromium/Browser.h"
#include "chromium/Frame.h"
#include "client/PdfClient.h"
#include "client/RequestRules.h"
#include "page_scripts/LoginScripts.h"

void PdfClient::DoLoginFill(BrowserPtr browser) {
    if (finished) return;
    if (!browser->GetMainFrame()) {
        FailConversion("Login failed: no main frame.");
        return;
    }
    // The script carries the credentials: it is never logged.
    std::string script = LoginFillScript(settings);
    Info("[PdfClient] Executing login fill script.");
    loginSubmitted_ = true;
    EvaluateInPage(browser, script, false, [self = Self(), browser](bool success, const nlohmann::json&) {
        if (self->finished) return;
        if (!success) self->Info("[PdfClient] Login fill script reported a failure; continuing.");
        self->loginSubmitTime_ = std::chrono::steady_clock::now();
        if (self->settings.loginDelayAfter < 1) self->DoLoginNavigate(browser);
        else self->Post(browser, &PdfClient::DoLoginNavigate, self->settings.loginDelayAfter);
    });
}

void PdfClient::DoLoginNavigate(BrowserPtr browser) {
    if (finished || loginNavigateDone_) return;
    if (loginOwnNavStarted_ && !loginOwnNavOver_) {
        // OnLoginOwnNavigationOver resumes this step when that navigation is over.
        if (!loginNavigateWaiting_.exchange(true))
            Info("[PdfClient] The login's own navigation is still loading - waiting for it before navigating to the "
                 "target.");
        return;
    }
    if (!loginOwnNavStarted_ && !LoginGraceOver(std::chrono::steady_clock::now() - loginSubmitTime_)) {
        Post(browser, &PdfClient::DoLoginNavigate, kLoginNavigatePoll.count());
        return;
    }
    loginNavigateDone_ = true;
    auto frame = browser->GetMainFrame();
    if (!frame) {
        FailConversion("Login navigate failed: no main frame.");
        return;
    }
    Info("[PdfClient] Login complete, navigating to: " + MaskUrlPassword(targetUrl));
    if (settings.httpPostFields.empty()) {
        frame->LoadURL(targetUrl);
    } else {
        Info(PostFormLogLine(settings.httpPostFields.size()));
        RunScript(browser, PostFormScript(targetUrl, settings.httpPostFields));
    }
}

void PdfClient::OnLoginOwnNavigationOver(BrowserPtr browser) {
    if (loginOwnNavOver_.exchange(true)) return;
    Info("[PdfClient] The login's own navigation is over.");
    if (loginNavigateWaiting_.exchange(false)) Post(browser, &PdfClient::DoLoginNavigate);
}
