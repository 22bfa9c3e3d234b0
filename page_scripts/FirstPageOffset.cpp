/*
 * Turns a first page shorter than the printable height into a point offset, a page-script
 * statement that adds that offset to the first page's top margin, and a log suffix.
 */
#include "page_scripts/FirstPageOffset.h"

#include "common/Text.h"
#include "settings/PrintGeometry.h"

double FirstPageOffsetPt(const ConversionSettings& s) {
    const double printable = PrintableHeightPt(s);
    // Printable 700pt with 430pt available gives 270pt; an available height of 0, negative, or not
    // less than the printable height gives 0.
    if (s.firstPageAvailableHeight > 0 && s.firstPageAvailableHeight < printable)
        return printable - s.firstPageAvailableHeight;
    return 0;
}

std::string FirstPageRuleStatement(double offsetPt, double marginTopPt, double marginBottomPt) {
    if (!(offsetPt > 0)) return "";
    const std::string rule = "@page :first { margin-top: " + FormatReal(offsetPt + marginTopPt) +
                             "pt !important; margin-bottom: " + FormatReal(marginBottomPt) + "pt !important; }";
    return "{const fp = document.createElement('style');fp.textContent = " + QuoteJsString(rule) +
           ";(document.head || document.documentElement).appendChild(fp);}";
}

std::string FirstPageOffsetLogSuffix(double offsetPt) {
    return offsetPt > 0 ? ", first-page offset " + FormatReal(offsetPt) + "pt" : "";
}
