#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// Partial conversion: the element matching a selector is left alone at the top-left of an
// otherwise hidden and unpainted document.

// Returns {width, height} of the element's box after isolation, or null without a match.
std::string IsolateElementScript(const std::string& selector);

struct IsolatedSize {
    double width = 0, height = 0;  // 0 when missing or not a number
    bool Found() const { return width > 0 && height > 0; }
};
IsolatedSize ReadIsolatedSize(const nlohmann::json& answer);

// "[PdfClient] Isolating element for partial conversion: " + the selector as given.
std::string IsolationStartLogLine(const std::string& selector);
// "[PdfClient] Isolated element size: 300x120.5px"
std::string IsolatedSizeLogLine(const IsolatedSize& size);

// The failure when no element of positive size matches, for PDF and PNG output alike.
inline constexpr const char* kElementNotFoundMessage = "Element with the specified selector could not be found.";
