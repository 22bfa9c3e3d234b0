/*
 * Decides whether a page laid out wider than its viewport is laid out again at a larger width, and
 * applies that decision to the settings. ReadContentWidth gives W, DecideWideFit derives a WideFit
 * from W and V, WideFitLogLine reports it, and ApplyWideFit rewrites the viewport, paper and
 * margins.
 */
#include "page_scripts/WideContentFit.h"

#include <algorithm>
#include <cstdint>

#include "common/Text.h"
#include "page_scripts/AnswerJson.h"

int ReadContentWidth(const nlohmann::json& answer) {
    auto value = answer_json::Value(answer);
    if (!value) return 0;
    return answer_json::AsInt(*value).value_or(0);
}

WideFit DecideWideFit(int contentWidth, int viewportWidth) {
    WideFit fit;
    fit.contentWidth = contentWidth;
    fit.viewportWidth = viewportWidth;
    fit.layoutWidth = viewportWidth;
    // The comparison is done in 64 bits so that V + 1 cannot overflow at INT_MAX. One pixel of
    // excess still counts as fitting.
    if (viewportWidth <= 0 || static_cast<std::int64_t>(contentWidth) <= static_cast<std::int64_t>(viewportWidth) + 1)
        return fit;
    // Example: W 3000 and V 800 give a cap of 3200, so L is 3000 and the factor is 3.75. W 5000
    // gives L 3200, capped, with a factor of 4.
    const std::int64_t cap = 4 * static_cast<std::int64_t>(viewportWidth);
    fit.fits = false;
    fit.capped = cap < contentWidth;
    fit.layoutWidth = static_cast<int>(std::min<std::int64_t>(contentWidth, cap));
    fit.factor = static_cast<double>(fit.layoutWidth) / viewportWidth;
    return fit;
}

std::string WideFitLogLine(const WideFit& fit) {
    if (fit.fits)
        return "[PdfClient] fitWideContent: the content fits the viewport (" + std::to_string(fit.contentWidth) + "px).";
    return "[PdfClient] fitWideContent: content " + std::to_string(fit.contentWidth) + "px wide in a " +
           std::to_string(fit.viewportWidth) + "px viewport; laying out at " + std::to_string(fit.layoutWidth) + "px" +
           (fit.capped ? " (the cap)" : "") + ", paper scaled by " + FormatReal(fit.factor) + ".";
}

// Paper and every margin grow by the same factor, so the wider layout keeps its proportions on the
// paper. A firstPageAvailableHeight that is not positive is left as it is.
void ApplyWideFit(const WideFit& fit, ConversionSettings& s) {
    if (fit.fits) return;
    s.viewportWidth = fit.layoutWidth;
    for (double* v : {&s.paperWidth, &s.paperHeight, &s.marginTop, &s.marginBottom, &s.marginLeft, &s.marginRight})
        *v *= fit.factor;
    if (s.firstPageAvailableHeight > 0) s.firstPageAvailableHeight *= fit.factor;
}
