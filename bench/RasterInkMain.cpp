// The oracle's side of the comparison: given the pages of a PDF rasterised to binary PGM
// files (pdftoppm -gray) at DPI, prints the last page that has a pixel darker than
// THRESHOLD and the distance in points from that page's top to its lowest such row:
//   LAST_PAGE INK_END_PT PAGE_HEIGHT_PT   (LAST_PAGE 0 when no page has ink)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Gray {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

bool ReadPgm(const char* path, Gray& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    if (!in || magic != "P5" || maxValue != 255 || image.width <= 0 || image.height <= 0) return false;
    in.get();
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    return static_cast<size_t>(in.gcount()) == image.pixels.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DPI THRESHOLD PAGE1.pgm [PAGE2.pgm...]\n", argv[0]);
        return 2;
    }
    const double dpi = std::atof(argv[1]);
    const int threshold = std::atoi(argv[2]);
    int lastPage = 0;
    double inkEnd = 0;
    double pageHeight = 0;
    for (int i = argc - 1; i >= 3 && lastPage == 0; --i) {
        Gray image;
        if (!ReadPgm(argv[i], image)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        if (i == argc - 1) pageHeight = image.height * 72.0 / dpi;
        for (int row = image.height - 1; row >= 0 && lastPage == 0; --row) {
            const unsigned char* p = &image.pixels[static_cast<size_t>(row) * image.width];
            for (int x = 0; x < image.width; ++x) {
                if (p[x] < threshold) {
                    lastPage = i - 2;
                    inkEnd = (row + 1) * 72.0 / dpi;
                    pageHeight = image.height * 72.0 / dpi;
                    break;
                }
            }
        }
    }
    std::printf("%d %.2f %.2f\n", lastPage, inkEnd, pageHeight);
    return 0;
}
