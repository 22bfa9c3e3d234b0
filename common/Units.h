#pragma once

// PDF points are 1/72 inch, CSS pixels 1/96 inch; printing at a scale multiplies the pixels first.
// Every caller rounds in the same order (pixels times scale, times 72, over 96), so a length
// converted in two places compares equal.

// Points that `px` CSS pixels cover on paper printed at `printScale`.
constexpr double CssPixelsToPoints(double px, double printScale = 1.0) { return px * printScale * 72.0 / 96.0; }

// Points one CSS pixel covers on paper printed at `printScale`.
constexpr double PointsPerCssPixel(double printScale) { return CssPixelsToPoints(1.0, printScale); }

// CSS pixels (at scale 1) that `pt` points cover.
constexpr double PointsToCssPixels(double pt) { return pt / 72.0 * 96.0; }
