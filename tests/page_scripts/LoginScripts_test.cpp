/*
 * Pins the login and form-post scripts byte for byte, then runs them under node against stub DOM
 * objects to show that spliced credentials, selectors, field names and URLs reach the page as
 * plain data. The byte-exact tests run everywhere, while the node-backed tests skip where node is
 * missing. The last test pins the boundary of the login grace period.
 */
#include "page_scripts/LoginScripts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "NodeRunner.h"

namespace {

using nlohmann::json;

// Credentials without their selectors are dropped: with only the username and password set, the
// script is an empty function. The submit selector alone yields just the click, and setting the
// two field selectors adds a fill step for each ahead of that click.
TEST(LoginFillScript, EachPartOnlyWithItsSelector) {
    ConversionSettings s;
    s.loginUsername = "ann";
    // A quote and a backslash, which the script must escape inside its double-quoted string
    // literal.
    s.loginPassword = "p\"w\\d";
    EXPECT_EQ(LoginFillScript(s), "(function(){})();");

    s.loginSubmitSelector = "button[type=\"submit\"]";
    EXPECT_EQ(LoginFillScript(s),
              "(function(){var b=document.querySelector(\"button[type=\\\"submit\\\"]\");if(b){b.click();}})();");

    s.loginUsernameSelector = "#user";
    s.loginPasswordSelector = "#pass";
    EXPECT_EQ(LoginFillScript(s),
              "(function(){var u=document.querySelector(\"#user\");if(u){u.value=\"ann\";}"
              "var p=document.querySelector(\"#pass\");if(p){p.value=\"p\\\"w\\\\d\";}"
              "var b=document.querySelector(\"button[type=\\\"submit\\\"]\");if(b){b.click();}})();");
}

// std::map keeps the names in byte order, so "a" comes before "b" and the name starting with byte
// 0xC3 sorts after both, whatever order the fields were given in.
TEST(PostFormScript, FieldsInByteOrderOfNames) {
    const std::string script = PostFormScript("https://x.test/a?b=\"1\"", {{"b", "2"}, {"a", "1\n"}, {"\xC3\xA9", "3"}});
    // Appending and submitting call Node.prototype and HTMLFormElement.prototype rather than
    // methods on the form itself, which the node test below relies on. The newline in "1\n"
    // arrives as the escape \n and the quotes in the URL arrive escaped.
    EXPECT_EQ(script,
              "var __f=document.createElement('form');__f.method='POST';__f.acceptCharset='UTF-8';__f.action=\"https://x.test/a?b=\\\"1\\\"\";"
              "var __i=document.createElement('input');__i.type='hidden';__i.name=\"a\";__i.value=\"1\\n\";Node.prototype.appendChild.call(__f,__i);"
              "var __i=document.createElement('input');__i.type='hidden';__i.name=\"b\";__i.value=\"2\";Node.prototype.appendChild.call(__f,__i);"
              "var __i=document.createElement('input');__i.type='hidden';__i.name=\"\xC3\xA9\";__i.value=\"3\";Node.prototype.appendChild.call(__f,__i);"
              "document.body.appendChild(__f);HTMLFormElement.prototype.submit.call(__f);");
    // The count in the log line is the number of fields passed in.
    EXPECT_EQ(PostFormLogLine(3), "[PdfClient] POST via JS form with 3 field(s).");
}

TEST(LoginFillScript, HostileCredentialsReachTheFieldsUnchanged) {
    SKIP_WITHOUT_NODE();
    ConversionSettings s;
    s.loginUsernameSelector = "input[name=\"user\"]";
    s.loginPasswordSelector = "#p\\:1";
    s.loginSubmitSelector = "</script><b>";
    s.loginUsername = "o'neil\"\\";
    s.loginPassword = "pa\"ss\\wo\nrd\t\x02</script>\xE2\x80\xA8";
    // The stub querySelector records every selector it is asked for and returns an object whose
    // value and click the script sets. JSON.stringify carries what the script wrote back out, so
    // the comparison is exact.
    const std::string harness =
        "const found = [];"
        "const document = {querySelector(s) { const e = {selector: s, value: null, clicked: false,"
        " click() { this.clicked = true; }}; found.push(e); return e; }};" +
        LoginFillScript(s) + "\nconsole.log(JSON.stringify(found));";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    json found = json::parse(run.output);
    // Exactly three lookups, in the order username, password, submit.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]["selector"], s.loginUsernameSelector);
    EXPECT_EQ(found[0]["value"], s.loginUsername);
    EXPECT_EQ(found[1]["selector"], s.loginPasswordSelector);
    EXPECT_EQ(found[1]["value"], s.loginPassword);
    EXPECT_EQ(found[2]["selector"], s.loginSubmitSelector);
    EXPECT_TRUE(found[2]["clicked"]);
}

TEST(PostFormScript, BuildsAndSubmitsTheFormInThePage) {
    SKIP_WITHOUT_NODE();
    // Fields named like the form's own methods shadow them, as named controls do in a page.
    const std::map<std::string, std::string> fields = {
        {"z", "last"}, {"a\"1", "x\\y\n"}, {"m", ""}, {"submit", "go"}, {"appendChild", "x"}};
    // The stub appendChild also sets each named child as a property of the form, as named controls
    // do in a page. After the inputs named "submit" and "appendChild" are added, form.submit and
    // form.appendChild are input objects, so only calls through the prototypes still work.
    // submitted is true only if submit ran with the form as this.
    const std::string harness =
        "let form = null, appended = false, submitted = false;"
        "const Node = {prototype: {appendChild(c) { this.children.push(c); if (c.name) this[c.name] = c; }}};"
        "const HTMLFormElement = {prototype: {submit() { submitted = this === form; }}};"
        "const document = {createElement(tag) { const e = {tag, children: []};"
        " if (tag === 'form') { form = e; e.appendChild = Node.prototype.appendChild; e.submit = HTMLFormElement.prototype.submit; }"
        " return e; },"
        " body: {appendChild(e) { appended = e === form; }}};" +
        PostFormScript("https://t.test/p?q=\"1\"", fields) +
        "\nconsole.log(JSON.stringify({method: form.method, action: form.action, appended, submitted,"
        " inputs: form.children.map(i => [i.type, i.name, i.value])}));";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    json out = json::parse(run.output);
    EXPECT_EQ(out["method"], "POST");
    EXPECT_EQ(out["action"], "https://t.test/p?q=\"1\"");
    EXPECT_TRUE(out["appended"]);
    EXPECT_TRUE(out["submitted"]);
    // '"' (0x22) sorts before 'p', so "a\"1" precedes "appendChild".
    EXPECT_EQ(out["inputs"], json::parse(R"([["hidden","a\"1","x\\y\n"],["hidden","appendChild","x"],["hidden","m",""],["hidden","submit","go"],["hidden","z","last"]])"));
}

// Exactly 300 ms counts as over, one nanosecond less does not, and zero elapsed does not.
TEST(LoginGrace, EndsJustAfterThreeHundredMilliseconds) {
    using namespace std::chrono;
    EXPECT_FALSE(LoginGraceOver(nanoseconds(299'999'999)));
    EXPECT_TRUE(LoginGraceOver(milliseconds(300)));
    EXPECT_FALSE(LoginGraceOver(nanoseconds(0)));
}

}  // namespace
