// Atomic replacement against real faults: a write cut short by the file-size limit, a process
// killed in the middle of writing, and a rename that the file system refuses.

#include "platform/AtomicFile.h"

#include "support/ForkedChild.h"
#include "support/ScratchDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace scope {
namespace {

using test::readAll;
using test::ScratchDir;

const std::string OldText = "{\"old\": true}\n";

// Names in the folder other than the given ones (leftover temporary files).
std::vector<std::string> othersIn(const std::string& folder, const std::vector<std::string>& keep) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end())
            out.push_back(name);
    }
    return out;
}

// Caps the size of files this process writes; restores the old limit on scope exit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        rlimit capped = old_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

TEST(AtomicFile, ReplacesAndCreatesWithoutLeftovers) {
    ScratchDir dir;
    const std::string path = dir.write("session.json", OldText);
    ::chmod(path.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "new contents", &error)) << error;
    EXPECT_EQ(readAll(path), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's mode is kept";

    const std::string fresh = dir.file("fresh.json");
    ASSERT_TRUE(writeFileAtomically(fresh, "", &error)) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
    EXPECT_TRUE(othersIn(dir.path(), {"session.json", "fresh.json"}).empty());
}

TEST(AtomicFile, ShortWriteLeavesTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.write("profile.json", OldText);
    const std::string big(64 * 1024, 'x');
    std::string error;
    bool written = true;
    {
        FileSizeLimit limit(4096);
        written = writeFileAtomically(path, big, &error);
    }
    EXPECT_FALSE(written);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(readAll(path), OldText);
    EXPECT_TRUE(othersIn(dir.path(), {"profile.json"}).empty()) << "the temporary file is removed";
    // Positive control: without the limit the same write goes through.
    ASSERT_TRUE(writeFileAtomically(path, big, &error)) << error;
    EXPECT_EQ(readAll(path), big);
}

TEST(AtomicFile, ProcessKilledWhileWritingLeavesTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.write("session.json", OldText);
    // The child dies of SIGXFSZ in the middle of its write, as a crash would stop it.
    const auto child = test::runInChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit capped{};
        ::getrlimit(RLIMIT_FSIZE, &capped);
        capped.rlim_cur = 8192;
        ::setrlimit(RLIMIT_FSIZE, &capped);
        std::string error;
        writeFileAtomically(path, std::string(1 << 20, 'y'), &error);
        return 0;
    });
    ASSERT_FALSE(child.exited);
    EXPECT_EQ(child.signal, SIGXFSZ);
    EXPECT_EQ(readAll(path), OldText);
    // A later save still works beside the dead one's temporary file.
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "after", &error)) << error;
    EXPECT_EQ(readAll(path), "after");
}

TEST(AtomicFile, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    ScratchDir dir;
    // A non-empty folder in the file's place: rename(2) refuses to replace it.
    const std::string path = dir.file("session.json");
    std::filesystem::create_directory(path);
    dir.write("session.json/keep", OldText);
    std::string error;
    EXPECT_FALSE(writeFileAtomically(path, "new", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readAll(path + "/keep"), OldText);
    EXPECT_TRUE(othersIn(dir.path(), {"session.json"}).empty());
}

TEST(AtomicFile, ReadWholeFileRefusesWhatIsNoFileOrTooBig) {
    ScratchDir dir;
    const std::string path = dir.write("a.json", "12345");
    std::string out, error;
    ASSERT_TRUE(readWholeFile(path, 5, &out, &error)) << error;
    EXPECT_EQ(out, "12345");
    EXPECT_FALSE(readWholeFile(path, 4, &out, &error));
    EXPECT_FALSE(readWholeFile(dir.path(), 100, &out, &error)) << "a folder";
    EXPECT_FALSE(readWholeFile(dir.file("missing"), 100, &out, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

} // namespace
} // namespace scope
