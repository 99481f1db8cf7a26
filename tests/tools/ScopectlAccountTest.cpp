// scopectl account as a black box: the real program against the simulated account server over
// UDP on loopback, the password fed through standard input.

#include "RunScopectl.h"
#include "sim/AccountServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

using scope::sim::AccountServer;
using scope::test::RunResult;
using scope::test::runScopectl;

constexpr const char* Token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* Password = "246810";

// Runs scopectl with `input` (the password) on its standard input.
RunResult runWithInput(const std::vector<std::string>& args, const std::string& input) {
    // Sixty seconds covers a slow exchange with the server. The short password fits in the pipe
    // even though it is written before any output is read.
    scope::test::RunOptions options;
    options.input = input;
    options.timeout = std::chrono::seconds(60);
    return runScopectl(args, options);
}

// Each test gets its own account server and its own deployment file, and both are built fresh in
// SetUp. The file is named by process id and test name, so runs side by side never share one.
class ScopectlAccountTest : public ::testing::Test {
protected:
    // The server must be started before endpoint() is written into the deployment file. The
    // account is added before any test runs scopectl.
    void SetUp() override {
        AccountServer::Options options;
        options.token = Token;
        server_ = std::make_unique<AccountServer>(options);
        ASSERT_TRUE(server_->start());
        // The login test expects this list to report deviceCount 3 while printing devices [7, 31].
        // It also expects a balance of 1500, which the purchase test then lowers to 500.
        server_->addAccount({"13900000000", 246810, {7, 0, 31}, 1500});

        // This test's own deployment: the simulated server on loopback and its token.
        dir_ = std::filesystem::temp_directory_path() /
               ("scopectl-account-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        const auto ini = dir_ / "deployment.ini";
        // The file names the server's endpoint and the same Token the server was given. setenv
        // changes the test's own environ, which runProgram copies into every child it spawns.
        std::ofstream(ini) << "[Account]\nEndpoints=" << server_->endpoint() << "\nToken=" << Token
                           << "\n[Serial]\nExtraPorts=\n";
        ::setenv("SCOPE_DEPLOYMENT", ini.c_str(), 1);
    }
    // The server is stopped first, then the directory is removed. The error_code overload is used
    // so that a failed removal does not throw during teardown.
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Runs the command and parses its one JSON line.
    nlohmann::json run(const std::vector<std::string>& args, int expectedExit, const std::string& input) {
        const RunResult r = runWithInput(args, input);
        EXPECT_EQ(r.exitCode, expectedExit) << r.err;
        EXPECT_EQ(r.out.find(Password), std::string::npos) << "the password must never be printed";
        EXPECT_EQ(r.err.find(Password), std::string::npos) << "the password must never be printed";
        auto j = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_TRUE(j.is_object()) << r.out;
        return j;
    }

    std::filesystem::path dir_;
    std::unique_ptr<AccountServer> server_;
};

TEST_F(ScopectlAccountTest, LoginPrintsDevicesAndBalance) {
    const auto j = run({"account", "login", "--tel", "13900000000"}, 0, std::string(Password) + "\n");
    EXPECT_EQ(j["command"], "login");
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["deviceCount"], 3);
    EXPECT_EQ(j["devices"], nlohmann::json::array({7, 31}));
    EXPECT_EQ(j["balance"], 1500);
    // One login is exactly one request, and it carries the password as the number 246810.
    ASSERT_EQ(server_->received().size(), 1u);
    EXPECT_EQ(server_->received()[0].request["PASSWD"], 246810);

    // The wrong password differs only in its last digit and ends in CRLF. It still reaches the
    // server and comes back as exit 6, "rejected".
    const auto wrong = run({"account", "login", "--tel", "13900000000"}, 6, "246811\r\n");
    EXPECT_EQ(wrong["status"], "rejected");
    // The count is taken here so the loop below can show that neither an empty input nor a bare
    // newline sent anything.
    const std::size_t asked = server_->received().size();

    // Nothing on standard input is no password, not a wrong one; the server is not asked.
    for (const std::string input : {"", "\n"}) {
        // Both inputs must be refused as usage errors: exit 2, an exact message on stderr, and
        // nothing on stdout.
        const RunResult none = runWithInput({"account", "login", "--tel", "13900000000"}, input);
        EXPECT_EQ(none.exitCode, 2);
        EXPECT_TRUE(none.out.empty()) << none.out;
        EXPECT_EQ(none.err, "scopectl account: no password given on standard input\n");
    }
    EXPECT_EQ(server_->received().size(), asked);
}

// The plan's price is read from the server rather than written here. The balance goes from 1500 to
// 500, so planPrice(1) is 1000.
TEST_F(ScopectlAccountTest, PurchaseLowersTheBalanceByThePlanPrice) {
    const auto j = run({"account", "purchase", "--tel", "13900000000", "--device", "31", "--plan", "1"}, 0,
                       std::string(Password) + "\n");
    EXPECT_EQ(j["login"]["balance"], 1500);
    EXPECT_EQ(j["outcome"], "bought");
    EXPECT_EQ(j["balance"], 1500 - AccountServer::planPrice(1));
    EXPECT_EQ(server_->account("13900000000")->balance, 500);

    // Now too little for another one: refused, nothing deducted.
    const auto again = run({"account", "purchase", "--tel", "13900000000", "--device", "31", "--plan", "2"},
                           6, std::string(Password) + "\n");
    EXPECT_EQ(again["outcome"], "failed");
    EXPECT_EQ(server_->account("13900000000")->balance, 500);
}

TEST_F(ScopectlAccountTest, RechargeThenItsStatusThroughAnExplicitServer) {
    // --server replaces the deployment's endpoints; point the deployment somewhere silent.
    AccountServer::Options options;
    options.token = Token;
    // This second server is started but set silent, and it is the only endpoint in the rewritten
    // deployment file.
    AccountServer silent(options);
    ASSERT_TRUE(silent.start());
    silent.setSilent(true);
    // The file is rewritten after SetUp. Any request that went to the deployment endpoints would
    // land on the silent server, which the last check rules out.
    std::ofstream(dir_ / "deployment.ini")
        << "[Account]\nEndpoints=" << silent.endpoint() << "\nToken=" << Token << "\n";
    const auto r = run({"account", "recharge", "--tel", "13900000000", "--amount", "2000", "--channel", "2",
                        "--tno", "TX 77", "--server", server_->endpoint()},
                       0, std::string(Password) + "\n");
    EXPECT_EQ(r["outcome"], "submitted");
    const auto recharges = server_->recharges("13900000000");
    ASSERT_EQ(recharges.size(), 1u);
    EXPECT_EQ(recharges[0].amount, 2000);
    EXPECT_EQ(recharges[0].channel, 2);
    // The transaction number contains a space and is expected to reach the server unchanged.
    EXPECT_EQ(recharges[0].transactionNumber, "TX 77");

    // The first recharge is marked on the server, and recharge-status must then report it under
    // "latest".
    server_->markRecharge("13900000000", 0, 1, "2026-12-16 12:00");
    const auto s =
        run({"account", "recharge-status", "--tel", "13900000000", "--server", server_->endpoint()}, 0,
            std::string(Password) + "\n");
    EXPECT_EQ(s["latest"]["amount"], 2000);
    EXPECT_EQ(s["latest"]["stateText"], "credited");
    EXPECT_EQ(s["latest"]["time"], "2026-12-16 12:00");
    EXPECT_TRUE(silent.received().empty());
}

// Each case either misses a required option, puts the password on the command line, or names
// something the test expects scopectl to refuse. All must exit 2 while the server sees nothing.
TEST_F(ScopectlAccountTest, BadUsageIsRefusedBeforeAnythingIsSent) {
    const std::vector<std::vector<std::string>> cases = {
        {"account", "login"},
        {"account", "login", "--tel", "1", "--password", Password},
        {"account", "recharge", "--tel", "1", "--amount", "0", "--channel", "1"},
        {"account", "recharge", "--tel", "1", "--amount", "100", "--channel", "3"},
        {"account", "purchase", "--tel", "1", "--device", "7", "--plan", "4"},
        {"account", "purchase", "--tel", "1", "--plan", "1"},
        {"account", "login", "--tel", "1", "--server", "no-port"},
        {"account", "logout", "--tel", "1"},
    };
    for (const auto& args : cases) {
        const RunResult r = runWithInput(args, std::string(Password) + "\n");
        // args[1] is the subcommand, which tells the failing case apart in the message.
        EXPECT_EQ(r.exitCode, 2) << args[1] << " " << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find(Password), std::string::npos);
    }
    // One check after the loop covers every case, since the server records each request it
    // receives.
    EXPECT_TRUE(server_->received().empty());
}

TEST_F(ScopectlAccountTest, SilentServerIsReportedAsNoReply) {
    // With no reply at all, login must end with exit 5 and still print its JSON line with status
    // "no-reply".
    server_->setSilent(true);
    const auto j = run({"account", "login", "--tel", "13900000000"}, 5, std::string(Password) + "\n");
    EXPECT_EQ(j["status"], "no-reply");
}

} // namespace
