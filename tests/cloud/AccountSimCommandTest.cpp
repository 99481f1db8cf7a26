// "scope-sim account": options reach the simulated server, and its printed endpoint serves a client.

#include "AccountFixture.h"
#include "sim/SimCommand.h"

#include <gtest/gtest.h>
#include <sstream>

namespace scope::test {
namespace {

// Finds the "account" entry by name. If it is absent, it records a non-fatal failure and returns a
// static command from accountCommand, so callers still get a usable reference.
const sim::SimCommand& accountEntry() {
    for (const auto& c : sim::simCommands())
        if (std::string(c.name) == "account")
            return c;
    ADD_FAILURE() << "no account command";
    static const sim::SimCommand none = sim::accountCommand();
    return none;
}

TEST(AccountSimCommand, ServesTheAccountsGivenOnItsCommandLine) {
    std::ostringstream out;
    std::string error;
    auto service = accountEntry().start(
        {"--token", AccountToken, "--account", "555:777:250:3,0,9", "--account", "556:1:0"}, out, error);
    ASSERT_TRUE(service) << error;
    const std::string line = out.str();
    ASSERT_TRUE(line.starts_with("account: 127.0.0.1:")) << line;
    const std::string endpoint = line.substr(9, line.find('\n') - 9);

    AccountClient client(accountSettings({endpoint}));
    Announcements seen;
    client.start(seen.notify());
    client.requestLogin("555", SecretText("777"));
    const auto r = nextResult(client, seen, 1);
    EXPECT_EQ(r.status, AccountStatus::Ok);
    EXPECT_EQ(r.deviceCount, 3);
    EXPECT_EQ(r.deviceIds, (std::vector<int>{3, 9}));
    EXPECT_EQ(r.balance, 250);
    client.stop();
    service->stop();
}

// Each set must fail with error text and print nothing: a non-numeric password, a spec with no
// password or balance, a port above 65535, an unknown option, and --token with no value.
TEST(AccountSimCommand, RefusesBadOptions) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--account", "555:x:1"},
                                          {"--account", "555"},
                                          {"--port", "70000"},
                                          {"--bogus"},
                                          {"--token"}}) {
        std::ostringstream out;
        std::string error;
        EXPECT_FALSE(accountEntry().start(args, out, error)) << args[0];
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(out.str().empty());
    }
}

} // namespace
} // namespace scope::test
