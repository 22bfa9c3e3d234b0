// A host conversion cancelled after its first print (its second print waits for an answer the
// test holds back) leaves the old output as it was and no temporary file beside it.
#include "tests/engine/HeldAnswer.h"
#include "tests/host/HostHarness.h"

using namespace host_test;

TEST_F(HostFixture, ACancelDuringTheReprintLeavesTheOldOutputWhole) {
    server.Page("/", engine_test::SpillingPage(engine_test::kHoldSecondPrint));
    engine_test::HeldAnswer held(server, "/hold", "ok", "text/plain", 120);
    ASSERT_TRUE(Init(1)) << vlx_engine_last_error();
    const std::string old = "%PDF-old output\nthat must survive\n";
    std::ofstream(Data("out.pdf"), std::ios::binary) << old;
    const std::string settings = nlohmann::json{{"url", server.Url("/")}, {"conversionDelay", 0}}.dump();
    Completions done;
    ASSERT_EQ(vlx_convert_json_async(7, settings.c_str(), Data("out.pdf").c_str(), nullptr, nullptr,
                                     &Completions::Callback, &done),
              VLX_RESULT_OK)
        << vlx_engine_last_error();
    // The second print is under way once the page asks for the held answer.
    ASSERT_TRUE(held.WaitRequested());
    EXPECT_EQ(vlx_cancel(7), VLX_RESULT_OK);
    held.Release();
    ASSERT_TRUE(done.WaitFor(1, 90000));
    EXPECT_EQ(done.Snapshot()[7].code, VLX_RESULT_CANCELLED);
    EXPECT_EQ(ReadText(Data("out.pdf")), old);
    EXPECT_EQ(engine_test::PartFiles(root_ / "data"), std::vector<std::string>{});
}
