/*
 * Text helpers: escaping for JavaScript string literals, locale-independent number formatting,
 * random GUID text, Base64 in both directions, ASCII case folding and prefix tests, hiding URL
 * passwords, UTF-8 repair, and building and decoding percent-encoded file URLs. Each function
 * turns its input into new text, except NewGuidText, which draws random bytes. MaskUrlPassword
 * relies on SplitUrl for the URL's structure, while MaskUrlPasswordsInText scans running text on
 * its own.
 */
#include "common/Text.h"

#include <uuid/uuid.h>

#include <array>
#include <cstdio>
#include <locale>
#include <sstream>

#include "common/UrlParts.h"

std::string EscapeJsString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (unsigned char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out;
}

std::string QuoteJsString(std::string_view text) { return "\"" + EscapeJsString(text) + "\""; }

std::string FormatReal(double value) {
    // snprintf follows LC_NUMERIC; a stream imbued with the classic locale does not.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    // Six significant digits: 0.5 gives "0.5" and 1234567.0 gives "1.23457e+06".
    stream.precision(6);
    stream << value;  // default float field: the same as %g
    return stream.str();
}

std::string NewGuidText() {
    uuid_t id;
    uuid_generate_random(id);
    char buf[40];
    // Upper-case hex in 8-4-4-4-12 groups: 36 characters plus the terminator fit the 40-byte
    // buffer.
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return buf;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> table{};
    // Every byte outside the alphabet maps to -1, which Base64Decode skips.
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto kDecode = MakeDecodeTable();
}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two trailing bytes are zero-padded to a group and finished with "=" signs; "Ma" (0x4D
    // 0x61) gives 010011 010110 000100, so "TWE=".
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        // Everything after the first "=" is ignored, and bytes outside the alphabet, such as line
        // breaks, are skipped.
        if (c == '=') break;
        int8_t v = kDecode[c];
        if (v < 0) continue;
        // Only the low count bits are still pending; older bits shift out of the 32-bit word
        // unused. "TWE=" yields two bytes, "Ma", and its last two bits are dropped.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// substr clamps to the text, so a prefix longer than the text compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string MaskUrlPassword(std::string_view url) {
    UrlParts parts;
    // Without user information, or with a user but no colon and so no password, the URL comes back
    // as given.
    if (!SplitUrl(url, parts) || !parts.hasUserInfo) return std::string(url);
    size_t colon = parts.userInfo.find(':');
    if (colon == std::string_view::npos) return std::string(url);
    const size_t passwordStart = static_cast<size_t>(parts.userInfo.data() - url.data()) + colon + 1;
    const size_t passwordEnd = static_cast<size_t>(parts.userInfo.data() - url.data()) + parts.userInfo.size();
    return std::string(url.substr(0, passwordStart)) + "***" + std::string(url.substr(passwordEnd));
}

std::string MaskUrlPasswordsInText(std::string_view text) {
    std::string out;
    size_t copied = 0;
    for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
        size_t start = scheme + 3;
        // The authority ends where a URL ends in running text, too (blank, quote, bracket).
        size_t end = text.find_first_of("/?#\\ \t\r\n\"'<>()[]{}", start);
        std::string_view authority = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        size_t at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        size_t colon = authority.substr(0, at).find(':');
        if (colon == std::string_view::npos) continue;
        out.append(text.substr(copied, start + colon + 1 - copied));
        out += "***";
        // Copying resumes at the "@", so the host and the rest follow the mask unchanged.
        copied = start + at;
    }
    out.append(text.substr(copied));
    return out;
}

std::string ValidUtf8(std::string_view text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        }
        // good counts the bytes that form a valid prefix of the sequence; a lead byte such as 0x80
        // or 0xC0 gets length 0 and so good 0.
        size_t good = length ? 1 : 0;
        while (good && good < length && i + good < text.size()) {
            unsigned char c = byte(i + good);
            bool fits = good == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!fits) break;
            ++good;
        }
        if (length && good == length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += kReplacement;
            // One replacement per maximal valid prefix: "\xE2\x82" followed by "A" gives one
            // U+FFFD, then "A" is read anew.
            i += good ? good : 1;
        }
    }
    return out;
}

std::string FileUrlFromPath(std::string_view absolutePath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolutePath) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two following characters; with fewer, or with a non-hex digit as in "%4g",
        // it is kept literally.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = HexDigitValue(text[i + 1]), lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Decoding happens once: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}
