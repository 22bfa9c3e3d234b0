/*
 * Unit tests of Connection against a FakePeer on the other end of a PipeTransport. A Connection
 * turns Call into JSON messages, each with a generated id, and matches the replies back to
 * callbacks by that id. It passes events to the DevToolsSession registered for their sessionId,
 * and on close fails every pending call. Tests drive the single io_context either by reading what
 * was sent with peer.Next or by running the loop with RunUntil until a condition holds.
 */
#include "chromium/Connection.h"

#include <gtest/gtest.h>

#include "chromium/DevToolsSession.h"
#include "chromium/PipeTransport.h"
#include "tests/chromium/FakePeer.h"

using namespace chromium;
using chromium::testing::FakePeer;
using chromium::testing::RunUntil;

namespace {

// Owns the io_context, the fake peer and the Connection under test, in that order; closed becomes
// true when the Connection reports its end.
struct Fixture {
    asio::io_context io;
    FakePeer peer;
    std::unique_ptr<Connection> connection;
    bool closed = false;

    // An empty IdGenerator leaves id choice to the Connection; a test passes its own to predict
    // the ids.
    explicit Fixture(Connection::IdGenerator ids = {}) {
        auto transport = std::make_shared<PipeTransport>(io, peer.LayerFd(), peer.LayerFd());
        connection = std::make_unique<Connection>(transport, std::move(ids));
        connection->Start([this] { closed = true; });
    }
};

}  // namespace

TEST(Connection, CallCarriesIdMethodParamsAndSession) {
    int64_t next = 41;
    // The generator pre-increments, so the first call gets id 42.
    Fixture f([&] { return ++next; });
    f.connection->Call("S1", "Page.navigate", {{"url", "about:blank"}}, [](const CallResult&) {});
    auto sent = f.peer.Next(f.io);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["id"], 42);
    EXPECT_EQ((*sent)["method"], "Page.navigate");
    EXPECT_EQ((*sent)["params"]["url"], "about:blank");
    EXPECT_EQ((*sent)["sessionId"], "S1");
}

TEST(Connection, BrowserLevelCallHasNoSessionId) {
    Fixture f;
    // An empty session id marks a browser-level call, and null params are sent as an empty object.
    f.connection->Call("", "Browser.getVersion", nullptr, {});
    auto sent = f.peer.Next(f.io);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->contains("sessionId"));
    EXPECT_TRUE((*sent)["params"].is_object());
}

TEST(Connection, RepliesOutOfOrderReachTheirOwnCalls) {
    Fixture f;
    std::vector<std::string> got;
    f.connection->Call("", "A", {}, [&](const CallResult& r) { got.push_back("A:" + r.value["v"].get<std::string>()); });
    f.connection->Call("", "B", {}, [&](const CallResult& r) { got.push_back("B:" + r.value["v"].get<std::string>()); });
    auto a = f.peer.Next(f.io);
    auto b = f.peer.Next(f.io);
    ASSERT_TRUE(a && b);
    // Answers go in reverse order; each must reach the callback of its own id, and afterwards no
    // call is left pending.
    f.peer.Send({{"id", (*b)["id"]}, {"result", {{"v", "second"}}}});
    f.peer.Send({{"id", (*a)["id"]}, {"result", {{"v", "first"}}}});
    ASSERT_TRUE(RunUntil(f.io, [&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], "B:second");
    EXPECT_EQ(got[1], "A:first");
    EXPECT_EQ(f.connection->PendingCount(), 0u);
}

TEST(Connection, ReplySplitIntoChunksAndMergedWithAnEvent) {
    Fixture f;
    auto session = std::make_shared<DevToolsSession>(*f.connection, "S");
    f.connection->AddSession(session);
    std::string eventUrl;
    session->On("Page.frameNavigated", [&](const nlohmann::json& p) { eventUrl = p["url"]; });
    CallResult reply;
    bool done = false;
    f.connection->Call("S", "Runtime.evaluate", {}, [&](const CallResult& r) {
        reply = r;
        done = true;
    });
    auto sent = f.peer.Next(f.io);
    ASSERT_TRUE(sent);
    std::string replyText = nlohmann::json{{"id", (*sent)["id"]}, {"result", {{"x", 1}}}, {"sessionId", "S"}}.dump();
    std::string eventText =
        nlohmann::json{{"method", "Page.frameNavigated"}, {"params", {{"url", "http://a/"}}}, {"sessionId", "S"}}.dump();
    // The protocol ends each message with a NUL byte, and both messages are sent in one stream.
    std::string all = replyText + std::string(1, '\0') + eventText + std::string(1, '\0');
    // Five bytes are only part of the reply, so nothing may be delivered yet; the always-false
    // condition just runs the loop for 20 ms.
    f.peer.WriteRaw(all.substr(0, 5));
    RunUntil(f.io, [] { return false; }, std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    // The rest holds the end of the reply and the whole event; both must be parsed out of this
    // single write.
    f.peer.WriteRaw(all.substr(5));
    ASSERT_TRUE(RunUntil(f.io, [&] { return done && !eventUrl.empty(); }));
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.value["x"], 1);
    EXPECT_EQ(eventUrl, "http://a/");
}

TEST(Connection, ErrorReplyIsDeliveredAsFailure) {
    Fixture f;
    CallResult reply;
    bool done = false;
    f.connection->Call("", "No.such", {}, [&](const CallResult& r) {
        reply = r;
        done = true;
    });
    auto sent = f.peer.Next(f.io);
    // The "error" member turns into a failed result whose ErrorMessage is the error's message
    // text.
    f.peer.Send({{"id", (*sent)["id"]}, {"error", {{"code", -32601}, {"message", "'No.such' wasn't found"}}}});
    ASSERT_TRUE(RunUntil(f.io, [&] { return done; }));
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.ErrorMessage(), "'No.such' wasn't found");
}

TEST(Connection, PipeClosingFailsEveryPendingCall) {
    Fixture f;
    int failures = 0;
    std::string message;
    for (int i = 0; i < 3; ++i) {
        f.connection->Call("", "Target.createTarget", {}, [&](const CallResult& r) {
            if (!r.success) ++failures;
            message = r.ErrorMessage();
        });
    }
    f.peer.Next(f.io);
    // Closing the peer's end fails all three pending calls, each with a message naming the close
    // and the method.
    f.peer.CloseEnd();
    ASSERT_TRUE(RunUntil(f.io, [&] { return f.closed; }));
    EXPECT_EQ(failures, 3);
    EXPECT_NE(message.find("closed"), std::string::npos);
    EXPECT_NE(message.find("Target.createTarget"), std::string::npos);
    EXPECT_EQ(f.connection->PendingCount(), 0u);
}

TEST(Connection, CallAfterCloseFailsAtOnce) {
    Fixture f;
    f.peer.CloseEnd();
    ASSERT_TRUE(RunUntil(f.io, [&] { return f.closed; }));
    bool failed = false;
    f.connection->Call("", "Page.enable", {}, [&](const CallResult& r) { failed = !r.success; });
    // No loop is run here: a call on a closed connection must fail inside Call itself.
    EXPECT_TRUE(failed);
}

TEST(Connection, RemovingASessionFailsOnlyItsCalls) {
    Fixture f;
    auto s1 = std::make_shared<DevToolsSession>(*f.connection, "S1");
    auto s2 = std::make_shared<DevToolsSession>(*f.connection, "S2");
    f.connection->AddSession(s1);
    f.connection->AddSession(s2);
    bool s1Failed = false, s2Done = false;
    s1->Call("Page.enable", {}, [&](const CallResult& r) { s1Failed = !r.success; });
    s2->Call("Page.enable", {}, [&](const CallResult&) { s2Done = true; });
    // RemoveSession fails the removed session's calls at once with the given reason; S2's call
    // stays pending.
    f.connection->RemoveSession("S1", "target detached");
    EXPECT_TRUE(s1Failed);
    EXPECT_FALSE(s2Done);
    EXPECT_EQ(f.connection->PendingCount(), 1u);
}

TEST(Connection, CallbackMaySendAnotherCall) {
    Fixture f;
    bool second = false;
    // The callback starts a new call while the Connection is dispatching a reply; the new call
    // must still be sent and answered.
    f.connection->Call("", "First", {}, [&](const CallResult&) {
        f.connection->Call("", "Second", {}, [&](const CallResult&) { second = true; });
    });
    auto first = f.peer.Next(f.io);
    f.peer.Send({{"id", (*first)["id"]}, {"result", nlohmann::json::object()}});
    auto next = f.peer.Next(f.io);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["method"], "Second");
    f.peer.Send({{"id", (*next)["id"]}, {"result", nlohmann::json::object()}});
    ASSERT_TRUE(RunUntil(f.io, [&] { return second; }));
}

TEST(Connection, EventsForUnknownSessionsAreDropped) {
    Fixture f;
    auto s = std::make_shared<DevToolsSession>(*f.connection, "S");
    f.connection->AddSession(s);
    int seen = 0;
    s->On("X.y", [&](const nlohmann::json&) { ++seen; });
    // Events are routed by sessionId; the one for "OTHER" has no registered session and is
    // dropped.
    f.peer.Send({{"method", "X.y"}, {"params", nlohmann::json::object()}, {"sessionId", "OTHER"}});
    f.peer.Send({{"method", "X.y"}, {"params", nlohmann::json::object()}, {"sessionId", "S"}});
    ASSERT_TRUE(RunUntil(f.io, [&] { return seen == 1; }));
}

TEST(Connection, AnswerWithHalfASurrogatePairStillArrives) {
    Fixture f;
    std::string got;
    f.connection->Call("", "A", {}, [&](const CallResult& r) { got = r.value["v"].get<std::string>(); });
    auto a = f.peer.Next(f.io);
    ASSERT_TRUE(a);
    // What the browser writes for page text that ends in the middle of a pair.
    f.peer.WriteRaw(R"({"id":)" + std::to_string((*a)["id"].get<int64_t>()) + R"(,"result":{"v":"x\ud83dy"}})" +
                    std::string(1, '\0'));
    ASSERT_TRUE(RunUntil(f.io, [&] { return !got.empty(); }));
    // The lone half arrives as U+FFFD, whose UTF-8 bytes are EF BF BD, between the untouched "x"
    // and "y".
    EXPECT_EQ(got, "x\xef\xbf\xbdy");
}

TEST(ReplaceLoneSurrogateEscapes, OnlyLoneHalvesBecomeTheReplacementCharacter) {
    const std::pair<std::string, std::string> rows[] = {
        {R"("a\ud800b")", R"("a\ufffdb")"},
        {R"("\udc00")", R"("\ufffd")"},
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},    // a whole pair stays
        {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
        {R"("\\ud800")", R"("\\ud800")"},              // an escaped backslash, then text
        {R"("\u0041\n\"")", R"("\u0041\n\"")"},
        {R"("\ud80")", R"("\ud80")"},                  // not an escape of four digits
    };
    // Each row's input must come out exactly as its expected text; the input is printed on
    // failure.
    for (const auto& [in, out] : rows) EXPECT_EQ(ReplaceLoneSurrogateEscapes(in), out) << in;
}
