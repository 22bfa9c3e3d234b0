// A host conversion that ends after its first print, cancelled or timed out, leaves the old
// output as it was and no temporary file beside it.
#include "tests/engine/HeldAnswer.h"
#include "tests/host/HostHarness.h"

using namespace host_test;

namespace {

// A short page whose button moves down when printed: the trimmed print spills onto a second
// page and is printed again; the second print waits for an answer the test holds back.
const char* kSpillingPage =
    "<!DOCTYPE html><body style='margin:0;font:16px/20px sans-serif'>"
    "<div style='position:relative;height:400px'><p>New page text</p>"
    "<button id=b style='position:absolute;top:370px;left:10px;height:28px'>Subscribe</button></div>"
    "<script>var n=0;addEventListener('beforeprint',function(){n++;"
    "document.getElementById('b').style.top='460px';"
    "if(n==2){var x=new XMLHttpRequest();x.open('GET','/hold',false);x.send();}"
    "});</script></body>";

}  // namespace

TEST_F(HostFixture, ACancelDuringTheReprintLeavesTheOldOutputWhole) {
    server.Page("/", kSpillingPage);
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
