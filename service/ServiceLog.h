#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The service's own log: one line per event on standard output, as JSON or as text. Fields
// are given by the caller; nothing here adds request contents, so no secret can slip in.
class ServiceLog {
public:
    static void SetJson(bool json);
    // `fields` is a JSON object; "msg" and "level" are added.
    static void Write(const std::string& level, const std::string& message, const nlohmann::json& fields = {});
};

// A request id from the client's X-Request-Id when it is short and plain, else a new one.
std::string RequestIdFrom(const char* header);
