#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Application-shell pages keep their content in panes that scroll on their own, sized to the
// window; a print clips such a pane to its box (with a one-pixel view, to nothing). Before the
// page is measured, every pane that scrolls vertically and holds more than it shows is unfolded
// so that its whole content flows into the document, and so is every box around it that would
// still clip it. Fixed or sticky furniture narrower than the window (headers, side navigation)
// and navigation landmarks stay as they are; form controls are never touched.

// Returns the number of panes unfolded (boxes released around them are not counted).
std::string UnfoldScrollPanesScript();

// The count from the answer; nothing when the answer holds no whole number.
std::optional<int> ReadUnfoldedPaneCount(const nlohmann::json& answer);

// "[PdfClient] Unfolded N scroll pane(s) into the document.", or, without a count,
// "[PdfClient] Unfolding scroll panes gave no answer; the page is printed as it is."
std::string UnfoldedPanesLogLine(std::optional<int> count);
