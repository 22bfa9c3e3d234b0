/*
 * Carries DevTools JSON calls over a transport and matches each reply to its pending call by id.
 * Events without an id go to the session registered under their sessionId. Call stores the
 * callback in pending_ before sending, and OnMessage removes the entry and runs it. RemoveSession,
 * Close and a closing transport fail the remaining entries through FailWhere. Sessions are held
 * weakly, so an expired one is dropped when its next event arrives. A message that fails to parse
 * is retried once after its lone surrogate escapes are replaced.
 */
#include "chromium/Connection.h"

#include <vector>

#include "chromium/DevToolsSession.h"
#include "common/Text.h"
#include "log/EngineLog.h"

namespace chromium {

// The generic text is returned when the error object has no string "message", or when there was no
// error object at all and value is still an empty object.
std::string CallResult::ErrorMessage() const {
    if (success) return {};
    if (value.is_object() && value.contains("message") && value["message"].is_string()) {
        return value["message"].get<std::string>();
    }
    return "unknown DevTools error";
}

// Local failures take the shape of a protocol error object, so ErrorMessage reads them like an
// error from the browser.
CallResult CallResult::Failure(const std::string& message) {
    CallResult result;
    result.success = false;
    result.value = {{"code", -32000}, {"message", message}};
    return result;
}

Connection::Connection(std::shared_ptr<Transport> transport, IdGenerator ids)
    : transport_(std::move(transport)), ids_(std::move(ids)) {}

Connection::~Connection() {
    // Pending callbacks may point at objects that are going away with us; drop them unrun.
    pending_.clear();
    if (transport_) transport_->Close();
}

void Connection::Start(std::function<void()> onClosed) {
    onClosed_ = std::move(onClosed);
    transport_->Start([this](std::string message) { OnMessage(message); }, [this] { OnTransportClosed(); });
}

bool Connection::IsOpen() const { return !closed_ && transport_ && transport_->IsOpen(); }

int64_t Connection::Call(const std::string& sessionId, const std::string& method, nlohmann::json params,
                         CallCallback done) {
    // An id is used up even when nothing is sent. A closed connection still returns a new id and
    // runs done once, at once, with a failure.
    int64_t id = ids_ ? ids_() : ++lastId_;
    if (!IsOpen()) {
        if (done) done(CallResult::Failure("DevTools connection closed; " + method + " not sent"));
        return id;
    }
    nlohmann::json message = {{"id", id}, {"method", method}};
    // A null params becomes {}, so every message carries a params object. Browser-level calls,
    // which have an empty session id, send no sessionId key.
    message["params"] = params.is_null() ? nlohmann::json::object() : std::move(params);
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    pending_[id] = Pending{method, sessionId, std::move(done)};
    // With error_handler_t::replace, invalid UTF-8 in strings is written as U+FFFD instead of
    // throwing.
    transport_->Send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return id;
}

void Connection::AddSession(const std::shared_ptr<DevToolsSession>& session) { sessions_[session->Id()] = session; }

void Connection::RemoveSession(const std::string& sessionId, const std::string& reason) {
    sessions_.erase(sessionId);
    // Only the calls made on that session are failed. Browser-level calls carry an empty id and
    // are affected only when that id is removed.
    FailWhere([&](const Pending& p) { return p.sessionId == sessionId; }, reason);
}

namespace {

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or -1.
int EscapedUnit(const std::string& text, size_t at) {
    // A match needs six characters: a backslash, 'u' and four hex digits. Anything shorter or
    // different returns -1.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = HexDigitValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

}  // namespace

std::string ReplaceLoneSurrogateEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // A backslash at the very end has nothing after it and is copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        int unit = EscapedUnit(text, i);
        if (unit < 0) {  // another escape: copied whole, so "\\" never starts a false match
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int next = EscapedUnit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
                continue;
            }
        }
        // Any unit still in D800–DFFF here is lone: either a high surrogate without its low half,
        // or a low surrogate on its own.
        if (unit >= 0xD800 && unit <= 0xDFFF) out += "\\ufffd";
        else out.append(text, i, 6);
        i += 6;
    }
    return out;
}

void Connection::OnMessage(const std::string& text) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    // Page text can hold half a surrogate pair, which the browser writes as a lone "\uD800"
    // escape and the parser refuses; read it as U+FFFD rather than lose the whole message.
    if (message.is_discarded()) message = nlohmann::json::parse(ReplaceLoneSurrogateEscapes(text), nullptr, false);
    if (!message.is_object()) {
        EngineLog::Info("[chromium] Ignoring a DevTools message that is not a JSON object.");
        return;
    }
    // A message with an integer id is a reply. An unknown id is ignored, such as a call already
    // failed or an id this connection never sent.
    if (message.contains("id") && message["id"].is_number_integer()) {
        auto it = pending_.find(message["id"].get<int64_t>());
        if (it == pending_.end()) return;
        // Move the callback out and erase the entry first: the callback may send more calls.
        CallCallback done = std::move(it->second.done);
        pending_.erase(it);
        CallResult result;
        // The reply counts as success only when it has a "result". With neither result nor error,
        // value stays an empty object and reads as "unknown DevTools error".
        result.success = message.contains("result");
        if (result.success) {
            result.value = message["result"];
        } else if (message.contains("error")) {
            result.value = message["error"];
        }
        if (done) done(result);
        return;
    }
    if (!message.contains("method") || !message["method"].is_string()) return;
    // An event without a sessionId goes to the browser-level session, which is registered under an
    // empty id.
    std::string sessionId = message.value("sessionId", std::string());
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    auto session = it->second.lock();
    if (!session) {
        sessions_.erase(it);
        return;
    }
    static const nlohmann::json kEmpty = nlohmann::json::object();
    session->Dispatch(message["method"].get<std::string>(), message.contains("params") ? message["params"] : kEmpty);
}

void Connection::FailWhere(const std::function<bool(const Pending&)>& match, const std::string& reason) {
    std::vector<std::pair<std::string, CallCallback>> failed;
    // Matching callbacks are collected and erased first and only then run. A callback that calls
    // Call again, or fails calls itself, therefore sees a map without the failed entries.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (match(it->second)) {
            failed.emplace_back(it->second.method, std::move(it->second.done));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [method, done] : failed) {
        if (done) done(CallResult::Failure(reason + " (" + method + ")"));
    }
}

void Connection::Close() {
    if (closed_) return;
    if (transport_) transport_->Close();
    OnTransportClosed();
}

// closed_ makes this run once, whether it is reached from Close or from the transport. onClosed_
// is moved out before it runs, so it cannot run a second time.
void Connection::OnTransportClosed() {
    if (closed_) return;
    closed_ = true;
    FailWhere([](const Pending&) { return true; }, "DevTools connection closed before the reply");
    if (onClosed_) {
        auto handler = std::move(onClosed_);
        handler();
    }
}

}  // namespace chromium
