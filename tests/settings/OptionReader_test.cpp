// Accepted option sets: every switch and key, how numbers are read, which source wins, and
// the messages that do not stop the run.

#include <climits>
#include <clocale>
#include <cstdlib>

#include "tests/settings/OptionReaderFixture.h"

namespace reader_test {
namespace {

struct Row {
    std::vector<std::string> args;
    std::string patch;  // the fields that differ from the defaults, as JSON
};

TEST_F(OptionReaderTest, DefaultsAndRunOptions) {
    ASSERT_EQ(Run({"example.com"}), 0);
    EXPECT_EQ(Settings(), Expected());
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(options_.url, "https://example.com");
    EXPECT_EQ(options_.outputPath, "output.pdf");
    EXPECT_EQ(options_.outputFormat, "pdf");
    EXPECT_TRUE(options_.printBackground);
    EXPECT_TRUE(options_.directNavigation);
    EXPECT_FALSE(options_.encrypted);
    EXPECT_TRUE(options_.dataDir.empty());
    EXPECT_TRUE(options_.webGlEnabled);
    EXPECT_FALSE(options_.allowInsecureContent);
}

TEST_F(OptionReaderTest, EverySwitchSetsItsField) {
    // Each row runs alone with the target appended, so the patch must name every field the switch
    // changes. Values are read loosely: "0.5" gives scale 0 because an integer switch stops at the
    // first non-digit, " +250" keeps its leading space and sign, "800px" drops its unit, "1e3"
    // reads the exponent. "p=w" shows only the first "=" splits the switch. The two cache names
    // give modes 1 and 2, and Ledger gives 1224 by 792.
    const Row rows[] = {
        {{"--ignore-ssl-errors"}, R"({"ignoreSslErrors": true})"},
        {{"--allow-insecure-content"}, R"({"allowInsecureContent": true})"},
        {{"--disable-local-files"}, R"({"localFilesEnabled": false})"},
        {{"--disable-localhost"}, R"({"localhostEnabled": false})"},
        {{"--disable-javascript"}, R"({"enableJavascript": false})"},
        {{"--disable-webgl"}, R"({"webGlEnabled": false})"},
        {{"--landscape"}, R"({"landscape": true})"},
        {{"--no-print-background"}, R"({"printBackground": false})"},
        {{"--display-header-footer"}, R"({"displayHeaderFooter": true})"},
        {{"--tagged"}, R"({"tagged": true})"},
        {{"--content-end-ink"}, R"({"contentEndInk": true})"},
        {{"--fit-wide-content"}, R"({"fitWideContent": true})"},
        {{"--no-unfold-scroll-panes"}, R"({"unfoldScrollPanes": false})"},
        {{"--pdf-outline"}, R"({"pdfOutline": true})"},
        {{"--strip-marker-links"}, R"({"stripMarkerLinks": true})"},
        {{"--no-wrap-code-blocks"}, R"({"wrapCodeBlocks": false})"},
        {{"--http-cache=thirdParty"}, R"({"httpCache": "thirdParty", "httpCacheMode": 1})"},
        {{"--http-cache=all"}, R"({"httpCache": "all", "httpCacheMode": 2})"},
        {{"--paper-size=Ledger"}, R"({"paperWidth": 1224, "paperHeight": 792})"},
        {{"--margin=12.5"}, R"({"marginTop": 12.5, "marginBottom": 12.5, "marginLeft": 12.5, "marginRight": 12.5})"},
        {{"--navigation-timeout=0"}, R"({"navigationTimeout": 0})"},
        {{"--print-timeout=1000"}, R"({"printTimeout": 1000})"},
        {{"--conversion-delay= +250"}, R"({"conversionDelay": 250})"},
        {{"--viewport-width=800px"}, R"({"viewportWidth": 800})"},
        {{"--viewport-height=600"}, R"({"viewportHeight": 600})"},
        {{"--png-max-height=4096"}, R"({"pngMaxHeight": 4096})"},
        {{"--png-max-width=2048"}, R"({"pngMaxWidth": 2048})"},
        {{"--scale=75"}, R"({"scale": 75})"},
        {{"--scale=0.5"}, R"({"scale": 0})"},
        {{"--paper-width=100.5"}, R"({"paperWidth": 100.5})"},
        {{"--paper-height=1e3"}, R"({"paperHeight": 1000})"},
        {{"--margin-top=1"}, R"({"marginTop": 1})"},
        {{"--margin-bottom=2"}, R"({"marginBottom": 2})"},
        {{"--margin-left=3"}, R"({"marginLeft": 3})"},
        {{"--margin-right=4.25"}, R"({"marginRight": 4.25})"},
        {{"--media-type=print"}, R"({"mediaType": "print"})"},
        {{"--media-type="}, R"({"mediaType": ""})"},  // a switch's text is taken whole, even empty
        {{"--output-format=png"}, R"({"outputFormat": "png"})"},
        {{"--proxy-server=proxy.test:3128"}, R"({"proxyHostName": "proxy.test:3128"})"},
        {{"--proxy-username=pu"}, R"({"proxyUsername": "pu"})"},
        {{"--proxy-password=p=w"}, R"({"proxyPassword": "p=w"})"},
        {{"--username=u"}, R"({"username": "u"})"},
        {{"--password=s e c"}, R"({"password": "s e c"})"},
    };
    // Settings are compared as a whole JSON object, so a switch that also changed any field not in
    // its patch would fail the row.
    for (const Row& row : rows) {
        // Names the switch in any failure message, since all rows share one assertion site.
        SCOPED_TRACE(row.args[0]);
        std::vector<std::string> args = row.args;
        args.push_back("https://example.com");
        // Every accepted value returns 0 and the run goes on.
        ASSERT_EQ(Run(args), 0);
        EXPECT_EQ(Settings(), Expected(row.patch));
        // An accepted switch, even with trailing text such as "px", must log nothing.
        EXPECT_TRUE(Errors().empty());
    }
    // The run options mirror the browser-wide choices.
    ASSERT_EQ(Run({"--no-print-background", "--disable-webgl", "--allow-insecure-content", "--proxy-server=p:1",
                   "--output-format=png", "x.test"}),
              0);
    // These run options are copied from the settings the switches produced, so the same switches
    // appear here and in the table above.
    EXPECT_FALSE(options_.printBackground);
    EXPECT_FALSE(options_.webGlEnabled);
    EXPECT_TRUE(options_.allowInsecureContent);
    EXPECT_EQ(options_.proxyHostName, "p:1");
    EXPECT_EQ(options_.outputFormat, "png");
}

TEST_F(OptionReaderTest, BadSwitchValuesAreReportedAndChangeNothing) {
    // One rejected argument and the single message it must produce.
    struct Bad {
        std::string arg;
        std::string error;  // empty: ignored silently
    };
    // The integer rows sit one past INT_MAX and one below INT_MIN. "1e999" overflows a double and
    // "1e-400" underflows it, and both are refused like text without digits. Paper names are
    // checked exactly, and the message lists the valid ones. A flag with a suffix, other case or a
    // trailing space is not matched, so it falls through as an unknown "-" argument and nothing is
    // said.
    const Bad rows[] = {
        {"--navigation-timeout=abc", "[main] Invalid value for --navigation-timeout="},
        {"--print-timeout=", "[main] Invalid value for --print-timeout="},
        {"--conversion-delay=2147483648", "[main] Invalid value for --conversion-delay="},
        {"--viewport-width=px", "[main] Invalid value for --viewport-width="},
        {"--viewport-height=-2147483649", "[main] Invalid value for --viewport-height="},
        {"--scale=ten", "[main] Invalid value for --scale="},
        {"--paper-width=nan", "[main] Invalid value for --paper-width="},
        {"--paper-height=inf", "[main] Invalid value for --paper-height="},
        {"--margin=abc", "[main] Invalid value for --margin="},
        {"--margin-top=1e999", "[main] Invalid value for --margin-top="},
        {"--margin-bottom=-", "[main] Invalid value for --margin-bottom="},
        {"--margin-left=.", "[main] Invalid value for --margin-left="},
        {"--margin-right=1e-400", "[main] Invalid value for --margin-right="},
        {"--paper-size=a4", "[main] Unknown paper size: a4. " + kValidPapers},
        {"--paper-size=", "[main] Unknown paper size: . " + kValidPapers},
        // Flags match exactly; anything else beginning with "-" is ignored.
        {"--landscape=true", ""},
        {"--Landscape", ""},
        {"--tagged ", ""},
        {"--unknown=1", ""},
        {"-x", ""},
        {"-", ""},
        {"--ink-measure=a.pdf", ""},
    };
    for (const Bad& row : rows) {
        SCOPED_TRACE(row.arg);
        // A bad value never stops the run: the exit code stays 0.
        ASSERT_EQ(Run({row.arg, "https://example.com"}), 0);
        // A refused value leaves the field at its default, with nothing partly parsed kept.
        EXPECT_EQ(Settings(), Expected());
        std::vector<std::string> expected;
        // An empty error string leaves the expected list empty, so a silently ignored argument
        // must log nothing at all.
        if (!row.error.empty()) expected.push_back(row.error);
        EXPECT_EQ(Errors(), expected);
    }
}

// Reading follows strtol in base 10. Leading whitespace and one sign are allowed, digits are read
// up to the first non-digit, "0x10" stops at the x and gives 0, and "1.9" gives 1. Text with no
// digits, or a value outside [INT_MIN, INT_MAX] such as 2147483648, is refused.
TEST_F(OptionReaderTest, IntegerSwitchesReadLikeStrtolIntoInt32) {
    const std::pair<std::string, std::optional<int>> rows[] = {
        {"12", 12},          {"  -3", -3},           {"+7", 7},
        {"\t\n42x", 42},     {"0x10", 0},            {"1.9", 1},
        {"007", 7},          {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"2147483648", {}},  {"-2147483649", {}},    {"-21474836480", {}},
        {"99999999999999999999999999", {}},          {"", {}},
        {" ", {}},           {"-", {}},              {"+-1", {}},
        {"- 1", {}},         {"x1", {}},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE("'" + value + "'");
        // Always the same switch, so one field shows every case.
        ASSERT_EQ(Run({"--navigation-timeout=" + value, "https://example.com"}), 0);
        // value_or(30000): a refused value leaves navigationTimeout at 30000, the default this
        // test expects.
        EXPECT_EQ(options_.settings.navigationTimeout, expected.value_or(30000));
        // Exactly one message per refused value, and none when trailing text like "x" was merely
        // dropped.
        EXPECT_EQ(Errors().size(), expected ? 0u : 1u);
    }
}

// Reading follows strtod. Hex floats work ("0x1p4" is 1 times 2 to the 4th, 16), and reading stops
// at the first unusable character ("2.5cm" gives 2.5, "1,5" gives 1). NaN in any spelling,
// infinities, overflow past 1e308 and underflow such as 1e-400 are all refused.
TEST_F(OptionReaderTest, RealSwitchesReadLikeStrtodAndRefuseNonFinite) {
    const std::pair<std::string, std::optional<double>> rows[] = {
        {"1.5", 1.5},  {" +2.25", 2.25}, {"1e3", 1000}, {"0x1p4", 16}, {"2.5cm", 2.5}, {"1,5", 1},
        {".5", 0.5},   {"5.", 5},        {"1e308", 1e308},
        {"", {}},      {"abc", {}},      {"nan", {}},   {"NAN(1)", {}}, {"inf", {}}, {"-Infinity", {}},
        {"1e999", {}}, {"1e-400", {}},   {"+-1", {}},   {".", {}},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE("'" + value + "'");
        // A margin: any finite value of its sign is accepted, unlike a paper side.
        ASSERT_EQ(Run({"--margin-top=" + value, "https://example.com"}), 0);
        // A refused value leaves marginTop at its default of 0.
        EXPECT_EQ(options_.settings.marginTop, expected.value_or(0));
        // One message per refused value, none for accepted ones.
        EXPECT_EQ(Errors().size(), expected ? 0u : 1u);
    }
}

// Decimal reading must not follow the process locale: a comma-decimal locale would read
// "1.5" as 1. Uses an installed German or French locale, or compiles one when the locale
// sources are there; skips otherwise.
TEST_F(OptionReaderTest, RealSwitchesIgnoreTheProcessLocale) {
    // The locale name is copied into a std::string, because the text setlocale returns may be
    // overwritten by the next setlocale call.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* found = nullptr;
    // Only LC_NUMERIC is changed, the category that sets the decimal point strtod uses.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            found = name;
            break;
        }
    // Held in an optional so LOCPATH is set only when a locale was compiled here, and it lives to
    // the end of the test while that locale is in use.
    std::optional<ScopedEnv> locPath;
    if (!found && fs::exists("/usr/share/i18n/locales/de_DE")) {
        // The compiled locale is written into the test's directory under the name setlocale is
        // asked for below.
        std::string target = (dir_ / "de_DE.UTF-8").string();
        std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        // A zero status means localedef built the locale; its output is discarded so a failure
        // stays quiet.
        if (std::system(command.c_str()) == 0) {
            locPath.emplace("LOCPATH", dir_.string());
            if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) found = "de_DE.UTF-8";
        }
    }
    // Without a comma-decimal locale the test is skipped rather than failed.
    if (!found) GTEST_SKIP() << "no comma-decimal locale available";
    // Under the comma locale strtod stops at the ".", so "1.5" reads as 1. If it did not, the run
    // below could not show locale independence.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale is really in force

    // 0x1.8p1 is 1.5 times 2, that is 3, so hex floats with a fraction are checked too.
    int code = Run({"--margin=1.5", "--paper-width=0x1.8p1", "https://example.com"});
    // The locale is restored before any ASSERT, because a failing ASSERT returns from the test and
    // would leave later tests in the comma locale.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_EQ(code, 0);
    // 1.5 rather than 1 shows the reader did not use the process locale.
    EXPECT_EQ(options_.settings.marginLeft, 1.5);
    EXPECT_EQ(options_.settings.paperWidth, 3.0);
}

TEST_F(OptionReaderTest, EveryConfigKeySetsItsField) {
    // Fractions are truncated: 10.9 gives 10 and 75.9 gives 75. Non-string items are dropped from
    // selector lists, and non-string values from header, cookie and post-field maps, while an
    // empty string is kept. elementsFile fills outputJsonFile only when that key is missing or
    // empty. Key names are case-sensitive, so "URL" and unknown keys change nothing.
    const std::pair<std::string, std::string> rows[] = {
        {R"({"url": "https://a.test/x"})", R"({"url": "https://a.test/x"})"},
        {R"({"output": "out.pdf"})", R"({"output": "out.pdf"})"},
        {R"({"verbose": true})", R"({"verbose": true})"},
        {R"({"navigationTimeout": 0})", R"({"navigationTimeout": 0})"},
        {R"({"printTimeout": 1234})", R"({"printTimeout": 1234})"},
        {R"({"conversionDelay": 10.9})", R"({"conversionDelay": 10})"},
        {R"({"viewportWidth": 800})", R"({"viewportWidth": 800})"},
        {R"({"viewportHeight": 600})", R"({"viewportHeight": 600})"},
        {R"({"pngMaxHeight": 100000})", R"({"pngMaxHeight": 100000})"},
        {R"({"pngMaxWidth": 3000})", R"({"pngMaxWidth": 3000})"},
        {R"({"mediaType": "print"})", R"({"mediaType": "print"})"},
        {R"({"ignoreSslErrors": true})", R"({"ignoreSslErrors": true})"},
        {R"({"enableJavascript": false})", R"({"enableJavascript": false})"},
        {R"({"webGlEnabled": false})", R"({"webGlEnabled": false})"},
        {R"({"paperSize": "A4"})", R"({"paperWidth": 595, "paperHeight": 842})"},
        {R"({"paperWidth": 100})", R"({"paperWidth": 100})"},
        {R"({"paperHeight": 200.5})", R"({"paperHeight": 200.5})"},
        {R"({"margin": 5})", R"({"marginTop": 5, "marginBottom": 5, "marginLeft": 5, "marginRight": 5})"},
        {R"({"marginTop": 1.5})", R"({"marginTop": 1.5})"},
        {R"({"marginBottom": 2})", R"({"marginBottom": 2})"},
        {R"({"marginLeft": 3})", R"({"marginLeft": 3})"},
        {R"({"marginRight": 4})", R"({"marginRight": 4})"},
        {R"({"landscape": true})", R"({"landscape": true})"},
        {R"({"printBackground": false})", R"({"printBackground": false})"},
        {R"({"scale": 75.9})", R"({"scale": 75})"},
        {R"({"displayHeaderFooter": true})", R"({"displayHeaderFooter": true})"},
        {R"({"tagged": true})", R"({"tagged": true})"},
        {R"({"allowPdfCut": false})", R"({"allowPdfCut": false})"},
        {R"({"contentEndMarker": true})", R"({"contentEndMarker": true})"},
        {R"({"contentEndInk": true})", R"({"contentEndInk": true})"},
        {R"({"firstPageAvailableHeight": 700.5})", R"({"firstPageAvailableHeight": 700.5})"},
        {R"({"fitWideContent": true})", R"({"fitWideContent": true})"},
        {R"({"htmlString": "<p>x</p>"})", R"({"htmlString": "<p>x</p>"})"},
        {R"({"baseUrl": "https://b.test/"})", R"({"baseUrl": "https://b.test/"})"},
        {R"({"buildParseInfo": true})", R"({"buildParseInfo": true})"},
        {R"({"webElementsSelectors": ["a", 1, "b", null, ""]})", R"({"webElementsSelectors": ["a", "b", ""]})"},
        {R"({"outputJsonFile": "r.json", "elementsFile": "e.json"})", R"({"outputJsonFile": "r.json"})"},
        {R"({"outputJsonFile": "", "elementsFile": "e.json"})", R"({"outputJsonFile": "e.json"})"},
        {R"({"elementsFile": "e.json"})", R"({"outputJsonFile": "e.json"})"},
        {R"({"startupModeManual": true})", R"({"startupModeManual": true})"},
        {R"({"startupScript": "s(1);"})", R"({"startupScript": "s(1);"})"},
        {R"({"postLoadingScript": "p(1);"})", R"({"postLoadingScript": "p(1);"})"},
        {R"({"postLoadingScriptDelayAfter": 5})", R"({"postLoadingScriptDelayAfter": 5})"},
        {R"({"customCSS": "a{}"})", R"({"customCSS": "a{}"})"},
        {R"({"clickElementsSelectors": ["#c"]})", R"({"clickElementsSelectors": ["#c"]})"},
        {R"({"clickElementsDelayBefore": 6})", R"({"clickElementsDelayBefore": 6})"},
        {R"({"clickElementsDelayAfter": 7})", R"({"clickElementsDelayAfter": 7})"},
        {R"({"hiddenWebElementsSelectors": ["#h", ".i"]})", R"({"hiddenWebElementsSelectors": ["#h", ".i"]})"},
        {R"({"pdfBookmarkOptionsSelectors": ["h1"]})", R"({"pdfBookmarkOptionsSelectors": ["h1"]})"},
        {R"({"outputFormat": "png"})", R"({"outputFormat": "png"})"},
        {R"({"proxyHostName": "p:1"})", R"({"proxyHostName": "p:1"})"},
        {R"({"proxyUsername": "pu"})", R"({"proxyUsername": "pu"})"},
        {R"({"proxyPassword": "pp"})", R"({"proxyPassword": "pp"})"},
        {R"({"username": "u"})", R"({"username": "u"})"},
        {R"({"password": "pw"})", R"({"password": "pw"})"},
        {R"({"loginPage": "https://l.test/"})", R"({"loginPage": "https://l.test/"})"},
        {R"({"loginUsernameSelector": "#u"})", R"({"loginUsernameSelector": "#u"})"},
        {R"({"loginPasswordSelector": "#p"})", R"({"loginPasswordSelector": "#p"})"},
        {R"({"loginSubmitSelector": "#s"})", R"({"loginSubmitSelector": "#s"})"},
        {R"({"loginUsername": "lu"})", R"({"loginUsername": "lu"})"},
        {R"({"loginPassword": "lp"})", R"({"loginPassword": "lp"})"},
        {R"({"loginDelayBefore": 8})", R"({"loginDelayBefore": 8})"},
        {R"({"loginDelayAfter": 9})", R"({"loginDelayAfter": 9})"},
        {R"({"httpRequestHeaders": {"X-B": "2", "X-A": "1", "N": 5}})",
         R"({"httpRequestHeaders": {"X-A": "1", "X-B": "2"}})"},
        {R"({"persistentHttpRequestHeaders": true})", R"({"persistentHttpRequestHeaders": true})"},
        {R"({"httpRequestCookies": {"c": "v", "o": {}}})", R"({"httpRequestCookies": {"c": "v"}})"},
        {R"({"httpPostFields": {"f": "", "g": null}})", R"({"httpPostFields": {"f": ""}})"},
        {R"({"allowInsecureContent": true})", R"({"allowInsecureContent": true})"},
        {R"({"localFilesEnabled": false})", R"({"localFilesEnabled": false})"},
        {R"({"localhostEnabled": false})", R"({"localhostEnabled": false})"},
        {R"({"enableOfflineMode": true})", R"({"enableOfflineMode": true})"},
        {R"({"renderOnTimeout": true})", R"({"renderOnTimeout": true})"},
        {R"({"lazyImagesLoadingEnabled": false})", R"({"lazyImagesLoadingEnabled": false})"},
        {R"({"lazyImagesLoadingDelay": 11})", R"({"lazyImagesLoadingDelay": 11})"},
        {R"({"directNavigation": false})", R"({"directNavigation": false})"},
        {R"({"httpCache": "thirdParty"})", R"({"httpCache": "thirdParty", "httpCacheMode": 1})"},
        {R"({"windowStatus": "ready"})", R"({"windowStatus": "ready"})"},
        {R"({"pageRanges": "1-2"})", R"({"pageRanges": "1-2"})"},
        {R"({"visibleWebElementSelector": "#main"})", R"({"visibleWebElementSelector": "#main"})"},
        {R"({"unfoldScrollPanes": false})", R"({"unfoldScrollPanes": false})"},
        {R"({"pdfOutline": true})", R"({"pdfOutline": true})"},
        {R"({"stripMarkerLinks": true})", R"({"stripMarkerLinks": true})"},
        {R"({"wrapCodeBlocks": false})", R"({"wrapCodeBlocks": false})"},
        {R"({"notAKey": 1, "URL": "https://other.test"})", "{}"},
    };
    // Each row gets its own file, so no key carries over between rows.
    for (const auto& [members, patch] : rows) {
        SCOPED_TRACE(members);
        // Every configuration has a url so the run has a target, and the row's members are merged
        // over it.
        json config = {{"url", "https://example.com"}};
        config.update(json::parse(members));
        std::string path = Config(config.dump());
        // The file path is the only argument, so every value comes from the configuration.
        ASSERT_EQ(Run({path}), 0);
        json expected = Expected(patch);
        // configFile records the file that was read, so it joins the expected settings.
        expected["configFile"] = path;
        EXPECT_EQ(Settings(), expected);
        EXPECT_TRUE(Errors().empty());
    }
}

// One configuration gives every key a value of the wrong kind (or an integer out of the
// 32-bit range); the next one another. Nothing may change, and nothing is reported.
TEST_F(OptionReaderTest, ConfigValuesOfTheWrongKindChangeNothing) {
    // Candidates by the kind of a field's default value.
    auto wrongFor = [](const json& value) -> std::vector<json> {
        // String fields get non-strings and also an empty string, which this test requires to
        // leave the default in place too.
        if (value.is_string()) return {5, "", true, nullptr, json::array(), json::object()};
        // Integer fields get strings, booleans, null and arrays, plus numbers outside the 32-bit
        // range written as signed, unsigned 64-bit, float or huge float values.
        if (value.is_number_integer())
            return {"800", true, nullptr, 3000000000LL, -2147483649LL, 1e300, -2147483649.0,
                    json::parse("18446744073709551615"), json::parse("1e30"), json::array()};
        if (value.is_number_float()) return {"1.5", true, nullptr, json::array(), json::object()};
        // Booleans are accepted only as JSON true or false: neither 1, 0 nor the strings "true"
        // and "false" count.
        if (value.is_boolean()) return {1, 0, "true", nullptr, "false"};
        if (value.is_array()) return {"a", json::object(), 5, nullptr};
        // Any other default kind is taken as a string map, which must refuse arrays, strings,
        // numbers and null.
        return {json::array({"a"}), "x", 5, nullptr};  // maps
    };
    // Expected() with no patch gives the default settings, whose keys drive the loop below.
    const json defaults = Expected();
    // These keys are worked out from other input rather than read as keys of their own, so they
    // get no wrong value. url stays valid so the run has a target.
    const std::set<std::string> derived = {"url", "serveHtmlString", "configFile", "encryptedReport", "httpCacheMode"};
    // The candidate index (variant + key.size()) mod count moves each key through its list. For
    // example, a 9-letter key with 5 candidates gets index 4 in variant 0 and index 0 in variant
    // 1, so ten variants cover every candidate.
    for (size_t variant = 0; variant < 10; ++variant) {
        // paperSize, margin and elementsFile have no field of their own in the settings, so they
        // are given wrong kinds here, cycled by variant.
        json config = {{"url", "https://example.com"},
                       {"paperSize", std::vector<json>{4, "", nullptr, true}[variant % 4]},
                       {"margin", std::vector<json>{"5", true, nullptr}[variant % 3]},
                       {"elementsFile", std::vector<json>{5, "", nullptr}[variant % 3]}};
        for (const auto& [key, value] : defaults.items()) {
            // Derived keys keep what the reader works out for them.
            if (derived.count(key)) continue;
            std::vector<json> candidates = wrongFor(value);
            config[key] = candidates[(variant + key.size()) % candidates.size()];
        }
        SCOPED_TRACE(config.dump());
        std::string path = Config(config.dump());
        ASSERT_EQ(Run({path}), 0);
        json expected = defaults;
        expected["configFile"] = path;
        // Only configFile may differ from the defaults.
        EXPECT_EQ(Settings(), expected);
        // Wrong kinds are dropped silently, unlike bad switch values.
        EXPECT_TRUE(Errors().empty());
    }
}

// Integer keys truncate toward zero: -0.7 gives 0, -1.5 gives -1, and 2147483647.9 gives INT_MAX.
// Any value outside the int32 range is ignored and leaves 30000, whether written as an integer, a
// float (2147483648.0), a huge float or a number beyond 64 bits.
TEST_F(OptionReaderTest, ConfigIntegersTruncateTowardZeroWithinInt32) {
    const std::pair<std::string, int> rows[] = {
        {"2147483647", INT_MAX},     {"-2147483648", INT_MIN},     {"2147483647.9", INT_MAX},
        {"-2147483648.9", INT_MIN},  {"-0.7", 0},                  {"-1.5", -1},
        {"1e3", 1000},               {"2147483648", 30000},        {"-2147483649", 30000},
        {"2147483648.0", 30000},     {"1e300", 30000},             {"18446744073709551615", 30000},
        {"123456789012345678901234567890", 30000},
    };
    for (const auto& [number, expected] : rows) {
        SCOPED_TRACE(number);
        // The file comes before the target; each row writes a fresh file.
        ASSERT_EQ(Run({Config(R"({"navigationTimeout": )" + number + "}"), "https://example.com"}), 0);
        EXPECT_EQ(options_.settings.navigationTimeout, expected);
    }
}

TEST_F(OptionReaderTest, SwitchesOverrideTheConfigAndLaterSwitchesWin) {
    std::string path = Config(R"({"url": "https://example.com", "scale": 50, "navigationTimeout": 100,
                                  "paperSize": "A5", "paperWidth": 300, "margin": 7, "marginTop": 1})");
    // The switch comes before the file path yet still beats the file's scale of 50, so a switch
    // outranks the file whatever their order. Keys with no switch, such as navigationTimeout, keep
    // the file's value.
    ASSERT_EQ(Run({"--scale=20", path}), 0);
    EXPECT_EQ(options_.settings.scale, 20);
    EXPECT_EQ(options_.settings.navigationTimeout, 100);
    // In the file the single keys come after paperSize and margin.
    EXPECT_EQ(options_.settings.paperWidth, 300);
    // Height 595 still comes from A5, while paperWidth replaced only the width.
    EXPECT_EQ(options_.settings.paperHeight, 595);
    EXPECT_EQ(options_.settings.marginTop, 1);
    // The bottom keeps the 7 from margin, since only marginTop came later.
    EXPECT_EQ(options_.settings.marginBottom, 7);

    // Among switches the later one wins: scale ends at 20, and the later A5 resets the width to
    // 421.
    ASSERT_EQ(Run({"--scale=10", "--scale=20", "--paper-width=100", "--paper-size=A5", "x.test"}), 0);
    EXPECT_EQ(options_.settings.scale, 20);
    EXPECT_EQ(options_.settings.paperWidth, 421);
    // In the reverse order the single width survives, and --margin after --margin-top sets all
    // four sides, so the top is 3.
    ASSERT_EQ(Run({"--paper-size=A5", "--paper-width=100", "--margin-top=2", "--margin=3", "x.test"}), 0);
    EXPECT_EQ(options_.settings.paperWidth, 100);
    EXPECT_EQ(options_.settings.paperHeight, 595);
    EXPECT_EQ(options_.settings.marginTop, 3);
    // A positional target replaces the file's, and a switch the file's paper size.
    ASSERT_EQ(Run({path, "--paper-size=Letter", "other.test", "out.pdf", "third"}), 0);
    EXPECT_EQ(options_.url, "https://other.test");
    EXPECT_EQ(options_.outputPath, "out.pdf");
    // 612 rather than the file's paperWidth of 300 shows the Letter switch outranks even the
    // file's own width key.
    EXPECT_EQ(options_.settings.paperWidth, 612);
}

// A file is taken either through --config= or as a bare argument ending in .json in any case, as
// "b.JSON" shows. Whatever the form, the later of the two is the one read.
TEST_F(OptionReaderTest, TheLaterConfigurationArgumentIsRead) {
    std::string a = Config(R"({"url": "https://a.test"})", "a.json");
    std::string b = Config(R"({"url": "https://b.test"})", "b.JSON");
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--config=" + a, b}, b},
        {{b, "--config=" + a}, a},
        {{a, b}, b},
        {{"--config=" + b, "--config=" + a}, a},
    };
    for (const auto& [args, read] : rows) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ASSERT_EQ(Run(args), 0);
        EXPECT_EQ(options_.settings.configFile, read);
        // The URL comes from the file that was read.
        EXPECT_EQ(options_.url, read == a ? "https://a.test" : "https://b.test");
    }
}

TEST_F(OptionReaderTest, ConfigFileIsRecordedAsItsFullPath) {
    // sub must exist, or opening a path through sub/.. fails on POSIX.
    fs::create_directories(dir_ / "sub");
    std::string path = Config(R"({"url": "https://example.com"})", "config.json");
    // The path holds ".." and "."; configFile must equal the plain path that Config returned.
    ASSERT_EQ(Run({"--config=" + (dir_ / "sub" / ".." / "." / "config.json").string()}), 0);
    EXPECT_EQ(options_.settings.configFile, path);
    fs::path relative = fs::relative(path, fs::current_path());
    // A path relative to the working directory is recorded joined to it and lexically normalized.
    ASSERT_EQ(Run({"--config=" + relative.string()}), 0);
    EXPECT_EQ(options_.settings.configFile, (fs::current_path() / relative).lexically_normal().string());
}

TEST_F(OptionReaderTest, EnvironmentOverridesTheFitAndNavigationSettings) {
    struct EnvRow {
        std::optional<std::string> env;
        std::string configValue;  // JSON, or empty for no key
        bool switchOn;            // --fit-wide-content
        bool fit;
        bool direct;
    };
    // In these rows a value starting with 0 forces both settings off, and one starting with 1
    // forces both on, whatever the switch or key says. Values such as "2", "yes" or " 1" leave the
    // switch or key in charge; with neither, fit is off and direct navigation on.
    const EnvRow rows[] = {
        {std::nullopt, "", true, true, true},
        {std::nullopt, "false", false, false, false},
        {"0", "", true, false, false},
        {"0abc", "true", false, false, false},
        {"1", "false", false, true, true},
        {"1x", "", false, true, true},
        {"", "true", false, true, true},
        {"2", "", false, false, true},
        {"yes", "false", false, false, false},
        {" 1", "", true, true, true},
    };
    for (const EnvRow& row : rows) {
        SCOPED_TRACE(row.env.value_or("(unset)") + " config=" + row.configValue + (row.switchOn ? " switch" : ""));
        // Both variables take the same value, and an empty optional stands for an unset variable.
        ScopedEnv fit("VELLIX_FIT_WIDE_CONTENT", row.env);
        ScopedEnv direct("VELLIX_DIRECT_NAVIGATION", row.env);
        std::vector<std::string> args = {"https://example.com"};
        if (!row.configValue.empty())
            args.push_back(Config(R"({"fitWideContent": )" + row.configValue + R"(, "directNavigation": )" +
                                  row.configValue + "}"));
        if (row.switchOn) args.push_back("--fit-wide-content");
        ASSERT_EQ(Run(args), 0);
        EXPECT_EQ(options_.settings.fitWideContent, row.fit);
        EXPECT_EQ(options_.settings.directNavigation, row.direct);
        // The run option must agree with the setting after the environment is applied.
        EXPECT_EQ(options_.directNavigation, row.direct);
    }
}

TEST_F(OptionReaderTest, VerboseKeyInTheConfigWinsOverTheSwitch) {
    struct VerboseRow {
        bool switchOn;
        std::string key;  // JSON value, or empty for no key
        bool expected;
    };
    // A boolean key decides whatever the switch says. A non-boolean key such as "no" or 1 is
    // ignored, so the switch alone decides.
    const VerboseRow rows[] = {
        {false, "", false}, {true, "", true},      {true, "false", false},
        {false, "true", true}, {true, "\"no\"", true}, {false, "1", false},
    };
    for (const VerboseRow& row : rows) {
        SCOPED_TRACE(std::string(row.switchOn ? "--verbose " : "") + row.key);
        // The verbose flag is process-wide and outlives a run, so it is reset before each row.
        EngineLog::SetVerbose(false);
        std::string config = row.key.empty() ? "{}" : R"({"verbose": )" + row.key + "}";
        std::vector<std::string> args = {Config(config), "https://example.com"};
        if (row.switchOn) args.insert(args.begin(), "--verbose");
        ASSERT_EQ(Run(args), 0);
        EXPECT_EQ(options_.settings.verbose, row.expected);
        // The setting and the process-wide flag must agree.
        EXPECT_EQ(EngineLog::Verbose(), row.expected);
    }
    // Neither the switch nor the key: a verbose process stays verbose.
    EngineLog::SetVerbose(true);
    ASSERT_EQ(Run({"https://example.com"}), 0);
    EXPECT_TRUE(EngineLog::Verbose());
    // A key that says false quiets a process that was verbose.
    ASSERT_EQ(Run({Config(R"({"verbose": false})"), "https://example.com"}), 0);
    EXPECT_FALSE(EngineLog::Verbose());
}

TEST_F(OptionReaderTest, MessagesThatDoNotStopTheRun) {
    std::string path = Config(R"({"url": "https://example.com", "paperSize": "letter", "httpCache": "ALL"})");
    // The file sits between switches, and --scale=7 after the bad switches is still applied.
    ASSERT_EQ(Run({"--margin=x", path, "--paper-size=Bogus", "--scale=7"}), 0);
    // The file's paper message comes first although --margin=x precedes the file in the arguments.
    // The cache message comes last, and a lowercase "letter" is unknown.
    std::vector<std::string> expected = {
        "[main] Unknown paperSize in config: letter. " + kValidPapers,
        "[main] Invalid value for --margin=",
        "[main] Unknown paper size: Bogus. " + kValidPapers,
        "[main] Unknown httpCache value 'ALL'; using clear. Valid: clear, thirdParty, all",
    };
    EXPECT_EQ(Errors(), expected);
    // The unknown cache name is kept as written, but the mode falls back to 0, the clear mode the
    // message announces.
    json patch = {{"configFile", path}, {"scale", 7}, {"httpCache", "ALL"}, {"httpCacheMode", 0}};
    EXPECT_EQ(Settings(), Expected(patch.dump()));
}

TEST_F(OptionReaderTest, PaperNamesAreExactAndCaseSensitive) {
    // Names match exactly: case, trailing spaces and sizes past A10 all fail. Letter11x17 and
    // Ledger have the same sides swapped.
    const std::pair<std::string, std::optional<std::pair<double, double>>> rows[] = {
        {"Letter", {{612, 792}}}, {"A0", {{2380, 3368}}},       {"A10", {{74, 105}}},
        {"B5", {{501, 709}}},     {"ArchE", {{2592, 3456}}},    {"Letter11x17", {{792, 1224}}},
        {"Ledger", {{1224, 792}}}, {"letter", {}},              {"A11", {}},
        {"A4 ", {}},              {"ARCHA", {}},
    };
    for (const auto& [name, size] : rows) {
        SCOPED_TRACE(name);
        // An unknown name leaves the default paper of 595.28 by 841.89.
        auto expected = size.value_or(std::pair<double, double>{595.28, 841.89});
        ASSERT_EQ(Run({"--paper-size=" + name, "https://example.com"}), 0);
        EXPECT_EQ(options_.settings.paperWidth, expected.first);
        EXPECT_EQ(options_.settings.paperHeight, expected.second);
        // The same name given as a configuration key must resolve to the same sides.
        ASSERT_EQ(Run({Config(json{{"paperSize", name}}.dump()), "https://example.com"}), 0);
        EXPECT_EQ(options_.settings.paperWidth, expected.first);
        EXPECT_EQ(options_.settings.paperHeight, expected.second);
        // Checked after the configuration run: an unknown name there leaves one message.
        EXPECT_EQ(Errors().size(), size ? 0u : 1u);
    }
}

TEST_F(OptionReaderTest, PositionalArgumentsAndTargets) {
    const std::pair<std::vector<std::string>, std::pair<std::string, std::string>> rows[] = {
        {{"example.com/path?q=1"}, {"https://example.com/path?q=1", "output.pdf"}},
        {{"http://a.test", "o.pdf", "ignored"}, {"http://a.test", "o.pdf"}},
        {{"-v", "--nope", "a.test"}, {"https://a.test", "output.pdf"}},
        {{".json"}, {"https://.json", "output.pdf"}},  // not longer than 5 characters
        {{"C:\\docs\\a.html"}, {"file:///C:/docs/a.html", "output.pdf"}},
        {{"/srv/page.html"}, {"file:///srv/page.html", "output.pdf"}},
        {{"\xff\xfe.test", "\xc3("}, {"https://\xff\xfe.test", "\xc3("}},
    };
    for (const auto& [args, expected] : rows) {
        SCOPED_TRACE(args[0]);
        ASSERT_EQ(Run(args), 0);
        EXPECT_EQ(options_.url, expected.first);
        // The run options and the settings carry the same target and output.
        EXPECT_EQ(options_.settings.url, expected.first);
        EXPECT_EQ(options_.outputPath, expected.second);
        EXPECT_EQ(options_.settings.output, expected.second);
    }
}

TEST_F(OptionReaderTest, HtmlStringTargets) {
    // Served for an HTTP base URL, which becomes the URL.
    ASSERT_EQ(Run({Config(R"({"htmlString": "<p>x</p>", "baseUrl": "https://b.test/page"})")}), 0);
    // The HTTP base URL becomes the target URL and serveHtmlString is set.
    EXPECT_EQ(options_.url, "https://b.test/page");
    EXPECT_TRUE(options_.settings.serveHtmlString);
    EXPECT_EQ(options_.htmlString, "<p>x</p>");
    EXPECT_EQ(options_.baseUrl, "https://b.test/page");
    // Written to a file later: no URL, nothing served.
    ASSERT_EQ(Run({Config(R"({"htmlString": "<p>x</p>", "baseUrl": "file:///srv/"})")}), 0);
    // A file base URL leaves the URL empty and nothing is served.
    EXPECT_TRUE(options_.url.empty());
    EXPECT_FALSE(options_.settings.serveHtmlString);
    // With an HTML string the URL is taken as it stands.
    ASSERT_EQ(Run({Config(R"({"htmlString": "<p>x</p>"})"), "example.com"}), 0);
    EXPECT_EQ(options_.url, "example.com");
}

TEST_F(OptionReaderTest, LogFileSwitchRedirectsTheLog) {
    std::string other = (dir_ / "run.log").string();
    // The log file is given before the bad value, so both messages that follow go to it.
    ASSERT_EQ(Run({"--lf=" + other, "--scale=x", "example.com"}), 0);
    EXPECT_EQ(Errors(other), std::vector<std::string>{"[main] Invalid value for --scale="});
    // Informational lines go to the same file, after a timing prefix that ends in "ms]" and with a
    // newline at the end.
    EXPECT_NE(ReadFile(other).find("ms] [main] No scheme provided, using: https://example.com\n"), std::string::npos);
    // Once redirected, the default log receives nothing.
    EXPECT_TRUE(Errors().empty());
}

TEST_F(OptionReaderTest, HostileSwitchValuesAreHandled) {
    // 1 << 20 is 1048576 nines, far past int32 for the scale and past the double range for the
    // margin.
    std::string digits(1 << 20, '9');
    ASSERT_EQ(Run({"--scale=" + digits, "--margin=" + digits, "--media-type=" + digits, "https://example.com"}), 0);
    // The scale overflows int32 and is refused, leaving 0.
    EXPECT_EQ(options_.settings.scale, 0);
    EXPECT_EQ(options_.settings.marginTop, 0);
    // A text switch keeps the whole megabyte unchanged.
    EXPECT_EQ(options_.settings.mediaType.size(), digits.size());
    // Two messages, for scale and margin; the text switch is never refused.
    EXPECT_EQ(Errors().size(), 2u);
}

}  // namespace
}  // namespace reader_test
