/*
 * Parses and prints CIDR ranges, stored as a 128-bit base with a prefix length, where IPv4 uses
 * only the low 32 bits. It also computes which denied networks remain after the allowed ones are
 * cut out. SubtractNets applies each allowed range in turn to every remaining piece. Subtract
 * halves a range recursively until each half lies wholly inside the hole, and is dropped, or
 * wholly outside it, and is kept. The results are always CIDR blocks, which JoinNets writes
 * comma-separated.
 */
#include "service/NetRanges.h"

#include <arpa/inet.h>

namespace {

using U128 = unsigned __int128;

int Width(bool v6) { return v6 ? 128 : 32; }

// With width 32 and prefix 24, hostBits is 8 and the mask is 0xff. A hostBits of 128 is handled
// separately because shifting a 128-bit value by 128 is undefined.
U128 HostMask(bool v6, int prefix) {
    int hostBits = Width(v6) - prefix;
    if (hostBits == 0) return 0;
    if (hostBits >= 128) return ~U128(0);
    return (U128(1) << hostBits) - 1;
}

// outer contains inner when outer's prefix is no longer than inner's and inner's base, cut to
// outer's prefix, equals outer's base.
bool Contains(const NetRange& outer, const NetRange& inner) {
    return outer.v6 == inner.v6 && outer.prefix <= inner.prefix &&
           (inner.base & ~HostMask(outer.v6, outer.prefix)) == outer.base;
}

// Two CIDR blocks are either nested or disjoint, so containment in either direction is exactly
// overlap.
bool Overlap(const NetRange& a, const NetRange& b) { return Contains(a, b) || Contains(b, a); }

void Subtract(const NetRange& range, const NetRange& hole, std::vector<NetRange>& out) {
    if (Contains(hole, range)) return;
    if (!Overlap(range, hole)) {
        out.push_back(range);
        return;
    }
    // The hole lies inside: split in halves and keep what is not covered.
    NetRange low{range.v6, range.base, range.prefix + 1};
    NetRange high{range.v6, range.base | (U128(1) << (Width(range.v6) - range.prefix - 1)), range.prefix + 1};
    Subtract(low, hole, out);
    Subtract(high, hole, out);
}

}  // namespace

std::optional<NetRange> ParseNetRange(const std::string& text) {
    size_t slash = text.find('/');
    std::string address = text.substr(0, slash);
    NetRange range;
    // Any colon means IPv6. Without a slash, the whole text is the address and the prefix stays at
    // full width.
    range.v6 = address.find(':') != std::string::npos;
    unsigned char bytes[16] = {};
    if (inet_pton(range.v6 ? AF_INET6 : AF_INET, address.c_str(), bytes) != 1) return std::nullopt;
    range.prefix = Width(range.v6);
    if (slash != std::string::npos) {
        std::string digits = text.substr(slash + 1);
        // At most three digits, so the prefix cannot overflow. A bare "/" or non-digits are
        // refused.
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        int prefix = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > Width(range.v6)) return std::nullopt;
        range.prefix = prefix;
    }
    for (int i = 0; i < (range.v6 ? 16 : 4); ++i) range.base = (range.base << 8) | bytes[i];
    if (range.base & HostMask(range.v6, range.prefix)) return std::nullopt;
    return range;
}

std::string FormatNetRange(const NetRange& range) {
    unsigned char bytes[16] = {};
    int count = range.v6 ? 16 : 4;
    U128 base = range.base;
    // The inverse of the packing in ParseNetRange: the lowest byte goes last.
    for (int i = count - 1; i >= 0; --i, base >>= 8) bytes[i] = static_cast<unsigned char>(base & 0xff);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(range.v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return std::string(text) + "/" + std::to_string(range.prefix);
}

std::vector<NetRange> DefaultDeniedNets(bool allowLoopback) {
    std::vector<std::string> texts = {"169.254.0.0/16", "fe80::/10",      "10.0.0.0/8",    "172.16.0.0/12",
                                      "192.168.0.0/16", "100.64.0.0/10", "fc00::/7"};
    if (!allowLoopback) texts.insert(texts.begin(), {"127.0.0.0/8", "::1/128"});
    std::vector<NetRange> ranges;
    for (const std::string& text : texts) ranges.push_back(*ParseNetRange(text));
    return ranges;
}

std::vector<NetRange> SubtractNets(const std::vector<NetRange>& denied, const std::vector<NetRange>& allowed) {
    std::vector<NetRange> current = denied;
    for (const NetRange& hole : allowed) {
        std::vector<NetRange> next;
        // Each allowed range cuts the pieces left by the previous one, so allowed ranges that
        // overlap each other are handled one after the other.
        for (const NetRange& range : current) Subtract(range, hole, next);
        current = std::move(next);
    }
    return current;
}

std::string JoinNets(const std::vector<NetRange>& ranges) {
    std::string text;
    for (const NetRange& range : ranges) text += (text.empty() ? "" : ",") + FormatNetRange(range);
    return text;
}
