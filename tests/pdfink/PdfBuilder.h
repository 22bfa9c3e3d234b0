#pragma once

// Small hand-made PDFs for the ink tests: objects are written in order of addition and the
// cross-reference table is computed from their real offsets.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace pdfink_test {

inline std::string Deflate(const std::string& data, bool zlibHeader = true) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, zlibHeader ? MAX_WBITS : -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// n zero bytes as a raw deflate stream, compressed piece by piece.
inline std::string DeflateZeros(size_t n) {
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    size_t left = n;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        size_t chunk = std::min<size_t>(left, zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(chunk);
        left -= chunk;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0 || (left == 0 && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
    return out;
}

class PdfBuilder {
public:
    // `body` is everything between "N 0 obj" and "endobj".
    PdfBuilder& Add(int number, const std::string& body) {
        objects_.push_back({number, body});
        return *this;
    }
    // A stream with a correct /Length; `dict` holds the other entries.
    PdfBuilder& AddStream(int number, const std::string& dict, const std::string& data) {
        return Add(number, "<< /Length " + std::to_string(data.size()) + " " + dict + " >>\nstream\n" + data +
                               "\nendstream");
    }
    PdfBuilder& AddFlateStream(int number, const std::string& dict, const std::string& data) {
        return AddStream(number, "/Filter /FlateDecode " + dict, Deflate(data));
    }

    // Header, objects, a classic xref table and trailer. `trailerExtra` goes into the trailer.
    std::string Build(const std::string& trailerExtra = "/Root 1 0 R") const {
        std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::map<int, size_t> offsets;
        int maxNumber = 0;
        for (const auto& [number, body] : objects_) {
            offsets[number] = out.size();
            if (number > maxNumber) maxNumber = number;
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(maxNumber + 1) + "\n";
        out += "0000000000 65535 f\r\n";
        for (int n = 1; n <= maxNumber; ++n) {
            char entry[32];
            auto it = offsets.find(n);
            if (it == offsets.end()) {
                std::snprintf(entry, sizeof entry, "0000000000 65535 f\r\n");
            } else {
                std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", it->second);
            }
            out += entry;
        }
        out += "trailer\n<< /Size " + std::to_string(maxNumber + 1) + " " + trailerExtra + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

    // Objects and trailer without any xref table (the reader must scan).
    std::string BuildWithoutXref(const std::string& trailerExtra = "/Root 1 0 R") const {
        std::string out = "%PDF-1.4\n";
        for (const auto& [number, body] : objects_) out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        if (!trailerExtra.empty()) out += "trailer\n<< " + trailerExtra + " >>\n";
        out += "%%EOF\n";
        return out;
    }

private:
    std::vector<std::pair<int, std::string>> objects_;
};

struct PageSpec {
    std::string content;
    std::string mediaBox = "[0 0 612 792]";
    std::string resources = "<< >>";
};

// Catalog 1, page tree 2, pages 10, 12, ... with contents 11, 13, ...; callers add further
// objects (numbers from 100 on) to the returned builder.
inline PdfBuilder PagesPdf(const std::vector<PageSpec>& pages, bool flate = false) {
    PdfBuilder b;
    b.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.Add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        int page = static_cast<int>(10 + 2 * i);
        std::string media = pages[i].mediaBox.empty() ? "" : "/MediaBox " + pages[i].mediaBox;
        b.Add(page, "<< /Type /Page /Parent 2 0 R " + media + " /Resources " + pages[i].resources +
                        " /Contents " + std::to_string(page + 1) + " 0 R >>");
        if (flate) {
            b.AddFlateStream(page + 1, "", pages[i].content);
        } else {
            b.AddStream(page + 1, "", pages[i].content);
        }
    }
    return b;
}

// Writes bytes to a fresh temporary file that is removed when the object goes away.
class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/pdfink_test_XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace pdfink_test
