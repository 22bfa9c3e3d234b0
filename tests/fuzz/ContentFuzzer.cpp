// libFuzzer target: the content interpreter and the ink decision. The input is the content
// stream of the only page of a fixed document whose resources hold fonts of each kind,
// graphics states, an image, a form that draws the same input once more, and an undecodable form.
// The first byte picks the options (painted canvas, fixed boxes, first-page offset).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdfink/Ink.h"

namespace {

std::string BuildDocument(const std::string& content) {
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /Resources 4 0 R /Contents 13 0 R >>",
        "<< /Font << /F1 5 0 R /F2 6 0 R /F3 8 0 R >> /ExtGState << /GS0 9 0 R /GS1 10 0 R >>"
        " /XObject << /Im0 11 0 R /Fm0 12 0 R /Fm1 14 0 R >> >>",
        "<< /Type /Font /Subtype /TrueType /FontDescriptor 7 0 R >>",
        "<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /Subtype /CIDFontType2 /FontDescriptor 7 0 R >>] >>",
        "<< /Type /FontDescriptor /Ascent 905 /Descent -212 /FontBBox [-665 -325 2000 1006] >>",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 -200 1000 800] /FontMatrix [0.001 0 0 0.001 0 0] >>",
        "<< /Type /ExtGState /ca 0.5 /CA 0 /LW 3 >>",
        "<< /Type /ExtGState /ca 0 >>",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Length 1 >>\nstream\nx\nendstream",
        // The form's own resources leave itself out: one level of drawing the input again
        // covers forms without letting every input recurse up to the token budget.
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [0.5 0 0 0.5 10 10]"
        " /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 8 0 R >> /ExtGState << /GS0 9 0 R /GS1 10 0 R >>"
        " /XObject << /Im0 11 0 R /Fm1 14 0 R >> >>"
        " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Filter /DCTDecode /Length 1 >>\nstream\nx\nendstream",
    };
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f\r\n";
    char entry[32];
    for (size_t offset : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    pdfink::InkOptions options;
    options.canvasPainted = mode & 1;
    if (options.canvasPainted) options.canvasRgb = {0.9, 0.9, 1};
    if (mode & 2) options.fixedRects = {{0, 0, 612, 60}, {400, 100, 612, 792}};
    options.fixedRuleOnFirstPage = !(mode & 4);
    if (mode & 8) options.firstPageOffset = 100;
    const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    pdfink::InkResult result;
    pdfink::MeasureInkData(BuildDocument(content), options, result);
    return 0;
}
