/*
 * Tests for Conversions, an admission counter built with a running limit and a queue limit. Admit
 * answers Accepted, QueueFull or Draining, and Release frees one place. Drain stops new admissions
 * and reports whether nothing is left in flight. IsTimeOutMessage sorts error texts into time-outs
 * and everything else.
 */
#include "service/Conversions.h"

#include <gtest/gtest.h>

namespace {

using Admission = Conversions::Admission;

TEST(Conversions, AdmitsRunningPlusQueuedThenRefusesUntilOneLeaves) {
    // With limits 2 and 1, the first two admissions run and the third queues, so Full turns true
    // only after three. A fourth is refused until a Release; after that, InFlight counts 2 running
    // plus 1 queued.
    Conversions conversions(2, 1);
    EXPECT_EQ(conversions.Admit(), Admission::Accepted);
    EXPECT_EQ(conversions.Admit(), Admission::Accepted);
    EXPECT_FALSE(conversions.Full());
    EXPECT_EQ(conversions.Admit(), Admission::Accepted);
    EXPECT_TRUE(conversions.Full());
    EXPECT_EQ(conversions.Running(), 2);
    EXPECT_EQ(conversions.Queued(), 1);
    EXPECT_EQ(conversions.Admit(), Admission::QueueFull);
    conversions.Release();
    EXPECT_EQ(conversions.Admit(), Admission::Accepted);
    EXPECT_EQ(conversions.InFlight(), 3);
}

TEST(Conversions, DrainRefusesNewWorkAndWaitsForWhatIsInFlight) {
    Conversions conversions(1, 0);
    ASSERT_EQ(conversions.Admit(), Admission::Accepted);
    // Drain enters draining mode even when it returns false, so the next Admit answers Draining
    // instead of queuing.
    EXPECT_FALSE(conversions.Drain(std::chrono::seconds(0)));  // one still in flight
    EXPECT_TRUE(conversions.Draining());
    EXPECT_EQ(conversions.Admit(), Admission::Draining);
    conversions.Release();
    EXPECT_TRUE(conversions.Drain(std::chrono::seconds(0)));
}

TEST(Conversions, TimeOutsAreTheEnginesAndTheLibrarys) {
    // The capitalized engine and host phrasings count as time-outs. An HTTP 504 text, a
    // cancellation, the empty string and the lowercase navigation variant do not, so matching is
    // case-sensitive.
    for (const char* message : {"Navigation timeout after 1500ms.", "Conversion timeout after 61000ms.",
                                "Conversion timed out in the in-process host."})
        EXPECT_TRUE(Conversions::IsTimeOutMessage(message)) << message;
    for (const char* message : {"", "HTTP error 504 Gateway Timeout for URL: https://example.com/",
                                "Conversion cancelled.", "navigation timeout after 1ms."})
        EXPECT_FALSE(Conversions::IsTimeOutMessage(message)) << message;
}

}  // namespace
