/*
 * Writes one log line per call to standard output, either as a JSON object or as space-separated
 * text, with a UTC timestamp to the millisecond. A mutex keeps lines from different threads whole.
 * RequestIdFrom keeps a client's id when it is plain and otherwise makes a random 16-hex-digit
 * one.
 */
#include "service/ServiceLog.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace {

bool gJson = true;
std::mutex gWrite;

std::string Timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[64];
    // Nanoseconds are cut to milliseconds, so a tv_nsec of 123456789 prints as ".123".
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
    return text;
}

}  // namespace

void ServiceLog::SetJson(bool json) { gJson = json; }

void ServiceLog::Write(const std::string& level, const std::string& message, const nlohmann::json& fields) {
    std::string line;
    if (gJson) {
        nlohmann::json record = {{"ts", Timestamp()}, {"level", level}, {"msg", message}};
        // update replaces existing keys, so caller fields named ts, level or msg override the ones
        // set here.
        if (fields.is_object()) record.update(fields);
        line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = Timestamp() + " " + level + " " + message;
        if (fields.is_object())
            for (const auto& [key, value] : fields.items())
                line += " " + key + "=" +
                        (value.is_string() ? value.get<std::string>()
                                           : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // The line is built before the lock is taken, so only the write and the flush are serialized.
    std::lock_guard<std::mutex> lock(gWrite);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::string RequestIdFrom(const char* header) {
    if (header) {
        std::string id = header;
        // Accepts 1 to 64 characters drawn from letters, digits, '-', '_' and '.'. An empty
        // header, or one with any other character, gets a fresh id.
        bool plain = !id.empty() && id.size() <= 64;
        for (char c : id)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.'))
                plain = false;
        if (plain) return id;
    }
    // Each thread seeds its own generator once, so ids are made without a lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}
