#pragma once

#include <string>
#include <vector>

#include "settings/ConversionSettings.h"

// Texts of the scripts the client runs in the page. Every setting spliced in is a string literal
// written by QuoteJsString.

// Installed in every new document before the page's own scripts: the lazy-loading observer,
// the start object (window.vellix), then the caller's startupScript.
std::string BuildStartupScript(const ConversionSettings& settings);
std::string LazyObserverScript();

inline constexpr const char* kManualStartExpression = "window.startConversionWithVellix === true";
std::string WindowStatusExpression(const std::string& windowStatus);

std::string CustomCssScript(const std::string& css);
std::string ClickElementsScript(const std::vector<std::string>& selectors);
std::string HideElementsScript(const std::vector<std::string>& selectors);

// Larger of the document element's and body's scrollHeight.
inline constexpr const char* kPageHeightExpression =
    "Math.max(document.documentElement ? document.documentElement.scrollHeight : 0,"
    "document.body ? document.body.scrollHeight : 0)";
// Page-coordinate box of the first element matching the selector, or null.
std::string ElementBoxScript(const std::string& selector);
// JSON text with docTitle, docDescription and docKeywords.
std::string DocumentMetadataScript();
