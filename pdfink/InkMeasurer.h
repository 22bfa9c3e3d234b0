#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pdfink/Document.h"
#include "pdfink/GraphicsState.h"
#include "pdfink/Ink.h"

namespace pdfink {

struct FontMetrics {
    double ascent = 0.9;
    double descent = -0.25;
    bool twoByte = false;
};

// One measurement of one page: interprets its content stream and records the lowest point
// of every paint that counts as ink.
class InkMeasurer {
public:
    static constexpr int64_t kBudget = 5000000;  // tokens per measurement, forms included

    InkMeasurer(Document& doc, const InkOptions& options, const Box& pageBox, const Box& canvasBox, bool fixedRuleOn);

    // Interprets `content` with its own copy of `state`; `formDepth` 0 for the page.
    void WalkContent(std::string_view content, const ObjPtr& resources, const GraphicsState& state, int formDepth);

    // The ink decision for one bounding box in device space.
    void Paint(const GraphicsState& state, Box box, bool solid, const std::array<double, 3>& rgb, double alpha,
               bool text);

    bool hasInk = false;
    double minY = 1e300;
    double minYText = 1e300;
    double minYGeom = 1e300;
    int32_t paintCount = 0;
    int32_t excludedCount = 0;
    int64_t budget = kBudget;
    bool overBudget = false;

private:
    struct TextState;
    FontMetrics LoadFontMetrics(const ObjPtr& resources, std::string_view name);
    void ShowText(GraphicsState& gs, TextState& ts, double count, double adjustment);
    void DrawXObject(GraphicsState& gs, const ObjPtr& resources, std::string_view name, int formDepth);

    Document& doc_;
    const InkOptions& options_;
    Box pageBox_;
    Box canvasBox_;
    bool fixedRuleOn_;
    bool firstPaintSeen_ = false;
    std::map<ObjPtr, std::map<std::string, FontMetrics, std::less<>>> fontCache_;
};

}  // namespace pdfink
