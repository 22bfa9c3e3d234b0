// The print pipeline from the start gate to the output branch. Every step first checks that
// its document is still the one in the view, and every wait is a posted task.
#include <algorithm>

#include "chromium/Browser.h"
#include "chromium/Frame.h"
#include "client/PdfClient.h"
#include "page_scripts/AnswerJson.h"
#include "page_scripts/LazyLoadWait.h"
#include "page_scripts/LazyScripts.h"
#include "page_scripts/LazySignals.h"
#include "page_scripts/PageScripts.h"

namespace {

// The least view height of the lazy scroll pass: its step.
constexpr int kLazyScrollViewHeight = 800;

// True only for an answer whose "result"."value" is the boolean true.
bool AnswerIsTrue(bool success, const nlohmann::json& answer) {
    // A failed evaluation counts as not true, so the gate polls below treat it as a "not yet"
    // answer and ask again.
    if (!success) return false;
    auto value = answer_json::Value(answer);
    return value && value->is_boolean() && value->get<bool>();
}

// The automatic window.status gate and the second stage of the manual gate both use this line, so
// both log the same text.
std::string WindowStatusWaitLine(const std::string& status) {
    return "[PdfClient] Waiting for window.status === \"" + status + "\"...";
}

}  // namespace

// ---------------------------------------------------------------- start gate

void PdfClient::WaitForStartSignal(BrowserPtr browser) {
    // Without a navigation time-out nothing else would end a gate that never opens.
    if (settings.navigationTimeout < 1 && (settings.startupModeManual || !settings.windowStatus.empty()))
        ArmConversionTimeout();
    // Manual startup takes precedence. When window.status is set as well, that wait runs after
    // vellix.start() has been seen.
    if (settings.startupModeManual) {
        Info("[PdfClient] Manual startup mode - waiting for vellix.start() call...");
        WaitForManualStart(browser);
    } else if (!settings.windowStatus.empty()) {
        Info(WindowStatusWaitLine(settings.windowStatus));
        WaitForWindowStatus(browser);
    } else {
        // With no gate configured, the pipeline counts as started at once and goes straight to the
        // conversion delay.
        pipelineStarted_ = true;
        DoConversionDelay(browser);
    }
}

// A page rendered on the navigation time-out skips the gate: its polls end there, so they
// neither start the run twice nor take the pipeline's page answers.
void PdfClient::WaitForManualStart(BrowserPtr browser) {
    // Every poll checks again whether the run has ended, whether the document was replaced or
    // whether a time-out render took over. Any one of these stops the chain of posted polls.
    if (DocumentChanged() || finished || renderedOnTimeout_) return;
    EvaluateInPage(browser, kManualStartExpression, false, [self = Self(), browser](bool ok, const nlohmann::json& answer) {
        if (self->finished || self->renderedOnTimeout_) return;
        // Not started yet: the same poll is posted again after 100 ms. It repeats until the answer
        // is true or one of the stop conditions above is met.
        if (!AnswerIsTrue(ok, answer)) {
            self->Post(browser, &PdfClient::WaitForManualStart, 100);
            return;
        }
        self->Info("[PdfClient] vellix.start() called - starting conversion.");
        // When both gates are configured, the manual start only opens the window.status wait. The
        // pipeline starts once that wait has matched.
        if (!self->settings.windowStatus.empty()) {
            self->Info(WindowStatusWaitLine(self->settings.windowStatus));
            self->WaitForWindowStatus(browser);
        } else {
            self->pipelineStarted_ = true;
            self->DoConversionDelay(browser);
        }
    });
}

void PdfClient::WaitForWindowStatus(BrowserPtr browser) {
    // The same stop conditions as the manual poll, checked again on each posted retry.
    if (DocumentChanged() || finished || renderedOnTimeout_) return;
    EvaluateInPage(browser, WindowStatusExpression(settings.windowStatus), false,
                   [self = Self(), browser](bool ok, const nlohmann::json& answer) {
                       if (self->finished || self->renderedOnTimeout_) return;
                       if (!AnswerIsTrue(ok, answer)) {
                           // The poll repeats every 100 ms until window.status equals the
                           // configured text exactly.
                           self->Post(browser, &PdfClient::WaitForWindowStatus, 100);
                           return;
                       }
                       self->Info("[PdfClient] window.status matched - starting conversion.");
                       self->pipelineStarted_ = true;
                       self->DoConversionDelay(browser);
                   });
}

// ---------------------------------------------------------------- before printing

// Once per client, and only when printTimeout asks for one.
void PdfClient::ArmConversionTimeout() {
    // The exchange lets only the first caller arm the timer, so the call in WaitForStartSignal and
    // the one in DoConversionDelay do not post two time-outs.
    if (settings.printTimeout < 1 || timeoutArmed_.exchange(true)) return;
    // The time-out is never shorter than the longer of the conversion delay and the navigation
    // time-out, plus one minute. For example, a delay of 5000, a navigation time-out of 30000 and
    // a printTimeout of 20000 give 90000 ms.
    long long longest = std::max(settings.conversionDelay, settings.navigationTimeout) + 60000LL;
    long long timeout = std::max<long long>(settings.printTimeout, longest);
    // The value is clamped to INT32_MAX because it is stored as an int and passed on as
    // milliseconds.
    conversionTimeoutMs_ = static_cast<int>(std::min<long long>(timeout, INT32_MAX));
    conversionTimeoutAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(conversionTimeoutMs_);
    // When the engine is already gone, no task is posted, but timeoutArmed_ stays set.
    if (auto e = engine.lock()) e->PostDelayedTask([self = Self()] { self->OnConversionTimeout(); }, conversionTimeoutMs_);
}

void PdfClient::DoConversionDelay(BrowserPtr browser) {
    // Only the first arrival passes the exchange, so the pre-print steps run at most once per
    // client even if more than one path reaches them.
    if (DocumentChanged() || prePrintStarted_.exchange(true)) return;
    ArmConversionTimeout();
    // A delay under 1 ms continues at once, in the same call.
    if (settings.conversionDelay < 1) {
        DoCustomCssAndScript(browser);
    } else {
        Info("[PdfClient] Waiting " + std::to_string(settings.conversionDelay) + "ms before printing...");
        Post(browser, &PdfClient::DoCustomCssAndScript, settings.conversionDelay);
    }
}

void PdfClient::DoCustomCssAndScript(BrowserPtr browser) {
    if (DocumentChanged()) return;
    // The custom CSS goes in before the post-loading script runs, so the script sees the styled
    // page.
    if (!settings.customCSS.empty()) {
        Info("[PdfClient] Injecting custom CSS...");
        RunScript(browser, CustomCssScript(settings.customCSS));
    }
    if (!settings.postLoadingScript.empty()) {
        Info("[PdfClient] Executing post-loading script...");
        RunScript(browser, settings.postLoadingScript);
        // The wait after the script applies only when a script was actually run.
        if (settings.postLoadingScriptDelayAfter > 0) {
            Info("[PdfClient] Waiting " + std::to_string(settings.postLoadingScriptDelayAfter) +
                 "ms after post-loading script...");
            Post(browser, &PdfClient::DoUnfoldScrollPanes, settings.postLoadingScriptDelayAfter);
            return;
        }
    }
    DoUnfoldScrollPanes(browser);
}

// ---------------------------------------------------------------- lazy content

void PdfClient::DoLazyImageScroll(BrowserPtr browser) {
    if (DocumentChanged() || finished) return;
    // The mode starts as "off" so that a run with lazy loading disabled reports "off". The
    // branches below overwrite it with "skipped", "eager" or "done".
    lazyScrollMode = "off";
    // Without JavaScript the page scripts cannot run, so the lazy pass is skipped entirely.
    if (!settings.lazyImagesLoadingEnabled || !settings.enableJavascript) {
        AfterLazyContent(browser);
        return;
    }
    EvaluateInPage(browser, LazySignalsScript(), false, [self = Self(), browser](bool ok, const nlohmann::json& answer) {
        if (self->finished) return;
        // When the evaluation fails, no signals are read, and DecideLazyTreatment receives nullopt
        // to decide from.
        auto signals = ok ? ReadLazySignals(answer) : std::nullopt;
        LazyDecision decision = DecideLazyTreatment(signals);
        if (decision.treatment == LazyTreatment::Skip) self->lazyScrollMode = "skipped";
        self->Info(decision.logLine);
        switch (decision.treatment) {
            case LazyTreatment::Eager: self->DoLazyImageEagerLoad(browser); break;
            case LazyTreatment::Scroll: self->DoLazyImageScrollRun(browser); break;
            case LazyTreatment::Skip: self->AfterLazyContent(browser); break;
        }
    });
}

void PdfClient::DoLazyImageEagerLoad(BrowserPtr browser) {
    if (DocumentChanged()) return;
    lazyScrollMode = "eager";
    EvaluateInPage(browser, LazyEagerLoadScript(settings.lazyImagesLoadingDelay), true,
                   [self = Self(), browser](bool, const nlohmann::json&) {
                       if (!self->finished) self->AfterLazyContent(browser);
                   });
}

void PdfClient::DoLazyImageScrollRun(BrowserPtr browser) {
    if (DocumentChanged()) return;
    lazyScrollMode = "done";
    Info(LazyScrollStartLogLine(settings.lazyImagesLoadingDelay));
    // The scroll pass steps one view height (at least 800 px) at a time. A view kept a pixel tall
    // would step over every lazy target shorter than a step, so the view is one step tall while
    // it scrolls and gets its own height back afterwards.
    const int keptHeight = browser->ViewHeight();
    if (keptHeight < kLazyScrollViewHeight) browser->SetViewSize(browser->ViewWidth(), kLazyScrollViewHeight);
    // The tracker runs first in the same evaluation, so it sees every load the scroll starts.
    EvaluateInPage(browser, LazyLoadTrackerScript() + LazyScrollRunScript(settings.lazyImagesLoadingDelay), true,
                   [self = Self(), browser, keptHeight](bool ok, const nlohmann::json& answer) {
                       // The view height is restored before the finished check, so the view gets
                       // its own height back even if the run ended while the scroll was under way.
                       if (browser->ViewHeight() != keptHeight) browser->SetViewSize(browser->ViewWidth(), keptHeight);
                       if (self->finished) return;
                       if (ok) {
                           if (auto line = LazyScrollLogLine(answer)) self->Info(*line);
                       }
                       // After the scroll pass, the run waits for the loads the tracker recorded
                       // before it moves on.
                       self->WaitForLazyLoads(browser);
                   });
}

// ---------------------------------------------------------------- clicks and hiding

void PdfClient::AfterLazyContent(BrowserPtr browser) { DoClickElementsAfterDelay(browser); }

void PdfClient::DoClickElementsAfterDelay(BrowserPtr browser) {
    // The delay before clicks applies only when there are selectors. Without selectors,
    // DoClickElements goes straight on to hiding.
    if (!settings.clickElementsSelectors.empty() && settings.clickElementsDelayBefore >= 1) {
        Info("[PdfClient] Waiting " + std::to_string(settings.clickElementsDelayBefore) + "ms before clicks...");
        Post(browser, &PdfClient::DoClickElements, settings.clickElementsDelayBefore);
    } else {
        DoClickElements(browser);
    }
}

void PdfClient::DoClickElements(BrowserPtr browser) {
    // The document is checked again here because this step can be reached through a posted wait.
    if (DocumentChanged()) return;
    if (settings.clickElementsSelectors.empty()) {
        DoHideElements(browser);
        return;
    }
    Info("[PdfClient] Clicking " + std::to_string(settings.clickElementsSelectors.size()) + " selector(s)...");
    RunScript(browser, ClickElementsScript(settings.clickElementsSelectors));
    // The delay after clicks gives the page time to react before elements are hidden.
    if (settings.clickElementsDelayAfter > 0) {
        Info("[PdfClient] Waiting " + std::to_string(settings.clickElementsDelayAfter) + "ms after clicks...");
        Post(browser, &PdfClient::DoHideElements, settings.clickElementsDelayAfter);
    } else {
        DoHideElements(browser);
    }
}

void PdfClient::DoHideElements(BrowserPtr browser) {
    if (DocumentChanged()) return;
    if (!settings.hiddenWebElementsSelectors.empty()) {
        Info("[PdfClient] Hiding " + std::to_string(settings.hiddenWebElementsSelectors.size()) + " selector(s)...");
        RunScript(browser, HideElementsScript(settings.hiddenWebElementsSelectors));
    }
    // PNG output leaves the PDF path here for a screenshot, so element isolation and code-block
    // wrapping are skipped. With buildParseInfo set, the document metadata is captured first, and
    // the screenshot is taken in that step's callback.
    if (settings.outputFormat == "png") {
        if (settings.buildParseInfo) {
            CaptureDocumentMetadata(browser, [self = Self()](BrowserPtr b) { self->DoCaptureScreenshot(b); });
        } else {
            DoCaptureScreenshot(browser);
        }
    } else if (!settings.visibleWebElementSelector.empty()) {
        // A visible-element selector takes this branch instead of going directly to code-block
        // wrapping.
        DoIsolateVisibleElement(browser);
    } else {
        DoWrapCodeBlocks(browser);
    }
}
