#pragma once

#include <string>
#include <vector>

#include "workarounds/NetRanges.h"

// What the browser's processes start with for one run, on top of the engine's environment.
// (The browser's temporary directory stays the system's: the path of the socket it makes there
// must stay short. RemoveWorkingFolder removes what it leaves there.)
struct BrowserEnvironment {
    std::vector<std::string> variables;  // "NAME=value"
    std::string refusalLog;              // where refused connections are written; empty: none
};

// The networks no process of one browser may connect to.
struct NetworkGuard {
    std::string denyNets;        // comma-separated ranges (ParseNetRanges); empty: no guard at all
    std::string proxyHostName;   // the proxy setting: its addresses stay reachable
    std::string libraryFolder;   // where the refusal library lies
    std::string logFolder;       // where the refusal log is made
};

// The refusal library's file name.
inline constexpr const char* kRefusalLibraryName = "libVellixLoopbackRefusal.so";

// Reads a comma-separated list of ranges ("10.0.0.0/8, fe80::/10, 192.0.2.1"). False, with
// `error` naming the entry, when an entry is no range or the list is longer than the library keeps.
bool ParseNetRanges(const std::string& text, std::vector<VlxNetRange>& out, std::string& error);

// With a deny list, the refusal library of `guard.libraryFolder` is preloaded into every browser
// process with that list, letting through only the proxy's own addresses; its refusals are
// written to a file in `guard.logFolder`. False, with `error`, when the library is needed and
// cannot be used or the list is invalid.
bool MakeGuardedEnvironment(const NetworkGuard& guard, BrowserEnvironment& out, std::string& error);

// The program's form: with `refuseLoopback`, the loopback ranges are refused by the library beside
// the executable.
bool MakeBrowserEnvironment(bool refuseLoopback, const std::string& proxyHostName, const std::string& logFolder,
                            BrowserEnvironment& out, std::string& error);

// "address port" for every address of `ranges` that the proxy setting names (host names resolved).
std::vector<std::string> ProxyDestinationsIn(const std::string& proxyHostName, const std::vector<VlxNetRange>& ranges);

// The destinations of a refusal log ("1.2.3.4:80", "[::1]:80"), each once, in order; removes the file.
std::vector<std::string> TakeRefusals(const std::string& refusalLog);

// Logs each destination in the refusal log once, as an error line, and removes the file.
void LogLoopbackRefusals(const std::string& refusalLog);
