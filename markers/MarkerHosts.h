#pragma once

#include <string>
#include <string_view>

// Hosts of the marker links placed in the page before printing. They sit under the reserved
// ".invalid" top-level domain, so no lookup of them can ever leave the machine; a consumer of
// the PDF recognises the link annotations by these names.
inline constexpr const char* kContentEndMarkerHost = "content-end.vellix.invalid";
inline constexpr const char* kWebElementMarkerHost = "element.vellix.invalid";
inline constexpr const char* kBookmarkMarkerHost = "bookmark.vellix.invalid";

// A marker URL without its query: https, the host, path "/".
inline std::string MarkerBaseUrl(const char* host) { return std::string("https://") + host + "/"; }

// Every marker link of one conversion ends in "#" and the conversion's token, a random text the
// page cannot know beforehand: a link the page made itself on a marker host lacks it, so the
// readers never take it for one of ours. The query keeps its keys and format.
inline std::string MarkerFragment(std::string_view token) { return "#" + std::string(token); }

// A fresh token: 32 lowercase hex digits from the system's random source.
std::string NewMarkerToken();
