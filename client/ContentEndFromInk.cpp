/*
 * Decides where a printed PDF's content ends, so the report can cut the last page below it. It
 * converts the page's fixed boxes from CSS pixels to points and runs the ink measurement. If the
 * fixed-box rule measured less than the script's known paint end, it measures again without the
 * rule. It then turns the ink end, the tail and the page count into a cut point and a content
 * height in CSS pixels, with fallbacks for no ink and for failure, and logs a summary line.
 */
#include "client/ContentEndFromInk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Text.h"
#include "common/Units.h"
#include "log/EngineLog.h"

using pdfink::InkOptions;
using pdfink::InkResult;
using pdfink::PageInk;

namespace {

// Saturates instead of overflowing: values beyond either end clamp to the int32 limits, and NaN
// fails the first test, so it also gives the minimum.
int32_t CeilToInt32(double v) {
    v = std::ceil(v);
    if (!(v > static_cast<double>(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
    if (v > static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

}  // namespace

ContentEndOutputs DecideContentEnd(const ContentEndInputs& in, const ContentEndLogger& logger, const InkRunner& runner) {
    // An injected logger receives every line; without one, lines go to EngineLog by severity.
    auto log = [&](bool error, const std::string& message) {
        if (logger) {
            logger(error, message);
        } else if (error) {
            EngineLog::Error(message);
        } else {
            EngineLog::Info(message);
        }
    };
    // An empty runner means the real pdfink::MeasureInk; tests pass their own.
    const InkRunner run = runner ? runner : InkRunner(pdfink::MeasureInk);

    // Factor from CSS pixels to points at this print scale; every pixel value below is multiplied
    // by it.
    const double f = PointsPerCssPixel(in.printScale);
    // In landscape the paper is turned, so its set width is the page's height.
    const double paperHeight = in.landscape ? in.paperWidth : in.paperHeight;

    InkOptions options;
    options.canvasPainted = in.canvasPainted;
    options.canvasRgb = {in.canvasR, in.canvasG, in.canvasB};
    options.maxPages = 64;
    // Four numbers per box, mapped into page points by scaling and shifting by the left and top
    // margins; a trailing group of fewer than four is ignored.
    for (size_t i = 0; i + 3 < in.fixedRects.size(); i += 4) {
        options.fixedRects.push_back({in.fixedRects[i] * f + in.marginLeft, in.fixedRects[i + 1] * f + in.marginTop,
                                      in.fixedRects[i + 2] * f + in.marginLeft,
                                      in.fixedRects[i + 3] * f + in.marginTop});
    }
    // The fixed-box rule also covers the first page only when the content starts at the page top.
    options.fixedRuleOnFirstPage = in.firstPageOffset <= 0;
    options.firstPageOffset = in.firstPageOffset > 0 ? in.firstPageOffset : 0;

    ContentEndOutputs out;
    InkResult& result = out.ink;
    bool ok = run(in.pdfPath, options, result);
    // Blank space kept below the ink, in points.
    out.tail = in.tailPx * f;

    // The fixed-box rule may have removed real content: the page script knows where the
    // flow's own paint ends, which the ink end must reach.
    if (ok && !options.fixedRects.empty() && in.paintEnd >= 0 && in.firstPageOffset <= 0 && in.viewHeight > 1) {
        // paintEnd is in document pixels, and each printed page holds viewHeight of them.
        const double view = in.viewHeight;
        // Example: paintEnd 1500, view 600 gives 2.5, so the flow ends on page 3; the 1e-9 keeps
        // an exact 1200 on page 2, not 3.
        const double flowPage = std::min(1e9, std::max(1.0, std::ceil(in.paintEnd / view - 1e-9)));
        // Offset of the paint end within its own page, in points: (1500 - 1200) * f for the
        // example above.
        const double flowEnd = (in.paintEnd - (flowPage - 1) * view) * f;
        const double measuredEnd = result.lastPage > 0 ? result.inkEnd : 0;
        // 842 is used when no usable page height came back.
        const double h = result.pageHeight > 1 ? result.pageHeight : 842;
        // Slack before the rule counts as having cut the flow: 1.5% of the page height, but at
        // least 12 points.
        const double tolerance = std::max(0.015 * h, 12.0);
        if (result.lastPage < flowPage || (result.lastPage == flowPage && measuredEnd < flowEnd - tolerance)) {
            log(false, "[PdfClient] Content end (ink): the fixed-box rule cut into the flow's paint (page " +
                           std::to_string(result.lastPage) + " at " + FormatReal(measuredEnd) +
                           "pt, the flow paints to page " + std::to_string(static_cast<int64_t>(flowPage)) + " at " +
                           FormatReal(flowEnd) + "pt) - measuring without it");
            options.fixedRects.clear();
            InkResult fresh;
            // A fresh result is used only if this run succeeds; otherwise a further run writes
            // into result itself, and its outcome decides ok.
            if (run(in.pdfPath, options, fresh)) {
                result = std::move(fresh);
            } else {
                ok = run(in.pdfPath, options, result);
            }
        }
    }

    // Three outcomes: ink found, no ink at all, or the pass failed.
    if (ok && result.lastPage > 0) {
        out.contentEndPage = result.lastPage;
        out.contentEndPageHeight = result.pageHeight;
        // The later of the text end and the geometry end plus one CSS pixel, never past the page
        // bottom.
        out.contentEndInkEnd = std::min(std::max(result.inkEndText, result.inkEndGeom + f), result.pageHeight);
        // The tail is added below the ink, but the cut stays on the page.
        out.contentEndCut = std::min(out.contentEndInkEnd + out.tail, result.pageHeight);
    } else if (ok) {
        // No ink anywhere: the first page is kept down to the tail.
        out.contentEndPage = 1;
        out.contentEndPageHeight = result.pageHeight > 0 ? result.pageHeight : paperHeight;
        out.contentEndInkEnd = 0;
        out.contentEndCut = std::min(out.tail, out.contentEndPageHeight);
    } else {
        // On failure every page is kept whole: the cut is the full paper height on the last page
        // the pass reported, or on page 1.
        out.contentEndInkError = result.error.empty() ? "ink pass failed" : result.error;
        out.contentEndPage = std::max(result.pages, 1);
        out.contentEndPageHeight = paperHeight;
        out.contentEndInkEnd = paperHeight;
        out.contentEndCut = paperHeight;
        log(true, "[PdfClient] Ink pass could not read the output (" + out.contentEndInkError +
                      "); keeping every page whole");
    }

    // Example: page 3, viewHeight 600, cut 150pt, with f = 0.75, gives 2 * 600 + 200 = 1400 px.
    out.contentHeightPx =
        CeilToInt32(static_cast<double>(out.contentEndPage - 1) * in.viewHeight + out.contentEndCut / f);

    std::string line = "[PdfClient] Content end (ink): page " + std::to_string(out.contentEndPage) + "/" +
                       std::to_string(result.pages) + ", ink " + FormatReal(out.contentEndInkEnd) + "pt, tail " +
                       FormatReal(out.tail) + "pt, cut " + FormatReal(out.contentEndCut) + "pt of " +
                       FormatReal(out.contentEndPageHeight);
    // Counts come from the first page examined; the ending page of the measurement is the last
    // one.
    if (!result.examined.empty()) line += ", " + std::to_string(result.examined.front().paintCount) + " painting ops";
    if (!options.fixedRects.empty()) {
        line += ", " + std::to_string(options.fixedRects.size()) + " fixed boxes";
        if (!result.examined.empty()) {
            line += " (" + std::to_string(result.examined.front().excludedCount) + " ops excluded";
            const PageInk& endPage = result.examined.back();
            if (endPage.measuredWithoutRule) {
                line += ", emptied page " + std::to_string(endPage.pageIndex + 1) + " - measured without the rule";
            }
            line += ")";
        }
    }
    line += " [read+xref " + FormatReal(result.readMs) + "ms, page tree " + FormatReal(result.treeMs) +
            "ms, measure " + FormatReal(result.measureMs) + "ms]";
    log(false, line);
    return out;
}
