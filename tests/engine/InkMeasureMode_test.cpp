#include "engine/InkMeasureMode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/pdfink/PdfBuilder.h"

using namespace pdfink_test;

namespace {

TEST(InkMeasureMode, MissingFileIsValidJson) {
    EXPECT_EQ(InkMeasureJson("/no/such/dir/a\"b.pdf"),
              "{\"ok\":false,\"pages\":0,\"lastPage\":0,\"inkEnd\":0,\"inkEndText\":0,\"inkEndGeom\":0,"
              "\"pageHeight\":0,\"examined\":0,\"readable\":true,\"error\":\"cannot open /no/such/dir/a\\\"b.pdf\"}");
}

TEST(InkMeasureMode, AFifoIsRefusedAtOnce) {
    const std::string fifo = testing::TempDir() + "vellix-ink-fifo-" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(InkMeasureJson(fifo),
              "{\"ok\":false,\"pages\":0,\"lastPage\":0,\"inkEnd\":0,\"inkEndText\":0,\"inkEndGeom\":0,"
              "\"pageHeight\":0,\"examined\":0,\"readable\":true,\"error\":\"cannot open " +
                  fifo + ": not a regular file\"}");
    ::unlink(fifo.c_str());
}

TEST(InkMeasureMode, MeasuredFile) {
    PdfBuilder b = PagesPdf({{"0 g 100 400.5 50 100 re f"}, {""}});
    TempFile file(b.Build());
    EXPECT_EQ(InkMeasureJson(file.path()),
              "{\"ok\":true,\"pages\":2,\"lastPage\":1,\"inkEnd\":391.5,\"inkEndText\":0,\"inkEndGeom\":391.5,"
              "\"pageHeight\":792,\"examined\":2,\"readable\":true,\"error\":\"\"}");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunInkMeasure(file.path()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), InkMeasureJson(file.path()) + "\n");
}

TEST(InkMeasureMode, UnreadableLastPage) {
    PdfBuilder b = PagesPdf({{"x"}});
    std::string bytes = b.Build();
    bytes.replace(bytes.find("<< /Length 1 "), 13, "<< /Length 1 /Filter /Crypt ");
    TempFile file(bytes);
    EXPECT_EQ(InkMeasureJson(file.path()),
              "{\"ok\":true,\"pages\":1,\"lastPage\":1,\"inkEnd\":792,\"inkEndText\":0,\"inkEndGeom\":792,"
              "\"pageHeight\":792,\"examined\":1,\"readable\":false,\"error\":\"\"}");
}

}  // namespace
