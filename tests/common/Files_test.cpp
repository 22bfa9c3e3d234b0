#include "common/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellix-files-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(FilesTest, WrittenBytesAreReadBackWhole) {
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(WriteFileWhole(Path("a.bin"), bytes));
    std::string back = "stale";
    ASSERT_TRUE(ReadFileWhole(Path("a.bin"), back));
    EXPECT_EQ(back, bytes);
    // Nothing but the file itself is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, WhatIsNoRegularFileIsNotRead) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directories(Path("folder"));
    for (const std::string& path : {Path("missing"), Path("folder"), Path("fifo"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        std::string out = "stale";
        EXPECT_FALSE(ReadFileWhole(path, out));
    }
}

TEST_F(FilesTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    ASSERT_TRUE(WriteFileWhole(Path("keep.txt"), "old"));
    EXPECT_FALSE(WriteFileWhole(Path("no-such-folder/x.txt"), "new"));
    fs::create_directories(Path("target-is-folder"));
    EXPECT_FALSE(WriteFileWhole(Path("target-is-folder"), "new"));
    std::string back;
    ASSERT_TRUE(ReadFileWhole(Path("keep.txt"), back));
    EXPECT_EQ(back, "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

}  // namespace
