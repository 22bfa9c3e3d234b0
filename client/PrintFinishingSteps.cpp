// Steps around printing that make the delivered PDF whole: code boxes that scroll sideways are
// let wrap before printing; a trimmed print that spilled onto a second page is printed again
// at the height of its ink; the saved PDF gets its outline and loses its marker links on request.
#include <cmath>

#include "client/PdfClient.h"
#include "common/Text.h"
#include "page_scripts/CodeBlockWrap.h"
#include "pdffinish/PdfFinish.h"
#include "pdfink/Ink.h"
#include "settings/PrintGeometry.h"

void PdfClient::DoWrapCodeBlocks(BrowserPtr browser) {
    if (DocumentChanged()) return;
    if (!settings.wrapCodeBlocks) {
        DoAnchorInjection(browser);
        return;
    }
    EvaluateInPage(browser, WrapCodeBlocksScript(), false, [self = Self(), browser](bool ok, const nlohmann::json& answer) {
        if (self->finished) return;
        auto count = ok ? ReadWrappedCodeBlocks(answer) : std::nullopt;
        if (count && *count > 0) self->Info(WrappedCodeBlocksLogLine(*count));
        self->DoAnchorInjection(browser);
    });
}

bool PdfClient::ReprintSpilledTrim(const std::string& path) {
    if (!trimmedPrint_ || spillReprints_ >= 2 || !browser_) return false;
    pdfink::InkResult measured;
    if (!pdfink::MeasureInk(path, pdfink::InkOptions{}, measured)) {
        Error("[PdfClient] Cannot read the trimmed print back: " + measured.error);
        return false;
    }
    if (measured.pages <= 1) return false;
    double& vertical = settings.landscape ? settings.paperWidth : settings.paperHeight;
    const double printable = vertical - settings.marginTop - settings.marginBottom;
    // One CSS pixel at the print scale, so a rounding of the layout cannot push a sliver over.
    const double guard = printScale * 0.75;
    double needed = 0;
    std::string reason;
    if (spillReprints_ == 0 && measured.lastPage >= 1) {
        needed = (measured.lastPage - 1) * printable + measured.inkEnd + settings.marginBottom + guard;
        reason = "its ink ends " + FormatReal(measured.inkEnd) + "pt down page " + std::to_string(measured.lastPage);
    } else {
        // No ink to go by, or the ink height spilled again (blank layout below the ink): every
        // page's whole printable height.
        needed = measured.pages * printable + settings.marginTop + settings.marginBottom;
        reason = "holding all its pages";
    }
    needed = std::ceil(needed * 100) / 100;
    if (needed > kMaxPaperPoints) {
        // Content that grows with every print would soon ask the browser for a page it refuses.
        FailConversion("The trimmed print has " + std::to_string(measured.pages) + " pages; one page holding them (" +
                       FormatReal(needed) + "pt) would be taller than the largest paper, " +
                       FormatReal(kMaxPaperPoints) + "pt.");
        return true;
    }
    ++spillReprints_;
    Info("[PdfClient] The trimmed print has " + std::to_string(measured.pages) + " pages; " + reason +
         ". Printing again as one page of " + FormatReal(needed) + "pt.");
    vertical = needed;
    PrintWithCurrentPaper(browser_);
    return true;
}

bool PdfClient::FinishPrintedPdf(const std::string& path) {
    if (!settings.pdfOutline && !settings.stripMarkerLinks) return true;
    pdffinish::FinishOptions options;
    options.outline = settings.pdfOutline;
    options.stripMarkers = settings.stripMarkerLinks;
    options.levels = bookmarkLevels;
    options.markerToken = markerToken;
    pdffinish::FinishResult result = pdffinish::FinishPdf(path, options);
    if (!result.ok) {
        FailConversion("Finishing the PDF failed: " + result.error);
        return false;
    }
    if (options.outline)
        Info("[PdfClient] PDF outline: " + std::to_string(result.outline.size()) + " entr" +
             (result.outline.size() == 1 ? "y" : "ies") + " from the bookmark links.");
    if (options.stripMarkers) {
        for (const auto& marker : result.markers) markerLinksJson.push_back(MarkerJsonLine(marker));
        Info("[PdfClient] Removed " + std::to_string(result.removedLinks) +
             " marker link(s) from the PDF; the report lists them under markerLinks.");
    }
    return true;
}
