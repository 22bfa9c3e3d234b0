#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The service's start-up settings: flags, each also readable from VELLIXD_<NAME> (the flag's
// name upper-cased, dashes as underscores); a flag on the command line wins.
struct ServiceOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 8080;
    int maxConcurrent = 2;
    int maxQueue = 16;
    uint64_t maxBody = 32ull * 1024 * 1024;
    int requestTimeoutMs = 120000;
    int drainSeconds = 30;
    std::string tokenFile;
    bool allowLocalFiles = false;
    bool allowLocalhost = false;
    std::vector<std::string> allowNets;
    std::string workDir;
    bool jsonLog = true;
    bool help = false;
};

// Fills `options` from the environment, then from argv; false with `error` set on a bad flag.
bool ParseServiceOptions(int argc, const char* const* argv, ServiceOptions& options, std::string& error);

std::string ServiceHelp();
