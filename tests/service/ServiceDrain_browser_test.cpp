// SIGTERM: not ready at once, new work refused, running work finished, then exit 0 with no browser left.
#include "tests/service/ServiceHarness.h"

namespace service_test {
namespace {

// With two slots, one held conversion keeps a slot busy through the SIGTERM. This lets the test
// watch the drain: readiness 503, new work refused with 503, health still 200.
TEST(ServiceDrain, SigtermFinishesRunningWorkThenExitsWithoutABrowser) {
    vellix_test::TestServer pages;
    HeldPage held(pages);
    Vellixd service({"--allow-localhost", "--max-concurrent=2"});
    ASSERT_TRUE(service.Started());
    // The children are taken before the signal so the test can check afterwards that each of them
    // is gone.
    std::set<int> children = ChildrenOf(service.Pid());
    ASSERT_FALSE(children.empty());

    std::optional<httplib::Response> running;
    std::thread first([&] {
        if (auto res = service.PostJson({{"url", pages.Url("/held")}})) running = *res;
    });
    // Waits until the held page's request reaches the test server, so the conversion is surely
    // running when the signal arrives.
    ASSERT_TRUE(held.WaitArrived(1, 60000));
    ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
    ASSERT_TRUE(service.WaitForLine("\"msg\":\"draining\"", 30000));

    auto ready = service.Client().Get("/ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 503);
    EXPECT_EQ(Json::parse(ready->body)["draining"], true);
    auto refused = service.PostJson({{"htmlString", "<p>late</p>"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(Json::parse(refused->body)["error"], "The service is shutting down.");
    EXPECT_EQ(service.Client().Get("/health")->status, 200);  // alive while it drains

    // Releasing the page lets the running conversion finish. Only after that does the service exit
    // with 0.
    held.Release();
    first.join();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->status, 200) << running->body;
    EXPECT_TRUE(IsPdf(running->body));
    EXPECT_EQ(service.Wait(60000), 0);
    for (int pid : children) EXPECT_FALSE(Alive(pid)) << pid;
    auto stopped = service.WaitForLine("\"msg\":\"stopped\"", 1000);
    ASSERT_TRUE(stopped);
    // drained true in the stopped line says the running work ended within the drain time.
    EXPECT_EQ(Json::parse(*stopped)["drained"], true);
}

TEST(ServiceDrain, WorkStillRunningAfterTheDrainTimeIsAnswered503) {
    vellix_test::TestServer pages;
    HeldPage held(pages);
    // A drain time of one second runs out while the page is still held. The conversion is then
    // answered 503, and the exit code is still 0; SIGINT drains like SIGTERM.
    Vellixd service({"--allow-localhost", "--drain-seconds=1"});
    ASSERT_TRUE(service.Started());
    std::optional<httplib::Response> running;
    std::thread first([&] {
        if (auto res = service.PostJson({{"url", pages.Url("/held")}})) running = *res;
    });
    ASSERT_TRUE(held.WaitArrived(1, 60000));
    ASSERT_EQ(::kill(service.Pid(), SIGINT), 0);
    first.join();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->status, 503) << running->body;
    EXPECT_EQ(service.Wait(60000), 0);
    // Release comes after the service is gone so the test server's blocked handler can return.
    held.Release();
}

TEST(ServiceDrain, AKilledServiceTakesItsBrowserWithIt) {
    Vellixd service({});
    ASSERT_TRUE(service.Started());
    std::set<int> children = ChildrenOf(service.Pid());
    ASSERT_FALSE(children.empty());
    ASSERT_EQ(::kill(service.Pid(), SIGKILL), 0);
    // Wait reports a death by signal as 128 plus the signal number.
    EXPECT_EQ(service.Wait(30000), 128 + SIGKILL);
    // The browser is killed by the kernel when its parent goes (bounded wait for it).
    for (int pid : children) {
        // Once the service is reaped, Wait(50) only sleeps on the harness condition for up to two
        // 50 ms slices. This gives each child a bounded time to disappear.
        for (int i = 0; i < 200 && Alive(pid); ++i) service.Wait(50);
        EXPECT_FALSE(Alive(pid)) << pid;
    }
}

}  // namespace
}  // namespace service_test
