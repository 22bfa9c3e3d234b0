#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace chromium {

class TargetSession;

// The request side of one target (Fetch domain, request stage). "Request paused" and "request
// will be sent" may arrive in either order: the first is parked by network request id until
// its partner comes. Each paused request is settled exactly once: continued (maybe changed),
// fulfilled by a resource handler, or failed.
class RequestInterceptor {
public:
    explicit RequestInterceptor(TargetSession& target) : target_(target) {}

    // Which resource types are paused: documents only, or everything.
    void SetInterceptAll(bool all) { interceptAll_ = all; }

    void OnRequestWillBeSent(const nlohmann::json& params);
    void OnRequestPaused(const nlohmann::json& params);
    void OnAuthRequired(const nlohmann::json& params);
    // The network request ended: nothing of it stays parked.
    void OnRequestDone(const std::string& networkId);

    size_t ParkedCount() const { return sent_.size() + paused_.size(); }

private:
    struct Sent {
        bool isRedirect = false;
    };
    void Decide(const nlohmann::json& paused, const Sent& sent);

    TargetSession& target_;
    bool interceptAll_ = false;
    std::map<std::string, std::deque<Sent>> sent_;
    std::map<std::string, std::deque<nlohmann::json>> paused_;
    // Requests (with the challenge's source) that were already given credentials: a second
    // challenge means they were turned down, and offering them again only loops.
    std::set<std::string> credentialed_;
};

}  // namespace chromium
