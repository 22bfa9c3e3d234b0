#pragma once

#include <string>
#include <vector>

// What the browser's processes start with for one run, on top of the engine's environment.
// (The browser's temporary directory stays the system's: the path of the socket it makes there
// must stay short. RemoveWorkingFolder removes what it leaves there.)
struct BrowserEnvironment {
    std::vector<std::string> variables;  // "NAME=value"
    std::string refusalLog;              // where refused loopback connections are written; empty: none
};

// With `refuseLoopback`, the library beside the executable that refuses connections to
// loopback addresses is preloaded into every browser process, letting through only the
// loopback addresses of the configured proxy; its refusals are written to a file in
// `logFolder`. False, with `error`, when that library is needed and cannot be used.
bool MakeBrowserEnvironment(bool refuseLoopback, const std::string& proxyHostName, const std::string& logFolder,
                            BrowserEnvironment& out, std::string& error);

// "address port" for every loopback address the proxy setting names (host names resolved).
std::vector<std::string> LoopbackProxyDestinations(const std::string& proxyHostName);

// Logs each destination in the refusal log once, as an error line, and removes the file.
void LogLoopbackRefusals(const std::string& refusalLog);
