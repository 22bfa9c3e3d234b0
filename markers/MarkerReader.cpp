/*
 * Reads marker links back out of a printed PDF and reports them. ListMarkers walks each page's
 * link annotations and keeps those whose action URI parses as a marker link and, when a token is
 * given, carries it. For each one it records the page, annotation index, rectangle, MediaBox
 * height and parsed link. KeepSoleToken then narrows a list gathered without a token, and
 * MarkerJsonLine writes each entry as one JSON line.
 */
#include "markers/MarkerReader.h"

#include <set>

#include <nlohmann/json.hpp>

#include "pdfink/Document.h"

namespace {

// Any kind not named falls to the default, so ContentEnd reads as "contentEnd".
const char* KindName(MarkerKind kind) {
    switch (kind) {
        case MarkerKind::WebElement: return "element";
        case MarkerKind::Bookmark: return "bookmark";
        default: return "contentEnd";
    }
}

}  // namespace

bool ListMarkers(const std::string& path, std::vector<FoundMarker>& out, std::string& error, std::string_view token) {
    pdfink::Document doc;
    if (!doc.Open(path, error)) return false;
    const auto& pages = doc.Pages();
    for (size_t p = 0; p < pages.size(); ++p) {
        double pageHeight = 0;
        // MediaBox may sit on a parent page node, hence GetInherited. The height is top minus
        // bottom, e.g. [0 0 612 792] gives 792; a box that is not a four-item array leaves 0.
        auto box = doc.Resolve(doc.GetInherited(pages[p], "MediaBox"));
        if (box->kind == pdfink::ObjKind::Array && box->items.size() == 4)
            pageHeight = doc.NumberOr(box->items[3], 0) - doc.NumberOr(box->items[1], 0);
        auto annots = doc.Get(pages[p], "Annots");
        if (annots->kind != pdfink::ObjKind::Array) continue;
        for (size_t a = 0; a < annots->items.size(); ++a) {
            auto annot = doc.Resolve(annots->items[a]);
            if (!annot->IsDict() || !doc.Get(annot, "Subtype")->IsName("Link")) continue;
            auto action = doc.Get(annot, "A");
            auto uri = doc.Get(action, "URI");
            // Only link annotations whose action holds a string URI can be markers; anything else
            // is passed over, not reported as an error.
            if (uri->kind != pdfink::ObjKind::String) continue;
            auto link = ParseMarkerLink(uri->text);
            if (!link || (!token.empty() && link->token != token)) continue;
            FoundMarker found;
            found.page = static_cast<int>(p + 1);
            // The index counts every entry of Annots, skipped ones included, so it is the place in
            // the full list.
            found.annotIndex = static_cast<int>(a);
            found.pageHeight = pageHeight;
            found.uri = uri->text;
            found.link = *link;
            auto rect = doc.Get(annot, "Rect");
            if (rect->kind == pdfink::ObjKind::Array && rect->items.size() == 4)
                for (int i = 0; i < 4; ++i) found.rect[i] = doc.NumberOr(rect->items[i], 0);
            out.push_back(std::move(found));
        }
    }
    return true;
}

bool KeepSoleToken(std::vector<FoundMarker>& markers, std::string& error) {
    std::set<std::string> tokens;
    for (const auto& m : markers)
        if (!m.link.token.empty()) tokens.insert(m.link.token);
    if (tokens.empty()) return true;
    if (tokens.size() > 1) {
        error = "the marker links carry " + std::to_string(tokens.size()) + " different tokens; name the conversion's with --token";
        return false;
    }
    // Links without a token go too, since an empty token never equals the sole one.
    std::erase_if(markers, [&](const FoundMarker& m) { return m.link.token != *tokens.begin(); });
    return true;
}

std::string MarkerJsonLine(const FoundMarker& m) {
    nlohmann::ordered_json j;
    j["page"] = m.page;
    j["kind"] = KindName(m.link.kind);
    j["rect"] = {m.rect[0], m.rect[1], m.rect[2], m.rect[3]};
    j["pageHeight"] = m.pageHeight;
    if (m.link.trailPt) j["trail"] = *m.link.trailPt;
    if (!m.link.id.empty()) j["id"] = m.link.id;
    // Text is written for every bookmark even when empty, while id appears only when non-empty.
    if (m.link.kind == MarkerKind::Bookmark) j["text"] = m.link.text;
    j["uri"] = m.uri;
    // The replace handler substitutes invalid UTF-8 in the URI or text instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
