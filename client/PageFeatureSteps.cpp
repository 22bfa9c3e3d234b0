// Pipeline steps that reshape the page for PDF output: isolation of one element, web-element
// anchors, bookmark links, wide-content fitting and the content-end preparations.
#include "chromium/Browser.h"
#include "client/PdfClient.h"
#include "settings/PrintGeometry.h"
#include "common/Text.h"
#include "page_scripts/AnchorInjection.h"
#include "page_scripts/BookmarkScript.h"
#include "page_scripts/FirstPageOffset.h"
#include "page_scripts/InkScript.h"
#include "page_scripts/IsolationScript.h"
#include "page_scripts/MarkerGuard.h"
#include "page_scripts/MarkerScript.h"
#include "page_scripts/WideContentFit.h"

// Like every step here, it first returns if DocumentChanged reports a replaced document, which
// stops the run. A failed evaluation is read as an empty size. An element that is not found fails
// the conversion; a found one leads to DoWrapCodeBlocks.
void PdfClient::DoIsolateVisibleElement(BrowserPtr browser) {
    if (DocumentChanged()) return;
    Info(IsolationStartLogLine(settings.visibleWebElementSelector));
    EvaluateInPage(browser, IsolateElementScript(settings.visibleWebElementSelector), false,
                   [self = Self(), browser](bool ok, const nlohmann::json& answer) {
                       if (self->finished) return;
                       IsolatedSize size = ok ? ReadIsolatedSize(answer) : IsolatedSize{};
                       if (!size.Found()) {
                           self->FailConversion(kElementNotFoundMessage);
                           return;
                       }
                       self->Info(IsolatedSizeLogLine(size));
                       self->DoWrapCodeBlocks(browser);
                   });
}

void PdfClient::DoAnchorInjection(BrowserPtr browser) {
    if (DocumentChanged()) return;
    // With no web element selectors, anchor injection is skipped. The document metadata is
    // captured only when parse info is wanted, and bookmark links follow either way.
    if (settings.webElementsSelectors.empty()) {
        if (settings.buildParseInfo)
            CaptureDocumentMetadata(browser, [self = Self()](BrowserPtr b) { self->DoBookmarkLinks(b); });
        else
            DoBookmarkLinks(browser);
        return;
    }
    Info(AnchorInjectionStartLogLine(settings.webElementsSelectors.size()));
    LogMarkerToken();
    EvaluateInPage(browser, AnchorInjectionScript(settings.webElementsSelectors, markerToken), false,
                   [self = Self(), browser](bool ok, const nlohmann::json& answer) {
                       if (self->finished) return;
                       self->Info(kAnchorInjectionAnsweredLogLine);
                       AnchorInjectionAnswer read = ReadAnchorInjectionAnswer(ok, answer);
                       // A NoResult answer passes silently, while other bad statuses are logged.
                       // In every case the pipeline goes on to bookmark links, so an injection
                       // failure never ends the conversion.
                       if (read.status != AnchorAnswerStatus::Ok) {
                           if (read.status != AnchorAnswerStatus::NoResult)
                               self->Error(AnchorInjectionErrorLogLine(read.status));
                       } else {
                           self->docTitle = read.docTitle;
                           self->docDescription = read.docDescription;
                           self->docKeywords = read.docKeywords;
                           // The content height and the element JSON are taken only when the
                           // answer carries them; otherwise any earlier values stay.
                           if (read.contentHeightPx) self->contentHeightPx = *read.contentHeightPx;
                           if (read.elementsJson) {
                               self->hasElements = true;
                               self->elementsJson = *read.elementsJson;
                           }
                       }
                       self->DoBookmarkLinks(browser);
                   });
}

void PdfClient::DoBookmarkLinks(BrowserPtr browser) {
    if (DocumentChanged()) return;
    // With no bookmark selectors, this step goes straight to printing.
    if (settings.pdfBookmarkOptionsSelectors.empty()) {
        DoPrint(browser);
        return;
    }
    Info(BookmarkLinksStartLogLine(settings.pdfBookmarkOptionsSelectors.size()));
    LogMarkerToken();
    // The answer names invalid selectors and gives each bookmark's level for the outline.
    EvaluateInPage(browser, BookmarkLinksScript(settings.pdfBookmarkOptionsSelectors, markerToken), false,
                   [self = Self(), browser](bool ok, const nlohmann::json& answer) {
                       if (self->finished) return;
                       BookmarkAnswer read = ReadBookmarkAnswer(ok, answer);
                       for (const auto& selector : read.invalidSelectors)
                           self->Error(InvalidBookmarkSelectorLogLine(selector));
                       // The levels from this answer replace any earlier ones, even when the list
                       // is empty.
                       self->bookmarkLevels = std::move(read.levels);
                       self->DoPrint(browser);
                   });
}

// Logs the token once per client, whichever of anchor injection, bookmark links or the marker trim
// needs it first.
void PdfClient::LogMarkerToken() {
    if (markerTokenLogged) return;
    markerTokenLogged = true;
    Info(MarkerTokenLogLine(markerToken));
}

void PdfClient::DoFitWideContent(BrowserPtr browser) {
    if (DocumentChanged()) return;
    // The flag is set before the measurement returns, so it is already true when the content turns
    // out to fit.
    wideContentFitted = true;
    Info(kWideFitMeasureLogLine);
    // The success flag is ignored; the answer is read either way, and DecideWideFit compares the
    // measured width with the viewport width.
    EvaluateInPage(browser, kContentWidthExpression, false, [self = Self(), browser](bool, const nlohmann::json& answer) {
        if (self->finished) return;
        WideFit fit = DecideWideFit(ReadContentWidth(answer), self->settings.viewportWidth);
        self->Info(WideFitLogLine(fit));
        if (fit.fits) {
            self->DoPrint(browser);
            return;
        }
        // The settings are adjusted and the factor is kept for the report. The view is widened to
        // the layout width at its current height, and printing is posted 100 ms later rather than
        // run in this callback.
        ApplyWideFit(fit, self->settings);
        self->fitWideContentScale = fit.factor;
        browser->SetViewSize(fit.layoutWidth, browser->ViewHeight());
        self->Post(browser, &PdfClient::DoPrint, 100);
    });
}

void PdfClient::DoPrepareManagedTrim(BrowserPtr browser) {
    if (DocumentChanged()) return;
    // The offset depends only on the settings. Together with the margins, the clamped print scale
    // and the marker token, it goes into the marker script.
    firstPageOffset = FirstPageOffsetPt(settings);
    Info(ManagedTrimLogLine(firstPageOffset));
    LogMarkerToken();
    MarkerScriptInput input{firstPageOffset, settings.marginTop, settings.marginBottom,
                            ComputePrintScale(settings).clamped, markerToken};
    EvaluateInPage(browser, ContentEndMarkerScript(input), false,
                   [self = Self(), browser](bool, const nlohmann::json& answer) {
                       if (self->finished) return;
                       self->Info(MarkerPlacedLogLine(answer));
                       // The content height is replaced only when the marker answer yields one;
                       // printing then follows in every case.
                       if (auto height = MarkerContentHeightPx(ReadMarkerAnswer(answer)))
                           self->contentHeightPx = *height;
                       self->DoPrintActual(browser);
                   });
}

void PdfClient::DoPrepareManagedTrimInk(BrowserPtr browser) {
    if (DocumentChanged()) return;
    // Unlike the marker variant, this step uses no marker token. The ink figures are replaced only
    // when the answer can be read.
    firstPageOffset = FirstPageOffsetPt(settings);
    Info(InkTrimLogLine(firstPageOffset));
    EvaluateInPage(browser, InkMeasurementScript(firstPageOffset, settings.marginTop, settings.marginBottom), false,
                   [self = Self(), browser](bool, const nlohmann::json& answer) {
                       if (self->finished) return;
                       self->Info(InkMeasurementsLogLine(answer));
                       if (auto measured = ReadInkMeasurements(answer)) self->ink = *measured;
                       self->DoPrintActual(browser);
                   });
}
