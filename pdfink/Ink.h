#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pdfink {

// A rectangle in points from the top-left corner of a page.
struct InkRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Inputs of one ink pass.
struct InkOptions {
    bool canvasPainted = false;                    // the page script found a painted canvas
    std::array<double, 3> canvasRgb{1, 1, 1};      // its colour, 0..1; white when not painted
    int32_t maxPages = 64;                         // pages examined, counted from the last
    std::vector<InkRect> fixedRects;               // areas painted by position:fixed boxes
    bool fixedRuleOnFirstPage = true;
    double firstPageOffset = 0;                    // points at the top of page 1 outside the content
};

// One examined page.
struct PageInk {
    int32_t pageIndex = 0;  // 0-based
    double height = 0;
    bool hasInk = false;
    double inkEnd = 0;      // points from the top
    double inkEndText = 0;
    double inkEndGeom = 0;
    int32_t paintCount = 0;
    int32_t excludedCount = 0;  // dropped by the fixed-box rule in the first measurement
    bool measuredWithoutRule = false;
    bool readable = false;
};

// Outputs of one ink pass; all distances in points from the top of page `lastPage`.
struct InkResult {
    int32_t pages = 0;
    int32_t lastPage = 0;  // 1-based; 0 when no examined page had ink
    double inkEnd = 0;
    double inkEndText = 0;
    double inkEndGeom = 0;
    double pageHeight = 0;
    std::vector<PageInk> examined;  // last page first
    std::string error;              // empty on success
    double readMs = 0;
    double treeMs = 0;
    double measureMs = 0;
};

// Finds the page where visible paint ends and how far down it ends, walking from the last
// page backwards. Never throws: every failure is false with `result.error` set. True means
// the pass ran to the end (lastPage may still be 0).
bool MeasureInk(const std::string& path, const InkOptions& options, InkResult& result);
// The same on a file already in memory (readMs then covers only the indexing).
bool MeasureInkData(std::string data, const InkOptions& options, InkResult& result);

// Whether VELLIX_INK_TRACE begins with "1" (read once per process).
bool InkTraceEnabled();

}  // namespace pdfink
