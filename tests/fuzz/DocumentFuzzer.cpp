// libFuzzer target: the PDF reader on arbitrary bytes, with the page walk, inheritance and
// stream decoding of every page's contents and its XObjects.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdfink/Document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pdfink::Document doc;
    std::string error;
    if (!doc.OpenData(std::string(reinterpret_cast<const char*>(data), size), error)) return 0;
    const auto& pages = doc.Pages();
    size_t visited = 0;
    std::string out;
    for (const pdfink::ObjPtr& page : pages) {
        // Pages past the 32nd are not walked, which bounds the work one input can cause however
        // many pages it lists.
        if (++visited > 32) break;
        // The NumberOr results are discarded; the calls are there to run number conversion on
        // whatever the inherited entries hold.
        doc.NumberOr(doc.GetInherited(page, "Rotate"), 0);
        pdfink::ObjPtr box = doc.GetInherited(page, "MediaBox");
        for (const pdfink::ObjPtr& item : box->items) doc.NumberOr(item, 0);
        pdfink::ObjPtr contents = doc.Get(page, "Contents");
        if (contents->kind == pdfink::ObjKind::Array) {
            // Array elements are resolved before decoding, while a single Contents value is passed
            // on exactly as Get returned it.
            for (const pdfink::ObjPtr& item : contents->items) doc.DecodeStream(doc.Resolve(item), out);
        } else {
            doc.DecodeStream(contents, out);
        }
        pdfink::ObjPtr xobjects = doc.Get(doc.GetInherited(page, "Resources"), "XObject");
        if (xobjects->IsDict()) {
            // Every XObject entry is decoded into the same out buffer, which keeps growing across
            // pages.
            for (const auto& [name, ref] : xobjects->entries) doc.DecodeStream(doc.Resolve(ref), out);
        }
    }
    return 0;
}
