// Refused option sets and the configuration file: one error line each, in the fixed order of
// the checks, nothing created and the run options untouched; strict JSON; encrypted runs.

#include <openssl/evp.h>
#include <sys/stat.h>

#include "settings/SettingsCrypto.h"
#include "tests/settings/OptionReaderFixture.h"

namespace reader_test {
namespace {

// Every RefusalTest hands this to the reader through VELLIX_SETTINGS_KEY. The bad-key test derives
// from it a value one digit short, one digit long and one with a non-hex first digit.
const std::string kKey = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
// This matches the url that Expected() fills in, so a passing run's settings compare against
// Expected() patched only where a row says.
const std::string kUrl = "https://example.com";

// AES-256-CBC with a fixed IV, so a blob made with another key fails the same way every run.
std::string EncryptWithOtherKey(const std::string& text) {
    // Key and IV are filled with fixed bytes unrelated to kKey, so the blob has a well-formed
    // shape but cannot decrypt under the test key.
    unsigned char key[32], iv[16];
    std::fill(std::begin(key), std::end(key), 0x5a);
    std::fill(std::begin(iv), std::end(iv), 0x21);
    std::string out(reinterpret_cast<char*>(iv), 16);
    // CBC padding adds at most one 16-byte block, so text.size() + 16 bytes always has room. The
    // result is trimmed to n1 + n2, the bytes Update and Final actually wrote.
    std::string cipher(text.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    auto* buf = reinterpret_cast<unsigned char*>(cipher.data());
    EVP_EncryptUpdate(ctx, buf, &n1, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(ctx, buf + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    return out + cipher.substr(0, static_cast<size_t>(n1 + n2));
}

std::string Nested(int levels) {  // an object holding levels - 1 nested arrays
    return "{\"url\":\"https://example.com\",\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// Each test gets a usable settings key and an existing data folder inside the work folder, plus a
// helper that asserts a refused run left no trace.
class RefusalTest : public OptionReaderTest {
protected:
    void SetUp() override {
        OptionReaderTest::SetUp();
        // The key is set after the base SetUp has cleared the variable, so it overrides the
        // cleared state. TearDown resets it before the base runs, so the two ScopedEnv objects
        // restore in reverse order and leave the original value behind.
        key_.emplace("VELLIX_SETTINGS_KEY", kKey);
        data_ = (dir_ / "data").string();
        fs::create_directories(data_);
    }
    void TearDown() override {
        key_.reset();
        OptionReaderTest::TearDown();
    }

    // The blob comes from EncryptReport and goes into the data folder. A failed ASSERT here
    // returns only from this helper, not from the calling test.
    void Encrypted(const std::string& name, const std::string& text) {
        CryptoResult blob = EncryptReport(text);
        ASSERT_TRUE(blob.ok);
        WriteFile(fs::path(data_) / name, blob.data);
    }

    // Runs a set that must be refused with exactly `message`, creating nothing.
    void ExpectRefused(const std::vector<std::string>& args, const std::string& message) {
        std::string shown;
        // Bracketing each argument lets an empty argument show as [] in the trace.
        for (const std::string& arg : args) shown += "[" + arg + "] ";
        SCOPED_TRACE(shown);
        // The recursive listings before and after the run prove it created nothing. The log sits
        // beside the work folder, so its new lines do not change the listing.
        std::set<std::string> before = Listing();
        // A refused run exits with 1 and logs exactly one error line, the message of the first
        // check that failed.
        EXPECT_EQ(Run(args), 1);
        EXPECT_EQ(Errors(), std::vector<std::string>{message});
        // Run seeds url with kUntouched, so a refused run must leave both that field and the
        // record's url as they were.
        EXPECT_EQ(options_.url, kUntouched);
        EXPECT_TRUE(options_.settings.url.empty());
        EXPECT_EQ(Listing(), before);
    }

    std::optional<ScopedEnv> key_;
    std::string data_;
};

// The combined rows at the end fix the order of the checks. A missing URL is reported after the
// viewport, paper, margins and scale checks. A missing output folder is reported before local
// files, and local files before localhost. After localhost come startupModeManual, then
// windowStatus, then PNG landscape.
TEST_F(RefusalTest, EachCheckRefusesWithItsMessage) {
    const std::string viewport = "[main] Viewport dimensions must be positive.";
    const std::string paper = "[main] Paper dimensions must be positive.";
    const std::string margins = "[main] Margins cannot be negative.";
    const std::string localFiles = "[main] Conversion of local files is disabled.";
    const std::string localhost = "[main] Conversion of localhost URLs is disabled.";
    const std::string manual = "[main] startupModeManual requires enableJavascript to be true.";
    const std::string status = "[main] windowStatus requires enableJavascript to be true.";
    const std::string png =
        "[main] landscape is not supported with output-format=png. Use PDF output, or rotate the resulting image "
        "externally.";
    // An output path under a plain file is refused as a missing directory, and the message names
    // the file.
    WriteFile(dir_ / "file.txt", "x");
    const std::string missingDir = (dir_ / "missing").string();

    // The Config() calls run while the array is built, so every config file already exists when
    // ExpectRefused takes its first listing. Scheme matching ignores case and leading spaces, and
    // 127.1 and [::1] count as localhost.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--viewport-width=0", kUrl}, viewport},
        {{"--viewport-height=-1", kUrl}, viewport},
        {{"--paper-width=0", kUrl}, paper},
        {{"--paper-height=-5", kUrl}, paper},
        {{"--margin-top=-0.1", kUrl}, margins},
        {{"--margin-right=-1e-300", kUrl}, margins},
        {{"--margin=-1", kUrl}, margins},
        {{"--scale=-1", kUrl}, "[main] Scale cannot be negative."},
        {{}, "[main] URL is empty."},
        {{kUrl, ""}, "[main] Output path is empty."},
        {{kUrl, missingDir + "/out.pdf"}, "[main] Output directory does not exist: " + missingDir},
        {{kUrl, (dir_ / "file.txt" / "out.pdf").string()},
         "[main] Output directory does not exist: " + (dir_ / "file.txt").string()},
        {{"--disable-local-files", "file:///etc/hosts"}, localFiles},
        {{"--disable-local-files", "/etc/hosts"}, localFiles},
        {{"--disable-local-files", Config(R"({"htmlString": "<p/>", "baseUrl": "FILE:///srv/"})")}, localFiles},
        {{"--disable-localhost", "http://LOCALHOST:8080/"}, localhost},
        {{"--disable-localhost", "127.1"}, localhost},
        {{"--disable-localhost", Config(R"({"htmlString": "<p/>", "baseUrl": "http://[::1]/"})")}, localhost},
        {{"--disable-javascript", Config(R"({"url": "a.test", "startupModeManual": true})")}, manual},
        {{"--disable-javascript", Config(R"({"url": "a.test", "windowStatus": "ready"})")}, status},
        {{"--output-format=png", "--landscape", kUrl}, png},
        // Paper the browser cannot print as asked: below a point, above what it prints.
        {{"--paper-width=1e-10", kUrl}, paper},
        {{"--paper-height=0.5", kUrl}, paper},
        {{Config(R"({"url": "a.test", "paperWidth": 1e300})")}, paper},
        {{"--paper-height=60001", kUrl}, paper},
        {{"--png-max-height=0", kUrl}, "[main] pngMaxHeight must be positive."},
        {{Config(R"({"url": "a.test", "pngMaxWidth": -5})")}, "[main] pngMaxWidth must be positive."},
        // The browser's own pages are refused like local files.
        {{"--disable-local-files", "chrome://version"}, localFiles},
        {{"--disable-local-files", "  CHROME://version/"}, localFiles},
        {{"--disable-local-files", "view-source:https://example.com/"}, localFiles},
        {{"--disable-local-files", "chrome-untrusted://print/"}, localFiles},
        {{"--disable-local-files", "devtools://devtools/bundled/inspector.html"}, localFiles},
        {{"--disable-local-files", "chrome-extension://abc/x.html"}, localFiles},
        {{"--disable-local-files", Config(R"({"htmlString": "<p/>", "baseUrl": "chrome://version/"})")}, localFiles},
        // A NUL would cut the text where it is handed on as a C string.
        {{Config(std::string(R"({"url": "a.test", "output": "/tmp/a\u0000b.pdf"})"))},
         "[main] output contains a NUL character."},
        {{Config(R"({"url": "a.test", "outputJsonFile": "r\u0000.json"})")},
         "[main] outputJsonFile contains a NUL character."},
        {{Config(R"({"url": "https://a.test/\u0000x"})")}, "[main] url contains a NUL character."},
        {{Config(R"({"htmlString": "<p/>", "baseUrl": "https://a.test/\u0000"})")},
         "[main] baseUrl contains a NUL character."},
        // Two failures: the earlier check speaks (several rows also lack a URL).
        {{"--viewport-width=0", "--paper-width=0"}, viewport},
        {{"--paper-height=0", "--margin=-1"}, paper},
        {{"--margin=-1", "--scale=-1"}, margins},
        {{"--scale=-1"}, "[main] Scale cannot be negative."},
        {{"--disable-local-files", "file:///x", missingDir + "/o.pdf"},
         "[main] Output directory does not exist: " + missingDir},
        {{"--disable-local-files", "--disable-localhost",
          Config(R"({"url": "file:///x", "baseUrl": "http://localhost/"})")},
         localFiles},
        {{"--disable-localhost", "--disable-javascript", "--output-format=png", "--landscape",
          Config(R"({"url": "http://127.0.0.1/", "startupModeManual": true, "windowStatus": "x"})")},
         localhost},
        {{"--disable-javascript", "--output-format=png", "--landscape",
          Config(R"({"url": "a.test", "startupModeManual": true, "windowStatus": "x"})")},
         manual},
        {{"--disable-javascript", "--output-format=png", "--landscape",
          Config(R"({"url": "a.test", "windowStatus": "x"})")},
         status},
    };
    // Run starts each row from a fresh record and an empty log, so one row's error cannot reach
    // the next row's checks.
    for (const auto& [args, message] : rows) ExpectRefused(args, message);

    // Near misses that pass.
    EXPECT_EQ(Run({"--output-format=PNG", "--landscape", kUrl}), 0);
    // Only a non-empty windowStatus needs JavaScript.
    EXPECT_EQ(Run({"--disable-javascript", Config(R"({"url": "a.test", "windowStatus": ""})")}), 0);
    // Zero passes for viewport height, margin and scale, unlike width 0 or height -1 above. The
    // output /out.pdf has an existing parent folder.
    EXPECT_EQ(Run({"--viewport-height=0", "--margin=0", "--scale=0", kUrl, "/out.pdf"}), 0);
    // An htmlString alone satisfies the URL check.
    EXPECT_EQ(Run({Config(R"({"htmlString": "<p/>"})")}), 0);
    // 1 and 60000 are accepted ends of the paper range, while 0.5 and 60001 above are refused.
    EXPECT_EQ(Run({"--paper-width=1", "--paper-height=60000", kUrl}), 0);
    // Browser pages are refused only under --disable-local-files.
    EXPECT_EQ(Run({"chrome://version"}), 0);
    EXPECT_EQ(Run({"--disable-local-files", "https://chrome.test/chrome://x"}), 0);
}

// Each path here is absent, a folder, a FIFO or /dev/null, and all get the same open message. The
// rows that carry --viewport-width=0 show the config file is checked first.
TEST_F(RefusalTest, ConfigFileThatCannotBeRead) {
    fs::create_directories(dir_ / "folder.json");
    // The pipe has no writer, so this test only ends if the reader refuses the pipe rather than
    // waiting on it.
    ASSERT_EQ(mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
    const std::string missing = (dir_ / "missing.json").string();
    // Valid JSON that is not an object has its own message, still ahead of the viewport check.
    const std::string notObject = Config("[1]", "list.json");
    // A bare argument ending in .json is taken as a config file, and the message names it as
    // given.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--config=" + missing, "--viewport-width=0"}, "[main] Cannot open config file: " + missing},
        {{"missing.json", kUrl}, "[main] Cannot open config file: missing.json"},
        {{"--config=" + (dir_ / "folder.json").string(), kUrl},
         "[main] Cannot open config file: " + (dir_ / "folder.json").string()},
        {{"--config=" + (dir_ / "pipe.json").string(), kUrl},
         "[main] Cannot open config file: " + (dir_ / "pipe.json").string()},
        {{"--config=/dev/null", kUrl}, "[main] Cannot open config file: /dev/null"},
        {{notObject, "--viewport-width=0"}, "[main] Config file is not a valid JSON object: " + notObject},
    };
    for (const auto& [args, message] : rows) ExpectRefused(args, message);
}

TEST_F(RefusalTest, ConfigIsStrictJsonWithAnObjectAtTheTop) {
    const std::pair<std::string, bool> rows[] = {
        {"{}", true},
        {"\xEF\xBB\xBF{}", true},  // a byte-order mark is skipped
        {" \n\t{ \"scale\" : 5 }\r\n", true},
        {R"({"url": "https://first.test", "url": "https://second.test"})", true},
        {R"({"customCSS": "p::after{content:'\u00e9'}"})", true},
        {Nested(200), true},
        {"", false},
        {"  ", false},
        {"[]", false},
        {"\"x\"", false},
        {"null", false},
        {"{", false},
        {R"({"scale": 1,})", false},
        {R"({"scale": [1,]})", false},
        {"{} // comment", false},
        {"/* comment */ {}", false},
        {"{'scale': 1}", false},
        {"{scale: 1}", false},
        {R"({"scale": NaN})", false},
        {R"({"scale": Infinity})", false},
        {R"({"paperWidth": 1e400})", false},
        {R"({"scale": 01})", false},
        {"{\"customCSS\": \"\xff\"}", false},
        {"{\"customCSS\": \"a\nb\"}", false},
        {std::string("{}\0{\"x\":1}", 10), false},
        {"{} {}", false},
        {"{} x", false},
        {Nested(201), false},
        {Nested(100000), false},
    };
    for (const auto& [text, valid] : rows) {
        // The trace is cut to 60 characters so the 100000-level row stays readable.
        SCOPED_TRACE(text.substr(0, 60));
        // Each row writes a new file, so every path in a message is distinct.
        std::string path = Config(text);
        if (valid) {
            EXPECT_EQ(Run({path, kUrl}), 0);
            EXPECT_TRUE(Errors().empty());
        } else {
            ExpectRefused({path, kUrl}, "[main] Config file is not a valid JSON object: " + path);
        }
    }
    // Of two equal keys the last counts.
    ASSERT_EQ(Run({Config(R"({"url": "https://first.test", "url": "https://second.test"})")}), 0);
    // The last value reaches the run options, replacing kUntouched.
    EXPECT_EQ(options_.url, "https://second.test");
}

// With --dd= set, --is= names the encrypted settings file, --of= the output and --os= the report,
// each joined to the data folder. The encrypted settings replace the --config= file, since the url
// comes out as kUrl rather than plain.test. Their output and outputJsonFile give way to the
// data-folder names. The command line's viewport width 900 beats the file's 800, while the file's
// scale of 30 survives.
TEST_F(RefusalTest, EncryptedRunReadsItsDataFolder) {
    Encrypted("settings.bin", R"({"url": "https://example.com", "viewportWidth": 800, "scale": 30,
                                  "output": "ignored.pdf", "outputJsonFile": "ignored.json"})");
    std::string plain = Config(R"({"url": "https://plain.test"})", "plain.json");
    ASSERT_EQ(Run({"--config=" + plain, "--dd=" + data_, "--is=settings.bin", "--of=out.pdf", "--os=report.json",
                   "--viewport-width=900"}),
              0);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(options_.encrypted);
    EXPECT_EQ(options_.dataDir, data_);
    EXPECT_EQ(options_.url, kUrl);
    EXPECT_EQ(options_.outputPath, data_ + "/out.pdf");
    json patch = {{"output", data_ + "/out.pdf"},
                  {"outputJsonFile", data_ + "/report.json"},
                  {"configFile", data_ + "/settings.bin"},
                  {"encryptedReport", true},
                  {"viewportWidth", 900},
                  {"scale", 30}};
    // Expected() already carries the encrypted file's url, so only the patched fields may differ
    // from the defaults.
    EXPECT_EQ(Settings(), Expected(patch.dump()));

    // Without --is= no file is read, yet the report is still encrypted; a second positional
    // argument beats --of=.
    ASSERT_EQ(Run({"--dd=" + data_, "--of=o.pdf", kUrl}), 0);
    EXPECT_TRUE(options_.encrypted);
    // With no --os= no report path is set, yet the output is still joined to the data folder.
    EXPECT_EQ(Settings(), Expected(json{{"encryptedReport", true}, {"output", data_ + "/o.pdf"}}.dump()));
    ASSERT_EQ(Run({"--dd=" + data_, "--of=o.pdf", kUrl, "p.pdf"}), 0);
    // The positional output is kept exactly as given, not joined to the data folder.
    EXPECT_EQ(options_.outputPath, "p.pdf");

    // The data-folder names mean nothing without a data folder.
    ASSERT_EQ(Run({"--is=settings.bin", "--of=o.pdf", "--os=r.json", kUrl}), 0);
    // Without --dd= neither --is=, --of= nor --os= has any effect, so the settings equal the
    // defaults.
    EXPECT_FALSE(options_.encrypted);
    EXPECT_EQ(Settings(), Expected());
}

// A blob under another key, one of 15 bytes and an empty one all get the decrypt message. So does
// a plain JSON file named by --config= while a data folder is set. The row with --viewport-width=0
// shows decryption is checked before the viewport. A blob that decrypts to a list gets the
// not-an-object message with its data-folder path.
TEST_F(RefusalTest, EncryptedRunRefusals) {
    WriteFile(fs::path(data_) / "other-key.bin", EncryptWithOtherKey(R"({"url": "https://example.com"})"));
    // Fifteen bytes is shorter than one AES block.
    WriteFile(fs::path(data_) / "short.bin", std::string(15, 'x'));
    WriteFile(fs::path(data_) / "empty.bin", "");
    Encrypted("list.bin", "[1, 2]");
    std::string plain = Config(R"({"url": "https://plain.test"})", "plain.json");
    const std::string failed = "[main] Failed to decrypt config: ";
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--dd=" + data_, "--is=other-key.bin", kUrl}, failed + "BCryptDecrypt failed"},
        {{"--dd=" + data_, "--is=short.bin", "--viewport-width=0"}, failed + "Encrypted data too short"},
        {{"--dd=" + data_, "--is=empty.bin", kUrl}, failed + "Encrypted data too short"},
        {{"--dd=" + data_, "--config=" + plain, kUrl}, failed + "BCryptDecrypt failed"},
        {{"--dd=" + data_, "--is=list.bin", kUrl}, "[main] Config file is not a valid JSON object: " + data_ + "/list.bin"},
        {{"--dd=" + data_, "--is=absent.bin", kUrl}, "[main] Cannot open config file: " + data_ + "/absent.bin"},
        {{"--dd=" + (dir_ / "nodata").string(), "--of=o.pdf", kUrl},
         "[main] Output directory does not exist: " + (dir_ / "nodata").string()},
    };
    for (const auto& [args, message] : rows) ExpectRefused(args, message);
}

TEST_F(RefusalTest, UnusableKeyRefusesOnlyEncryptedRuns) {
    // Each bad value refuses any run with --dd=, even before the config file is looked for or the
    // viewport checked. A run without a data folder ignores the key.
    const std::string message = "[main] VELLIX_SETTINGS_KEY must be 64 hexadecimal digits.";
    for (const std::string& bad : {std::string("xyz"), std::string(), kKey.substr(1), kKey + "0",
                                  "g" + kKey.substr(1)}) {
        SCOPED_TRACE("'" + bad + "'");
        // This overrides key_ for one pass and restores kKey when the pass ends.
        ScopedEnv key("VELLIX_SETTINGS_KEY", bad);
        // Checked before the configuration file is even looked for.
        ExpectRefused({"--dd=" + data_, "--is=absent.bin", "--viewport-width=0"}, message);
        ExpectRefused({"--dd=" + data_, kUrl}, message);
        EXPECT_EQ(Run({kUrl}), 0);
    }
    // The refusal also reaches the log file named on the command line.
    ScopedEnv key("VELLIX_SETTINGS_KEY", "bad");
    // --lf= sends the log to this file, and Errors(log) reads it in place of the fixture's log.
    std::string log = (dir_ / "run.log").string();
    EXPECT_EQ(Run({"--lf=" + log, "--dd=" + data_, kUrl}), 1);
    EXPECT_EQ(Errors(log), std::vector<std::string>{message});
}

}  // namespace
}  // namespace reader_test
