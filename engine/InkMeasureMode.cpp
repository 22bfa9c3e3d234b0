#include "engine/InkMeasureMode.h"

#include <cstdio>

#include "common/Text.h"
#include "pdfink/Ink.h"

std::string InkMeasureJson(const std::string& path) {
    pdfink::InkResult result;
    const bool ok = pdfink::MeasureInk(path, pdfink::InkOptions(), result);
    const bool readable = result.examined.empty() || result.examined.front().readable;
    return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"pages\":" + std::to_string(result.pages) +
           ",\"lastPage\":" + std::to_string(result.lastPage) + ",\"inkEnd\":" + FormatReal(result.inkEnd) +
           ",\"inkEndText\":" + FormatReal(result.inkEndText) + ",\"inkEndGeom\":" + FormatReal(result.inkEndGeom) +
           ",\"pageHeight\":" + FormatReal(result.pageHeight) + ",\"examined\":" +
           std::to_string(result.examined.size()) + ",\"readable\":" + (readable ? "true" : "false") +
           ",\"error\":" + QuoteJsString(ValidUtf8(result.error)) + "}";
}

int RunInkMeasure(const std::string& path) {
    const std::string line = InkMeasureJson(path) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return 0;
}
