#include "common/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

TEST_F(FilesTest, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(Path("read-fifo").c_str(), 0600), 0);
    // A FIFO with a reader: opening it to write would succeed; it is still refused.
    int reader = ::open(Path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directories(Path("folder"));
    std::ofstream(Path("plain.txt")) << "plain";
    fs::create_symlink(Path("plain.txt"), Path("link"));
    const int append = O_WRONLY | O_APPEND | O_CREAT;
    struct Case {
        std::string path;
        int flags;
        const char* error;  // empty: opened
    };
    const Case cases[] = {
        {Path("fifo"), O_RDONLY, "not a regular file"},
        {Path("fifo"), append, "not a regular file"},  // no reader: the open itself fails at once
        {Path("read-fifo"), append, "not a regular file"},
        {Path("folder"), O_RDONLY, "not a regular file"},
        {Path("folder"), append, "not a regular file"},
        {"/dev/null", append, "not a regular file"},
        {Path("missing/x"), append, "No such file or directory"},
        {Path("link"), O_RDONLY | O_NOFOLLOW, "Too many levels of symbolic links"},
        {Path("link"), O_RDONLY, ""},
        {Path("new.log"), append, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
        std::string error = "stale";
        int fd = OpenRegularFile(c.path, c.flags, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fd >= 0, *c.error == '\0');
        if (fd < 0) continue;
        // Back to ordinary blocking reads and writes, and not handed to child processes.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(fd);
    }
    ::close(reader);
    EXPECT_TRUE(fs::is_regular_file(Path("new.log")));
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

TEST_F(FilesTest, TemporaryFilesAreNewRandomAndNeverFollowLinks) {
    // A link planted where the output goes is replaced, never written through; its target stays.
    std::ofstream(Path("victim.txt")) << "victim";
    fs::create_symlink(Path("victim.txt"), Path("out.pdf"));
    ASSERT_TRUE(WriteFileWhole(Path("out.pdf"), "new pdf"));
    std::string back;
    ASSERT_TRUE(ReadFileWhole(Path("victim.txt"), back));
    EXPECT_EQ(back, "victim");
    EXPECT_FALSE(fs::is_symlink(Path("out.pdf")));
    ASSERT_TRUE(ReadFileWhole(Path("out.pdf"), back));
    EXPECT_EQ(back, "new pdf");

    // Two temporary names for one target differ and lie beside it, created without links.
    std::string first, second;
    FILE* a = OpenTemporaryBeside(Path("doc.pdf"), first);
    FILE* b = OpenTemporaryBeside(Path("doc.pdf"), second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(Path("doc.pdf.part-"), 0), 0u) << first;
    EXPECT_GE(first.size(), Path("doc.pdf.part-").size() + 16);
    EXPECT_FALSE(fs::is_symlink(first));
    EXPECT_FALSE(CloseTemporary(a, first, Path("doc.pdf"), false));
    EXPECT_TRUE(CloseTemporary(b, second, Path("doc.pdf"), true));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_regular_file(Path("doc.pdf")));

    // A NUL in the name is refused rather than cut.
    std::string cut;
    EXPECT_EQ(OpenTemporaryBeside(Path("x.pdf") + std::string(1, '\0') + "y", cut), nullptr);
}

TEST_F(FilesTest, AHeldFileWaitsAsideUntilCommittedOrAbandoned) {
    ASSERT_TRUE(WriteFileWhole(Path("out.pdf"), "old"));
    std::string back;
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        WholeFileWriter writer(Path("out.pdf"));
        ASSERT_TRUE(writer.Open() && writer.Write("first print"));
        ASSERT_TRUE(writer.Hold());
        const std::string held = writer.TemporaryPath();
        // Closed and whole, readable and rewritable by its own name; the target is untouched.
        ASSERT_TRUE(ReadFileWhole(held, back));
        EXPECT_EQ(back, "first print");
        ASSERT_TRUE(WriteFileWhole(held, "finished print"));
        EXPECT_FALSE(writer.Open());  // never a second file behind the held one's back
        ASSERT_TRUE(ReadFileWhole(Path("out.pdf"), back));
        EXPECT_EQ(back, "old");
        if (commit) {
            EXPECT_TRUE(writer.Commit());
            ASSERT_TRUE(ReadFileWhole(Path("out.pdf"), back));
            EXPECT_EQ(back, "finished print");
        } else {
            writer.Abandon();
            ASSERT_TRUE(ReadFileWhole(Path("out.pdf"), back));
            EXPECT_EQ(back, "old");
        }
        EXPECT_FALSE(fs::exists(held));
        EXPECT_EQ(writer.TemporaryPath(), "");
        EXPECT_FALSE(writer.Commit());
    }
    // A writer dropped while holding removes its file.
    std::string dropped;
    {
        WholeFileWriter writer(Path("out.pdf"));
        ASSERT_TRUE(writer.Open() && writer.Write("x") && writer.Hold());
        dropped = writer.TemporaryPath();
        EXPECT_TRUE(fs::exists(dropped));
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AnEndingRunRemovesOpenTemporariesAndPutsNothingInPlace) {
    // In a child process: the ending state is process-wide and stays.
    const std::string target = Path("late.pdf");
    EXPECT_EXIT(
        {
            std::string temp;
            FILE* open = OpenTemporaryBeside(target, temp);
            bool ok = open && std::fputs("half", open) >= 0 && fs::exists(temp);
            // A finished file held aside for later steps goes as well.
            WholeFileWriter held(target);
            ok = ok && held.Open() && held.Write("whole") && held.Hold() && fs::exists(held.TemporaryPath());
            const std::string heldPath = held.TemporaryPath();
            RemoveOpenTemporaries();
            ok = ok && !fs::exists(temp) && !fs::exists(heldPath);
            ok = ok && !CloseTemporary(open, temp, target, true) && !held.Commit() && !fs::exists(target);
            std::string later;
            ok = ok && OpenTemporaryBeside(target, later) == nullptr && !WriteFileWhole(target, "x");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

}  // namespace
