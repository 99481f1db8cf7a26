// The process facility: where the running program is, which finding the deployment file beside
// it relies on.
#include "platform/Process.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace scope {
namespace {

TEST(Process, TheExecutablePathNamesThisTestProgram) {
    namespace fs = std::filesystem;
    const std::string path = executablePath();
    ASSERT_FALSE(path.empty());
    const fs::path exe(std::u8string(path.begin(), path.end()));
    EXPECT_TRUE(exe.is_absolute()) << path;
    // The same file as the one started (argv[0], however the runner spelt it).
    const std::string started = testing::internal::GetArgvs().at(0);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(exe, fs::path(started), ec))
        << path << " vs " << started << ": " << ec.message();
}

} // namespace
} // namespace scope
