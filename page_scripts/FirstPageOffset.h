#pragma once

#include <string>

#include "settings/ConversionSettings.h"

// A shorter first page: its top margin grows by the offset, through an "@page :first" rule
// that the content-end marker and ink scripts add to the page.

// Points: the printable height (paper height, or width when landscape, minus the top and bottom
// margins) minus firstPageAvailableHeight, when that is positive and smaller; else 0.
double FirstPageOffsetPt(const ConversionSettings& settings);

// Script statement appending the "@page :first" style element (head, or root without head);
// empty when the offset is not positive.
std::string FirstPageRuleStatement(double offsetPt, double marginTopPt, double marginBottomPt);

// ", first-page offset 269.89pt" when the offset is positive, else empty; ends both trim lines.
std::string FirstPageOffsetLogSuffix(double offsetPt);
