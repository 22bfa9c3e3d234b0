/*
 * Checks three page-script builders and the readers for their answers. The anchor-injection script
 * wraps the selected elements in marker links and reports document metadata along with one record
 * per element. The bookmark-links script puts a marker link inside each heading and reports
 * heading levels and selectors it could not use. ElementsArrayText rewrites the records as an
 * indented array with a fixed field order. Script text is checked by searching the generated
 * string. Behaviour is checked by running the script against a stubbed document with
 * node_runner::Execute and parsing what it logs. The readers are given answers shaped as
 * {result:{type,value}} and parsed through J.
 */
#include "page_scripts/AnchorInjection.h"
#include "page_scripts/BookmarkScript.h"
#include "page_scripts/ElementsArray.h"

#include <gtest/gtest.h>

#include "tests/page_scripts/Answers.h"
#include <nlohmann/json.hpp>

#include "NodeRunner.h"

namespace {

using nlohmann::json;

TEST(AnchorInjection, SelectorArrayAndMarkerUrlAreSpliced) {
    // The second selector holds a quote, a backslash and a newline; each must come out as a JSON
    // string escape inside the S array.
    const std::string script = AnchorInjectionScript({"#a", "p[title=\"x\\y\"]\n"}, "t0k");
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(script.rfind("(function(){var S=[\"#a\",\"p[title=\\\"x\\\\y\\\"]\\n\"];", 0), 0u);
    EXPECT_EQ(script.substr(script.size() - 4), "})()");
    // The marker URL is searched for again after the first hit, because it must appear at least
    // twice; the stubbed-page test shows it used both on a wrapper and on a rewritten link.
    size_t first = script.find("\"https://element.vellix.invalid/\"+'?id='+r.anchorId+\"#t0k\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(script.find("\"https://element.vellix.invalid/\"+'?id='+r.anchorId+\"#t0k\"", first + 1), std::string::npos);
    // An empty selector list gives an empty S array.
    EXPECT_EQ(AnchorInjectionScript({}, "t0k").rfind("(function(){var S=[];", 0), 0u);
    EXPECT_EQ(AnchorInjectionStartLogLine(2), "[PdfClient] Injecting anchors for 2 selector(s)...");
}

TEST(AnchorInjection, ReaderStatusesAndValues) {
    auto wrap = [](const json& inner) {
        // The anchor reader expects a result of type string whose value is the JSON text of an
        // object, so the inner object is dumped before being wrapped.
        return json{{"result", {{"type", "string"}, {"value", inner.dump()}}}}.dump();
    };
    // A worked case: the non-string docKeywords 5 reads as "", the missing docDescription reads as
    // "", contentHeight 1234.9 is cut to 1234, and elements are re-serialised as JSON text.
    auto ok = ReadAnchorInjectionAnswer(
        true, J(wrap({{"docTitle", "T\"1"}, {"docKeywords", 5}, {"contentHeight", 1234.9},
                    {"elements", json::array({{{"anchorId", "vlx_0"}}})}})));
    EXPECT_EQ(ok.status, AnchorAnswerStatus::Ok);
    EXPECT_EQ(ok.docTitle, "T\"1");
    EXPECT_EQ(ok.docDescription, "");
    EXPECT_EQ(ok.docKeywords, "");
    EXPECT_EQ(ok.contentHeightPx, 1234);
    ASSERT_TRUE(ok.elementsJson);
    EXPECT_EQ(json::parse(*ok.elementsJson), json::parse(R"([{"anchorId":"vlx_0"}])"));

    // When elements is not an array and contentHeight is missing, both come back unset, yet the
    // status is still Ok. A contentHeight given as a string ("9") is set, but to 0.
    auto noHeight = ReadAnchorInjectionAnswer(true, J(wrap({{"elements", "x"}})));
    EXPECT_EQ(noHeight.status, AnchorAnswerStatus::Ok);
    EXPECT_FALSE(noHeight.contentHeightPx);
    EXPECT_FALSE(noHeight.elementsJson);
    EXPECT_EQ(ReadAnchorInjectionAnswer(true, J(wrap({{"contentHeight", "9"}}))).contentHeightPx, 0);

    struct Case {
        bool ok;
        std::string answer;
        AnchorAnswerStatus status;
    };
    // A failed call gives CallFailed whatever the answer holds. Text that is not JSON and a
    // top-level array give EmptyResult. A string value that is not a JSON object, or a result that
    // is not of type string, gives ParseFailed. exceptionDetails, or a result that is not an
    // object, gives NoResult.
    const Case cases[] = {
        {false, wrap(json::object()), AnchorAnswerStatus::CallFailed},
        {true, "", AnchorAnswerStatus::EmptyResult},
        {true, "[1]", AnchorAnswerStatus::EmptyResult},
        {true, R"({"result":{"type":"string","value":"[1,2]"}})", AnchorAnswerStatus::ParseFailed},
        {true, R"({"result":{"type":"string","value":"{broken"}})", AnchorAnswerStatus::ParseFailed},
        {true, R"({"result":{"type":"object","value":{"docTitle":"x"}}})", AnchorAnswerStatus::ParseFailed},
        {true, R"({"result":{"type":"undefined"}})", AnchorAnswerStatus::ParseFailed},
        {true, R"({"exceptionDetails":{}})", AnchorAnswerStatus::NoResult},
        {true, R"({"result":"text"})", AnchorAnswerStatus::NoResult},
        // A page can replace JSON.stringify; absurd nesting is refused, not recursed into.
        {true,
         R"({"result":{"type":"string","value":"{\"elements\":)" + std::string(200000, '[') +
             std::string(200000, ']') + R"(}"}})",
         AnchorAnswerStatus::ParseFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadAnchorInjectionAnswer(c.ok, J(c.answer)).status, c.status) << c.answer;

    EXPECT_EQ(AnchorInjectionErrorLogLine(AnchorAnswerStatus::CallFailed),
              "[PdfClient] Anchor injection DevTools call failed.");
    EXPECT_EQ(AnchorInjectionErrorLogLine(AnchorAnswerStatus::EmptyResult),
              "[PdfClient] Anchor injection returned empty result.");
    EXPECT_EQ(AnchorInjectionErrorLogLine(AnchorAnswerStatus::ParseFailed),
              "[PdfClient] Anchor injection: failed to parse JS result.");
    // NoResult has no log line at all.
    EXPECT_EQ(AnchorInjectionErrorLogLine(AnchorAnswerStatus::NoResult), "");
}

// A stubbed DOM with a span, a fragment link and the fragment's target, enough for the script's
// collection, wrapping and record building.
const char* kAnchorHarness = R"JS(
const made = [], asked = [];
const node = (tag, attrs, extra) => Object.assign({tagName: tag, attrs: Object.assign({}, attrs), children: [],
  getAttribute(n) { return n in this.attrs ? this.attrs[n] : null; },
  setAttribute(n, v) { this.attrs[n] = String(v); },
  closest(s) { return s === '[data-pdf-bookmark]' && 'data-pdf-bookmark' in this.attrs ? this : null; },
  appendChild(c) { this.children.push(c); c.parentNode = this; },
  insertBefore(c, ref) { this.children.unshift(c); c.parentNode = this; },
  style: {}}, extra);
const parent = node('DIV', {});
const span = node('SPAN', {id: 'sp'}, {innerText: '  ' + 'x'.repeat(600) + '  ', outerHTML: '<span>' + 'y'.repeat(3000),
  className: 'c1 c2', parentNode: parent});
const link = node('A', {href: '#target'}, {innerText: 'go', outerHTML: '<a href="#target">go</a>', className: '',
  href: 'https://page.test/#target', parentNode: parent});
const svg = node('svg', {}, {innerText: '', textContent: ' pic ', outerHTML: '<svg></svg>', className: {baseVal: ''},
  parentNode: parent});
const marked = node('P', {'data-pdf-bookmark': ''}, {innerText: 'skip', outerHTML: '<p>', className: '', parentNode: parent});
const target = node('H2', {id: 'target'});
const matches = {'span, a': [span, link], 'a': [link], 'svg': [svg], 'p': [marked]};
const document = {
  title: 'Doc', head: node('HEAD', {}), documentElement: {scrollHeight: 900}, body: {scrollHeight: 1200},
  querySelectorAll(s) { asked.push(s); if (!(s in matches)) throw new Error('bad selector'); return matches[s]; },
  querySelector(s) { return s === 'meta[name="keywords"]' ? node('META', {content: 'k1'}) : null; },
  getElementById(id) { return id === 'target' ? target : null; },
  createElement(t) { const e = node(t.toUpperCase(), {}); made.push(e); return e; }};
const getComputedStyle = e => ({display: e === span ? 'inline' : 'block'});
const answer = JSON.parse(SCRIPT);
console.log(JSON.stringify({answer, asked,
  wrapper: span.parentNode.attrs, wrapperDisplay: span.parentNode.style.display, wrapperClass: span.parentNode.className,
  linkAttrs: link.attrs, targetFirst: target.children[0] && target.children[0].attrs,
  targetText: target.children[0] && target.children[0].textContent}));
)JS";

// The selectors cover three cases. "!!bad" makes the stub's querySelectorAll throw. "a" matches
// only the link already taken by the first selector. "p" matches only a paragraph that already
// carries data-pdf-bookmark.
TEST(AnchorInjection, CollectsWrapsAndDescribesElementsInAStubbedPage) {
    SKIP_WITHOUT_NODE();
    std::string harness = kAnchorHarness;
    const std::string script = AnchorInjectionScript({"span, a", "!!bad", "a", "svg", "p"}, "t0k");
    // The harness calls JSON.parse on the script's value, so the anchor script must evaluate to a
    // JSON string. "SCRIPT" appears only once in the harness.
    harness.replace(harness.find("SCRIPT"), 6, script);
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    json out = json::parse(run.output);
    // The page's own marker links are looked for after the records are taken.
    EXPECT_EQ(out["asked"], json::parse(R"(["span, a","!!bad","a","svg","p","*"])"));

    const json& answer = out["answer"];
    EXPECT_EQ(answer["docTitle"], "Doc");
    EXPECT_EQ(answer["docDescription"], "");
    EXPECT_EQ(answer["docKeywords"], "k1");
    // 1200 is the stub body's scrollHeight, not the documentElement's 900.
    EXPECT_EQ(answer["contentHeight"], 1200);
    const json& els = answer["elements"];
    ASSERT_EQ(els.size(), 3u);  // the link once (first selector), the marked paragraph not at all

    EXPECT_EQ(els[0]["anchorId"], "vlx_0");
    EXPECT_EQ(els[0]["selector"], "span, a");
    EXPECT_EQ(els[0]["id"], "sp");
    // The span's innerText is 600 x's with two spaces on each side; it is trimmed and cut to 500
    // characters. Its 3006-character outerHTML is cut to 2000.
    EXPECT_EQ(els[0]["text"], std::string(500, 'x'));
    EXPECT_EQ(els[0]["outerHTML"].get<std::string>().size(), 2000u);
    EXPECT_EQ(els[0]["cssClassName"], "c1 c2");
    // Only a link's record carries originalHref.
    EXPECT_FALSE(els[0].contains("originalHref"));

    EXPECT_EQ(els[1]["anchorId"], "vlx_1");
    EXPECT_EQ(els[1]["tagName"], "A");
    EXPECT_EQ(els[1]["originalHref"], "#target");

    // The svg's className is an object rather than a string, and it is recorded as "".
    EXPECT_EQ(els[2]["text"], "pic");  // textContent when innerText is empty
    EXPECT_EQ(els[2]["cssClassName"], "");

    // The span is moved into a new wrapper element that carries the marker URL and the record's
    // anchorId. The wrapper's display is inline-block because the span's computed display is
    // inline.
    EXPECT_EQ(out["wrapper"]["href"], "https://element.vellix.invalid/?id=vlx_0#t0k");
    EXPECT_EQ(out["wrapper"]["data-pdf-bookmark"], "vlx_0");
    EXPECT_EQ(out["wrapperDisplay"], "inline-block");
    EXPECT_EQ(out["wrapperClass"], "pdf-bookmark");
    // The link is not wrapped. Its own href is rewritten in place, and the old "#target" is kept
    // only in its record.
    EXPECT_EQ(out["linkAttrs"]["href"], "https://element.vellix.invalid/?id=vlx_1#t0k");
    EXPECT_EQ(out["linkAttrs"]["data-pdf-bookmark"], "vlx_1");
    // The fragment's target H2 gets a new first child that links to the original fragment. It has
    // an empty data-pdf-bookmark and holds one no-break space, which is C2 A0 in UTF-8.
    EXPECT_EQ(out["targetFirst"]["href"], "#target");
    EXPECT_EQ(out["targetFirst"]["data-pdf-bookmark"], "");
    EXPECT_EQ(out["targetText"], "\xC2\xA0");
}

TEST(BookmarkLinks, SelectorsAndMarkerUrlAreSpliced) {
    const std::string script = BookmarkLinksScript({"h1", "h2[title=\"a\\b\"]"}, "t0k");
    // The quote and the backslash in the selector are escaped exactly as in the anchor script.
    EXPECT_EQ(script.rfind("(function(){var S=[\"h1\",\"h2[title=\\\"a\\\\b\\\"]\"];", 0), 0u);
    EXPECT_NE(script.find("\"https://bookmark.vellix.invalid/\"+'?id='+f[1]+'&text='"), std::string::npos);
    // Unlike the anchor script, this one ends with a semicolon, since harnesses append it after
    // "const answer = " as a whole statement.
    EXPECT_EQ(script.substr(script.size() - 5), "})();");
    EXPECT_EQ(BookmarkLinksStartLogLine(1), "[PdfClient] Injecting bookmark links for 1 selector(s)...");
    EXPECT_EQ(InvalidBookmarkSelectorLogLine("h2[x"), "[PdfClient] Bookmark selector skipped, it is not valid CSS: h2[x");
}

// A selector the page's parser refuses is named and left out; the rest still make links.
TEST(BookmarkLinks, OneLinkPerHeadingWithTextAndInvalidSelectorsLeftOut) {
    SKIP_WITHOUT_NODE();
    // The fragment's querySelector throws for any selector that starts with '!', standing in for
    // the page's CSS parser. querySelectorAll records the query it gets and returns all three
    // headings, and each heading matches every selector.
    const std::string harness =
        "let asked = null;"
        "const heading = (text, position) => ({innerText: text, style: {}, position, children: [],"
        " matches() { return true; }, appendChild(c) { this.children.push(c); }});"
        "const hs = [heading('\\u00a0\\u00a0 ', 'static'), heading(' Caf\\u00e9 & \\u00a0more ', 'static'),"
        " heading('Third', 'absolute')];"
        "const document = {querySelectorAll(s) { asked = s; return hs; },"
        " createDocumentFragment() { return {querySelector(s) { if (s.startsWith('!')) throw new Error(s); }}; },"
        " createElement() { return {attrs: {}, kids: [], setAttribute(n, v) { this.attrs[n] = v; },"
        " appendChild(c) { this.kids.push(c); }}; }, createTextNode(t) { return t; }};"
        "const getComputedStyle = e => ({position: e.position});"
        "const answer = " + BookmarkLinksScript({"h1", "!!bad", "h2.x", "!x"}, "t0k") +
        "\nconsole.log(JSON.stringify({asked, answer, links: hs.map(h => h.children.map(a => [a.attrs.href, a.kids])),"
        " positions: hs.map(h => h.style.position || '')}));";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    json out = json::parse(run.output);
    // The valid selectors are joined with ", " into a single query.
    EXPECT_EQ(out["asked"], "h1, h2.x");
    EXPECT_EQ(out["answer"]["invalid"], json::parse(R"(["!!bad","!x"])"));
    // Each pair is a heading index and a level. Heading 0 has no text, so it has no pair. Headings
    // 1 and 2 match the first selector, "h1", so both are level 0.
    EXPECT_EQ(out["answer"]["levels"], json::parse("[[1,0],[2,0]]"));
    ASSERT_EQ(out["links"].size(), 3u);
    EXPECT_TRUE(out["links"][0].empty());  // only no-break spaces: no bookmark
    ASSERT_EQ(out["links"][1].size(), 1u);
    // The text is trimmed, the inner no-break space becomes a plain space, and the result is
    // percent-encoded: é as %C3%A9, & as %26 and each space as %20. The token goes in the
    // fragment.
    EXPECT_EQ(out["links"][1][0][0], "https://bookmark.vellix.invalid/?id=1&text=Caf%C3%A9%20%26%20more#t0k");
    // The link's only content is a text node holding one no-break space.
    EXPECT_EQ(out["links"][1][0][1], json::parse(R"(["\u00a0"])"));
    EXPECT_EQ(out["links"][2][0][0], "https://bookmark.vellix.invalid/?id=2&text=Third#t0k");
    // Only the heading with static position that got a link is set to relative. The absolute one
    // and the heading with no text are left alone.
    EXPECT_EQ(out["positions"], json::parse(R"(["","relative",""])"));
}

// Heading texts as the page gives them, and the bookmark text each link carries.
TEST(BookmarkLinks, HeadingTextsAndLevels) {
    SKIP_WITHOUT_NODE();
    struct Case {
        const char* innerText;  // JavaScript string literal body
        const char* tag;
        const char* text;       // expected, decoded; empty: no link
        int level;
    };
    const Case cases[] = {
        {"Chapter\\u00a01.\\u00a0GNU/Linux tutorials", "h1", "Chapter 1. GNU/Linux tutorials", 0},
        {"1.1.\\u00a0Console basics", "h2", "1.1. Console basics", 1},
        {"\\u00a0Anchored target", "h2", "Anchored target", 1},  // injected internal-target anchor
        {"Tabs\\tand\\n\\nlines  and \\u00a0\\u00a0 runs", "h3", "Tabs and lines and runs", 2},
        {"  \\u00a0 ", "h1", "", 0},
        {"Only h1.x", "h1.x", "Only h1.x", 0},
        {"Trailing\\u00a0", "h3", "Trailing", 2},
    };
    // An element matches a selector when the selector names its tag (h1.x also matches h1).
    std::string list;
    for (const auto& c : cases)
        list += std::string("h('") + c.innerText + "','" + c.tag + "'),";
    const std::string harness =
        "const h = (text, tag) => ({innerText: text, tag, style: {}, children: [],"
        " matches(s) { return s === tag || tag.startsWith(s + '.'); },"
        " appendChild(c) { this.children.push(c); }});"
        "const hs = [" + list + "];"
        "const document = {querySelectorAll() { return hs; },"
        " createDocumentFragment() { return {querySelector() { return null; }}; },"
        " createElement() { return {attrs: {}, setAttribute(n, v) { this.attrs[n] = v; }, appendChild() {}}; },"
        " createTextNode(t) { return t; }};"
        "const getComputedStyle = () => ({position: 'static'});"
        "const answer = " + BookmarkLinksScript({"h9", "h1", "h2", "h3"}, "t0k") +
        "\nconst levels = answer.levels;"
        "console.log(JSON.stringify({levels, texts: hs.map(e => e.children.map(a =>"
        " decodeURIComponent(a.attrs.href.split('&text=')[1].split('#')[0])))}));";
    auto run = node_runner::Execute(harness);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    json out = json::parse(run.output);
    json expectedLevels = json::array();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].innerText);
        const json& links = out["texts"][i];
        // An empty expected text means the heading must get no link.
        if (!*cases[i].text) {
            EXPECT_TRUE(links.empty()) << links;
            continue;
        }
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0], cases[i].text);
        // The first selector matches nothing, so h1 is level 1 of the list.
        expectedLevels.push_back({i, cases[i].level + 1});
    }
    // Levels are listed only for headings that got a link, keyed by their index, so the
    // whitespace-only case 4 leaves a gap between 3 and 5.
    EXPECT_EQ(out["levels"], expectedLevels);
}

TEST(BookmarkLinks, AnswerIsRead) {
    // Unlike the anchor reader, this reader takes a result of type object whose value is the
    // object itself.
    auto wrap = [](const json& value) { return json{{"result", {{"type", "object"}, {"value", value}}}}; };
    auto read = ReadBookmarkAnswer(true, wrap({{"levels", json::parse("[[0,0],[3,2],[4.9,1]]")},
                                              {"invalid", json::parse(R"(["h2[", 7, "!x"])")}}));
    // Indices become string keys, so 4.9 is cut to "4". The non-string entry 7 is dropped from the
    // invalid selectors.
    EXPECT_EQ(read.levels, (std::map<std::string, int>{{"0", 0}, {"3", 2}, {"4", 1}}));
    EXPECT_EQ(read.invalidSelectors, (std::vector<std::string>{"h2[", "!x"}));
    // Malformed pairs are passed over; anything but a list reads as no levels.
    EXPECT_EQ(ReadBookmarkAnswer(true, wrap({{"levels", json::parse(R"([[1],[2,"x"],[-1,0],[5,-2],7,[6,1]])")}})).levels,
              (std::map<std::string, int>{{"6", 1}}));
    // levels given as a string, a value that is an array instead of an object, and a bare string
    // answer all read as empty.
    for (const json& answer : {wrap({{"levels", "[[0,0]]"}}), wrap(json::parse("[[0,0]]")), json("not json")}) {
        auto none = ReadBookmarkAnswer(true, answer);
        EXPECT_TRUE(none.levels.empty()) << answer;
        EXPECT_TRUE(none.invalidSelectors.empty()) << answer;
    }
    // A failed call is read as empty even when its answer holds levels.
    EXPECT_TRUE(ReadBookmarkAnswer(false, wrap({{"levels", json::parse("[[0,0]]")}})).levels.empty());
}

TEST(ElementsArray, WritesFieldsInOrderEscaped) {
    const std::string text = ElementsArrayText(
        R"([{"anchorId":"vlx_0","selector":"a[x=\"1\"]","id":"","text":"l1\nl2\u0001","tagName":"A",)"
        R"("outerHTML":"<a>","originalHref":"#t","cssClassName":"c"},)"
        R"(5,{"anchorId":"vlx_1","tagName":"SPAN","originalHref":"","text":7}])");
    EXPECT_EQ(text,
              "[\n"
              "    {\n"
              "      \"anchorId\": \"vlx_0\",\n"
              "      \"selector\": \"a[x=\\\"1\\\"]\",\n"
              "      \"id\": \"\",\n"
              "      \"text\": \"l1\\nl2\\u0001\",\n"
              "      \"tagName\": \"A\",\n"
              "      \"outerHTML\": \"<a>\",\n"
              "      \"originalHref\": \"#t\",\n"
              "      \"cssClassName\": \"c\"\n"
              "    },\n"
              "    {\n"
              "      \"anchorId\": \"vlx_1\",\n"
              "      \"selector\": \"\",\n"
              "      \"id\": \"\",\n"
              "      \"text\": \"\",\n"
              "      \"tagName\": \"SPAN\",\n"
              "      \"outerHTML\": \"\",\n"
              "      \"cssClassName\": \"\"\n"
              "    }\n"
              "  ]");
    // The result must be valid JSON when placed as the value of a key.
    EXPECT_TRUE(json::accept("{\"e\": " + text + "}"));
}

TEST(ElementsArray, EmptyAndUnreadableLists) {
    // An empty array, or one with no objects, gives the indented empty form "[\n\n  ]". Text that
    // is empty, is not an array, or cannot be parsed gives "[]".
    EXPECT_EQ(ElementsArrayText("[]"), "[\n\n  ]");
    EXPECT_EQ(ElementsArrayText("[1,\"x\"]"), "[\n\n  ]");
    EXPECT_EQ(ElementsArrayText(""), "[]");
    EXPECT_EQ(ElementsArrayText("{\"a\":1}"), "[]");
    EXPECT_EQ(ElementsArrayText("[{\"anchorId\":"), "[]");
}

}  // namespace
