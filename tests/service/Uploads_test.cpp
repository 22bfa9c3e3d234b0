/*
 * Checks that upload names are either reduced to a normal relative form or refused with a message,
 * and that uploaded files land inside a per-request folder. A RequestFolder makes a private folder
 * under a parent and removes it when it leaves scope. An UploadWriter on that folder's path takes
 * Begin for each file, Write for its bytes and Finish at the end.
 */
#include "service/Uploads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(UploadNames, NormalFormOrRefusal) {
    // Dot segments and doubled slashes drop out, and a single 255-character segment still passes.
    const std::pair<std::string, std::string> kept[] = {
        {"index.html", "index.html"}, {"img/a.png", "img/a.png"}, {"./css//site.css", "css/site.css"},
        {"a/./b/c.woff2", "a/b/c.woff2"}, {std::string(255, 'x'), std::string(255, 'x')}};
    for (const auto& [name, normal] : kept) {
        std::string error;
        EXPECT_EQ(NormaliseUploadName(name, error).value_or("(refused)"), normal) << name << ": " << error;
    }
    // Refused names include absolute paths, any climb above the top, backslashes, control
    // characters, an embedded NUL, a trailing slash, a bare dot, 256 characters and seventeen
    // segments.
    const std::string refused[] = {"",          "/etc/passwd", "../x",        "img/../../x", "a/..",
                                   "img\\a.png", "a\nb",        "dir/",        ".",           std::string(256, 'x'),
                                   std::string("a\0b", 3),      "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"};
    for (const std::string& name : refused) {
        std::string error;
        EXPECT_FALSE(NormaliseUploadName(name, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

class UploadWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = fs::temp_directory_path() / ("vellixd_uploads_" + std::to_string(::getpid()));
        fs::create_directories(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }
    fs::path parent_;
};

TEST_F(UploadWriterTest, FilesLandInsideAPrivateFolderThatGoesAway) {
    std::string path;
    {
        RequestFolder folder(parent_.string());
        path = folder.Path();
        ASSERT_FALSE(path.empty());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        UploadWriter writer(path);
        ASSERT_TRUE(writer.Begin("css/site.css")) << writer.Error();
        ASSERT_TRUE(writer.Write("body{}", 6));
        // A second Begin moves on to the next file with no Finish in between, and Finish ends the
        // last file before the files are read back.
        ASSERT_TRUE(writer.Begin("index.html")) << writer.Error();
        ASSERT_TRUE(writer.Write("<p>", 3));
        ASSERT_TRUE(writer.Finish());
        std::ifstream css(path + "/css/site.css");
        std::stringstream text;
        text << css.rdbuf();
        EXPECT_EQ(text.str(), "body{}");
        EXPECT_EQ(fs::file_size(path + "/index.html"), 3u);

        // A name given twice, a link planted where a folder goes, a file where a folder goes.
        EXPECT_FALSE(writer.Begin("index.html"));
        // This link inside the folder points at the parent, so Begin must not pass through it and
        // nothing may reach the parent.
        fs::create_directory_symlink(parent_, path + "/out");
        EXPECT_FALSE(writer.Begin("out/x.txt"));
        EXPECT_FALSE(writer.Begin("index.html/x.txt"));
        EXPECT_FALSE(fs::exists(parent_ / "x.txt"));
        EXPECT_FALSE(writer.Begin("../escape.txt"));
    }
    // Leaving the scope removes the request folder and its files but leaves the parent.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(parent_));
}

TEST_F(UploadWriterTest, TheNumberOfFilesIsBounded) {
    RequestFolder folder(parent_.string());
    UploadWriter writer(folder.Path());
    // Exactly kMaxUploadFiles names are accepted, and the next Begin fails with a "Too many"
    // message.
    for (int i = 0; i < kMaxUploadFiles; ++i) ASSERT_TRUE(writer.Begin("f" + std::to_string(i))) << i;
    EXPECT_FALSE(writer.Begin("one-more"));
    EXPECT_NE(writer.Error().find("Too many"), std::string::npos);
}

}  // namespace
