#include "chromium/PageDialogs.h"

#include <gtest/gtest.h>

#include "chromium/NetError.h"
#include "tests/page_scripts/NodeRunner.h"

using namespace chromium;

TEST(PageDialogs, EveryKindIsAcceptedAndAPromptGetsItsDefault) {
    struct Case {
        std::string opening, answer, line;
    };
    // Each case gives a dialog's opening parameters, the answer sent back and the exact log line.
    const Case cases[] = {
        {R"({"type":"alert","message":"Hi","defaultPrompt":""})", R"({"accept":true})",
         "[chromium] Page dialog (alert) answered at once, accepted: Hi"},
        {R"({"type":"confirm","message":"Go on?"})", R"({"accept":true})",
         "[chromium] Page dialog (confirm) answered at once, accepted: Go on?"},
        {R"({"type":"prompt","message":"Name?","defaultPrompt":"Ann"})", R"({"accept":true,"promptText":"Ann"})",
         "[chromium] Page dialog (prompt) answered at once, accepted with its default text: Name?"},
        {R"({"type":"prompt","message":"Name?"})", R"({"accept":true,"promptText":""})",
         "[chromium] Page dialog (prompt) answered at once, accepted with its default text: Name?"},
        {R"({"type":"beforeunload","message":""})", R"({"accept":true})",
         "[chromium] Page dialog (beforeunload) answered at once, accepted, the page may be left: "},
        // Members of the wrong kind read as missing.
        {R"({"type":5,"message":["x"],"defaultPrompt":1})", R"({"accept":true})",
         "[chromium] Page dialog (alert) answered at once, accepted: "},
    };
    for (const auto& c : cases) {
        auto opening = nlohmann::json::parse(c.opening);
        EXPECT_EQ(DialogAnswer(opening), nlohmann::json::parse(c.answer)) << c.opening;
        EXPECT_EQ(DialogLogLine(opening), c.line) << c.opening;
    }
}

TEST(PageDialogs, MessagesAreCutToAHundredCharactersOnOneLine) {
    std::string hundred(100, 'x');
    EXPECT_EQ(TextExcerpt(hundred + "tail", 100), hundred);
    // Each control character, including DEL, becomes one space instead of being dropped.
    EXPECT_EQ(TextExcerpt("a\nb\tc\rd\x7f", 100), "a b c d ");
    // Characters, not bytes: a multi-byte character is kept whole or left out whole.
    std::string accents;
    for (int i = 0; i < 101; ++i) accents += "\xC3\xA9";
    // 101 two-byte characters cut to 100 leave 200 bytes.
    EXPECT_EQ(TextExcerpt(accents, 100), accents.substr(0, 200));
    // Two three-byte characters cut to one keep only the first three bytes.
    EXPECT_EQ(TextExcerpt("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");
    EXPECT_EQ(TextExcerpt("", 100), "");
}

TEST(PageDialogs, OnlySchemesTheBrowserDoesNotLoadAreHandedToTheSystem) {
    // Scheme matching ignores case, and custom schemes containing + or - count too.
    for (const char* url : {"ftp://host/file", "FTP://host/", "mailto:a@b.test", "tel:123", "vellix-app://open",
                            "itms-apps://x", "web+thing:abc"})
        EXPECT_TRUE(IsHandedToSystem(url)) << url;
    // Schemes the browser loads itself stay with it, as do strings with an empty scheme, no colon,
    // or a space before the colon.
    for (const char* url : {"http://host/", "HTTPS://host/", "file:///tmp/x", "data:text/html,x", "about:blank",
                            "blob:http://h/1", "javascript:void(0)", "chrome-error://chromewebdata/",
                            "chrome-extension://abc/x.html", "", ":nothing", "no scheme here", "a b:c"})
        EXPECT_FALSE(IsHandedToSystem(url)) << url;
}

TEST(PageDialogs, PagePrintCallsTheBindingAndNothingElse) {
    SKIP_WITHOUT_NODE();
    const std::string binding = kPagePrintBinding;
    auto run = node_runner::Execute(
        "globalThis.window = globalThis; const calls = [];"
        "globalThis.print = () => { throw new Error('the real print ran'); };"
        "globalThis." + binding + " = p => calls.push(p);" + PagePrintScript() +
        "window.print(); print();"
        "if (calls.length !== 2 || calls[0] !== '') { console.log(JSON.stringify(calls)); process.exit(1); }"
        // Without the binding (a document it did not reach) print() is still harmless.
        "delete globalThis." + binding + "; window.print(); console.log('ok');");
    // The exact output ok plus a newline shows that the calls after the binding was deleted threw
    // nothing.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "ok\n");
}
