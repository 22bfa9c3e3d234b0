#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Page facts for the ink analysis of the printed PDF, measured just before printing: the flow
// below the last painted thing, the canvas colour, and where position-fixed boxes paint.

// Returns {tailPx, flowEnd, paintEnd, anchorBottom, bodyClips, canvasPainted, canvasImage,
// canvasR, canvasG, canvasB, fixedRects, quirks}. Evaluate without awaiting; read with
// ReadInkMeasurements.
std::string InkMeasurementScript(double firstPageOffsetPt, double marginTopPt, double marginBottomPt);

// "[PdfClient] Managed trim (ink): paper trim disabled, measuring the trailing space and
// canvas" plus ", first-page offset <offset>pt" when the offset is positive.
std::string InkTrimLogLine(double firstPageOffsetPt);

// "[PdfClient] Ink measurements: " + the answer as received.
std::string InkMeasurementsLogLine(const nlohmann::json& answer);

// The values kept for the ink analysis; the defaults are the values before any measurement.
struct InkMeasurements {
    double tailPx = 0;     // CSS px of flow below the last painted thing
    double paintEnd = -1;  // CSS px, document coordinates
    bool canvasPainted = false;
    bool canvasImage = false;
    double canvasR = 1, canvasG = 1, canvasB = 1;  // 0..1, composited over white
    std::vector<std::array<double, 4>> fixedRects;  // left, top, right, bottom; CSS px, viewport
};

inline constexpr std::size_t kMaxFixedRects = 500;

// nullopt when the answer holds no object value: keep the values stored before. Otherwise
// missing or mistyped members read as 0 (false for the flags); a fixed rectangle is taken only
// when its first four items are numbers, and at most kMaxFixedRects of them.
std::optional<InkMeasurements> ReadInkMeasurements(const nlohmann::json& answer);
