/*
 * Checks ParseServiceOptions and ServiceHelp: defaults with no flags, flags overriding their
 * VELLIXD_ environment variables, refusals that name the bad flag, and help text naming each flag.
 * Parse puts a program name in front, as argv would have it.
 */
#include "service/ServiceOptions.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

bool Parse(std::vector<const char*> args, ServiceOptions& options, std::string& error) {
    args.insert(args.begin(), "vellixd");
    return ParseServiceOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ServiceOptions, DefaultsFlagsAndTheirEnvironmentVariables) {
    ServiceOptions defaults;
    std::string error;
    ASSERT_TRUE(Parse({}, defaults, error));
    EXPECT_EQ(defaults.listenHost, "127.0.0.1");
    EXPECT_EQ(defaults.listenPort, 8080);
    EXPECT_EQ(defaults.maxBody, 32u * 1024 * 1024);
    EXPECT_FALSE(defaults.allowLocalFiles || defaults.allowLocalhost);

    ::setenv("VELLIXD_MAX_QUEUE", "3", 1);
    ::setenv("VELLIXD_ALLOW_LOCALHOST", "1", 1);
    ::setenv("VELLIXD_LISTEN", "127.0.0.2:9000", 1);
    ServiceOptions o;
    bool ok = Parse({"--listen=[::1]:0", "--max-concurrent=4", "--allow-net=10.1.0.0/16,fd00::/8",
                     "--log-format=text", "--allow-local-files"},
                    o, error);
    ::unsetenv("VELLIXD_MAX_QUEUE");
    ::unsetenv("VELLIXD_ALLOW_LOCALHOST");
    ::unsetenv("VELLIXD_LISTEN");
    ASSERT_TRUE(ok) << error;
    // Both the flag and the variable set the listen address. The flag wins, and the variable's
    // port 9000 gives way to 0 as well.
    EXPECT_EQ(o.listenHost, "::1");  // the flag wins over the variable
    EXPECT_EQ(o.listenPort, 0);
    EXPECT_EQ(o.maxConcurrent, 4);
    // No flag sets the queue size, so it comes from its variable.
    EXPECT_EQ(o.maxQueue, 3);
    EXPECT_TRUE(o.allowLocalhost && o.allowLocalFiles);
    // The comma-separated list is split into its networks, in order.
    EXPECT_EQ(o.allowNets, (std::vector<std::string>{"10.1.0.0/16", "fd00::/8"}));
    EXPECT_FALSE(o.jsonLog);
}

TEST(ServiceOptions, BadFlagsAreRefusedByName) {
    for (const char* bad : {"--listen=8080", "--listen=127.0.0.1:70000", "--max-concurrent=0", "--max-queue=-1",
                            "--max-body=12MB", "--log-format=xml", "--allow-net=10.0.0.0/8,", "--nope",
                            "--allow-localhost=yes", "--drain-seconds="}) {
        ServiceOptions o;
        std::string error;
        EXPECT_FALSE(Parse({bad}, o, error)) << bad;
        // The flag name is the text before '=', or the whole flag when there is none. For example,
        // --max-body=12MB gives --max-body, which the message must contain.
        std::string name = std::string(bad).substr(0, std::string(bad).find('='));
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

TEST(ServiceOptions, HelpNamesEveryFlag) {
    std::string help = ServiceHelp();
    for (const char* flag : {"--listen=", "--max-concurrent=", "--max-queue=", "--max-body=", "--request-timeout-ms=",
                             "--drain-seconds=", "--token-file=", "--allow-local-files", "--allow-localhost",
                             "--allow-net=", "--work-dir=", "--log-format=", "VELLIXD_MAX_BODY"})
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

}  // namespace
