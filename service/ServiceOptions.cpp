/*
 * Reads the daemon's settings from environment variables and then from the command line into
 * ServiceOptions, both driven by one flag table. Each table entry holds a name, whether the flag
 * takes "=value", help text, and an apply function that checks the text and writes one field.
 * ServiceHelp prints from the same table. Because the environment is applied first, a value given
 * both ways ends with the command-line one. Parsing stops at the first unknown flag or bad value
 * and fills in error.
 */
#include "service/ServiceOptions.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>

namespace {

using Apply = std::function<bool(ServiceOptions&, const std::string&)>;

// For a flag with takesValue false, apply receives an empty string from the command line.
struct Flag {
    const char* name;  // without the leading dashes
    bool takesValue;
    const char* help;
    Apply apply;
};

bool ReadNumber(const std::string& text, long long min, long long max, long long& out) {
    // Only digits are accepted, so signs, spaces and a leading '+' are refused. Nineteen digits
    // can still exceed the long long range, for example 9999999999999999999, and strtoll's ERANGE
    // catches that case.
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < min || value > max) return false;
    out = value;
    return true;
}

// Binds a member pointer and its bounds. max-concurrent=3 sets maxConcurrent to 3, while 0 or 65
// is refused.
template <typename T>
Apply Number(T ServiceOptions::*field, long long min, long long max) {
    return [=](ServiceOptions& o, const std::string& v) {
        long long n = 0;
        if (!ReadNumber(v, min, max, n)) return false;
        o.*field = static_cast<T>(n);
        return true;
    };
}

Apply Switch(bool ServiceOptions::*field) {
    return [=](ServiceOptions& o, const std::string& v) {
        // An empty value means true because a bare switch on the command line passes "".
        // VELLIXD_ALLOW_LOCALHOST= set to empty therefore also turns it on. Text such as "yes" is
        // refused.
        if (v == "1" || v == "true" || v.empty()) o.*field = true;
        else if (v == "0" || v == "false") o.*field = false;
        else return false;
        return true;
    };
}

bool ApplyListen(ServiceOptions& o, const std::string& v) {
    // The last colon splits off the port, so "[::1]:8080" gives host "::1" and port 8080. ":8080",
    // which has no host, and "[]:80" are refused.
    size_t colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = v.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    long long port = 0;
    if (!ReadNumber(v.substr(colon + 1), 0, 65535, port)) return false;
    o.listenHost = host;
    o.listenPort = static_cast<int>(port);
    return true;
}

bool ApplyAllowNet(ServiceOptions& o, const std::string& v) {
    size_t start = 0;
    // Looping while start <= size leaves an empty last item after a trailing comma, so "a,b," and
    // "a,,b" are refused. Items are appended, so lists from the environment and from every
    // --allow-net accumulate; they are kept as text here and not parsed as CIDR.
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty()) return false;
        o.allowNets.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

const Flag kFlags[] = {
    {"listen", true, "ADDR:PORT to listen on (port 0: any free port) [127.0.0.1:8080]", ApplyListen},
    {"max-concurrent", true, "conversions running at once [2]", Number(&ServiceOptions::maxConcurrent, 1, 64)},
    {"max-queue", true, "conversions waiting for a slot; more are refused with 429 [16]",
     Number(&ServiceOptions::maxQueue, 0, 10000)},
    {"max-body", true, "largest request body in bytes [33554432]",
     Number(&ServiceOptions::maxBody, 1, std::numeric_limits<long long>::max())},
    {"request-timeout-ms", true, "cap on a conversion's own navigation and print time-outs [120000]",
     Number(&ServiceOptions::requestTimeoutMs, 1000, 3600000)},
    {"drain-seconds", true, "time running conversions get after SIGTERM/SIGINT [30]",
     Number(&ServiceOptions::drainSeconds, 0, 3600)},
    {"token-file", true, "file holding the bearer token clients must send (not readable by others) [none]",
     [](ServiceOptions& o, const std::string& v) { return !v.empty() && (o.tokenFile = v, true); }},
    {"allow-local-files", false, "let requests convert local files", Switch(&ServiceOptions::allowLocalFiles)},
    {"allow-localhost", false, "let requests reach loopback addresses", Switch(&ServiceOptions::allowLocalhost)},
    {"allow-net", true, "CIDR[,CIDR...] taken off the denied networks", ApplyAllowNet},
    {"work-dir", true, "folder for the browser profile and request folders [a new one in the temporary folder]",
     [](ServiceOptions& o, const std::string& v) { return !v.empty() && (o.workDir = v, true); }},
    {"log-format", true, "json|text [json]",
     [](ServiceOptions& o, const std::string& v) {
         // Any value other than "json" or "text" is refused.
         if (v != "json" && v != "text") return false;
         o.jsonLog = v == "json";
         return true;
     }},
};

std::string EnvName(std::string_view flag) {
    std::string name = "VELLIXD_";
    // Dashes become underscores and subtracting 32 upper-cases ASCII letters, so "max-concurrent"
    // becomes VELLIXD_MAX_CONCURRENT.
    for (char c : flag) name += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return name;
}

}  // namespace

bool ParseServiceOptions(int argc, const char* const* argv, ServiceOptions& options, std::string& error) {
    for (const Flag& flag : kFlags) {
        std::string env = EnvName(flag.name);
        // A variable that is set but empty still reaches apply: switches take it as true, and
        // number flags refuse it.
        const char* value = std::getenv(env.c_str());
        if (!value) continue;
        if (!flag.apply(options, value)) {
            error = "invalid value of " + env + ": " + value;
            return false;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Help only sets a mark, so the remaining arguments are still parsed and can still report
        // an error.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        const Flag* found = nullptr;
        std::string value;
        for (const Flag& flag : kFlags) {
            std::string name = std::string("--") + flag.name;
            if (arg == name && !flag.takesValue) found = &flag;
            else if (flag.takesValue && arg.substr(0, name.size() + 1) == name + "=") {
                found = &flag;
                value = std::string(arg.substr(name.size() + 1));
            }
            if (found) break;
        }
        if (!found) {
            error = "unknown flag: " + std::string(arg);
            return false;
        }
        if (!found->apply(options, value)) {
            error = "invalid value for --" + std::string(found->name) + ": " + value;
            return false;
        }
    }
    return true;
}

std::string ServiceHelp() {
    std::string text =
        "Usage: vellixd [flags]\n"
        "Converts web pages to PDF or PNG over HTTP: POST /convert (JSON settings or a multipart upload),\n"
        "GET /health, /ready, /metrics, /version. Each flag can also be set by the environment variable\n"
        "shown; the command line wins.\n\n";
    for (const Flag& flag : kFlags) {
        std::string name = std::string("--") + flag.name + (flag.takesValue ? "=..." : "");
        // Pads names to a 22-character column, with a single space when a name is longer.
        text += "  " + name + std::string(name.size() < 22 ? 22 - name.size() : 1, ' ') + flag.help + "  (" +
                EnvName(flag.name) + ")\n";
    }
    return text;
}
