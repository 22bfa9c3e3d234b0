#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "markers/MarkerLinks.h"

// One marker link found in a printed PDF: where it sits and what its query says.
struct FoundMarker {
    int page = 0;            // 1-based
    int annotIndex = 0;      // its place in the page's annotation list
    double rect[4] = {};     // x0 y0 x1 y1 in points, PDF coordinates (origin bottom-left)
    double pageHeight = 0;   // of the MediaBox, to turn y into a distance from the page top
    std::string uri;
    MarkerLink link;
};

// Lists the marker links of a PDF in page order. With a token, only the links carrying it (the
// conversion's own); without, every link on a marker host. False with `error` when the file
// cannot be read.
bool ListMarkers(const std::string& path, std::vector<FoundMarker>& out, std::string& error,
                 std::string_view token = {});

// For a reader that was not told the conversion's token: the links of the one token the PDF's
// marker links carry. Links without a token are never the engine's own (older files, whose
// links carry none at all, keep every link). Several tokens cannot be told apart: false with
// `error`, and the caller names the token.
bool KeepSoleToken(std::vector<FoundMarker>& markers, std::string& error);

// One JSON object (no line break) per marker.
std::string MarkerJsonLine(const FoundMarker& marker);
