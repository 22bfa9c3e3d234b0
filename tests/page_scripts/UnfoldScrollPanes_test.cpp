/*
 * Checks that the answer from unfolding scroll panes is read as a count only when it is a whole,
 * non-negative number, and pins both log lines.
 */
#include "page_scripts/UnfoldScrollPanes.h"

#include <gtest/gtest.h>

#include "Answers.h"

namespace {

// Wraps a JSON value as an answer whose result has type number.
std::string Answer(const std::string& value) { return R"({"result":{"type":"number","value":)" + value + "}}"; }

TEST(UnfoldScrollPanes, CountReaderAndLogLines) {
    struct Case {
        std::string answer;
        std::optional<int> count;
    };
    const Case cases[] = {
        {Answer("3"), 3},
        {Answer("0"), 0},
        {Answer("2.5"), std::nullopt},  // the script counts whole panes; anything else is no answer
        {Answer("-1"), std::nullopt},
        {Answer("\"3\""), std::nullopt},
        {R"({"result":{"type":"undefined"}})", std::nullopt},
        {R"({"exceptionDetails":{"text":"Uncaught"},"result":{"type":"object"}})", std::nullopt},
        {"", std::nullopt},
    };
    // A quoted "3" is a string, not a number, and yields no count.
    for (const auto& c : cases) EXPECT_EQ(ReadUnfoldedPaneCount(J(c.answer)), c.count) << c.answer;
    EXPECT_EQ(UnfoldedPanesLogLine(2), "[PdfClient] Unfolded 2 scroll pane(s) into the document.");
    EXPECT_EQ(UnfoldedPanesLogLine(std::nullopt),
              "[PdfClient] Unfolding scroll panes gave no answer; the page is printed as it is.");
}

}  // namespace
