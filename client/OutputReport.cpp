/*
 * Builds the conversion report as JSON text from a ReportData, picks the file it goes to and
 * writes it. BuildReportText joins top-level blocks, each written only when its data is present;
 * the parseInfo and console blocks come from helpers in the anonymous namespace. The finished text
 * has URL passwords masked and is made valid UTF-8. ReportPath derives the file name from the
 * output path and uses SamePathLoosely to keep it off the configuration file, and WriteReportFile
 * then writes the text, encrypted when asked.
 */
#include "client/OutputReport.h"

#include <cstdio>
#include <filesystem>

#include "common/Files.h"
#include "common/Text.h"
#include "log/EngineLog.h"
#include "settings/SettingsCrypto.h"

namespace fs = std::filesystem;

namespace {

// Any mode other than ThirdParty and All, Clear included, is reported as "clear".
const char* CacheModeName(HttpCacheMode mode) {
    switch (mode) {
        case HttpCacheMode::ThirdParty: return "thirdParty";
        case HttpCacheMode::All: return "all";
        default: return "clear";
    }
}

// Gathers each member as one "name": value line first, so that commas can be placed afterwards;
// texts taken from the page go through QuoteJsString.
std::string ParseInfoBlock(const ReportData& d) {
    std::vector<std::string> lines = {
        "\"contentWidth\": " + std::to_string(d.contentWidth),
        "\"contentHeight\": " + std::to_string(d.contentHeight),
        "\"paperWidth\": " + FormatReal(d.paperWidth),
        "\"paperHeight\": " + FormatReal(d.paperHeight),
        "\"scaleFactor\": " + FormatReal(d.scaleFactor),
        "\"fitWideContentScale\": " + FormatReal(d.fitWideContentScale),
        "\"lazyScroll\": \"" + d.lazyScroll + "\"",
        std::string("\"httpCache\": \"") + CacheModeName(d.httpCache) + "\"",
    };
    // The ink measurement wins over the marker: when both flags are set, the block reports
    // contentEndMarker false and contentEndInk true.
    if (d.contentEndInk) {
        lines.push_back("\"contentEndMarker\": false");
        lines.push_back("\"contentEndInk\": true");
        lines.push_back("\"firstPageOffset\": " + FormatReal(d.firstPageOffset));
        // The figures appear only when a content end was found, since page 0 means none was.
        if (d.contentEnd.page >= 1) {
            const auto& e = d.contentEnd;
            lines.push_back("\"contentEnd\": { \"page\": " + std::to_string(e.page) + ", \"cut\": " + FormatReal(e.cut) +
                            ", \"inkEnd\": " + FormatReal(e.inkEnd) + ", \"tail\": " + FormatReal(e.tail) +
                            ", \"pageHeight\": " + FormatReal(e.pageHeight) + " }");
        }
        if (!d.contentEndInkError.empty())
            lines.push_back("\"contentEndInkError\": " + QuoteJsString(d.contentEndInkError));
    } else if (d.contentEndMarker) {
        lines.push_back("\"contentEndMarker\": true");
        lines.push_back("\"firstPageOffset\": " + FormatReal(d.firstPageOffset));
    }
    lines.push_back("\"htmlDocTitle\": " + QuoteJsString(d.docTitle));
    lines.push_back("\"htmlDocDescription\": " + QuoteJsString(d.docDescription));
    lines.push_back("\"htmlDocKeywords\": " + QuoteJsString(d.docKeywords));

    std::string out = "  \"parseInfo\": {\n";
    // Every line but the last ends with ",\n". With three lines, the first two get a comma and the
    // third only a newline.
    for (size_t i = 0; i < lines.size(); ++i) out += "    " + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    return out + "  }";
}

// Writes one compact object per message, each on its own line. The caller only calls this for a
// non-empty list.
std::string ConsoleBlock(const std::vector<ConsoleMessage>& messages) {
    std::string out = "  \"console\": [\n";
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        out += "    {\"level\":" + QuoteJsString(m.level) + ",\"message\":" + QuoteJsString(m.message) +
               ",\"source\":" + QuoteJsString(m.source) + ",\"line\":" + std::to_string(m.line) + "}" +
               (i + 1 < messages.size() ? "," : "") + "\n";
    }
    return out + "  ]";
}

std::string FullPath(const std::string& path) {
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(path), ec);
    // If fs::absolute fails, the raw path is returned so a comparison can still be made. Otherwise
    // "." and ".." are removed lexically, without touching the file system.
    return ec ? path : full.lexically_normal().string();
}

}  // namespace

// separate() puts ",\n" before every block but the first. A report with only an error is therefore
// a single member, and one with nothing to show is "{\n\n}".
std::string BuildReportText(const ReportData& d) {
    std::string out = "{\n";
    bool written = false;
    auto separate = [&] {
        if (written) out += ",\n";
        written = true;
    };
    if (!d.errorMessage.empty()) {
        separate();
        out += "  \"error\": " + QuoteJsString(d.errorMessage);
    }
    if (d.buildParseInfo) {
        separate();
        out += ParseInfoBlock(d);
    }
    if (d.hasElements) {
        separate();
        // elementsJson is inserted verbatim, so it must already be array text.
        out += "  \"elements\": " + d.elementsJson;
    }
    if (!d.console.empty()) {
        separate();
        out += ConsoleBlock(d.console);
    }
    if (d.consoleDropped > 0) {
        separate();
        out += "  \"consoleDropped\": " + std::to_string(d.consoleDropped);
    }
    // The object is written when either dimension was cut, with only the cut dimension's pair.
    // Example: fullHeight 5000, height 4000 and fullWidth 0 give { "height": 4000, "fullHeight":
    // 5000 }.
    if (d.pngCut.fullHeight > 0 || d.pngCut.fullWidth > 0) {
        separate();
        std::string members;
        if (d.pngCut.fullHeight > 0)
            members = "\"height\": " + std::to_string(d.pngCut.height) +
                      ", \"fullHeight\": " + std::to_string(d.pngCut.fullHeight);
        if (d.pngCut.fullWidth > 0)
            members += (members.empty() ? "" : ", ") + std::string("\"width\": ") + std::to_string(d.pngCut.width) +
                       ", \"fullWidth\": " + std::to_string(d.pngCut.fullWidth);
        out += "  \"pngCut\": { " + members + " }";
    }
    if (!d.markerLinks.empty()) {
        separate();
        out += "  \"markerLinks\": [\n";
        for (size_t i = 0; i < d.markerLinks.size(); ++i)
            out += "    " + d.markerLinks[i] + (i + 1 < d.markerLinks.size() ? ",\n" : "\n");
        out += "  ]";
    }
    // Page texts and URLs arrive as bytes: the report is valid UTF-8 and shows no password.
    return ValidUtf8(MaskUrlPasswordsInText(out + "\n}"));
}

// An empty path never matches. Backslashes become slashes before the path is made absolute, and
// the result is lower-cased, so "C:\Out\A.json" and "c:/out/a.json" count as the same file.
bool SamePathLoosely(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    auto norm = [](const std::string& p) {
        std::string text = p;
        for (char& c : text)
            if (c == '\\') c = '/';
        return AsciiLower(FullPath(text));
    };
    return norm(a) == norm(b);
}

std::string ReportPath(const std::string& outputJsonFile, const std::string& outputPath, const std::string& configFile,
                       const LogContext& log) {
    std::string path = outputJsonFile;
    if (path.empty()) {
        size_t dot = outputPath.rfind('.');
        // The extension is replaced where there is one: "out/doc.pdf" and "out/doc" both give
        // "out/doc.json".
        path = dot == std::string::npos ? outputPath + ".json" : outputPath.substr(0, dot) + ".json";
    }
    // Example: output "settings.pdf" with configuration "settings.json" collides, so the report
    // goes to "settings.pdf.json". If that also matched, it would go to
    // "settings.pdf.output.json".
    if (SamePathLoosely(path, configFile)) {
        std::string alternative = outputPath + ".json";
        if (SamePathLoosely(alternative, configFile)) alternative = outputPath + ".output.json";
        EngineLog::Error(log, "[PdfClient] Output JSON path is the config file (" + path + "); writing to " + alternative +
                                  " instead so the config survives.");
        path = alternative;
    }
    return path;
}

bool WriteReportFile(const std::string& path, const std::string& text, bool encrypted, const LogContext& log) {
    std::string bytes = text;
    if (encrypted) {
        CryptoResult result = EncryptReport(text);
        if (result.ok) {
            bytes = std::move(result.data);
        } else {
            EngineLog::Error(log, "[PdfClient] Failed to encrypt output JSON: " + result.error);
        }
    }
    // The result of the write alone decides the return value, and each outcome is logged to the
    // caller's context.
    bool ok = WriteFileWhole(path, bytes);
    if (!ok) {
        EngineLog::Error(log, "[PdfClient] Failed to write output JSON: " + path);
        return false;
    }
    EngineLog::Info(log, "[PdfClient] Output JSON saved to: " + path);
    return true;
}
