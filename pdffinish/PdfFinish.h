#pragma once

#include <map>
#include <string>
#include <vector>

#include "markers/MarkerReader.h"

// The last touches on a printed PDF, made with a PDF library and written whole (temporary file
// beside it, then rename): an outline built from the bookmark marker links, and the removal of
// every marker link. Nothing here throws.
namespace pdffinish {

struct FinishOptions {
    bool outline = false;       // replace the document outline by one entry per bookmark marker
                                // (kept as it is when there is no bookmark marker)
    bool stripMarkers = false;  // remove the marker links (content end, elements, bookmarks)
    // Bookmark id -> level (0 = top); a bookmark missing here is a top-level entry.
    std::map<std::string, int> levels;
    // The conversion's marker token: only links carrying it are taken (empty: every marker link).
    std::string markerToken;
};

struct OutlineEntry {
    std::string id;
    std::string title;
    int level = 0;
    int page = 0;      // 1-based
    double top = 0;    // PDF y of the marker's top edge (origin bottom-left)
};

struct FinishResult {
    bool ok = false;
    std::string error;                  // set when ok is false; the file is then unchanged
    std::vector<FoundMarker> markers;   // every marker link found, in page order
    std::vector<OutlineEntry> outline;  // the entries written, in document order
    int removedLinks = 0;
};

// The outline entries for the bookmark markers: one per bookmark id (its first link), in the
// order of the ids (the page's document order), with the given levels.
std::vector<OutlineEntry> OutlineFromMarkers(const std::vector<FoundMarker>& markers,
                                             const std::map<std::string, int>& levels);

// Reads `path`, applies the options and writes it back whole. With neither option the file
// is not touched and ok is true.
FinishResult FinishPdf(const std::string& path, const FinishOptions& options);

}  // namespace pdffinish
