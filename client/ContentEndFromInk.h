#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pdfink/Ink.h"

// What the conversion client knows when it decides the content end of a printed PDF.
struct ContentEndInputs {
    std::string pdfPath;
    double tailPx = 0;       // CSS px of blank space to keep below the content
    double paintEnd = -1;    // CSS px from the document top where the flow's paint ends; < 0 unknown
    bool canvasPainted = false;
    double canvasR = 1, canvasG = 1, canvasB = 1;
    std::vector<double> fixedRects;  // x0 y0 x1 y1 groups in CSS px, viewport coordinates
    double firstPageOffset = 0;      // points
    double paperWidth = 612, paperHeight = 792;  // points, as set (not swapped)
    double marginTop = 0, marginLeft = 0;        // points
    bool landscape = false;
    double printScale = 1;  // the (clamped) scale the PDF was printed with
    int32_t viewHeight = 0; // CSS px per printed page (the client's ViewHeight)
};

// The decision, as the client stores it for the report.
struct ContentEndOutputs {
    int32_t contentEndPage = 1;
    double contentEndCut = 0;         // points from the page top
    double contentEndInkEnd = 0;      // points from the page top
    double contentEndPageHeight = 0;  // points
    std::string contentEndInkError;   // empty on success
    int32_t contentHeightPx = 0;
    double tail = 0;                  // points
    pdfink::InkResult ink;            // the ink pass result the decision used
};

using InkRunner =
    std::function<bool(const std::string& path, const pdfink::InkOptions& options, pdfink::InkResult& result)>;
// Receives each log line (with its "[PdfClient] " tag) as it is due; `error` marks error lines.
using ContentEndLogger = std::function<void(bool error, const std::string& message)>;

// Runs the ink pass on the saved PDF and decides the content-end page and cut: converts the
// fixed boxes to points, re-measures without them when they ate the flow's paint, and handles
// success, no ink and failure (every page kept whole). Logs the check, the failure and the
// summary line through `log` (default: EngineLog::Info and EngineLog::Error). `run` replaces
// pdfink::MeasureInk in tests.
ContentEndOutputs DecideContentEnd(const ContentEndInputs& inputs, const ContentEndLogger& log = {},
                                   const InkRunner& run = {});
