#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Bookmarks: each heading matched by the selectors (the valid ones joined into one group) gets
// a 1-pixel link to the bookmark marker host with "?id=<index>&text=<URI-encoded heading text>"
// and the conversion's token fragment. The heading text has its no-break spaces turned into
// spaces, every run of white space collapsed to one space, and is trimmed. A selector that is
// not valid CSS is left out of the group and named in the answer.
// The script's value is {levels: [[index, level]...], invalid: [selector...]}, one pair per
// link, the level being the position of the first selector the heading matches (0 = top).
std::string BookmarkLinksScript(const std::vector<std::string>& selectors, std::string_view token);

// "[PdfClient] Injecting bookmark links for N selector(s)..."
std::string BookmarkLinksStartLogLine(std::size_t selectorCount);

// The error line for a selector left out: "[PdfClient] Bookmark selector skipped, it is not
// valid CSS: <selector>".
std::string InvalidBookmarkSelectorLogLine(const std::string& selector);

struct BookmarkAnswer {
    std::map<std::string, int> levels;          // bookmark index -> level
    std::vector<std::string> invalidSelectors;  // in the order given
};

// The answer of BookmarkLinksScript; empty when it cannot be read.
BookmarkAnswer ReadBookmarkAnswer(bool success, const nlohmann::json& answer);
