// Vellix.Cef: one conversion per run, the version line, or the ink measurement of a PDF.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Text.h"
#include "log/EngineLog.h"
#include "pdfink/ContentEnd.h"
#include "settings/EngineRunOptions.h"
#include "settings/OptionReader.h"

int main(int argc, char** argv) {
    EngineLog::SetDefaultStart(std::chrono::steady_clock::now());
    std::vector<std::string> args(argv, argv + argc);

    if (args.size() == 1) {
        std::fputs("Vellix.Cef v26.5.0\n", stdout);
        return 0;
    }
    if (args.size() == 2 && StartsWith(args[1], "--ink-measure=")) {
        return pdfink::RunInkMeasure(args[1].substr(14));
    }

    EngineRunOptions options;
    if (int code = ReadOptions(args, false, options); code != 0) return code;

    EngineLog::Error("[main] The browser engine is not part of this build yet; options were read and checked.");
    return 1;
}
