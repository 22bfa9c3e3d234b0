// Speed of the ink pass on one PDF:
//  - the whole pass as the client runs it (open, page tree, pages from the last until ink);
//  - every page measured, for a pages-per-second figure comparable with rasterising.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdfink/Document.h"
#include "pdfink/Ink.h"
#include "pdfink/PageMeasure.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of this process (user and system): steadier than wall time on a shared machine.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.pdf [REPEAT]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 20;

    pdfink::InkResult result;
    auto start = Clock::now();
    for (int i = 0; i < repeat; ++i) {
        if (!pdfink::MeasureInk(path, {}, result)) {
            std::fprintf(stderr, "ink pass failed: %s\n", result.error.c_str());
            return 1;
        }
    }
    const double passSeconds = Seconds(start) / repeat;
    std::printf("pass: %d pages, last page with ink %d at %.2f pt, %.3f ms per pass (read %.3f, tree %.3f, measure %.3f ms)\n",
                result.pages, result.lastPage, result.inkEnd, passSeconds * 1000, result.readMs, result.treeMs,
                result.measureMs);

    // Every page of the document, opened once per round; the best round counts (the least
    // disturbed by other work on the machine), with the mean beside it.
    double best = 1e300;
    double total = 0;
    size_t pageCount = 0;
    for (int i = 0; i < repeat; ++i) {
        const double cpuStart = CpuSeconds();
        {
            pdfink::Document doc;  // destroyed inside the timed round
            std::string error;
            if (!doc.Open(path, error)) return 1;
            const auto& pages = doc.Pages();
            for (size_t n = 0; n < pages.size(); ++n) {
                pdfink::PageInk record;
                if (!pdfink::MeasurePage(doc, pages[n], static_cast<int32_t>(n), {}, record, error)) return 1;
            }
            pageCount = pages.size();
        }
        const double round = CpuSeconds() - cpuStart;
        best = std::min(best, round);
        total += round;
    }
    std::printf("every page, processor time: best round %.4f s = %.0f pages/s (mean %.0f pages/s over %d rounds)\n",
                best, pageCount / best, pageCount * repeat / total, repeat);
    return 0;
}
