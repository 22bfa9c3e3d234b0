#pragma once

// Helpers for the page-feature conversions: one run of Vellix.Cef on a served page with a JSON
// configuration, and readers for what it leaves behind (log lines, page answers, report,
// marker links, word boxes, raster rows).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/EngineRun.h"
#include "markers/MarkerReader.h"

namespace page_features {

using namespace engine_test;
using nlohmann::json;

struct Conversion {
    RunResult run;
    std::string pdf;     // output path
    json report;         // parsed report; null when none was written
    std::vector<FoundMarker> markers;
    std::string markerError;  // the lister's error when the PDF could not be read

    // The text after `prefix` on the first log line that contains it; nullopt when none does.
    std::optional<std::string> After(const std::string& prefix) const {
        size_t at = run.out.find(prefix);
        if (at == std::string::npos) return std::nullopt;
        at += prefix.size();
        size_t end = run.out.find('\n', at);
        return run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    bool Logged(const std::string& text) const { return run.out.find(text) != std::string::npos; }

    // "result"."value" of a page answer logged after `prefix`; null when missing or unreadable.
    json Answer(const std::string& prefix) const {
        auto text = After(prefix);
        if (!text) return nullptr;
        json doc = json::parse(*text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || !doc.contains("result") || !doc["result"].is_object())
            return nullptr;
        return doc["result"].value("value", json());
    }

    std::vector<FoundMarker> Of(MarkerKind kind) const {
        std::vector<FoundMarker> out;
        for (const auto& m : markers)
            if (m.link.kind == kind) out.push_back(m);
        return out;
    }

    const json& ParseInfo() const { return report.at("parseInfo"); }
};

// Converts `url` to out.pdf with the configuration `cfg` (written to cfg.json) and --verbose.
inline Conversion Convert(const Sandbox& box, const std::string& url, const json& cfg,
                          std::vector<std::string> extra = {}) {
    Conversion c;
    c.pdf = box.Path("out.pdf");
    std::ofstream(box.Path("cfg.json")) << cfg.dump();
    std::vector<std::string> args = {url, c.pdf, box.Path("cfg.json"), "--verbose"};
    args.insert(args.end(), extra.begin(), extra.end());
    c.run = RunEngine(box, args);
    if (fs::exists(box.Path("out.json"))) {
        c.report = json::parse(ReadText(box.Path("out.json")), nullptr, false);
        if (c.report.is_discarded()) c.report = "<unparsable report>";
    }
    if (fs::exists(c.pdf)) ListMarkers(c.pdf, c.markers, c.markerError);
    return c;
}

// Points from the page top of a marker's top and bottom edges.
inline double TopOf(const FoundMarker& m) { return m.pageHeight - std::max(m.rect[1], m.rect[3]); }
inline double BottomOf(const FoundMarker& m) { return m.pageHeight - std::min(m.rect[1], m.rect[3]); }

// Points per CSS pixel at the report's print scale.
inline double PointsPerPx(const Conversion& c) { return c.ParseInfo().at("scaleFactor").get<double>() * 0.75; }

struct Word {
    int page = 0;  // 1-based
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // points from the page's top-left
    std::string text;
};

// Word boxes through pdftotext -bbox (poppler-utils).
inline std::vector<Word> PdfWords(const std::string& path) {
    std::vector<Word> words;
    std::string html = path + ".bbox.html";
    std::string cmd = "pdftotext -bbox '" + path + "' '" + html + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return words;
    std::string text = ReadText(html);
    static const std::regex word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    int page = 0;
    size_t pos = 0;
    while (true) {
        size_t nextPage = text.find("<page ", pos);
        size_t nextWord = text.find("<word ", pos);
        if (nextWord == std::string::npos) break;
        if (nextPage != std::string::npos && nextPage < nextWord) {
            ++page;
            pos = nextPage + 6;
            continue;
        }
        size_t end = text.find("</word>", nextWord);
        if (end == std::string::npos) break;
        std::smatch m;
        std::string one = text.substr(nextWord, end + 7 - nextWord);
        if (std::regex_match(one, m, word))
            words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
        pos = end + 7;
    }
    return words;
}

inline std::optional<Word> FindWord(const std::vector<Word>& words, const std::string& text) {
    for (const auto& w : words)
        if (w.text == text) return w;
    return std::nullopt;
}

// One page rasterised in grey through pdftoppm at `dpi`.
struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> grey;
    // The lowest row holding a pixel darker than `threshold`; -1 when the page is blank.
    int LowestInkRow(int threshold = 250) const {
        for (int y = height - 1; y >= 0; --y)
            for (int x = 0; x < width; ++x)
                if (grey[static_cast<size_t>(y) * width + x] < threshold) return y;
        return -1;
    }
};

inline Raster RasterPage(const std::string& path, int page, int dpi) {
    Raster r;
    std::string base = path + ".page" + std::to_string(page);
    std::string cmd = "pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " -f " + std::to_string(page) +
                      " -l " + std::to_string(page) + " '" + path + "' '" + base + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return r;
    std::string pgm = ReadText(base + ".pgm");
    // "P5" width height maxval, one whitespace, then the bytes.
    size_t at = 0;
    auto token = [&]() {
        while (at < pgm.size() && (std::isspace(static_cast<unsigned char>(pgm[at])) || pgm[at] == '#')) {
            if (pgm[at] == '#') at = pgm.find('\n', at);
            else ++at;
        }
        size_t start = at;
        while (at < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
        return pgm.substr(start, at - start);
    };
    if (token() != "P5") return r;
    int w = std::stoi(token()), h = std::stoi(token());
    token();  // maxval
    ++at;
    if (pgm.size() < at + static_cast<size_t>(w) * h) return r;
    r.width = w;
    r.height = h;
    r.grey.assign(pgm.begin() + at, pgm.begin() + at + static_cast<size_t>(w) * h);
    return r;
}

// Number of images pdfimages lists in the PDF.
inline int PdfImageCount(const std::string& path) {
    std::string list = path + ".images.txt";
    std::string cmd = "pdfimages -list '" + path + "' > '" + list + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return -1;
    std::string text = ReadText(list);
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    return std::max(0, lines - 2);  // two header lines
}

// A w x h 24-bit BMP of one colour.
inline std::string SolidBmp(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    int rowBytes = (w * 3 + 3) & ~3;
    int size = 54 + rowBytes * h;
    std::string bmp(static_cast<size_t>(size), '\0');
    auto put32 = [&](int at, int v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, rowBytes * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t p = 54 + static_cast<size_t>(y) * rowBytes + x * 3;
            bmp[p] = static_cast<char>(b);
            bmp[p + 1] = static_cast<char>(g);
            bmp[p + 2] = static_cast<char>(r);
        }
    return bmp;
}

}  // namespace page_features
