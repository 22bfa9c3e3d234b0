// The step that unfolds panes scrolling on their own, before anything measures the page.
#include "client/PdfClient.h"
#include "page_scripts/UnfoldScrollPanes.h"

void PdfClient::DoUnfoldScrollPanes(BrowserPtr browser) {
    if (DocumentChanged() || finished) return;
    if (!settings.unfoldScrollPanes) {
        DoLazyImageScroll(browser);
        return;
    }
    EvaluateInPage(browser, UnfoldScrollPanesScript(), false,
                   [self = Self(), browser](bool ok, const nlohmann::json& answer) {
                       if (self->finished) return;
                       self->Info(UnfoldedPanesLogLine(ok ? ReadUnfoldedPaneCount(answer) : std::nullopt));
                       self->DoLazyImageScroll(browser);
                   });
}
