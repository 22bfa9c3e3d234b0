#include "engine/BrowserEnvironment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/Files.h"
#include "log/EngineLog.h"
#include "settings/ProxyAddress.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDenied = 64;   // what the library keeps
constexpr size_t kMaxAllowed = 8;  // what the library keeps

// The address in the library's form: IPv6, IPv4 mapped.
bool ToRangeForm(const sockaddr* address, unsigned char out[16]) {
    std::fill(out, out + 16, 0);
    if (address->sa_family == AF_INET) {
        out[10] = out[11] = 0xff;
        std::memcpy(out + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        std::memcpy(out, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return true;
    }
    return false;
}

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

std::string ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

bool ParseNetRanges(const std::string& text, std::vector<VlxNetRange>& out, std::string& error) {
    out.assign(kMaxDenied, VlxNetRange{});
    const char* bad = nullptr;
    int count = VlxParseNetRangeList(text.c_str(), out.data(), kMaxDenied, &bad);
    if (count < 0) {
        std::string entry = bad ? std::string(bad).substr(0, std::string(bad).find(',')) : text;
        VlxNetRange probe{};
        error = VlxParseNetRange(entry.c_str(), entry.size(), &probe)
                    ? "more than " + std::to_string(kMaxDenied) + " network ranges"
                    : "\"" + entry + "\" is not a network range (address/prefix)";
        out.clear();
        return false;
    }
    out.resize(size_t(count));
    return true;
}

std::vector<std::string> ProxyDestinationsIn(const std::string& proxyHostName, const std::vector<VlxNetRange>& ranges) {
    std::vector<std::string> out;
    for (const auto& server : ParseProxyServers(proxyHostName)) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(server.host.c_str(), nullptr, &hints, &found) != 0) continue;
        for (addrinfo* a = found; a; a = a->ai_next) {
            unsigned char form[16];
            if (!ToRangeForm(a->ai_addr, form) || !VlxNetRangesContain(ranges.data(), int(ranges.size()), form)) continue;
            std::string entry = AddressText(a->ai_addr) + " " + std::to_string(server.port);
            bool known = false;
            for (const auto& e : out) known = known || e == entry;
            if (!known && out.size() < kMaxAllowed) out.push_back(entry);
        }
        freeaddrinfo(found);
    }
    return out;
}

bool MakeGuardedEnvironment(const NetworkGuard& guard, BrowserEnvironment& out, std::string& error) {
    out = {};
    std::vector<VlxNetRange> ranges;
    if (!ParseNetRanges(guard.denyNets, ranges, error)) return false;
    if (ranges.empty()) return true;

    std::string library = guard.libraryFolder + "/" + kRefusalLibraryName;
    // The loader splits its list at blanks and colons.
    if (::access(library.c_str(), R_OK) != 0 || library.find_first_of(" :") != std::string::npos) {
        error = library + " is missing or unusable";
        return false;
    }
    out.refusalLog = guard.logFolder + "/loopback-refusals.log";
    int fd = ::open(out.refusalLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);

    // Ours comes first, so that its check runs before any other preloaded library's.
    const char* existing = std::getenv("LD_PRELOAD");
    out.variables.push_back("LD_PRELOAD=" + library + (existing && *existing ? std::string(":") + existing : ""));
    out.variables.push_back("VELLIX_LOOPBACK_LOG=" + out.refusalLog);
    // Always written: a list inherited from our own environment must not stand in for it.
    out.variables.push_back("VELLIX_DENY_NETS=" + guard.denyNets);
    std::string allowed;
    for (const auto& destination : ProxyDestinationsIn(guard.proxyHostName, ranges))
        allowed += (allowed.empty() ? "" : ";") + destination;
    out.variables.push_back("VELLIX_LOOPBACK_ALLOW=" + allowed);
    return true;
}

bool MakeBrowserEnvironment(bool refuseLoopback, const std::string& proxyHostName, const std::string& logFolder,
                            BrowserEnvironment& out, std::string& error) {
    out = {};
    if (!refuseLoopback) return true;
    NetworkGuard guard{VLX_LOOPBACK_NETS, proxyHostName, ExecutableFolder(), logFolder};
    std::string reason;
    if (MakeGuardedEnvironment(guard, out, reason)) return true;
    error = "[main] Cannot refuse loopback connections: " + guard.libraryFolder + "/" + kRefusalLibraryName +
            " is missing or unusable.";
    return false;
}

std::vector<std::string> TakeRefusals(const std::string& refusalLog) {
    std::vector<std::string> out;
    std::string text;
    if (refusalLog.empty() || !ReadFileWhole(refusalLog, text)) return out;
    ::unlink(refusalLog.c_str());
    std::set<std::string> seen;
    std::istringstream lines(text);
    std::string word, address, port;
    while (lines >> word >> address >> port) {
        if (word != "refused") continue;
        // The library writes IPv6 in full; shown as the usual short form.
        in6_addr v6{};
        char shortForm[INET6_ADDRSTRLEN] = {};
        bool isV6 = inet_pton(AF_INET6, address.c_str(), &v6) == 1;
        if (isV6) inet_ntop(AF_INET6, &v6, shortForm, sizeof shortForm);
        std::string destination = isV6 ? "[" + std::string(shortForm) + "]:" + port : address + ":" + port;
        if (seen.insert(destination).second) out.push_back(destination);
    }
    return out;
}

void LogLoopbackRefusals(const std::string& refusalLog) {
    for (const auto& destination : TakeRefusals(refusalLog))
        EngineLog::Error("[main] Refused connection to loopback address " + destination +
                         " (localhost URLs are disabled).");
}
