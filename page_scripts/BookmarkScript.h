#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Bookmarks: each heading matched by the selectors (joined into one group) gets a 1-pixel link
// to the bookmark marker host with "?id=<index>&text=<URI-encoded heading text>". The heading
// text has its no-break spaces turned into spaces, every run of white space collapsed to one
// space, and is trimmed. An invalid selector group adds no link at all.
// The script's value is a list of [index, level] pairs, one per link, the level being the
// position of the first selector the heading matches (0 = top). Fire and forget when the
// levels are not wanted.
std::string BookmarkLinksScript(const std::vector<std::string>& selectors);

// "[PdfClient] Injecting bookmark links for N selector(s)..."
std::string BookmarkLinksStartLogLine(std::size_t selectorCount);

// The levels answer of BookmarkLinksScript by bookmark index; empty when it cannot be read.
std::map<std::string, int> ReadBookmarkLevels(bool success, const nlohmann::json& answer);
