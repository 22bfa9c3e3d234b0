// Lists the marker links of a PDF printed by Vellix (content end, web elements, bookmarks)
// as one JSON object per line, so their positions can be used without a PDF parser.
#include <iostream>

#include "tools/MarkerLister.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vellix-markers <file.pdf>\n"
                     "  One JSON object per marker link: page, kind, rect (PDF points, origin bottom-left),\n"
                     "  pageHeight, and trail (content end), id (elements, bookmarks), text (bookmarks).\n";
        return 2;
    }
    std::vector<FoundMarker> markers;
    std::string error;
    if (!ListMarkers(argv[1], markers, error)) {
        std::cerr << "vellix-markers: " << error << "\n";
        return 1;
    }
    for (const auto& m : markers) std::cout << MarkerJsonLine(m) << "\n";
    return 0;
}
