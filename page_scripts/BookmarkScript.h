#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bookmarks: each heading matched by the selectors (joined into one group) gets a 1-pixel link
// to the bookmark marker host with "?id=<index>&text=<URI-encoded heading text>". Run fire and
// forget. An invalid selector group adds no link at all.
std::string BookmarkLinksScript(const std::vector<std::string>& selectors);

// "[PdfClient] Injecting bookmark links for N selector(s)..."
std::string BookmarkLinksStartLogLine(std::size_t selectorCount);
