#include "pdfink/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace pdfink {

bool Inflate(const uint8_t* data, size_t size, std::string& out) {
    out.clear();
    if (size >= 2 && (data[0] & 0x0F) == 8 && ((static_cast<unsigned>(data[0]) << 8) | data[1]) % 31 == 0) {
        data += 2;
        size -= 2;
    }

    z_stream zs{};
    // Negative window bits: raw deflate, so zlib neither reads a header nor checks Adler-32.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;

    // One byte of room past the limit tells "exactly at the limit" from "over it".
    const size_t capacity = kInflateLimit + 1;
    out.resize(std::min(capacity, std::max<size_t>(size * 4, 4096)));
    size_t produced = 0;
    size_t consumed = 0;
    bool ok = false;
    while (true) {
        if (produced == out.size()) {
            if (out.size() >= capacity) break;  // over the limit
            out.resize(std::min(capacity, out.size() * 2));
        }
        const size_t inChunk = std::min<size_t>(size - consumed, UINT_MAX);
        const size_t outChunk = std::min<size_t>(out.size() - produced, UINT_MAX);
        zs.next_in = const_cast<Bytef*>(data + consumed);
        zs.avail_in = static_cast<uInt>(inChunk);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(outChunk);
        int rc = inflate(&zs, Z_NO_FLUSH);
        consumed += inChunk - zs.avail_in;
        produced += outChunk - zs.avail_out;
        if (rc == Z_STREAM_END) {
            ok = produced <= kInflateLimit;
            break;
        }
        if (rc != Z_OK) {
            // Z_BUF_ERROR with output room left means the input ended before the final
            // block; everything else is damage.
            if (!(rc == Z_BUF_ERROR && zs.avail_out == 0)) break;
        }
        if (zs.avail_out != 0 && consumed == size) break;  // input exhausted mid-stream
    }
    inflateEnd(&zs);
    out.resize(std::min(produced, kInflateLimit));
    return ok;
}

}  // namespace pdfink
