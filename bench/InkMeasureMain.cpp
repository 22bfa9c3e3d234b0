// Prints the measurement-mode JSON line of each PDF named on the command line, the same line
// the engine prints for --ink-measure=PATH.
#include <cstdio>
#include <string>

#include "engine/InkMeasureMode.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.pdf...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) RunInkMeasure(argv[i]);
    return 0;
}
