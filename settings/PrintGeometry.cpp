/*
 * Computes the print geometry from the settings: the printable area left after margins, with
 * landscape swapping the paper's sides, the print scale, the off-screen view height and the
 * trimmed single-page paper height. The functions read only the settings, plus the measured
 * content height for the trim, so they can be called in any order.
 */
#include "settings/PrintGeometry.h"

#include <algorithm>
#include <cmath>

#include "common/Units.h"

double PrintableWidthPt(const ConversionSettings& s) {
    return (s.landscape ? s.paperHeight : s.paperWidth) - s.marginLeft - s.marginRight;
}

double PrintableHeightPt(const ConversionSettings& s) {
    return (s.landscape ? s.paperWidth : s.paperHeight) - s.marginTop - s.marginBottom;
}

PrintScale ComputePrintScale(const ConversionSettings& s) {
    PrintScale scale;
    if (s.scale <= 0) {
        scale.automatic = true;
        // A scale of 0 or below fits the printable width to the viewport. For example, Letter
        // portrait with no margins is 612 pt, which is 816 CSS pixels; with a 1280-pixel viewport
        // the requested scale is 816 / 1280 = 0.6375.
        scale.requested = PointsToCssPixels(PrintableWidthPt(s)) / s.viewportWidth;
    } else {
        scale.requested = s.scale / 100.0;
    }
    scale.clamped = std::clamp(scale.requested, 0.1, 2.0);
    // std::clamp passes a NaN through, because every comparison with it is false, so a NaN request
    // falls back to 1.0.
    if (std::isnan(scale.requested)) scale.clamped = 1.0;
    return scale;
}

int ComputeViewHeight(const ConversionSettings& s) {
    if (s.viewportHeight > 0) return s.viewportHeight;
    if (s.outputFormat == "png") return 1;
    // Only the content-end options need a view one printed page tall. Any other case keeps the
    // 1-pixel view.
    if (s.contentEndMarker || s.contentEndInk || s.firstPageAvailableHeight > 0) {
        double w = PrintableWidthPt(s), h = PrintableHeightPt(s);
        if (!(w > 0) || !(h > 0)) return 1;
        // The view keeps the printable area's aspect ratio. For example, a 1280-pixel viewport
        // with 612 × 792 pt printable gives round(1656.47) = 1656.
        double view = std::round(s.viewportWidth * h / w);  // halves away from zero
        if (view > 32767) return 32767;
        if (!(view > 0)) return 1;
        return static_cast<int>(view);
    }
    return 1;
}

double TrimmedPaperHeightPt(const ConversionSettings& s, int contentHeightPx, double printScale) {
    if (contentHeightPx <= 0) return 0;
    // The trim applies only when no viewport height was given, unless allowPdfCut permits it.
    if (!(s.viewportHeight == 0 || s.allowPdfCut)) return 0;
    if (s.contentEndMarker || s.contentEndInk || s.firstPageAvailableHeight > 0) return 0;
    double h = CssPixelsToPoints(contentHeightPx, printScale) + s.marginTop + s.marginBottom;
    double vertical = s.landscape ? s.paperWidth : s.paperHeight;
    // The trimmed height is the content plus the vertical margins. When it would not be shorter
    // than the paper's vertical side, 0 is returned and the paper is kept.
    return h < vertical ? h : 0;
}
