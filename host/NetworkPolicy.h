#pragma once

#include <string>

#include "engine/BrowserEnvironment.h"

namespace host {

// What one browser of the host lets its pages do. A connection filter preloaded into the browser
// cannot tell its browser contexts apart, nor can the file-access switch: a conversion runs in a
// browser started with its own policy.
struct NetworkPolicy {
    std::string denyNets;  // comma-separated ranges the browser's processes may not reach; empty: none
    bool fileAccessFromFiles = false;  // local pages may read other local files (HTML strings only)
    std::string proxy;  // a conversion's proxy whose addresses lie in denied ranges: they stay reachable

    bool operator==(const NetworkPolicy&) const = default;
    // For log lines: "deny 10.0.0.0/8,127.0.0.0/8; file access from files".
    std::string Describe() const;
};

// The ranges of VLX_HOST_DENY_NETS (may be unset or empty). False, with `error` naming the variable
// and the entry, when it is not a list of ranges.
bool ReadHostDenyNets(std::string& out, std::string& error);

// The policy a conversion runs under: the host's list, the loopback ranges added when localhost
// is disabled; file access from files only for a page written from an HTML string.
NetworkPolicy PolicyFor(const std::string& hostDenyNets, bool localhostEnabled, bool fromHtmlString,
                        const std::string& proxy = "");

// The browser's environment for `policy`: the refusal library of `engineDir`, its log in
// `logFolder`. False, with `error`, when the library cannot be used.
bool PolicyEnvironment(const NetworkPolicy& policy, const std::string& engineDir, const std::string& logFolder,
                       BrowserEnvironment& out, std::string& error);

}  // namespace host
