// Lists the marker links of a PDF printed by Vellix (content end, web elements, bookmarks)
// as one JSON object per line, so their positions can be used without a PDF parser.
#include <iostream>
#include <string>

#include "markers/MarkerReader.h"

int main(int argc, char** argv) {
    std::string token, path;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--token=") && token.empty()) token = arg.substr(8);
        else if (path.empty() && !arg.starts_with("--")) path = arg;
        else usage = true;
    }
    if (usage || path.empty() || (argc == 3 && token.empty())) {
        std::cerr << "usage: vellix-markers [--token=<token>] <file.pdf>\n"
                     "  One JSON object per marker link: page, kind, rect (PDF points, origin bottom-left),\n"
                     "  pageHeight, and trail (content end), id (elements, bookmarks), text (bookmarks).\n"
                     "  Only the links of the conversion's token (after \"#\" in their uri) are listed; without\n"
                     "  --token, the one token the file's marker links carry.\n";
        return 2;
    }
    std::vector<FoundMarker> markers;
    std::string error;
    if (!ListMarkers(path, markers, error, token) || (token.empty() && !KeepSoleToken(markers, error))) {
        std::cerr << "vellix-markers: " << error << "\n";
        return 1;
    }
    for (const auto& m : markers) std::cout << MarkerJsonLine(m) << "\n";
    return 0;
}
