#pragma once

#include <optional>
#include <string>
#include <string_view>

// The marker links as they appear in a printed PDF: their URLs written and read back.

// The content-end marker's full URL with the trail in points, formatted exactly as the page
// formats it (two decimals, halves rounded away from zero), and the token fragment when given.
std::string ContentEndMarkerUrl(double trailPt, std::string_view token = {});

// Two decimals with the page's rounding rules; the marker's trail query uses it.
std::string FormatFixed2(double value);

enum class MarkerKind { ContentEnd, WebElement, Bookmark };

struct MarkerLink {
    MarkerKind kind = MarkerKind::ContentEnd;
    std::string id;                // web elements and bookmarks
    std::optional<double> trailPt;  // content end
    std::string text;              // bookmarks, percent-decoded
    std::string token;             // the fragment after "#"; empty without one
};

// Recognises a link URI on one of the marker hosts; nullopt for any other URI. The query ends
// at the first "#" (the query values are URI-encoded, so they hold none).
std::optional<MarkerLink> ParseMarkerLink(std::string_view uri);
