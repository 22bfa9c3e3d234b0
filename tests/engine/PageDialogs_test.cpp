// Pages that open dialogs or call print(), before and after their load.
#include <string>

#include "tests/engine/PageFeatures.h"

using namespace page_features;

namespace {

// Counts non-overlapping matches: each search resumes after the end of the last match, so "aa"
// occurs once in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace

TEST(DialogConversion, DialogsAndPrintNeitherHoldNorBreakTheConversion) {
    // 150 characters, more than the 100 that the expected log line keeps.
    const std::string longText(150, 'L');
    struct Case {
        std::string call;     // the page's expression
        std::string logLine;  // logged once
        std::string printed;  // what the page wrote with the answer
    };
    const Case cases[] = {
        {"alert('Hello\\nreader')", "[chromium] Page dialog (alert) answered at once, accepted: Hello reader\n",
         "result=undefined"},
        {"confirm('Go on?')", "[chromium] Page dialog (confirm) answered at once, accepted: Go on?\n", "result=true"},
        {"prompt('Name?','Ann')",
         "[chromium] Page dialog (prompt) answered at once, accepted with its default text: Name?\n", "result=Ann"},
        {"alert('" + longText + "')",
         "[chromium] Page dialog (alert) answered at once, accepted: " + longText.substr(0, 100) + "\n",
         "result=undefined"},
        {"print()", "[chromium] The page called window.print(); ignored, the page is printed by the conversion.\n",
         "result=undefined"},
    };
    Server server;
    int n = 0;
    for (const auto& c : cases) {
        // The call's return value is written into #o, so the PDF shows the answer each dialog got.
        const std::string write = "document.getElementById('o').textContent='result='+(" + c.call + ")";
        const std::string before = "<p id=o>waiting</p><script>" + write + "</script>";
        // The same call runs 50 ms after the load event, so the dialog opens on a page that has
        // already loaded.
        const std::string after = "<p id=o>waiting</p><script>addEventListener('load',function(){setTimeout("
                                  "function(){" + write + "},50)})</script>";
        // Each call is converted twice, once during parsing and once after load.
        for (const std::string& html : {before, after}) {
            // A fresh path for every page, so each conversion loads its own HTML.
            const std::string path = "/" + std::to_string(++n);
            server.Page(path, html);
            SCOPED_TRACE(c.call + (html == before ? " before load" : " after load"));
            Sandbox box;
            auto conversion = Convert(box, server.Url(path), json::object(), {"--navigation-timeout=20000"});
            ASSERT_EQ(conversion.run.exitCode, 0) << conversion.run.out;
            // Exactly one log line per dialog, so the dialog was answered once and logged once.
            EXPECT_EQ(Count(conversion.run.out, c.logLine), 1u) << conversion.run.out;
            EXPECT_NE(PdfText(conversion.pdf).find(c.printed), std::string::npos) << PdfText(conversion.pdf);
        }
    }
}
