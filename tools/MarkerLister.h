#pragma once

#include <string>
#include <vector>

#include "page_scripts/MarkerLinks.h"

// One marker link found in a printed PDF: where it sits and what its query says.
struct FoundMarker {
    int page = 0;            // 1-based
    double rect[4] = {};     // x0 y0 x1 y1 in points, PDF coordinates (origin bottom-left)
    double pageHeight = 0;   // of the MediaBox, to turn y into a distance from the page top
    std::string uri;
    MarkerLink link;
};

// Lists the marker links of a PDF in page order. False with `error` when it cannot be read.
bool ListMarkers(const std::string& path, std::vector<FoundMarker>& out, std::string& error);

// One JSON object (no line break) per marker.
std::string MarkerJsonLine(const FoundMarker& marker);
