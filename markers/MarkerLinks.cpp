/*
 * Builds and parses the marker link URLs. Trail values are formatted to two decimals, rounded as
 * the page rounds them. Tokens are drawn from the system's random source. A URI is split into its
 * marker kind, its fragment token and its query keys id, text and trail.
 */
#include "markers/MarkerLinks.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "common/Text.h"
#include "markers/MarkerHosts.h"

std::string FormatFixed2(double value) {
    if (std::isnan(value)) return "NaN";
    // Negatives are formatted by their magnitude, so ties round away from zero: -0.125 gives
    // "-0.13".
    if (value < 0) return "-" + FormatFixed2(-value);
    if (value == 0) value = 0;  // -0 prints without a sign, as in the page
    // Infinity prints as "Infinity"; values of 1e21 and above use 17 significant digits instead of
    // fixed notation.
    if (std::isinf(value) || value >= 1e21) {
        char big[64];
        std::snprintf(big, sizeof big, "%.17g", value);
        return std::isinf(value) ? "Infinity" : big;
    }
    // Exact ties at the second decimal are the odd multiples of 1/8; the page rounds those up,
    // printf to even. Every other value printf rounds exactly like the page.
    double eighths = value * 8;
    // For example, 0.125 gives 1 eighth, which is odd, so the value becomes (12 + 1) / 100 and
    // prints "0.13" where printf alone gives "0.12".
    if (eighths == std::floor(eighths) && std::fmod(eighths, 2) == 1) value = (std::floor(value * 100) + 1) / 100;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

std::string ContentEndMarkerUrl(double trailPt, std::string_view token) {
    std::string url = MarkerBaseUrl(kContentEndMarkerHost) + "?trail=" + FormatFixed2(trailPt);
    return token.empty() ? url : url + MarkerFragment(token);
}

std::string NewMarkerToken() {
    std::random_device source;  // the kernel's random source
    std::string token;
    static const char digits[] = "0123456789abcdef";
    // Each of four draws gives eight hex digits, lowest nibble first, for 32 in all.
    for (int i = 0; i < 4; ++i) {
        unsigned int word = source();
        for (int k = 0; k < 8; ++k, word >>= 4) token += digits[word & 15];
    }
    return token;
}

std::optional<MarkerLink> ParseMarkerLink(std::string_view uri) {
    MarkerLink link;
    std::string_view query;
    bool matched = false;
    for (auto [host, kind] : {std::pair{kContentEndMarkerHost, MarkerKind::ContentEnd},
                              std::pair{kWebElementMarkerHost, MarkerKind::WebElement},
                              std::pair{kBookmarkMarkerHost, MarkerKind::Bookmark}}) {
        std::string base = MarkerBaseUrl(host);
        if (uri.substr(0, base.size()) == base) {
            link.kind = kind;
            query = uri.substr(base.size());
            matched = true;
            break;
        }
    }
    if (!matched) return std::nullopt;
    // The token is split off first, so a '#' inside the query never reaches the key parsing.
    if (size_t hash = query.find('#'); hash != std::string_view::npos) {
        link.token = std::string(query.substr(hash + 1));
        query = query.substr(0, hash);
    }
    // Text after the base that is not a query, such as a deeper path, means the URI is not a
    // marker.
    if (!query.empty() && query[0] != '?') return std::nullopt;
    if (!query.empty()) query.remove_prefix(1);
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        // A key without '=' gets an empty value, unknown keys are ignored, and a repeated key
        // keeps its last value. Trail is set only when its whole text parses as a number.
        std::string value = eq == std::string_view::npos ? std::string{} : PercentDecode(pair.substr(eq + 1));
        if (key == "id") {
            link.id = value;
        } else if (key == "text") {
            link.text = value;
        } else if (key == "trail") {
            double trail = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), trail);
            if (ec == std::errc() && end == value.data() + value.size()) link.trailPt = trail;
        }
    }
    return link;
}
