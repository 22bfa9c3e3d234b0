#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The content-end marker: just before printing, a 1-pixel link on the content-end marker host
// is placed where the painted flow ends, its URL carrying in "?trail=" the painted space below
// it in points, and the conversion's token after "#". Consumers of the PDF read it back.

struct MarkerScriptInput {
    double firstPageOffsetPt = 0;  // FirstPageOffsetPt; the "@page :first" rule when positive
    double marginTopPt = 0;
    double marginBottomPt = 0;
    double printScale = 1;  // the clamped print scale; the trail is written in points
    std::string token;      // the conversion's marker token, ending the URL after "#"
};

// Returns {flowEnd, anchorBottom, quirksBody, bodyClips, shortBody, insideBody, paintedTail,
// trailPx, bodyTail, anchor, markerBottom}, or {vertical, writingMode} for vertical writing
// (no marker then). Evaluate without awaiting; read with ReadMarkerAnswer.
std::string ContentEndMarkerScript(const MarkerScriptInput& input);

// "[PdfClient] Managed trim: paper trim disabled, appending content-end marker" plus
// ", first-page offset <offset>pt" when the offset is positive.
std::string ManagedTrimLogLine(double firstPageOffsetPt);

// "[PdfClient] Content-end marker placed: " + the answer as received.
std::string MarkerPlacedLogLine(const nlohmann::json& answer);

struct MarkerAnswer {
    bool readable = false;  // the answer held an object value
    double markerBottom = 0, trailPx = 0;  // CSS px; 0 when missing or not a number
};
MarkerAnswer ReadMarkerAnswer(const nlohmann::json& answer);

// The new contentHeightPx: the smallest integer not below markerBottom + trailPx, when that
// sum is positive; nullopt keeps the height measured before.
std::optional<int> MarkerContentHeightPx(const MarkerAnswer& answer);
