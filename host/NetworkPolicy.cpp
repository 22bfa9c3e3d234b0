/*
 * Derives the network policy each conversion runs under and turns a policy into a browser
 * environment. ReadHostDenyNets checks VLX_HOST_DENY_NETS and returns it as a normalised comma
 * list. PolicyFor starts from that list, adds the loopback ranges when localhost is disabled, and
 * keeps the proxy only when it lies in denied ranges. Requests compare policies with ==, so
 * anything PolicyFor leaves empty lets more requests share one browser. PolicyEnvironment hands
 * the policy's ranges and proxy to MakeGuardedEnvironment.
 */
#include "host/NetworkPolicy.h"

#include <cstdlib>
#include <vector>

#include "settings/ProxyAddress.h"

namespace host {

namespace {
constexpr size_t kMaxHostRanges = 60;
}  // namespace

std::string NetworkPolicy::Describe() const {
    std::string text = denyNets.empty() ? "no denied networks" : "deny " + denyNets;
    if (!proxy.empty()) text += "; its proxy " + ProxySettingWithoutUserInfo(proxy) + " reachable";
    return text + (fileAccessFromFiles ? "; file access from files" : "");
}

bool ReadHostDenyNets(std::string& out, std::string& error) {
    const char* value = std::getenv("VLX_HOST_DENY_NETS");
    out.clear();
    std::vector<VlxNetRange> ranges;
    std::string reason;
    // An unset variable yields an empty list. A set one must parse completely, or the whole call
    // fails and out stays empty.
    if (value && !ParseNetRanges(value, ranges, reason)) {
        error = "VLX_HOST_DENY_NETS: " + reason + ".";
        return false;
    }
    // Room for the loopback ranges of conversions without localhost.
    if (ranges.size() > kMaxHostRanges) {
        error = "VLX_HOST_DENY_NETS: more than " + std::to_string(kMaxHostRanges) + " network ranges.";
        return false;
    }
    // Kept in a normal form: no blanks, no empty entries.
    std::string text = value ? value : "";
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        item.erase(0, item.find_first_not_of(" \t"));
        // For an all-blank item the line above already cleared it. find_last_not_of then returns
        // npos, and npos + 1 wraps to 0, so nothing more is erased.
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) out += (out.empty() ? "" : ",") + item;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

NetworkPolicy PolicyFor(const std::string& hostDenyNets, bool localhostEnabled, bool fromHtmlString,
                        const std::string& proxy) {
    NetworkPolicy policy;
    policy.denyNets = hostDenyNets;
    if (!localhostEnabled) policy.denyNets += std::string(policy.denyNets.empty() ? "" : ",") + VLX_LOOPBACK_NETS;
    policy.fileAccessFromFiles = fromHtmlString;
    // Only a proxy inside the denied ranges needs a browser of its own.
    std::vector<VlxNetRange> ranges;
    std::string error;
    // If parsing fails, or no proxy destination lies in the denied ranges, policy.proxy stays
    // empty. Such requests then compare equal to those without a proxy and can share a browser.
    if (!proxy.empty() && ParseNetRanges(policy.denyNets, ranges, error) && !ProxyDestinationsIn(proxy, ranges).empty())
        policy.proxy = proxy;
    return policy;
}

bool PolicyEnvironment(const NetworkPolicy& policy, const std::string& engineDir, const std::string& logFolder,
                       BrowserEnvironment& out, std::string& error) {
    NetworkGuard guard{policy.denyNets, policy.proxy, engineDir, logFolder};
    return MakeGuardedEnvironment(guard, out, error);
}

}  // namespace host
