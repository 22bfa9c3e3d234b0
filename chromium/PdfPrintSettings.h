#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace chromium {

enum PdfPrintMarginType {
    PDF_PRINT_MARGIN_DEFAULT = 0,  // about 1 cm on each side
    PDF_PRINT_MARGIN_NONE = 1,
    PDF_PRINT_MARGIN_CUSTOM = 2,
};

// PrintToPDF settings. Lengths in inches.
struct PdfPrintSettings {
    bool landscape = false;
    bool print_background = false;
    double scale = 0;  // 0: 1.0; otherwise 0.1 to 2.0
    double paper_width = 0;   // 0 (with paper_height 0): US Letter
    double paper_height = 0;
    bool prefer_css_page_size = false;
    PdfPrintMarginType margin_type = PDF_PRINT_MARGIN_DEFAULT;
    double margin_top = 0;
    double margin_right = 0;
    double margin_bottom = 0;
    double margin_left = 0;
    std::string page_ranges;  // "1-5, 8, 11-13"; empty: all pages
    bool display_header_footer = false;
    std::string header_template;  // empty: the browser's default (date and title)
    std::string footer_template;  // empty: the browser's default (URL and page number)
    bool generate_tagged_pdf = false;
    bool generate_document_outline = false;
};

// Receives a printed PDF: its chunks in order, then the end, on the UI thread.
struct PdfChunkSink {
    // One piece of the document; false stops the reading (the end follows with ok false).
    std::function<bool(std::string_view chunk)> chunk;
    // ok: every chunk was delivered and the document is whole. Runs exactly once.
    std::function<void(bool ok)> done;
};

}  // namespace chromium
