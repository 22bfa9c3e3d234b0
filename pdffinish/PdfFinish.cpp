/*
 * Finishes a printed PDF with qpdf. FinishPdf lists the marker links with ListMarkers, optionally
 * builds a new outline from the bookmark markers, optionally removes the marker links from the
 * pages' annotation lists, and then writes the whole file to a temporary file beside the original,
 * which replaces it. The marker reader and qpdf read the file separately, and the page numbers and
 * annotation indexes found by the first are applied to the second. Outline entries are sorted by
 * id, nested by level with a stack of open entries, and linked into the outline tree with /Count
 * values.
 */
#include "pdffinish/PdfFinish.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "common/Files.h"

namespace pdffinish {

namespace {

using Handle = QPDFObjectHandle;

// Bookmark ids are the page's match indexes; they order numerically, anything else after them.
bool IdBefore(const std::string& a, const std::string& b) {
    // At most nine digits, so stol cannot overflow. Longer digit strings count as text.
    auto numeric = [](const std::string& s) {
        return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    bool na = numeric(a), nb = numeric(b);
    // Any numeric id sorts before any non-numeric one. Example: "2" comes before "10" by value,
    // and "10" comes before "abc".
    if (na != nb) return na;
    if (na) return std::stol(a) < std::stol(b);
    return a < b;
}

// Removes the found marker links, which the reader located by page and place in the page's
// annotation list; an entry that is not a link there means the two readings of the file differ.
int StripMarkers(std::vector<Handle>& pages, const std::vector<FoundMarker>& markers) {
    // Indexes are grouped per page in a set, so a duplicate marker is removed once and the pages
    // are visited in ascending order.
    std::map<int, std::set<int>> byPage;
    for (const auto& m : markers) byPage[m.page].insert(m.annotIndex);
    int removed = 0;
    for (const auto& [page, indexes] : byPage) {
        // A page the reader reported but qpdf does not have ends the whole finish with an error,
        // and the original file stays as it was.
        if (page < 1 || page > static_cast<int>(pages.size()))
            throw std::runtime_error("marker link on page " + std::to_string(page) + " of " + std::to_string(pages.size()));
        Handle annots = pages[page - 1].getKey("/Annots");
        std::vector<Handle> kept;
        // A page with no /Annots array has nothing to keep, so its key is removed.
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
            Handle annot = annots.getArrayItem(i);
            if (!indexes.count(i)) {
                kept.push_back(annot);
                continue;
            }
            // The index must still point at a link dictionary. Otherwise the two readings disagree
            // and the throw leaves the file unchanged.
            if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Link"))
                throw std::runtime_error("marker link " + std::to_string(i) + " of page " + std::to_string(page) + " not found");
            ++removed;
        }
        // An emptied list is dropped, not written as an empty array.
        if (kept.empty()) pages[page - 1].removeKey("/Annots");
        else pages[page - 1].replaceKey("/Annots", Handle::newArray(kept));
    }
    return removed;
}

// One outline item with its level. The children are indexes into the same node vector, in document
// order.
struct Node {
    Handle item;
    int level = 0;
    std::vector<size_t> children;
};

// Open items count every visible descendant (PDF outline /Count).
int VisibleDescendants(const std::vector<Node>& nodes, const std::vector<size_t>& children) {
    int n = 0;
    // Every descendant is counted, so each item is written open, with a positive /Count.
    for (size_t c : children) n += 1 + VisibleDescendants(nodes, nodes[c].children);
    return n;
}

// Sets /Parent, /Prev and /Next on each sibling and recurses into its children. /Count is set only
// on items that have children, and /First and /Last on the parent once its list is known.
void LinkChildren(std::vector<Node>& nodes, Handle parent, const std::vector<size_t>& children) {
    for (size_t i = 0; i < children.size(); ++i) {
        Handle item = nodes[children[i]].item;
        item.replaceKey("/Parent", parent);
        if (i > 0) item.replaceKey("/Prev", nodes[children[i - 1]].item);
        if (i + 1 < children.size()) item.replaceKey("/Next", nodes[children[i + 1]].item);
        const auto& own = nodes[children[i]].children;
        if (!own.empty()) {
            LinkChildren(nodes, item, own);
            item.replaceKey("/Count", Handle::newInteger(VisibleDescendants(nodes, own)));
        }
    }
    if (!children.empty()) {
        parent.replaceKey("/First", nodes[children.front()].item);
        parent.replaceKey("/Last", nodes[children.back()].item);
    }
}

void WriteOutline(QPDF& pdf, const std::vector<Handle>& pages, const std::vector<OutlineEntry>& entries) {
    // Without bookmark markers an outline the browser made (tagged output) stays.
    if (entries.empty()) return;
    Handle catalog = pdf.getRoot();
    std::vector<Node> nodes;
    std::vector<size_t> top;
    std::vector<size_t> open;  // the chain of the latest entry and its ancestors
    for (const auto& e : entries) {
        Handle item = pdf.makeIndirectObject(Handle::newDictionary());
        item.replaceKey("/Title", Handle::newUnicodeString(e.title));
        // An /XYZ destination with null left and zoom keeps the viewer's own values, and the top
        // is rounded to two decimals. e.page - 1 relies on the page being at least 1 (see
        // OutlineFromMarkers) and within the count (checked in FinishPdf).
        item.replaceKey("/Dest", Handle::newArray({pages[e.page - 1], Handle::newName("/XYZ"), Handle::newNull(),
                                                   Handle::newReal(e.top, 2), Handle::newNull()}));
        nodes.push_back({item, e.level, {}});
        size_t index = nodes.size() - 1;
        // Nested under the latest entry of a smaller level; a skipped level nests all the same.
        while (!open.empty() && nodes[open.back()].level >= e.level) open.pop_back();
        if (open.empty()) top.push_back(index);
        else nodes[open.back()].children.push_back(index);
        open.push_back(index);
    }
    Handle root = pdf.makeIndirectObject(Handle::newDictionary());
    root.replaceKey("/Type", Handle::newName("/Outlines"));
    LinkChildren(nodes, root, top);
    // The root's /Count is the total number of items.
    root.replaceKey("/Count", Handle::newInteger(VisibleDescendants(nodes, top)));
    catalog.replaceKey("/Outlines", root);
    // Makes viewers open with the outline panel shown.
    catalog.replaceKey("/PageMode", Handle::newName("/UseOutlines"));
}

}  // namespace

std::vector<OutlineEntry> OutlineFromMarkers(const std::vector<FoundMarker>& markers,
                                             const std::map<std::string, int>& levels) {
    std::vector<OutlineEntry> entries;
    std::set<std::string> seen;
    for (const auto& m : markers) {
        // Skips markers that are not bookmarks, markers without a page, and later links whose id
        // was already seen, so the first link in page order gives the entry.
        if (m.link.kind != MarkerKind::Bookmark || m.page < 1 || !seen.insert(m.link.id).second) continue;
        OutlineEntry e;
        e.id = m.link.id;
        e.title = m.link.text;
        auto level = levels.find(m.link.id);
        e.level = level == levels.end() ? 0 : level->second;
        e.page = m.page;
        // The rectangle's two y values may come in either order, and the larger one is the top in
        // PDF coordinates.
        e.top = std::max(m.rect[1], m.rect[3]);
        entries.push_back(std::move(e));
    }
    // The sort is stable, so ids that compare equal, such as "1" and "01", keep their page order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OutlineEntry& a, const OutlineEntry& b) { return IdBefore(a.id, b.id); });
    return entries;
}

FinishResult FinishPdf(const std::string& path, const FinishOptions& options) {
    FinishResult result;
    // With neither option nothing is read or written.
    if (!options.outline && !options.stripMarkers) {
        result.ok = true;
        return result;
    }
    std::string temporary;
    // The temporary file is created before any parsing, so a failure here costs no work.
    FILE* file = OpenTemporaryBeside(path, temporary);
    if (!file) {
        result.error = "cannot create a temporary file beside " + path;
        return result;
    }
    try {
        std::string error;
        // Markers are listed from the file as it is on disk. Every index used later refers to that
        // unmodified file.
        if (!ListMarkers(path, result.markers, error, options.markerToken)) throw std::runtime_error(error);
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        std::vector<Handle> pages = pdf.getAllPages();
        if (options.outline) {
            result.outline = OutlineFromMarkers(result.markers, options.levels);
            for (const auto& e : result.outline)
                if (e.page > static_cast<int>(pages.size())) throw std::runtime_error("bookmark on a missing page");
            WriteOutline(pdf, pages, result.outline);
        }
        if (options.stripMarkers) result.removedLinks = StripMarkers(pages, result.markers);
        QPDFWriter writer(pdf);
        // false tells qpdf not to close the handle, because CloseTemporary closes it.
        writer.setOutputFile(temporary.c_str(), file, false);
        // Page content is copied as it is: only the catalog and the annotation lists change.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    } catch (const std::exception& e) {
        // false discards the temporary file and keeps the original file as it was.
        CloseTemporary(file, temporary, path, false);
        result.error = e.what();
        return result;
    }
    // true moves the temporary file over path, and a failure there is reported as an error.
    if (!CloseTemporary(file, temporary, path, true)) {
        result.error = "cannot replace " + path;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace pdffinish
