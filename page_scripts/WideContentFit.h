#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "settings/ConversionSettings.h"

// Wide content: a page laid out wider than the viewport is laid out again at its full width
// (at most four viewports) and the paper grows by the same factor.

// The laid-out width: larger of the root's and the body's scrollWidth.
inline constexpr const char* kContentWidthExpression =
    "Math.max(document.documentElement ? document.documentElement.scrollWidth : 0,"
    "document.body ? document.body.scrollWidth : 0)";

inline constexpr const char* kWideFitMeasureLogLine = "[PdfClient] fitWideContent: measuring the laid-out width...";

// The width from the answer; reals truncated, anything unreadable 0 (taken as fitting).
int ReadContentWidth(const nlohmann::json& answer);

struct WideFit {
    bool fits = true;        // nothing to do: print as is
    int contentWidth = 0;    // W
    int viewportWidth = 0;   // V
    int layoutWidth = 0;     // L = min(W, 4V), the new viewport width
    double factor = 1;       // L / V, applied to paper and margins
    bool capped = false;     // W was wider than four viewports
};

// Fits when W <= V + 1 (or V is not positive: there is nothing to scale against).
WideFit DecideWideFit(int contentWidth, int viewportWidth);

// "[PdfClient] fitWideContent: the content fits the viewport (W px)." or
// "[PdfClient] fitWideContent: content W px wide in a V px viewport; laying out at L px
// (the cap), paper scaled by F." (without the blanks before "px").
std::string WideFitLogLine(const WideFit& fit);

// Sets viewportWidth to L and scales paper, margins and a positive firstPageAvailableHeight.
// No change when the content fits. The factor itself is reported as fitWideContentScale.
void ApplyWideFit(const WideFit& fit, ConversionSettings& settings);
