#include "settings/SettingsCrypto.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Sets or clears VELLIX_SETTINGS_KEY for one scope.
class KeyEnv {
public:
    explicit KeyEnv(std::optional<std::string> value) {
        if (const char* old = std::getenv("VELLIX_SETTINGS_KEY")) old_ = old;
        if (value) setenv("VELLIX_SETTINGS_KEY", value->c_str(), 1);
        else unsetenv("VELLIX_SETTINGS_KEY");
    }
    ~KeyEnv() {
        if (old_) setenv("VELLIX_SETTINGS_KEY", old_->c_str(), 1);
        else unsetenv("VELLIX_SETTINGS_KEY");
    }

private:
    std::optional<std::string> old_;
};

const std::string kOtherKey(64, 'a');

}  // namespace

TEST(SettingsCrypto, RoundTripsWithFreshIvAndPkcs7Length) {
    KeyEnv env(std::nullopt);
    for (std::string text : {std::string(), std::string("{}"), std::string(15, 'x'), std::string(16, 'y'),
                             std::string("{\"url\":\"https://example.test/\u00e9\"}")}) {
        auto a = EncryptReport(text);
        auto b = EncryptReport(text);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(a.data.size(), 16 + (text.size() / 16 + 1) * 16);
        EXPECT_NE(a.data, b.data);
        EXPECT_EQ(DecryptSettings(a.data).data, text);
        EXPECT_EQ(DecryptSettings(b.data).data, text);
    }
    EXPECT_EQ(EncryptReport("").data.size(), 32u);
}

TEST(SettingsCrypto, RefusesShortDamagedAndForeignBlobs) {
    KeyEnv env(std::nullopt);
    EXPECT_EQ(DecryptSettings("").error, "Encrypted data too short");
    EXPECT_EQ(DecryptSettings(std::string(15, '\0')).error, "Encrypted data too short");
    auto blob = EncryptReport("{\"viewportWidth\":800}").data;
    EXPECT_EQ(DecryptSettings(blob.substr(0, blob.size() - 3)).error, "BCryptDecrypt failed");
    // Under another key the padding check refuses a blob, except by chance (about 1 in 256 with a
    // random IV: the format has no integrity check). So: never the original text, and nearly
    // every one refused.
    std::vector<std::string> foreign;
    {
        KeyEnv other(kOtherKey);
        for (int i = 0; i < 20; ++i) foreign.push_back(EncryptReport("secret settings").data);
        EXPECT_EQ(DecryptSettings(foreign[0]).data, "secret settings");
    }
    int refused = 0;
    for (const auto& blob : foreign) {
        auto result = DecryptSettings(blob);
        EXPECT_NE(result.data, "secret settings");
        if (!result.ok) {
            EXPECT_EQ(result.error, "BCryptDecrypt failed");
            ++refused;
        }
    }
    EXPECT_GE(refused, 17);
}

TEST(SettingsCrypto, KeyVariableMustBeSixtyFourHexDigits) {
    struct Case { std::optional<std::string> value; bool usable; };
    const Case cases[] = {{std::nullopt, true},
                          {std::string(64, 'F'), true},
                          {std::string(63, '0'), false},
                          {std::string(65, '0'), false},
                          {std::string(62, '0') + "zz", false},
                          {std::string(), false}};
    for (const auto& c : cases) {
        KeyEnv env(c.value);
        EXPECT_EQ(SettingsKeyProblem().empty(), c.usable) << c.value.value_or("<unset>");
        EXPECT_EQ(EncryptReport("x").ok, c.usable);
        if (!c.usable) {
            EXPECT_EQ(DecryptSettings(std::string(32, 0)).error, SettingsKeyProblem());
        }
    }
}
