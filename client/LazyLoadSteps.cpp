// After the lazy scroll pass: the loads it started are waited for, bounded by a cap and by the
// conversion time-out, so slow images are printed instead of their placeholders.
#include <algorithm>
#include <chrono>

#include "client/PdfClient.h"
#include "page_scripts/LazyLoadWait.h"

void PdfClient::WaitForLazyLoads(BrowserPtr browser) {
    if (DocumentChanged() || finished) return;
    long long remaining = -1;
    if (conversionTimeoutMs_ > 0)
        remaining = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               conversionTimeoutAt_ - std::chrono::steady_clock::now())
                                               .count());
    const int limit = LazyLoadWaitLimitMs(remaining);
    Info(LazyLoadWaitStartLogLine(limit));
    EvaluateInPage(browser, LazyLoadWaitScript(limit), true, [self = Self(), browser](bool ok, const nlohmann::json& answer) {
        if (self->finished) return;
        self->Info(LazyLoadWaitLogLine(ok ? ReadLazyLoadWait(answer) : std::nullopt));
        self->AfterLazyContent(browser);
    });
}
