#pragma once

#include <functional>
#include <memory>
#include <string>

namespace chromium {

// Continues or cancels something the browser waits for. The first call counts; later ones and
// calls after the request is gone do nothing. UI thread.
class Callback {
public:
    explicit Callback(std::function<void(bool proceed)> settle) : settle_(std::move(settle)) {}
    void Continue() { Settle(true); }
    void Cancel() { Settle(false); }

private:
    void Settle(bool proceed) {
        if (!settle_) return;
        auto settle = std::move(settle_);
        settle_ = nullptr;
        settle(proceed);
    }
    std::function<void(bool)> settle_;
};

// Answers an authentication challenge: with credentials, or cancelled (the response with the
// challenge is then shown as it is). UI thread; the first call counts.
class AuthCallback {
public:
    explicit AuthCallback(std::function<void(bool, const std::string&, const std::string&)> settle)
        : settle_(std::move(settle)) {}
    void Continue(const std::string& username, const std::string& password) { Settle(true, username, password); }
    void Cancel() { Settle(false, {}, {}); }

private:
    void Settle(bool proceed, const std::string& user, const std::string& password) {
        if (!settle_) return;
        auto settle = std::move(settle_);
        settle_ = nullptr;
        settle(proceed, user, password);
    }
    std::function<void(bool, const std::string&, const std::string&)> settle_;
};

}  // namespace chromium
