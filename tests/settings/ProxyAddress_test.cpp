#include "settings/ProxyAddress.h"

#include <gtest/gtest.h>

#include "tests/settings/OptionReaderFixture.h"

namespace {

TEST(ProxyAddress, ServersCredentialsAndTheBareSetting) {
    struct Row {
        std::string setting;
        std::string bare;  // what the browser may see
        std::vector<std::string> servers;  // "scheme host port user password"
    };
    const Row rows[] = {
        {"proxy.test:3128", "proxy.test:3128", {" proxy.test 3128  "}},
        {"http://pu:SECRET@127.0.0.1:8080", "http://127.0.0.1:8080", {"http 127.0.0.1 8080 pu SECRET"}},
        {"pu:p%40ss%3Aw@proxy.test", "proxy.test", {" proxy.test 80 pu p@ss:w"}},
        {"socks5://u:p@[::1]", "socks5://[::1]", {"socks5 ::1 1080 u p"}},
        {"https://only-user@h:444/", "https://h:444/", {"https h 444 only-user "}},
        {"http=a:1;https=u:p@b:2", "http=a:1;https=b:2", {" a 1  ", " b 2 u p"}},
        {"https://x:y@a:1,direct://", "https://a:1,direct://", {"https a 1 x y"}},
        {"a:@b@c:1", "c:1", {" c 1 a @b"}},
        {"", "", {}},
        {"h:99999", "h:99999", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        EXPECT_EQ(ProxySettingWithoutUserInfo(row.setting), row.bare);
        std::vector<std::string> seen;
        for (const auto& s : ParseProxyServers(row.setting))
            seen.push_back(s.scheme + " " + s.host + " " + std::to_string(s.port) + " " + s.username + " " + s.password);
        EXPECT_EQ(seen, row.servers);
    }
    std::string user, password;
    EXPECT_TRUE(ProxyCredentialsFromSetting("http=a:1;https=u:p%20w@b:2", user, password));
    EXPECT_EQ(user, "u");
    EXPECT_EQ(password, "p w");
    EXPECT_FALSE(ProxyCredentialsFromSetting("http://a:1", user, password));
}

}  // namespace

namespace reader_test {

TEST_F(OptionReaderTest, ProxyUserInfoBecomesTheProxyCredentials) {
    struct Row {
        std::vector<std::string> args;
        std::string expected;
    };
    const Row rows[] = {
        {{"--proxy-server=http://pu:SECRET@127.0.0.1:8080"},
         R"({"proxyHostName": "http://127.0.0.1:8080", "proxyUsername": "pu", "proxyPassword": "SECRET"})"},
        // Credentials given on their own win; the address loses its user information anyway.
        {{"--proxy-server=pu:SECRET@p:1", "--proxy-username=me", "--proxy-password=mine"},
         R"({"proxyHostName": "p:1", "proxyUsername": "me", "proxyPassword": "mine"})"},
        {{Config(R"({"proxyHostName": "https=u%3A1:p%2F2@p:1"})")},
         R"({"proxyHostName": "https=p:1", "proxyUsername": "u:1", "proxyPassword": "p/2"})"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        args.push_back("https://example.com");
        ASSERT_EQ(Run(args), 0);
        auto expected = nlohmann::json::parse(row.expected);
        for (const auto& [key, value] : expected.items()) EXPECT_EQ(Settings()[key], value) << key;
        EXPECT_EQ(options_.proxyHostName, Settings()["proxyHostName"]);
        EXPECT_TRUE(Errors().empty());
    }
}

}  // namespace reader_test
