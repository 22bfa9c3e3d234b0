#pragma once

#include <string>
#include <vector>

#include "log/LogContext.h"
#include "settings/ConversionSettings.h"

struct ConsoleMessage {
    std::string level;  // "debug", "log", "warn", "error" or "fatal"
    std::string message;
    std::string source;
    int line = 0;
};

struct ContentEndFigures {
    int page = 0;  // 0: no content end found
    double cut = 0, inkEnd = 0, tail = 0, pageHeight = 0;
};

struct PngCut {
    int fullHeight = 0;  // image rows the capture would have had; 0: not cut
    int height = 0;      // image rows written
    int fullWidth = 0;   // image columns the capture would have had; 0: not cut
    int width = 0;       // image columns written
};

// Everything the report shows, gathered by the client at the end of a conversion.
struct ReportData {
    std::string errorMessage;
    bool buildParseInfo = false;
    int contentWidth = 0;
    int contentHeight = 0;
    double paperWidth = 0, paperHeight = 0;  // the printed page, landscape already applied
    double scaleFactor = 1, fitWideContentScale = 1;
    std::string lazyScroll = "off";
    HttpCacheMode httpCache = HttpCacheMode::Clear;
    bool contentEndInk = false;
    bool contentEndMarker = false;  // contentEndMarker set or firstPageAvailableHeight > 0
    double firstPageOffset = 0;
    ContentEndFigures contentEnd;
    std::string contentEndInkError;
    std::string docTitle, docDescription, docKeywords;
    bool hasElements = false;
    std::string elementsJson;  // the element array text
    std::vector<ConsoleMessage> console;
    int consoleDropped = 0;  // messages the page logged beyond those kept
    PngCut pngCut;
    std::vector<std::string> markerLinks;  // marker links removed from the PDF, one JSON object each
};

std::string BuildReportText(const ReportData& data);

// outputJsonFile, else the output path with its extension replaced by ".json"; never the
// configuration file the settings came from (logged and redirected).
std::string ReportPath(const std::string& outputJsonFile, const std::string& outputPath, const std::string& configFile,
                       const LogContext& log);

// Same file after making both absolute, lower-casing and unifying separators.
bool SamePathLoosely(const std::string& a, const std::string& b);

// Writes the report whole or not at all (temporary file beside it, then rename), encrypted
// when asked. Logs success or failure to the given context.
bool WriteReportFile(const std::string& path, const std::string& text, bool encrypted, const LogContext& log);
