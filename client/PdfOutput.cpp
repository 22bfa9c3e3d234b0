// The output steps: PDF through PrintToPDF, PNG through a DevTools screenshot.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>

#include "chromium/Browser.h"
#include "client/PdfClient.h"
#include "settings/PrintGeometry.h"
#include "common/Files.h"
#include "common/Text.h"
#include "page_scripts/AnswerJson.h"
#include "page_scripts/IsolationScript.h"
#include "page_scripts/PageScripts.h"
#include "client/ContentEndFromInk.h"

namespace {

// Why the output path could not be written. The probe leaves no file behind that was not
// there before: a failed conversion must not leave an empty document.
std::string PrintFailureReason(const std::string& path) {
    // Opens an existing file for writing without creating it. Only when the file is absent does it
    // try an exclusive create. An empty reason means the path could be opened for writing.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        // Exclusive: only a file this probe made itself is removed again (never a link's target).
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        int err = errno;
        if (err == EACCES || err == EPERM) return " (access denied)";
        return " (error " + std::to_string(err) + ")";
    }
    ::close(fd);
    if (created) ::unlink(path.c_str());
    return {};
}

// The page height answer: a positive whole number of CSS pixels (reals truncated) that still
// leaves room for the +1 rounding guard; nothing otherwise.
std::optional<int> MeasuredPageHeight(bool ok, const nlohmann::json& answer) {
    auto value = ok ? answer_json::Value(answer) : std::nullopt;
    auto height = value ? answer_json::AsInt(*value) : std::nullopt;
    // Zero, negative or missing answers give nothing. INT_MAX is excluded so the caller's +1 guard
    // cannot overflow.
    if (height && *height > 0 && *height < INT_MAX) return height;
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- PDF

void PdfClient::DoPrint(BrowserPtr browser) {
    // The wide-content fit runs first, for PDF output without a fixed view height. It is skipped
    // once wideContentFitted is set, and this call returns after starting it.
    if (DocumentChanged()) return;
    if (settings.fitWideContent && !wideContentFitted && settings.viewportHeight == 0 &&
        settings.outputFormat != "png") {
        DoFitWideContent(browser);
        return;
    }
    // Ink-based trimming wins over marker trimming. Marker trimming is also chosen when only
    // firstPageAvailableHeight is set; with neither, the print starts directly.
    auto next = [](PdfClient& self, BrowserPtr b) {
        if (self.settings.contentEndInk) self.DoPrepareManagedTrimInk(b);
        else if (self.settings.contentEndMarker || self.settings.firstPageAvailableHeight > 0)
            self.DoPrepareManagedTrim(b);
        else self.DoPrintActual(b);
    };
    // The height is measured only while it is unknown, so a later call reuses it.
    if (contentHeightPx > 0) {
        next(*this, browser);
        return;
    }
    Info("[PdfClient] Measuring page height for PDF auto-fit...");
    EvaluateInPage(browser, kPageHeightExpression, false,
                   [self = Self(), browser, next](bool ok, const nlohmann::json& answer) {
                       if (self->finished) return;
                       // A failed or unusable measurement leaves contentHeightPx at 0 and still
                       // goes on to print. An answer of 1000 gives 1001.
                       if (auto height = MeasuredPageHeight(ok, answer)) {
                           self->contentHeightPx = *height + 1;
                           self->Info("[PdfClient] PDF content height: " + std::to_string(self->contentHeightPx) +
                                      "px (incl. +1px rounding guard)");
                       }
                       next(*self, browser);
                   });
}

// The clamped scale is stored in printScale for the print and the report. A positive trimmed
// height overwrites the vertical paper dimension in settings itself, so any later print of this
// conversion uses the trimmed paper. In landscape that dimension is paperWidth.
void PdfClient::DoPrintActual(BrowserPtr browser) {
    if (DocumentChanged()) return;
    Info("[PdfClient] Starting PrintToPDF...");
    PrintScale scale = ComputePrintScale(settings);
    if (scale.automatic)
        Info("[PdfClient] Auto scale: " + FormatReal(scale.requested) + " (viewport=" +
             std::to_string(settings.viewportWidth) + "px)");
    if (scale.clamped != scale.requested)
        Info("[PdfClient] Clamping scale " + FormatReal(scale.requested) + " to " + FormatReal(scale.clamped) +
             " (Chromium PrintToPDF allowed range is [0.1, 2.0]).");
    printScale = scale.clamped;

    double trimmed = TrimmedPaperHeightPt(settings, contentHeightPx, printScale);
    if (trimmed > 0) {
        double& vertical = settings.landscape ? settings.paperWidth : settings.paperHeight;
        Info("[PdfClient] Trimming paper height from " + FormatReal(vertical) + "pt to content height " +
             FormatReal(trimmed) + "pt.");
        vertical = trimmed;
        trimmedPrint_ = true;
    }
    PrintWithCurrentPaper(browser);
}

void PdfClient::PrintWithCurrentPaper(BrowserPtr browser) {
    chromium::PdfPrintSettings pdf;
    pdf.landscape = settings.landscape;
    pdf.print_background = settings.printBackground;
    pdf.scale = printScale;
    // Settings hold points and the print settings take inches. For example, 595 pt / 72 gives
    // about 8.26 in, and 842 pt gives about 11.69 in.
    pdf.paper_width = settings.paperWidth / 72.0;
    pdf.paper_height = settings.paperHeight / 72.0;
    // With this off, a CSS @page size cannot override the paper chosen here.
    pdf.prefer_css_page_size = false;
    pdf.margin_type = chromium::PDF_PRINT_MARGIN_CUSTOM;
    pdf.margin_top = settings.marginTop / 72.0;
    pdf.margin_right = settings.marginRight / 72.0;
    pdf.margin_bottom = settings.marginBottom / 72.0;
    pdf.margin_left = settings.marginLeft / 72.0;
    pdf.display_header_footer = settings.displayHeaderFooter;
    if (settings.tagged) {
        Info("[PdfClient] Tagged PDF generation enabled (generate_tagged_pdf + document_outline).");
        pdf.generate_tagged_pdf = true;
        pdf.generate_document_outline = true;
    }
    if (!settings.pageRanges.empty()) {
        Info("[PdfClient] Applying page_ranges: " + settings.pageRanges);
        pdf.page_ranges = settings.pageRanges;
    }
    // The PDF streams into a temporary file beside the output; it is put in place only when
    // the whole conversion has succeeded (OnPrintResult).
    auto file = std::make_shared<WholeFileWriter>(outputPath);
    chromium::PdfChunkSink sink;
    // Each chunk returns false when the file cannot be opened or the bytes cannot be written.
    sink.chunk = [file](std::string_view bytes) { return file->Open() && file->Write(bytes); };
    // On success the file is held, not yet committed. A failed print, or a conversion that already
    // ended, abandons the file and reports a null print.
    sink.done = [self = Self(), file](bool ok) {
        // A conversion that already ended (time-out, cancel) leaves no print behind.
        if (ok && !self->finished) ok = file->Open() && file->Hold();
        else file->Abandon();
        self->OnPrintResult(ok ? file : nullptr);
    };
    // Marks the print as under way before PrintToPDF starts; Printing() exposes this to tests.
    printing_ = true;
    browser->PrintToPDF(pdf, std::move(sink));
}

// Runs the remaining steps on the temporary file in order: possibly a reprint of a spilled trim,
// ink analysis, then outline and marker cleanup. After that, Commit replaces the output. Each step
// that ends the conversion or starts another print returns early, leaving the old output
// untouched. A report is written only when there is something to put in it, and WriteOutputReport
// still checks writeReport.
void PdfClient::OnPrintResult(std::shared_ptr<WholeFileWriter> print) {
    if (finished) return;  // a time-out already ended the conversion
    const std::string& path = outputPath;
    if (!print) {
        FailConversion("PrintToPDF failed for: " + path + PrintFailureReason(path));
        return;
    }
    print_ = std::move(print);  // an earlier print of this conversion goes
    const std::string printed = print_->TemporaryPath();
    if (ReprintSpilledTrim(printed)) return;
    if (settings.contentEndInk) ComputeContentEndFromInk(printed);
    if (!FinishPrintedPdf(printed)) return;
    // On a failed commit the held print is dropped, and the failure message carries the probed
    // reason for the output path.
    if (!print_->Commit()) {
        print_.reset();
        FailConversion("PrintToPDF failed for: " + path + PrintFailureReason(path));
        return;
    }
    print_.reset();
    Info("[PdfClient] PDF saved to: " + path);
    if (settings.buildParseInfo || !settings.webElementsSelectors.empty() || !consoleMessages.kept.empty() ||
        !markerLinksJson.empty())
        WriteOutputReport();
    EndWithSuccess();
}

// Safe to call with no print held; it only resets the pointer then.
void PdfClient::DiscardPrint() {
    if (print_) print_->Abandon();
    print_.reset();
}

// Feeds the ink figures measured in the page and the paper geometry into DecideContentEnd. Its
// messages are logged as errors or info according to its flag. The result overwrites contentEnd,
// contentEndInkError and contentHeightPx.
void PdfClient::ComputeContentEndFromInk(const std::string& path) {
    ContentEndInputs in;
    in.pdfPath = path;
    in.tailPx = ink.tailPx;
    in.paintEnd = ink.paintEnd;
    in.canvasPainted = ink.canvasPainted;
    in.canvasR = ink.canvasR;
    in.canvasG = ink.canvasG;
    in.canvasB = ink.canvasB;
    // The fixed rectangles arrive in groups and are flattened into one list.
    for (const auto& r : ink.fixedRects) in.fixedRects.insert(in.fixedRects.end(), r.begin(), r.end());
    in.firstPageOffset = firstPageOffset;
    in.paperWidth = settings.paperWidth;
    in.paperHeight = settings.paperHeight;
    in.marginTop = settings.marginTop;
    in.marginLeft = settings.marginLeft;
    in.landscape = settings.landscape;
    // The scale is recomputed from the settings rather than read from printScale.
    in.printScale = ComputePrintScale(settings).clamped;
    in.viewHeight = ViewHeight();
    auto out = DecideContentEnd(in, [self = Self()](bool error, const std::string& message) {
        if (error) self->Error(message);
        else self->Info(message);
    });
    contentEnd = {out.contentEndPage, out.contentEndCut, out.contentEndInkEnd, out.tail, out.contentEndPageHeight};
    contentEndInkError = out.contentEndInkError;
    contentHeightPx = out.contentHeightPx;
}

// ---------------------------------------------------------------- PNG

void PdfClient::DoCaptureScreenshot(BrowserPtr browser) {
    // Without a selector, the page height is measured. If the measurement fails, the viewport
    // width stands in: 1024 gives a height of 1025. With a selector, the element's box sets the
    // height instead, and a box without positive width and height fails the conversion.
    if (DocumentChanged()) return;
    auto resizeAndCapture = [](PdfClient& self, BrowserPtr b) {
        self.BoundPng();
        // Only the view height changes. The capture runs 200 ms later through Post, which holds
        // the client.
        b->SetViewSize(b->ViewWidth(), self.pngViewHeight);
        self.Post(b, &PdfClient::DoCapturePng, 200);
    };
    if (settings.visibleWebElementSelector.empty()) {
        Info("[PdfClient] Measuring page height for PNG screenshot...");
        EvaluateInPage(browser, kPageHeightExpression, false,
                       [self = Self(), browser, resizeAndCapture](bool ok, const nlohmann::json& answer) {
                           if (self->finished) return;
                           self->contentHeightPx =
                               MeasuredPageHeight(ok, answer).value_or(self->settings.viewportWidth) + 1;
                           std::string line = "[PdfClient] PNG content height: " +
                                              std::to_string(self->contentHeightPx) + "px";
                           if (self->settings.viewportHeight >= 1)
                               line += " (will clip to " + std::to_string(self->settings.viewportHeight) + "px)";
                           self->Info(line);
                           resizeAndCapture(*self, browser);
                       });
        return;
    }
    Info("[PdfClient] Measuring bbox for selector: " + settings.visibleWebElementSelector);
    EvaluateInPage(
        browser, ElementBoxScript(settings.visibleWebElementSelector), false,
        [self = Self(), browser, resizeAndCapture](bool ok, const nlohmann::json& answer) {
            if (self->finished) return;
            auto box = ok ? answer_json::Value(answer) : std::nullopt;
            double x = 0, y = 0, w = 0, h = 0;
            if (box && box->is_object()) {
                x = answer_json::Number(*box, "x").value_or(0);
                y = answer_json::Number(*box, "y").value_or(0);
                w = answer_json::Number(*box, "width").value_or(0);
                h = answer_json::Number(*box, "height").value_or(0);
            }
            if (!(w > 0 && h > 0)) {
                self->FailConversion(kElementNotFoundMessage);
                return;
            }
            self->Info("[PdfClient] bbox x=" + FormatReal(x) + " y=" + FormatReal(y) + " w=" + FormatReal(w) +
                       " h=" + FormatReal(h));
            self->elementBox = {x, y, w, h, true};
            // A box at y 100.2 with height 50.5 gives ceil(150.7) + 1 = 152. A bottom that is out
            // of range or not a number becomes 1.
            double bottom = std::ceil(y + h) + 1;
            self->contentHeightPx = (bottom >= 1 && bottom < INT_MAX) ? static_cast<int>(bottom) : 1;
            resizeAndCapture(*self, browser);
        });
}

namespace {

// The scale setting is a percentage, so 150 gives 1.5. A value below 1 means 1.0.
double CaptureScale(const ConversionSettings& settings) { return settings.scale >= 1 ? settings.scale / 100.0 : 1.0; }

}  // namespace

void PdfClient::BoundPng() {
    const double s = CaptureScale(settings);
    // The most CSS pixels the image may show across and down, at the capture scale.
    auto cssLimit = [s](int imagePixels) { return std::max(1, static_cast<int>(std::floor(imagePixels / s))); };
    const int limit = cssLimit(settings.pngMaxHeight);
    const int widthLimit = cssLimit(settings.pngMaxWidth);
    // What the image would show: the page's measured height without its +1 rounding guard.
    const double shown = elementBox.valid ? elementBox.height
                                          : (settings.viewportHeight > 0 ? settings.viewportHeight : contentHeightPx - 1);
    const double shownWidth = elementBox.valid ? elementBox.width : settings.viewportWidth;
    pngViewHeight = std::min(contentHeightPx, limit);
    pngClipWidth = std::min(settings.viewportWidth, widthLimit);
    if (elementBox.valid) {
        if (elementBox.height > limit) elementBox.height = limit;
        if (elementBox.width > widthLimit) elementBox.width = widthLimit;
        double bottom = std::ceil(elementBox.y + elementBox.height) + 1;
        // For an element, the view height follows the clamped box's bottom, not the page height.
        pngViewHeight = (bottom >= 1 && bottom < INT_MAX) ? static_cast<int>(bottom) : 1;
    }
    // The pixel count is capped at INT_MAX before the cast.
    auto imagePixels = [s](double css) { return static_cast<int>(std::min<double>(std::ceil(css * s), INT_MAX)); };
    // For example, 5000 CSS pixels shown at scale 1.5 with pngMaxHeight 4000 gives limit 2666,
    // fullHeight 7500 and height floor(3999) = 3999. The cut is logged as an error but does not
    // fail the conversion.
    if (shown > limit) {
        pngCut.fullHeight = imagePixels(shown);
        pngCut.height = static_cast<int>(std::floor(limit * s));
        Error("[PdfClient] PNG cut to " + std::to_string(pngCut.height) + " of " + std::to_string(pngCut.fullHeight) +
              " pixels (pngMaxHeight " + std::to_string(settings.pngMaxHeight) + ").");
    }
    if (shownWidth > widthLimit) {
        pngCut.fullWidth = imagePixels(shownWidth);
        pngCut.width = static_cast<int>(std::floor(widthLimit * s));
        Error("[PdfClient] PNG cut to " + std::to_string(pngCut.width) + " of " + std::to_string(pngCut.fullWidth) +
              " pixels wide (pngMaxWidth " + std::to_string(settings.pngMaxWidth) + ").");
    }
}

// Chooses a clip in one of three ways. An element uses its clamped box. A fixed view height is
// clipped to the smaller of that height and the CSS limit. Otherwise a clip is set only when the
// scale is not 1 or the width was cut, because the view itself is already sized to the capture.
void PdfClient::DoCapturePng(BrowserPtr browser) {
    if (DocumentChanged()) return;
    Info("[PdfClient] Starting Page.captureScreenshot...");
    const double s = CaptureScale(settings);
    chromium::DictionaryValue params = {{"format", "png"}};
    auto clip = [&](double x, double y, double w, double h) {
        params["clip"] = {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"scale", s}};
    };
    if (elementBox.valid) clip(elementBox.x, elementBox.y, elementBox.width, elementBox.height);
    else if (settings.viewportHeight > 0)
        clip(0, 0, pngClipWidth, std::min(settings.viewportHeight, std::max(1, int(settings.pngMaxHeight / s))));
    else if (s != 1.0 || pngCut.fullWidth > 0) clip(0, 0, pngClipWidth, pngViewHeight);
    printing_ = true;
    CallDevTools(browser, "Page.captureScreenshot", params, [self = Self()](bool ok, const nlohmann::json& answer) {
        if (self->finished) return;
        if (!ok) {
            self->FailConversion("Page.captureScreenshot DevTools call failed.");
            return;
        }
        // The image arrives base64-encoded, and an answer without data fails the conversion.
        std::string data = answer_json::Text(answer, "data").value_or("");
        if (data.empty()) {
            self->FailConversion("Page.captureScreenshot: no image data in response.");
            return;
        }
        // Unlike the PDF print, the PNG is written straight to outputPath with WriteFileWhole
        // instead of being held aside first.
        if (!WriteFileWhole(self->outputPath, Base64Decode(data))) {
            self->FailConversion("Failed to write output file: " + self->outputPath);
            return;
        }
        self->Info("[PdfClient] PNG saved to: " + self->outputPath);
        // A cut image triggers a report so that its full size is recorded.
        if (self->settings.buildParseInfo || !self->consoleMessages.kept.empty() || self->pngCut.fullHeight > 0 ||
            self->pngCut.fullWidth > 0)
            self->WriteOutputReport();
        self->EndWithSuccess();
    });
}
