/*
 * Finds how far down the last inked page its ink reaches. MeasureInk and MeasureInkData open a
 * Document inside Guarded, which turns every failure and exception into false plus result.error.
 * RunPass measures pages from the last one backwards until one has ink or options.maxPages records
 * exist, and fails if the document's work budget runs out. MeasurePage takes the page box from the
 * inherited MediaBox, decodes the content and runs InkMeasurer on it. It runs InkMeasurer a second
 * time without the fixed-rectangle rule when that rule excluded every paint. Ink ends are
 * distances down from the top of the page box, kept within [0, height].
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/Environment.h"
#include "pdfink/Document.h"
#include "pdfink/Inflate.h"
#include "pdfink/Ink.h"
#include "pdfink/InkMeasurer.h"
#include "pdfink/PageMeasure.h"

namespace pdfink {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A page's content streams decoded and joined, each followed by a line feed. False when one
// cannot be decoded, or (a bound on hostile files) when together they pass the inflate limit.
bool PageContent(Document& doc, const ObjPtr& page, std::string& content) {
    content.clear();
    ObjPtr contents = doc.Get(page, "Contents");
    std::string part;
    if (contents->kind == ObjKind::Array) {
        for (const ObjPtr& item : contents->items) {
            if (!doc.DecodeStream(doc.Resolve(item), part)) return false;
            // The +1 counts the line feed appended after this part, so the joined total,
            // separators included, never passes kInflateLimit.
            if (content.size() + part.size() + 1 > kInflateLimit) return false;
            content += part;
            content.push_back('\n');
        }
        return true;
    }
    // A single stream is decoded straight into content with no trailing line feed. A missing
    // Contents entry, or one of any other kind, leaves content empty and still counts as readable.
    if (contents->kind == ObjKind::Stream) return doc.DecodeStream(contents, content);
    return true;
}

}  // namespace

bool MeasurePage(Document& doc, const ObjPtr& page, int32_t n, const InkOptions& options, PageInk& record,
                 std::string& error) {
    // Used when the inherited MediaBox is absent or has fewer than four entries.
    Box pageBox{0, 0, 612, 792};
    ObjPtr mediaBox = doc.GetInherited(page, "MediaBox");
    if (mediaBox->kind == ObjKind::Array && mediaBox->items.size() >= 4) {
        double e[4];
        for (size_t i = 0; i < 4; ++i) e[i] = doc.NumberOr(mediaBox->items[i], 0);
        // Corners are normalised whatever order they come in, e.g. [0 792 612 0] gives {0, 0, 612,
        // 792}. Non-numeric entries count as 0.
        pageBox = {std::min(e[0], e[2]), std::min(e[1], e[3]), std::max(e[0], e[2]), std::max(e[1], e[3])};
    }
    const double width = pageBox.x1 - pageBox.x0;
    const double height = pageBox.y1 - pageBox.y0;
    // The negated comparisons also reject NaN sizes.
    if (!(width > 1 && width < 1000000) || !(height > 1 && height < 1000000)) {
        error = "unusable MediaBox";
        return false;
    }

    record = PageInk();
    record.pageIndex = n;
    record.height = height;

    std::string content;
    const bool readable = PageContent(doc, page, content);
    ObjPtr resources = doc.GetInherited(page, "Resources");
    // An unreadable page is reported as inked to its full height, so a caller stops here instead
    // of looking past content it could not see.
    if (!readable) {
        record.hasInk = true;
        record.readable = false;
        record.inkEnd = height;
        record.inkEndText = 0;
        record.inkEndGeom = height;
        return true;
    }

    // The fixed-rectangle rule needs at least one rectangle, and applies to page 0 only when
    // fixedRuleOnFirstPage is set.
    const bool ruleOn = !options.fixedRects.empty() && (n > 0 || options.fixedRuleOnFirstPage);
    const double offset = n == 0 ? options.firstPageOffset : 0;
    Box canvasBox = pageBox;
    // The first-page offset lowers the canvas top, e.g. height 792 with offset 72 gives
    // canvasBox.y1 = 720. An offset that is not within (0, height) is ignored.
    if (offset > 0 && offset < height) canvasBox.y1 = pageBox.y1 - offset;

    GraphicsState state;
    state.clip = pageBox;
    InkMeasurer first(doc, options, pageBox, canvasBox, ruleOn);
    first.WalkContent(content, resources, state, 0);

    const InkMeasurer* used = &first;
    std::unique_ptr<InkMeasurer> second;
    // No ink, no budget overrun and a non-zero excluded count means every paint fell inside a
    // fixed rectangle. In that case the page is measured again with the rule off, so it is not
    // taken as blank.
    if (ruleOn && !first.hasInk && !first.overBudget && first.excludedCount > 0) {
        second = std::make_unique<InkMeasurer>(doc, options, pageBox, canvasBox, false);
        second->WalkContent(content, resources, state, 0);
        used = second.get();
        record.measuredWithoutRule = true;
        if (InkTraceEnabled()) {
            std::printf("[ink] page %d: every op was inside a fixed rectangle (%d) - measured without the rule\n",
                        n + 1, first.excludedCount);
        }
    }

    record.readable = true;
    // The excluded count always comes from the first measurement, even when the second one
    // supplies the other fields.
    record.excludedCount = first.excludedCount;
    record.paintCount = used->paintCount;
    // Running out of budget is reported like an unreadable page: full-height ink and readable =
    // false.
    if (used->overBudget) {
        record.hasInk = true;
        record.readable = false;
        record.inkEnd = height;
        record.inkEndGeom = height;
        record.inkEndText = 0;
        return true;
    }
    record.hasInk = used->hasInk;
    // The ink end is the distance from the page top to the lowest inked point, e.g. y1 = 792 and
    // minY = 100 give 692.
    record.inkEnd = used->hasInk ? std::clamp(pageBox.y1 - used->minY, 0.0, height) : 0;
    // minY values stay at their 1e300 start value when nothing of that kind was painted; the 1e299
    // test detects that and reports 0.
    record.inkEndText = used->minYText < 1e299 ? std::clamp(pageBox.y1 - used->minYText, 0.0, height) : 0;
    record.inkEndGeom = used->minYGeom < 1e299 ? std::clamp(pageBox.y1 - used->minYGeom, 0.0, height) : 0;
    // std::clamp passes a NaN through unchanged, so these range checks are what replace a NaN end
    // with a finite one.
    auto within = [&](double v) { return v >= 0 && v <= height; };
    if (!within(record.inkEnd)) record.inkEnd = height;
    if (!within(record.inkEndText)) record.inkEndText = record.inkEnd;
    if (!within(record.inkEndGeom)) record.inkEndGeom = record.inkEnd;
    return true;
}

namespace {

// Times are split into open-and-read, page-tree and measuring phases. readStart is taken before
// Document::Open, so readMs includes the open.
bool RunPass(Document& doc, const InkOptions& options, InkResult& result, Clock::time_point readStart) {
    result.readMs = MsSince(readStart);

    auto start = Clock::now();
    const auto& pages = doc.Pages();
    result.treeMs = MsSince(start);
    result.pages = static_cast<int32_t>(pages.size());
    if (pages.empty()) {
        result.error = "no pages";
        return false;
    }

    start = Clock::now();
    const PageInk* found = nullptr;
    // Walks from the last page backwards; maxPages limits how many records are made, not which
    // page index is reached.
    for (int32_t n = result.pages - 1; n >= 0 && static_cast<int64_t>(result.examined.size()) < options.maxPages; --n) {
        PageInk record;
        if (!MeasurePage(doc, pages[static_cast<size_t>(n)], n, options, record, result.error)) return false;
        // Checked after each page, so the work that spent the budget is discarded with its record.
        if (doc.WorkBudgetSpent()) {
            // No answer is better than one from pages measured only in part.
            result.error = "the document needs more work than the ink pass allows (over " +
                           std::to_string(Document::kMaxDecodedBytes >> 20) + " MB decoded or " +
                           std::to_string(Document::kMaxContentTokens) + " content tokens)";
            return false;
        }
        result.examined.push_back(record);
        if (result.examined.back().hasInk) {
            // The pointer into examined is safe only because the loop breaks before any later
            // push_back could reallocate the vector.
            found = &result.examined.back();
            break;
        }
    }
    if (found) {
        result.lastPage = found->pageIndex + 1;
        result.inkEnd = found->inkEnd;
        result.inkEndText = found->inkEndText;
        result.inkEndGeom = found->inkEndGeom;
        result.pageHeight = found->height;
    } else {
        // With no inked page, pageHeight comes from the first record, which is the document's last
        // page.
        result.lastPage = 0;
        result.inkEnd = 0;
        result.pageHeight = result.examined.empty() ? 0 : result.examined.front().height;
    }
    result.measureMs = MsSince(start);
    return true;
}

// The guarded entry: nothing escapes, every failure becomes false and a text.
template <typename OpenFn>
bool Guarded(InkResult& result, const InkOptions& options, OpenFn open) {
    // Resets every field so nothing from an earlier call survives a failure.
    result = InkResult();
    try {
        auto start = Clock::now();
        Document doc;
        std::string error;
        if (!open(doc, error)) {
            result.error = error;
            return false;
        }
        return RunPass(doc, options, result, start);
    } catch (const std::exception& e) {
        result.error = std::string("ink pass exception: ") + e.what();
    } catch (...) {
        result.error = "ink pass exception";
    }
    return false;
}

}  // namespace

bool InkTraceEnabled() {
    // The static is initialised once, on the first call, so later changes to the variable are not
    // seen.
    static const bool enabled = EnvFlagStartsWith("VELLIX_INK_TRACE", '1');
    return enabled;
}

bool MeasureInk(const std::string& path, const InkOptions& options, InkResult& result) {
    return Guarded(result, options, [&](Document& doc, std::string& error) { return doc.Open(path, error); });
}

bool MeasureInkData(std::string data, const InkOptions& options, InkResult& result) {
    return Guarded(result, options,
                   [&](Document& doc, std::string& error) { return doc.OpenData(std::move(data), error); });
}

}  // namespace pdfink
