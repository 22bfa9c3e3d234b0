/*
 * Parses CIDR text into 16-byte ranges and tests addresses against them. A single range is
 * trimmed, read as IPv4 (stored mapped under ::ffff:) or IPv6, given an optional decimal prefix,
 * and has its host bits cleared. The list parser splits on commas and feeds each entry to it.
 * Matching compares whole prefix bytes, then the leftover bits.
 */
#include "workarounds/NetRanges.h"

#include <arpa/inet.h>
#include <string.h>

static int IsBlank(char c) { return c == ' ' || c == '\t'; }

int VlxParseNetRange(const char* text, size_t length, struct VlxNetRange* out) {
    while (length && IsBlank(*text)) ++text, --length;
    while (length && IsBlank(text[length - 1])) --length;
    char address[64];
    const char* slash = memchr(text, '/', length);
    size_t addressLength = slash ? (size_t)(slash - text) : length;
    if (addressLength == 0 || addressLength >= sizeof address) return 0;
    memcpy(address, text, addressLength);
    address[addressLength] = '\0';

    unsigned maxPrefix;
    memset(out->address, 0, 16);
    struct in_addr v4;
    if (inet_pton(AF_INET, address, &v4) == 1) {
        out->address[10] = out->address[11] = 0xff;
        memcpy(out->address + 12, &v4, 4);
        maxPrefix = 32;
    } else if (inet_pton(AF_INET6, address, out->address) == 1) {
        maxPrefix = 128;
    } else {
        return 0;
    }

    unsigned prefix = maxPrefix;
    if (slash) {
        const char* digit = slash + 1;
        const char* end = text + length;
        // Rejects an empty prefix or one of more than three digits; "/999" gets through here but
        // fails the maxPrefix check.
        if (digit == end || end - digit > 3) return 0;
        prefix = 0;
        for (; digit < end; ++digit) {
            if (*digit < '0' || *digit > '9') return 0;
            prefix = prefix * 10 + (unsigned)(*digit - '0');
        }
        if (prefix > maxPrefix) return 0;
    }
    out->prefix = maxPrefix == 32 ? prefix + 96 : prefix;
    // Host bits cleared, so that "10.1.2.3/8" means 10.0.0.0/8.
    for (unsigned bit = out->prefix; bit < 128; ++bit) out->address[bit / 8] &= (unsigned char)~(0x80u >> (bit % 8));
    return 1;
}

int VlxParseNetRangeList(const char* list, struct VlxNetRange* out, int capacity, const char** badEntry) {
    int count = 0;
    while (list && *list) {
        const char* comma = strchr(list, ',');
        size_t length = comma ? (size_t)(comma - list) : strlen(list);
        size_t blank = 0;
        while (blank < length && IsBlank(list[blank])) ++blank;
        // Entries of blanks only are skipped uncounted. An entry beyond capacity fails the whole
        // list, like an unreadable one.
        if (blank < length) {
            if (count >= capacity || !VlxParseNetRange(list, length, &out[count])) {
                if (badEntry) *badEntry = list;
                return -1;
            }
            ++count;
        }
        list = comma ? comma + 1 : NULL;
    }
    return count;
}

static int InRange(const struct VlxNetRange* range, const unsigned char* address) {
    unsigned whole = range->prefix / 8;
    if (memcmp(range->address, address, whole) != 0) return 0;
    unsigned rest = range->prefix % 8;
    if (rest == 0) return 1;
    // Top `rest` bits of the partial byte: prefix 107 gives whole 13, rest 3, mask 0xe0 on byte
    // 13. The stored byte already has its host bits cleared.
    unsigned char mask = (unsigned char)(0xff00u >> rest);
    return (address[whole] & mask) == range->address[whole];
}

int VlxNetRangesContain(const struct VlxNetRange* ranges, int count, const unsigned char address[16]) {
    for (int i = 0; i < count; ++i)
        if (InRange(&ranges[i], address)) return 1;
    return 0;
}
