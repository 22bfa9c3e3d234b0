/* Address ranges (CIDR) for the connection refusal preloaded into the browser, and for whoever
 * builds its deny list. Plain C: the same code runs inside the browser's processes.
 *
 * Every address is kept in IPv6 form, an IPv4 address as its mapped form ::ffff:a.b.c.d, so an
 * IPv4 range also matches a destination written as a mapped IPv6 address and the other way round.
 * Nothing here allocates or locks: matching is async-signal-safe. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct VlxNetRange {
    unsigned char address[16]; /* the first address, host bits cleared */
    unsigned prefix;           /* leading bits that must match, 0..128 */
};

/* Reads one range of `length` characters: "a.b.c.d/n" (n 0..32), "x:y::z/n" (n 0..128), or a bare
 * address (one address). Blanks around it are ignored. 1 when valid, else 0. */
int VlxParseNetRange(const char* text, size_t length, struct VlxNetRange* out);

/* Reads a comma-separated list into `out`. Returns how many ranges it holds, or -1 when an entry
 * is not a range or there are more than `capacity`; `*badEntry` (if not null) then points at the
 * offending entry. Empty entries are skipped. */
int VlxParseNetRangeList(const char* list, struct VlxNetRange* out, int capacity, const char** badEntry);

/* 1 when `address` (IPv6 form) lies in one of the `count` ranges. */
int VlxNetRangesContain(const struct VlxNetRange* ranges, int count, const unsigned char address[16]);

/* The ranges a conversion without localhost access may never reach: 127.0.0.0/8, 0.0.0.0/8, ::1,
 * :: (the unspecified addresses reach the local host too). */
#define VLX_LOOPBACK_NETS "127.0.0.0/8,0.0.0.0/8,::1/128,::/128"

#ifdef __cplusplus
}
#endif
