/*
 * Unit tests of CommandLine: each switch appears once in argv as "--name" or "--name=value", and a
 * repeated switch moves to the end. Switch lookups return "" for absent names, and plain arguments
 * are always placed after all switches.
 */
#include "chromium/CommandLine.h"

#include <gtest/gtest.h>

using chromium::CommandLine;

TEST(CommandLine, SwitchesKeepTheirOrderAndValues) {
    CommandLine cmd("/usr/bin/chromium");
    cmd.AppendSwitch("headless");
    cmd.AppendSwitchWithValue("user-data-dir", "/tmp/a b");
    cmd.AppendSwitchWithValue("empty", "");
    EXPECT_EQ(cmd.GetArgv(), (std::vector<std::string>{"/usr/bin/chromium", "--headless", "--user-data-dir=/tmp/a b", "--empty="}));
    // Only the argument that contains a space is quoted in the joined string, and an empty value
    // still keeps its "=".
    EXPECT_EQ(cmd.GetCommandLineString(), "/usr/bin/chromium --headless \"--user-data-dir=/tmp/a b\" --empty=");
    EXPECT_TRUE(cmd.HasSwitch("empty"));
    EXPECT_EQ(cmd.GetSwitchValue("user-data-dir"), "/tmp/a b");
    EXPECT_EQ(cmd.GetSwitchValue("absent"), "");
}

TEST(CommandLine, AppendingAnExistingSwitchMovesItToTheEnd) {
    CommandLine cmd("x");
    cmd.AppendSwitch("a");
    cmd.AppendSwitch("b");
    cmd.AppendSwitchWithValue("a", "1");
    // Re-appending "a" drops its earlier position, and its value replaces the bare switch.
    EXPECT_EQ(cmd.GetArgv(), (std::vector<std::string>{"x", "--b", "--a=1"}));
}

TEST(CommandLine, RemoveSwitchDropsEveryOccurrence) {
    CommandLine cmd("x");
    cmd.AppendSwitchWithValue("disable-features", "A");
    cmd.RemoveSwitch("disable-features");
    EXPECT_FALSE(cmd.HasSwitch("disable-features"));
    cmd.RemoveSwitch("never-there");
    // Removing an absent switch changes nothing, so only the program path is left.
    EXPECT_EQ(cmd.GetArgv().size(), 1u);
}

TEST(CommandLine, ArgumentsFollowTheSwitches) {
    CommandLine cmd("x");
    cmd.AppendArgument("about:blank");
    cmd.AppendSwitch("s");
    // "about:blank" was appended before "--s" but still comes after it in argv.
    EXPECT_EQ(cmd.GetArgv(), (std::vector<std::string>{"x", "--s", "about:blank"}));
}
