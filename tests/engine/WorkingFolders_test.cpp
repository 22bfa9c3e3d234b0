// The copy of the browser's log into the run's log file: whole, and never waiting on a FIFO that
// stands where either file should be.
#include "engine/WorkingFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WorkingFolders, TheBrowserLogIsAppendedWholeAndAFifoIsNeverWaitedOn) {
    const fs::path dir = MakeGuidFolder("vellix_folders_test_");
    const fs::path browserLog = dir / "cef.log", runLog = dir / "run.log", fifo = dir / "fifo";
    std::string big(300000, 'b');
    std::ofstream(browserLog, std::ios::binary) << big;
    std::ofstream(runLog, std::ios::binary) << "run\n";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads: a blocking open to write would succeed and the writes would wait.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Case {
        fs::path from, to;
        bool ok;
    };
    const Case cases[] = {
        {browserLog, runLog, true},
        {browserLog, dir / "new.log", true},
        {browserLog, fifo, false},
        {fifo, runLog, false},
        {dir / "missing.log", runLog, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.string() + " -> " + c.to.string());
        EXPECT_EQ(AppendFile(c.from, c.to), c.ok);
    }
    EXPECT_EQ(ReadText(runLog), "run\n" + big);
    EXPECT_EQ(ReadText(dir / "new.log"), big);
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);  // no writer ever held it
    ::close(reader);
    EXPECT_TRUE(RemoveWorkingFolder(dir));
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
