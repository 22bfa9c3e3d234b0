#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdfink {

// Most bytes one inflate may produce (128 MiB); a stream that would produce more fails.
constexpr size_t kInflateLimit = 134217728;

// Flate decoding (zlib framing or raw deflate). A two-byte zlib header is recognised by its
// method nibble 8 and the check value (big-endian 16 bits divisible by 31) and skipped;
// anything else is taken as raw deflate. The dictionary flag is not honoured and the
// Adler-32 trailer is ignored. `out` receives everything decoded, also on failure (a damaged
// or truncated stream keeps its intact prefix). True only when the final block decoded
// completely and the output stayed within kInflateLimit.
bool Inflate(const uint8_t* data, size_t size, std::string& out);

}  // namespace pdfink
