#pragma once

#include <string>

// Hosts of the marker links placed in the page before printing. They sit under the reserved
// ".invalid" top-level domain, so no lookup of them can ever leave the machine; a consumer of
// the PDF recognises the link annotations by these names.
inline constexpr const char* kContentEndMarkerHost = "content-end.vellix.invalid";
inline constexpr const char* kWebElementMarkerHost = "element.vellix.invalid";
inline constexpr const char* kBookmarkMarkerHost = "bookmark.vellix.invalid";

// A marker URL without its query: https, the host, path "/".
inline std::string MarkerBaseUrl(const char* host) { return std::string("https://") + host + "/"; }
