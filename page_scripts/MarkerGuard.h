#pragma once

#include <string>
#include <string_view>

// Links the page made itself on our marker hosts would pass for our markers in the PDF. This
// statement, placed at the start of each script that writes marker links, removes the address
// of every such link that lacks the conversion's token ("#" + token at its end), in the
// document, its open shadow roots and its same-origin frames, and keeps doing so for links
// added or changed later (as by a "beforeprint" handler) until the page is gone. Our own
// links carry the token and stay.
std::string MarkerGuardStatement(std::string_view token);

// "[PdfClient] Marker links of this conversion end in #<token>." (for vellix-markers --token).
std::string MarkerTokenLogLine(std::string_view token);
