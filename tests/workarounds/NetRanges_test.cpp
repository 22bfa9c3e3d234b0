// Network ranges as the connection refusal reads and matches them, and the refusal library
// itself, loaded into this process and called directly (loopback addresses only).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "workarounds/NetRanges.h"

namespace {

// The address in the ranges' form (IPv4 as mapped IPv6).
std::string Form(const char* text, unsigned char out[16]) {
    std::memset(out, 0, 16);
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) {
        out[10] = out[11] = 0xff;
        std::memcpy(out + 12, &v4, 4);
        return "v4";
    }
    return inet_pton(AF_INET6, text, out) == 1 ? "v6" : "bad";
}

bool Contains(const char* list, const char* address) {
    VlxNetRange ranges[16];
    int count = VlxParseNetRangeList(list, ranges, 16, nullptr);
    EXPECT_GE(count, 0) << list;
    unsigned char form[16];
    EXPECT_NE(Form(address, form), "bad") << address;
    return VlxNetRangesContain(ranges, count, form) != 0;
}

}  // namespace

TEST(NetRanges, ParsingRefusesWhatIsNoRange) {
    struct Case {
        const char* text;
        bool valid;
        unsigned prefix;  // in the IPv6 form
    } cases[] = {
        {"10.0.0.0/8", true, 104},   {"10.1.2.3/8", true, 104},   {" 192.168.0.0/16 ", true, 112},
        {"192.0.2.1", true, 128},    {"0.0.0.0/0", true, 96},     {"fe80::/10", true, 10},
        {"::1", true, 128},          {"::/0", true, 0},           {"::ffff:127.0.0.0/104", true, 104},
        {"10.0.0.0/33", false, 0},   {"fe80::/129", false, 0},    {"10.0.0.0/", false, 0},
        {"10.0.0.0/8x", false, 0},   {"10.0.0.0/-1", false, 0},   {"/8", false, 0},
        {"10.0.0/8", false, 0},      {"localhost", false, 0},     {"", false, 0},
        {"10.0.0.0/0008", false, 0}, {"1.2.3.4 /8", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        VlxNetRange range{};
        ASSERT_EQ(VlxParseNetRange(c.text, std::strlen(c.text), &range), c.valid ? 1 : 0);
        if (c.valid) {
            EXPECT_EQ(range.prefix, c.prefix);
        }
    }
}

TEST(NetRanges, ListsNameTheirBadEntryAndKeepTheirCapacity) {
    VlxNetRange ranges[3];
    const char* bad = nullptr;
    EXPECT_EQ(VlxParseNetRangeList("10.0.0.0/8, ,fc00::/7,", ranges, 3, &bad), 2);
    EXPECT_EQ(VlxParseNetRangeList("", ranges, 3, &bad), 0);
    const char* list = "10.0.0.0/8,nonsense/8,::1";
    EXPECT_EQ(VlxParseNetRangeList(list, ranges, 3, &bad), -1);
    EXPECT_EQ(bad, list + 11);
    EXPECT_EQ(VlxParseNetRangeList("1.0.0.0/8,2.0.0.0/8,3.0.0.0/8,4.0.0.0/8", ranges, 3, &bad), -1);
}

TEST(NetRanges, MatchingCoversBothFamiliesAndTheMappedForm) {
    struct Case {
        const char* list;
        const char* address;
        bool inside;
    } cases[] = {
        {VLX_LOOPBACK_NETS, "127.0.0.1", true},
        {VLX_LOOPBACK_NETS, "127.255.255.254", true},
        {VLX_LOOPBACK_NETS, "0.0.0.0", true},
        {VLX_LOOPBACK_NETS, "::1", true},
        {VLX_LOOPBACK_NETS, "::", true},
        {VLX_LOOPBACK_NETS, "::ffff:127.0.0.1", true},
        {VLX_LOOPBACK_NETS, "128.0.0.1", false},
        {VLX_LOOPBACK_NETS, "::2", false},
        {VLX_LOOPBACK_NETS, "1.0.0.0", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"172.16.0.0/12", "172.15.255.255", false},
        {"100.64.0.0/10", "100.127.0.1", true},
        {"100.64.0.0/10", "100.128.0.1", false},
        {"169.254.0.0/16", "::ffff:169.254.169.254", true},
        {"fe80::/10", "febf::1", true},
        {"fe80::/10", "fec0::1", false},
        {"fc00::/7", "fdff::1", true},
        {"fc00::/7", "fe00::1", false},
        {"::ffff:10.0.0.0/104", "10.9.9.9", true},
        {"127.0.0.2/32", "127.0.0.1", false},
        {"127.0.0.2/32", "127.0.0.2", true},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"::/0", "2001:db8::1", true},
        {"::/0", "192.0.2.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " ? " + c.address);
        EXPECT_EQ(Contains(c.list, c.address), c.inside);
    }
}

namespace {

struct Listener {
    int fd = -1;
    unsigned port = 0;
    Listener(int family, const char* address) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = Fill(family, address, 0, storage);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 8) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~Listener() { ::close(fd); }
    static socklen_t Fill(int family, const char* address, unsigned port, sockaddr_storage& out) {
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(uint16_t(port));
            inet_pton(AF_INET, address, &v4->sin_addr);
            return sizeof *v4;
        }
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        inet_pton(AF_INET6, address, &v6->sin6_addr);
        return sizeof *v6;
    }
};

}  // namespace

TEST(LoopbackRefusalLibrary, RefusesTheDenyListOnlyAndLogsEachDestinationOnce) {
    // One loopback address stands for a denied network; the other stays open.
    Listener open4(AF_INET, "127.0.0.1");
    Listener denied4(AF_INET, "127.0.0.2");
    Listener allowed4(AF_INET, "127.0.0.3");
    Listener open6(AF_INET6, "::1");
    ASSERT_TRUE(open4.port && denied4.port && allowed4.port && open6.port);

    char logPath[] = "/tmp/vlx_refusals_XXXXXX";
    int logFd = ::mkstemp(logPath);
    ASSERT_GE(logFd, 0);
    ::close(logFd);
    ::setenv("VELLIX_DENY_NETS", "127.0.0.2/31, ::ffff:127.0.0.4/128", 1);
    ::setenv("VELLIX_LOOPBACK_ALLOW", ("127.0.0.3 " + std::to_string(allowed4.port)).c_str(), 1);
    ::setenv("VELLIX_LOOPBACK_LOG", logPath, 1);
    void* library = ::dlopen(VELLIX_REFUSAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
    auto guardedConnect = reinterpret_cast<ConnectFn>(::dlsym(library, "connect"));
    using SendToFn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    auto guardedSendTo = reinterpret_cast<SendToFn>(::dlsym(library, "sendto"));
    ASSERT_TRUE(guardedConnect && guardedSendTo);

    struct Case {
        int family;
        const char* address;
        unsigned port;
        bool refused;
    } cases[] = {
        {AF_INET, "127.0.0.1", open4.port, false},
        {AF_INET, "127.0.0.2", denied4.port, true},
        {AF_INET6, "::ffff:127.0.0.2", denied4.port, true},
        {AF_INET, "127.0.0.2", denied4.port, true},  // again: logged once
        {AF_INET, "127.0.0.3", allowed4.port, false},  // in the list, but the proxy's destination
        {AF_INET6, "::1", open6.port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
        int fd = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage to{};
        socklen_t length = Listener::Fill(c.family, c.address, c.port, to);
        errno = 0;
        int result = guardedConnect(fd, reinterpret_cast<sockaddr*>(&to), length);
        if (c.refused) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, EACCES);
        } else {
            EXPECT_EQ(result, 0) << std::strerror(errno);
        }
        ::close(fd);
    }
    // Datagrams are held to the same list.
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage to{};
    socklen_t length = Listener::Fill(AF_INET, "127.0.0.4", 9, to);
    errno = 0;
    EXPECT_EQ(guardedSendTo(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), length), -1);
    EXPECT_EQ(errno, EACCES);
    ::close(udp);

    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "refused 127.0.0.2 " + std::to_string(denied4.port) + "\nrefused 127.0.0.4 9\n");
    ::unlink(logPath);
    ::unsetenv("VELLIX_DENY_NETS");
    ::unsetenv("VELLIX_LOOPBACK_ALLOW");
    ::unsetenv("VELLIX_LOOPBACK_LOG");
}
