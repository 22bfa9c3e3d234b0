// The client's side of the report: gathering its figures and capturing document metadata.
#include "client/OutputReport.h"
#include "client/PdfClient.h"
#include "common/Units.h"
#include "settings/PrintGeometry.h"
#include "page_scripts/AnswerJson.h"
#include "page_scripts/ElementsArray.h"
#include "page_scripts/PageScripts.h"

// Returns at once unless settings.writeReport is set, so callers may call it freely. It copies the
// client's figures into a ReportData and writes it to the path that ReportPath derives from
// outputJsonFile, the output path and the config file. The paper is reported as it lies: A4 at 595
// by 842 pt in landscape is reported as 842 wide and 595 high.
void PdfClient::WriteOutputReport() {
    if (!settings.writeReport) return;
    ReportData d;
    d.errorMessage = errorMessage;
    d.buildParseInfo = settings.buildParseInfo;
    d.contentWidth = settings.viewportWidth;
    d.contentHeight = contentHeightPx;
    d.paperWidth = settings.landscape ? settings.paperHeight : settings.paperWidth;
    d.paperHeight = settings.landscape ? settings.paperWidth : settings.paperHeight;
    d.scaleFactor = printScale;
    d.fitWideContentScale = fitWideContentScale;
    d.lazyScroll = lazyScrollMode;
    d.httpCache = static_cast<HttpCacheMode>(SharedCacheMode());
    d.contentEndInk = settings.contentEndInk;
    // This is true whenever DoPrint would take the marker trim path, including when only
    // firstPageAvailableHeight is set.
    d.contentEndMarker = settings.contentEndMarker || settings.firstPageAvailableHeight > 0;
    d.firstPageOffset = firstPageOffset;
    d.contentEnd = contentEnd;
    // The tail is reported in points at the print scale the current settings give.
    d.contentEnd.tail = CssPixelsToPoints(ink.tailPx, ComputePrintScale(settings).clamped);
    d.contentEndInkError = contentEndInkError;
    d.docTitle = docTitle;
    d.docDescription = docDescription;
    d.docKeywords = docKeywords;
    // This comes from the configured selectors, not from the hasElements member.
    d.hasElements = !settings.webElementsSelectors.empty();
    d.elementsJson = ElementsArrayText(elementsJson);
    d.console = consoleMessages;
    d.pngCut = pngCut;
    d.markerLinks = markerLinksJson;

    std::string path = ReportPath(settings.outputJsonFile, outputPath, settings.configFile, *logContext);
    WriteReportFile(path, BuildReportText(d), settings.encryptedReport, *logContext);
}

// Skips the work, and `next`, when the document has changed. Otherwise the page script's answer
// must be a string that parses to a JSON object before the three fields are set. A missing key
// becomes "", and any other answer leaves the fields as they were. `next` runs in every case
// except when the conversion has already finished.
void PdfClient::CaptureDocumentMetadata(BrowserPtr browser, std::function<void(BrowserPtr)> next) {
    if (DocumentChanged()) return;
    Info("[PdfClient] Capturing document metadata for parseInfo...");
    EvaluateInPage(browser, DocumentMetadataScript(), false,
                   [self = Self(), browser, next = std::move(next)](bool ok, const nlohmann::json& answer) {
                       if (self->finished) return;
                       auto value = ok ? answer_json::Value(answer) : std::nullopt;
                       if (value && value->is_string()) {
                           if (auto meta = answer_json::Parse(value->get<std::string>()); meta && meta->is_object()) {
                               self->docTitle = answer_json::Text(*meta, "docTitle").value_or("");
                               self->docDescription = answer_json::Text(*meta, "docDescription").value_or("");
                               self->docKeywords = answer_json::Text(*meta, "docKeywords").value_or("");
                           }
                       }
                       next(browser);
                   });
}
