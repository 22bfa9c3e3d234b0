#pragma once

#include <string_view>

// The parts of a URL as written, split where the browser splits them; nothing is decoded,
// lower-cased or checked beyond what the split needs. Every part is a view into the text given
// to SplitUrl.
struct UrlParts {
    std::string_view scheme;      // before the first ":", as written
    bool hasAuthority = false;
    std::string_view authority;   // user information, host and port together
    bool hasUserInfo = false;
    std::string_view userInfo;    // before the last "@" of the authority, without it
    std::string_view host;        // an IPv6 host keeps its brackets
    bool hasPort = false;
    std::string_view port;        // after the host's ":", as written (may be empty)
    std::string_view path;
    bool hasQuery = false;
    std::string_view query;       // without the "?"
    bool hasFragment = false;
    std::string_view fragment;    // without the "#"
};

// Splits `url` the way the browser's URL parser cuts it into parts. The fragment starts at the
// first "#", the query at the first "?" before it. Special schemes (http, https, ws, wss, ftp,
// in any letter case) always have an authority: any number of "/" or "\" may stand before it and
// it ends at "/", "\", "?" or "#". A file URL has one after two slashes only, and a drive letter
// in its place ("file://C:/x") belongs to the path. Other schemes have one after "//", ending at "/".
// A host in brackets ends at "]"; anything but a ":" after it stays part of the host. False
// (parts left empty) when there is no scheme: no ":", or nothing before it.
bool SplitUrl(std::string_view url, UrlParts& parts);

// Whether `scheme` is a scheme name by the URL standard: a letter, then letters, digits, "+",
// "-" and ".".
bool IsValidScheme(std::string_view scheme);

// The special schemes of the URL standard (http, https, ws, wss, ftp, file), in any letter case.
bool IsSpecialScheme(std::string_view scheme);

// 80, 443, 80, 443 and 21 for http, https, ws, wss and ftp (in any letter case); -1 for any other.
int DefaultPort(std::string_view scheme);
