// The file facility on the system it was built for: what each open mode refuses, reads at an
// offset, a Chinese file name end to end, and what happens to a file that is removed while it is
// being written (Linux lets it go and the recorder notices; Windows refuses the removal).

#include "platform/File.h"

#include "platform/AtomicFile.h"
#include "record/CsvRecorder.h"
#include "support/ScratchDir.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace scope {
namespace {

std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TEST(File, EachModeRefusesWhatItMust) {
    test::ScratchDir dir;
    const std::string existing = dir.write("there.bin", "abc");
    const std::string missing = dir.file("missing.bin");
    struct Row {
        const char* what;
        std::string path;
        File::Mode mode;
        int error; // 0: opens
    };
    const Row rows[] = {
        {"read an existing file", existing, File::Mode::Read, 0},
        {"read a missing file", missing, File::Mode::Read, ENOENT},
        {"exclusive create over a file", existing, File::Mode::CreateExclusive, EEXIST},
        {"exclusive create of a new name", dir.file("new.bin"), File::Mode::CreateExclusive, 0},
        {"append creates", dir.file("log.txt"), File::Mode::AppendNoFollow, 0},
        {"read-write new in a missing folder", dir.file("no/such.bin"), File::Mode::ReadWriteNew, ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        File file;
        EXPECT_EQ(file.open(row.path, row.mode), row.error == 0);
        EXPECT_EQ(file.lastError(), row.error);
    }
}

TEST(File, ReadAtLeavesThePositionAndTruncateCuts) {
    test::ScratchDir dir;
    const std::string path = dir.file("data.bin");
    File file;
    ASSERT_TRUE(file.open(path, File::Mode::ReadWriteNew));
    ASSERT_EQ(file.write("0123456789", 10), 10);
    char at[4] = {};
    ASSERT_EQ(file.readAt(at, 3, 2), 3);
    EXPECT_EQ(std::string(at, 3), "234");
    // The next plain write continues where the last one ended, not after the read.
    ASSERT_EQ(file.write("AB", 2), 2);
    ASSERT_TRUE(file.truncate(11));
    FileInfo info;
    ASSERT_TRUE(file.info(info));
    EXPECT_TRUE(info.regular);
    EXPECT_EQ(info.size, 11u);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(test::readAll(path), "0123456789A");
    FileInfo folder;
    ASSERT_TRUE(pathInfo(dir.path(), folder));
    EXPECT_FALSE(folder.regular);
    FileInfo none;
    EXPECT_FALSE(pathInfo(dir.file("missing"), none));
}

TEST(File, AppendWritesAtTheEndAfterOthersWrote) {
    test::ScratchDir dir;
    const std::string path = dir.write("log.txt", "first\n");
    File a;
    ASSERT_TRUE(a.open(path, File::Mode::AppendNoFollow));
    ASSERT_EQ(a.write("second\n", 7), 7);
    ASSERT_TRUE(a.close());
    ASSERT_TRUE(a.open(path, File::Mode::AppendNoFollow));
    ASSERT_EQ(a.write("third\n", 6), 6);
    a.close();
    EXPECT_EQ(test::readAll(path), "first\nsecond\nthird\n");
}

// The firmware log is opened by a predictable name in a shared folder: a link planted there must
// not redirect the write. (MinGW's library cannot make a link to test with.)
#ifndef _WIN32
TEST(File, AppendRefusesASymbolicLink) {
    test::ScratchDir dir;
    const std::string target = dir.write("target.txt", "kept\n");
    const std::string link = dir.file("log.txt");
    std::filesystem::create_symlink(pathOf(target), pathOf(link));
    File file;
    EXPECT_FALSE(file.open(link, File::Mode::AppendNoFollow));
    EXPECT_NE(file.lastError(), 0);
    EXPECT_EQ(test::readAll(target), "kept\n");
    // The same mode opens the file itself (positive control).
    EXPECT_TRUE(file.open(target, File::Mode::AppendNoFollow));
}
#endif

// A Chinese folder and file name through every way the program opens files: the platform's
// File, the atomic replace, a recording, and the C++ library the rest of the code uses.
TEST(File, ChineseNamesWorkEverywhere) {
    test::ScratchDir dir;
    const std::string folder = dir.file("示波器数据");
    std::filesystem::create_directories(pathOf(folder));
    const std::string name = folder + "/通道一 波形.csv";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(name, "第一行\n", &error)) << error;
    std::string back;
    ASSERT_TRUE(readWholeFile(name, 1024, &back, &error)) << error;
    EXPECT_EQ(back, "第一行\n");
    bool listed = false;
    for (const auto& entry : std::filesystem::directory_iterator(pathOf(folder))) {
        const auto u8 = entry.path().filename().u8string();
        listed = listed || std::string(u8.begin(), u8.end()) == "通道一 波形.csv";
    }
    EXPECT_TRUE(listed) << "the name on disk is not the UTF-8 name given";

    const std::string recording = folder + "/录制.csv";
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(recording, {}, {"CH1_mV"}, 1.0));
    ChannelModel frame;
    frame.samples = {1, 2, 3};
    ASSERT_TRUE(rec.appendFrame(frame, 1000));
    ASSERT_TRUE(rec.close());
    EXPECT_NE(test::readAll(recording).find("CH1_mV"), std::string::npos);
}

// The recorder's check that its file still has a name, on each system. On Linux a removed file
// keeps taking writes nobody can read, so stillNamed() turns false; Windows refuses to remove a
// file that is open for writing, so the recording keeps its name and its bytes.
TEST(File, AFileRemovedWhileWrittenIsNoticedOrRefused) {
    test::ScratchDir dir;
    const std::string path = dir.file("rec.csv");
    File file;
    ASSERT_TRUE(file.open(path, File::Mode::ReadWriteNew));
    ASSERT_EQ(file.write("row\n", 4), 4);
    EXPECT_TRUE(file.stillNamed()); // the check can see a named file
    std::error_code ec;
    const bool removed = std::filesystem::remove(path, ec);
#ifdef _WIN32
    EXPECT_FALSE(removed) << "Windows let an open recording be deleted";
    EXPECT_TRUE(file.stillNamed());
    ASSERT_TRUE(file.close());
    EXPECT_EQ(test::readAll(path), "row\n");
#else
    ASSERT_TRUE(removed) << ec.message();
    EXPECT_FALSE(file.stillNamed());
#endif
}

} // namespace
} // namespace scope
