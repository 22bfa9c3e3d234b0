/*
 * Translates network error names into negative codes and classifies URLs by scheme. NetErrorCode
 * strips an optional "net::" prefix through NetErrorName, then looks the bare name up in a fixed
 * table. IsHandedToSystem decides from the scheme alone whether a URL falls outside the schemes
 * the browser loads itself. Both depend only on their argument; their lookup data are
 * function-local statics built once.
 */
#include "chromium/NetError.h"

#include <cctype>
#include <map>
#include <set>

namespace chromium {

namespace {

// Built on the first call and kept for the program's life; the language makes that first
// initialization thread-safe. The keys are string_views of string literals, so they never dangle.
// The codes are not contiguous: values such as -24 or -28 have no name here.
const std::map<std::string_view, int>& Table() {
    static const std::map<std::string_view, int> table = {
        {"ERR_IO_PENDING", -1}, {"ERR_FAILED", -2}, {"ERR_ABORTED", -3}, {"ERR_INVALID_ARGUMENT", -4},
        {"ERR_INVALID_HANDLE", -5}, {"ERR_FILE_NOT_FOUND", -6}, {"ERR_TIMED_OUT", -7}, {"ERR_FILE_TOO_BIG", -8},
        {"ERR_UNEXPECTED", -9}, {"ERR_ACCESS_DENIED", -10}, {"ERR_NOT_IMPLEMENTED", -11},
        {"ERR_INSUFFICIENT_RESOURCES", -12}, {"ERR_OUT_OF_MEMORY", -13}, {"ERR_UPLOAD_FILE_CHANGED", -14},
        {"ERR_SOCKET_NOT_CONNECTED", -15}, {"ERR_FILE_EXISTS", -16}, {"ERR_FILE_PATH_TOO_LONG", -17},
        {"ERR_FILE_NO_SPACE", -18}, {"ERR_FILE_VIRUS_INFECTED", -19}, {"ERR_BLOCKED_BY_CLIENT", -20},
        {"ERR_NETWORK_CHANGED", -21}, {"ERR_BLOCKED_BY_ADMINISTRATOR", -22}, {"ERR_SOCKET_IS_CONNECTED", -23},
        {"ERR_UPLOAD_STREAM_REWIND_NOT_SUPPORTED", -25}, {"ERR_CONTEXT_SHUT_DOWN", -26},
        {"ERR_BLOCKED_BY_RESPONSE", -27}, {"ERR_CLEARTEXT_NOT_PERMITTED", -29}, {"ERR_BLOCKED_BY_CSP", -30},
        {"ERR_H2_OR_QUIC_REQUIRED", -31}, {"ERR_BLOCKED_BY_ORB", -32},
        {"ERR_CONNECTION_CLOSED", -100}, {"ERR_CONNECTION_RESET", -101}, {"ERR_CONNECTION_REFUSED", -102},
        {"ERR_CONNECTION_ABORTED", -103}, {"ERR_CONNECTION_FAILED", -104}, {"ERR_NAME_NOT_RESOLVED", -105},
        {"ERR_INTERNET_DISCONNECTED", -106}, {"ERR_SSL_PROTOCOL_ERROR", -107}, {"ERR_ADDRESS_INVALID", -108},
        {"ERR_ADDRESS_UNREACHABLE", -109}, {"ERR_SSL_CLIENT_AUTH_CERT_NEEDED", -110},
        {"ERR_TUNNEL_CONNECTION_FAILED", -111}, {"ERR_NO_SSL_VERSIONS_ENABLED", -112},
        {"ERR_SSL_VERSION_OR_CIPHER_MISMATCH", -113}, {"ERR_SSL_RENEGOTIATION_REQUESTED", -114},
        {"ERR_PROXY_AUTH_UNSUPPORTED", -115}, {"ERR_BAD_SSL_CLIENT_AUTH_CERT", -117},
        {"ERR_CONNECTION_TIMED_OUT", -118}, {"ERR_HOST_RESOLVER_QUEUE_TOO_LARGE", -119},
        {"ERR_SOCKS_CONNECTION_FAILED", -120}, {"ERR_SOCKS_CONNECTION_HOST_UNREACHABLE", -121},
        {"ERR_ALPN_NEGOTIATION_FAILED", -122}, {"ERR_SSL_NO_RENEGOTIATION", -123},
        {"ERR_PROXY_AUTH_REQUESTED", -127}, {"ERR_PROXY_CONNECTION_FAILED", -130},
        {"ERR_MANDATORY_PROXY_CONFIGURATION_FAILED", -131}, {"ERR_PROXY_CERTIFICATE_INVALID", -136},
        {"ERR_NAME_RESOLUTION_FAILED", -137}, {"ERR_NETWORK_ACCESS_DENIED", -138},
        {"ERR_TEMPORARILY_THROTTLED", -139}, {"ERR_MSG_TOO_BIG", -142}, {"ERR_WS_PROTOCOL_ERROR", -145},
        {"ERR_ADDRESS_IN_USE", -147}, {"ERR_SSL_HANDSHAKE_NOT_COMPLETED", -148},
        {"ERR_SSL_BAD_PEER_PUBLIC_KEY", -149}, {"ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN", -150},
        {"ERR_SSL_DECRYPT_ERROR_ALERT", -153}, {"ERR_SSL_SERVER_CERT_CHANGED", -156},
        {"ERR_SSL_UNRECOGNIZED_NAME_ALERT", -159}, {"ERR_ICANN_NAME_COLLISION", -166},
        {"ERR_SSL_SERVER_CERT_BAD_FORMAT", -167},
        {"ERR_CERT_COMMON_NAME_INVALID", -200}, {"ERR_CERT_DATE_INVALID", -201},
        {"ERR_CERT_AUTHORITY_INVALID", -202}, {"ERR_CERT_CONTAINS_ERRORS", -203},
        {"ERR_CERT_NO_REVOCATION_MECHANISM", -204}, {"ERR_CERT_UNABLE_TO_CHECK_REVOCATION", -205},
        {"ERR_CERT_REVOKED", -206}, {"ERR_CERT_INVALID", -207}, {"ERR_CERT_WEAK_SIGNATURE_ALGORITHM", -208},
        {"ERR_CERT_NON_UNIQUE_NAME", -210}, {"ERR_CERT_WEAK_KEY", -211},
        {"ERR_CERT_NAME_CONSTRAINT_VIOLATION", -212}, {"ERR_CERT_VALIDITY_TOO_LONG", -213},
        {"ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", -214}, {"ERR_CERT_KNOWN_INTERCEPTION_BLOCKED", -217},
        {"ERR_INVALID_URL", -300}, {"ERR_DISALLOWED_URL_SCHEME", -301}, {"ERR_UNKNOWN_URL_SCHEME", -302},
        {"ERR_INVALID_REDIRECT", -303}, {"ERR_TOO_MANY_REDIRECTS", -310}, {"ERR_UNSAFE_REDIRECT", -311},
        {"ERR_UNSAFE_PORT", -312}, {"ERR_INVALID_RESPONSE", -320}, {"ERR_INVALID_CHUNKED_ENCODING", -321},
        {"ERR_METHOD_NOT_SUPPORTED", -322}, {"ERR_UNEXPECTED_PROXY_AUTH", -323}, {"ERR_EMPTY_RESPONSE", -324},
        {"ERR_RESPONSE_HEADERS_TOO_BIG", -325}, {"ERR_PAC_SCRIPT_FAILED", -327},
        {"ERR_REQUEST_RANGE_NOT_SATISFIABLE", -328}, {"ERR_MALFORMED_IDENTITY", -329},
        {"ERR_CONTENT_DECODING_FAILED", -330}, {"ERR_NETWORK_IO_SUSPENDED", -331},
        {"ERR_NO_SUPPORTED_PROXIES", -336}, {"ERR_HTTP2_PROTOCOL_ERROR", -337},
        {"ERR_INVALID_AUTH_CREDENTIALS", -338}, {"ERR_UNSUPPORTED_AUTH_SCHEME", -339},
        {"ERR_ENCODING_DETECTION_FAILED", -340}, {"ERR_MISSING_AUTH_CREDENTIALS", -341},
        {"ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH", -346},
        {"ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION", -349},
        {"ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION", -350}, {"ERR_CONTENT_LENGTH_MISMATCH", -354},
        {"ERR_INCOMPLETE_CHUNKED_ENCODING", -355}, {"ERR_QUIC_PROTOCOL_ERROR", -356},
        {"ERR_RESPONSE_HEADERS_TRUNCATED", -357}, {"ERR_QUIC_HANDSHAKE_FAILED", -358},
        {"ERR_HTTP_1_1_REQUIRED", -365}, {"ERR_PROXY_HTTP_1_1_REQUIRED", -366},
        {"ERR_INVALID_HTTP_RESPONSE", -370}, {"ERR_TOO_MANY_RETRIES", -375},
        {"ERR_HTTP_RESPONSE_CODE_FAILURE", -379}, {"ERR_CACHE_MISS", -400},
        {"ERR_INSECURE_RESPONSE", -501}, {"ERR_NO_PRIVATE_KEY_FOR_CERT", -502},
        {"ERR_DNS_MALFORMED_RESPONSE", -800}, {"ERR_DNS_SERVER_REQUIRES_TCP", -801},
        {"ERR_DNS_SERVER_FAILED", -802}, {"ERR_DNS_TIMED_OUT", -803}, {"ERR_DNS_CACHE_MISS", -804},
        {"ERR_DNS_SEARCH_EMPTY", -805}, {"ERR_DNS_SORT_ERROR", -806},
        {"ERR_DNS_SECURE_RESOLVER_HOSTNAME_RESOLUTION_FAILED", -808}, {"ERR_DNS_NAME_HTTPS_ONLY", -809},
        {"ERR_DNS_REQUEST_CANCELLED", -810}, {"ERR_DNS_NO_MATCHING_SUPPORTED_ALPN", -811},
    };
    return table;
}

}  // namespace

// Removes a single leading "net::", matched case-sensitively: "net::net::X" becomes "net::X", and
// "NET::X" is returned unchanged.
std::string NetErrorName(std::string_view name) {
    // substr(0, 5) on a shorter view returns the whole view, so short names simply compare unequal
    // instead of throwing.
    if (name.substr(0, 5) == "net::") name.remove_prefix(5);
    return std::string(name);
}

bool IsHandedToSystem(std::string_view url) {
    static const std::set<std::string, std::less<>> kLoadedByTheBrowser = {
        "http", "https", "file", "data", "about", "blob", "filesystem", "javascript", "ws", "wss",
        "chrome", "chrome-error", "chrome-untrusted", "chrome-extension", "devtools", "view-source"};
    size_t colon = url.find(':');
    // With no colon, or a colon in first place (an empty scheme), there is no scheme, so the URL
    // is not handed on: "example.com" gives false.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        // Only letters, digits, '+', '-' and '.' may appear before the first colon; any other
        // character, as in "a/b:c", means no scheme and false. isalnum and tolower receive the
        // char as unsigned char, because a negative value is undefined for them.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The lookup uses the lowercased copy, so the case of the scheme never matters.
    return kLoadedByTheBrowser.count(scheme) == 0;
}

int NetErrorCode(std::string_view name) {
    // Example: "net::ERR_TIMED_OUT" becomes "ERR_TIMED_OUT", which the table maps to -7.
    std::string bare = NetErrorName(name);
    auto it = Table().find(bare);
    // A name missing from the table falls back to -2, the table's ERR_FAILED code. Every entry is
    // negative too, so callers always get a negative code.
    return it == Table().end() ? -2 : it->second;
}

}  // namespace chromium
