// Preloaded into every process of the browser when conversions must not reach some networks
// (the local host first of all): connect(), sendto() and sendmsg() towards an address of the
// deny list (IPv4 or IPv6, mapped forms included) fail with EACCES, whatever name or kind of
// request led there. The textual checks of the request layer see names; this sees the address
// the browser actually dials.
//
// Set up once at load (the environment is read there); afterwards every path is
// async-signal-safe: no allocation, no locks, no stdio.
//   VELLIX_DENY_NETS       comma-separated ranges ("127.0.0.0/8,::1/128"); unset: the loopback
//                          ranges. A list that cannot be read refuses every address.
//   VELLIX_LOOPBACK_ALLOW  "addr port" pairs separated by ";" that stay reachable (the
//                          configured proxy), e.g. "127.0.0.1 3128;::1 3128".
//   VELLIX_LOOPBACK_LOG    a file that receives one line per refused destination and process,
//                          "refused <address> <port>"; without it the lines go to stderr.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "workarounds/NetRanges.h"

typedef int (*ConnectFn)(int, const struct sockaddr*, socklen_t);
typedef ssize_t (*SendToFn)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
typedef ssize_t (*SendMsgFn)(int, const struct msghdr*, int);

static ConnectFn realConnect;
static SendToFn realSendTo;
static SendMsgFn realSendMsg;

#define MAX_ALLOWED 8
struct Destination {
    unsigned char address[16];  // IPv6 form; IPv4 as ::ffff:a.b.c.d
    unsigned port;              // host order
};
static struct Destination allowed[MAX_ALLOWED];
static int allowedCount;

#define MAX_DENIED 64
static struct VlxNetRange denied[MAX_DENIED];
static int deniedCount;

static char logPath[4096];

// Destinations already logged by this process: open addressing over a fixed table.
#define SEEN_SLOTS 1024
static uint64_t seen[SEEN_SLOTS];

static int ParseAllowed(const char* text, struct Destination* out) {
    char address[64];
    const char* blank = strchr(text, ' ');
    if (!blank || (size_t)(blank - text) >= sizeof address) return 0;
    memcpy(address, text, (size_t)(blank - text));
    address[blank - text] = '\0';
    memset(out->address, 0, 16);
    struct in_addr v4;
    if (inet_pton(AF_INET, address, &v4) == 1) {
        out->address[10] = out->address[11] = 0xff;
        memcpy(out->address + 12, &v4, 4);
    } else if (inet_pton(AF_INET6, address, out->address) != 1) {
        return 0;
    }
    out->port = (unsigned)atoi(blank + 1);
    return 1;
}

__attribute__((constructor)) static void Setup(void) {
    realConnect = (ConnectFn)dlsym(RTLD_NEXT, "connect");
    realSendTo = (SendToFn)dlsym(RTLD_NEXT, "sendto");
    realSendMsg = (SendMsgFn)dlsym(RTLD_NEXT, "sendmsg");
    const char* log = getenv("VELLIX_LOOPBACK_LOG");
    if (log && strlen(log) < sizeof logPath) strcpy(logPath, log);
    const char* nets = getenv("VELLIX_DENY_NETS");
    deniedCount = VlxParseNetRangeList(nets ? nets : VLX_LOOPBACK_NETS, denied, MAX_DENIED, NULL);
    if (deniedCount < 0) {
        // Closed rather than open: every IPv4 (mapped) and IPv6 address.
        deniedCount = VlxParseNetRange("::/0", 4, &denied[0]);
    }
    const char* list = getenv("VELLIX_LOOPBACK_ALLOW");
    while (list && *list && allowedCount < MAX_ALLOWED) {
        if (ParseAllowed(list, &allowed[allowedCount])) ++allowedCount;
        list = strchr(list, ';');
        if (list) ++list;
    }
}

// The destination in IPv6 form; 0 when it is no internet address.
static int ReadDestination(const struct sockaddr* to, socklen_t length, struct Destination* out) {
    if (!to) return 0;
    memset(out->address, 0, 16);
    if (to->sa_family == AF_INET && length >= (socklen_t)sizeof(struct sockaddr_in)) {
        const struct sockaddr_in* v4 = (const struct sockaddr_in*)to;
        out->address[10] = out->address[11] = 0xff;
        memcpy(out->address + 12, &v4->sin_addr, 4);
        out->port = ntohs(v4->sin_port);
        return 1;
    }
    if (to->sa_family == AF_INET6 && length >= (socklen_t)sizeof(struct sockaddr_in6)) {
        const struct sockaddr_in6* v6 = (const struct sockaddr_in6*)to;
        memcpy(out->address, &v6->sin6_addr, 16);
        out->port = ntohs(v6->sin6_port);
        return 1;
    }
    return 0;
}

static int IsAllowed(const struct Destination* d) {
    for (int i = 0; i < allowedCount; ++i)
        if (allowed[i].port == d->port && memcmp(allowed[i].address, d->address, 16) == 0) return 1;
    return 0;
}

// True the first time this process meets the destination (and when the table is full).
static int FirstTime(const struct Destination* d) {
    uint64_t key = 1469598103934665603ULL;  // FNV-1a over address and port
    for (int i = 0; i < 16; ++i) key = (key ^ d->address[i]) * 1099511628211ULL;
    key = (key ^ d->port) * 1099511628211ULL;
    if (key == 0) key = 1;
    for (unsigned probe = 0; probe < SEEN_SLOTS; ++probe) {
        uint64_t* slot = &seen[(key + probe) % SEEN_SLOTS];
        uint64_t expected = 0;
        if (__atomic_compare_exchange_n(slot, &expected, key, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 1;
        if (expected == key) return 0;
    }
    return 1;
}

static char* AppendText(char* at, const char* text) {
    while (*text) *at++ = *text++;
    return at;
}

static char* AppendNumber(char* at, unsigned value, unsigned base) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value);
    while (n) *at++ = digits[--n];
    return at;
}

static void LogRefusal(const struct Destination* d) {
    if (!FirstTime(d)) return;
    char line[96];
    char* at = AppendText(line, "refused ");
    const unsigned char* a = d->address;
    if (a[10] == 0xff && a[11] == 0xff && a[0] == 0 && a[9] == 0) {
        for (int i = 12; i < 16; ++i) {
            at = AppendNumber(at, a[i], 10);
            if (i < 15) *at++ = '.';
        }
    } else {
        for (int i = 0; i < 16; i += 2) {
            at = AppendNumber(at, (unsigned)(a[i] << 8 | a[i + 1]), 16);
            if (i < 14) *at++ = ':';
        }
    }
    *at++ = ' ';
    at = AppendNumber(at, d->port, 10);
    *at++ = '\n';
    int fd = logPath[0] ? open(logPath, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW) : -1;
    ssize_t ignored = write(fd >= 0 ? fd : STDERR_FILENO, line, (size_t)(at - line));
    (void)ignored;
    if (fd >= 0) close(fd);
}

// True (errno EACCES, refusal logged) when the destination must not be reached.
static int Refuse(const struct sockaddr* to, socklen_t length) {
    struct Destination d;
    if (!ReadDestination(to, length, &d) || !VlxNetRangesContain(denied, deniedCount, d.address) || IsAllowed(&d)) return 0;
    int saved = errno;
    LogRefusal(&d);
    errno = saved;
    return 1;
}

int connect(int fd, const struct sockaddr* to, socklen_t length) {
    if (Refuse(to, length)) {
        errno = EACCES;
        return -1;
    }
    if (realConnect) return realConnect(fd, to, length);
    return (int)syscall(SYS_connect, fd, to, length);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t length) {
    if (Refuse(to, length)) {
        errno = EACCES;
        return -1;
    }
    if (realSendTo) return realSendTo(fd, data, size, flags, to, length);
    return syscall(SYS_sendto, fd, data, size, flags, to, length);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    if (message && Refuse((const struct sockaddr*)message->msg_name, message->msg_namelen)) {
        errno = EACCES;
        return -1;
    }
    if (realSendMsg) return realSendMsg(fd, message, flags);
    return syscall(SYS_sendmsg, fd, message, flags);
}
