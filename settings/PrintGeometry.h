#pragma once

#include "settings/ConversionSettings.h"

// Paper arithmetic shared by printing, the content-end steps and the report. Points are 1/72
// inch, CSS pixels 1/96 inch.

// The largest paper side the program prints, in points: users are refused more, and the
// program asks no more of the browser itself.
constexpr double kMaxPaperPoints = 60000.0;

// Printable width and height in points, with landscape swapping the paper.
double PrintableWidthPt(const ConversionSettings& s);
double PrintableHeightPt(const ConversionSettings& s);

struct PrintScale {
    double requested = 1;  // scale/100, or the automatic fit of the printable width to the viewport
    double clamped = 1;    // within the range PrintToPDF accepts, [0.1, 2.0]
    bool automatic = false;
};
PrintScale ComputePrintScale(const ConversionSettings& s);

// Off-screen view height: viewportHeight; 1 for PNG; one printed page tall when a content-end
// option needs it; otherwise 1 (layout of tall pages then costs no painting).
int ComputeViewHeight(const ConversionSettings& s);

// Paper height after the single-page trim, or 0 when the paper is kept.
double TrimmedPaperHeightPt(const ConversionSettings& s, int contentHeightPx, double printScale);
