#include "engine/BrowserEnvironment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/Files.h"
#include "log/EngineLog.h"
#include "settings/ProxyAddress.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryName = "libVellixLoopbackRefusal.so";
constexpr size_t kMaxAllowed = 8;  // what the library keeps

bool IsLoopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        uint32_t v4 = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        return (v4 >> 24) == 127 || (v4 >> 24) == 0;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && (v6.s6_addr[12] == 127 || v6.s6_addr[12] == 0);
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

std::vector<std::string> LoopbackProxyDestinations(const std::string& proxyHostName) {
    std::vector<std::string> out;
    for (const auto& server : ParseProxyServers(proxyHostName)) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(server.host.c_str(), nullptr, &hints, &found) != 0) continue;
        for (addrinfo* a = found; a; a = a->ai_next) {
            if (!IsLoopbackAddress(a->ai_addr)) continue;
            std::string entry = AddressText(a->ai_addr) + " " + std::to_string(server.port);
            bool known = false;
            for (const auto& e : out) known = known || e == entry;
            if (!known && out.size() < kMaxAllowed) out.push_back(entry);
        }
        freeaddrinfo(found);
    }
    return out;
}

bool MakeBrowserEnvironment(bool refuseLoopback, const std::string& proxyHostName, const std::string& logFolder,
                            BrowserEnvironment& out, std::string& error) {
    out = {};
    if (!refuseLoopback) return true;

    std::string library = ExecutableFolder() + "/" + kLibraryName;
    // The loader splits its list at blanks and colons.
    if (::access(library.c_str(), R_OK) != 0 || library.find_first_of(" :") != std::string::npos) {
        error = "[main] Cannot refuse loopback connections: " + library + " is missing or unusable.";
        return false;
    }
    out.refusalLog = logFolder + "/loopback-refusals.log";
    int fd = ::open(out.refusalLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);

    // Ours comes first, so that its check runs before any other preloaded library's.
    const char* existing = std::getenv("LD_PRELOAD");
    out.variables.push_back("LD_PRELOAD=" + library + (existing && *existing ? std::string(":") + existing : ""));
    out.variables.push_back("VELLIX_LOOPBACK_LOG=" + out.refusalLog);
    std::string allowed;
    for (const auto& destination : LoopbackProxyDestinations(proxyHostName))
        allowed += (allowed.empty() ? "" : ";") + destination;
    if (!allowed.empty()) out.variables.push_back("VELLIX_LOOPBACK_ALLOW=" + allowed);
    return true;
}

void LogLoopbackRefusals(const std::string& refusalLog) {
    std::string text;
    if (refusalLog.empty() || !ReadFileWhole(refusalLog, text)) return;
    ::unlink(refusalLog.c_str());
    std::set<std::string> logged;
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
        if (!logged.insert(destination).second) continue;
        EngineLog::Error("[main] Refused connection to loopback address " + destination +
                         " (localhost URLs are disabled).");
    }
}
