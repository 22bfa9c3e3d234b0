#pragma once

#include <optional>
#include <string>
#include <vector>

// A network written as CIDR; IPv4 and IPv6 are kept apart (no mapping between them).
struct NetRange {
    bool v6 = false;
    unsigned __int128 base = 0;  // host bits cleared
    int prefix = 0;
};

// "10.0.0.0/8", "fe80::/10"; a bare address is a single host. Nothing for anything else or
// for host bits set beyond the prefix (a typo must not open a wider range than meant).
std::optional<NetRange> ParseNetRange(const std::string& text);
std::string FormatNetRange(const NetRange& range);

// The networks refused by default: loopback, link-local, private and shared address space.
std::vector<NetRange> DefaultDeniedNets(bool allowLoopback);

// `denied` minus every range of `allowed`, split into the CIDRs that remain.
std::vector<NetRange> SubtractNets(const std::vector<NetRange>& denied, const std::vector<NetRange>& allowed);

std::string JoinNets(const std::vector<NetRange>& ranges);
