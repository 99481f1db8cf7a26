#include "cloud/AccountProfile.h"

#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

namespace scope {
namespace {

// What load delivers when it answers at once (the fake store does); a marker string when it
// did not answer.
AccountProfile::Stored loadNow(AccountProfile& account) {
    AccountProfile::Stored out;
    bool answered = false;
    account.load([&](AccountProfile::Stored stored) {
        out = std::move(stored);
        answered = true;
    });
    if (!answered)
        out.account = "(no answer)";
    return out;
}

// The profile file of a run: what a profile wrote through by sync() or at its end.
using ProfileFile = std::map<std::pair<std::string, std::string>, std::string>;

// A profile over a ProfileFile that, like the settings file, holds its changes until sync() or
// its end, and starts from what the file holds.
class Profile : public ProfileValues {
public:
    explicit Profile(ProfileFile& file) : file_(file), values_(file) {}
    ~Profile() override { file_ = values_; }
    std::string value(const char* section, const std::string& key) const override {
        const auto it = values_.find({section, key});
        return it == values_.end() ? std::string() : it->second;
    }
    void setValue(const char* section, const std::string& key, const std::string& value) override {
        values_[{section, key}] = value;
    }
    void sync() override { file_ = values_; }

private:
    ProfileFile& file_;
    ProfileFile values_;
};

struct AccountProfileTest : ::testing::Test {
    ProfileFile ini;
    test::FakeSecretStore store;

    // Every section, key and value the file holds, as one text.
    std::string fileText() const {
        std::string text;
        for (const auto& [where, value] : ini)
            text += "[" + where.first + "]" + where.second + "=" + value + "\n";
        return text;
    }
};

TEST_F(AccountProfileTest, PasswordGoesToTheStoreAndOnlyAMarkerToTheFile) {
    {
        Profile profile(ini);
        AccountProfile account(profile, store);
        account.saveAccount("13800000000", SecretText("24681357"));
        account.saveBalance(1234);
        EXPECT_FALSE(account.sessionOnly());
    }
    EXPECT_EQ(fileText().find("24681357"), std::string::npos);
    EXPECT_NE(fileText().find("13800000000"), std::string::npos);
    // The next run reads it back.
    Profile profile(ini);
    AccountProfile account(profile, store);
    const auto stored = loadNow(account);
    EXPECT_EQ(stored.account, "13800000000");
    EXPECT_EQ(stored.password.reveal(), "24681357");
    EXPECT_EQ(stored.balanceText, "1234");
    account.saveBalance(-1);
    EXPECT_EQ(loadNow(account).balanceText, "");
}

TEST_F(AccountProfileTest, PlainValueFromAnEarlierVersionMovesAtTheNextLogin) {
    {
        Profile old(ini);
        old.setValue("Account", "Tel", "demo");
        old.setValue("Account", "Passwd", "123456");
    }
    Profile profile(ini);
    AccountProfile account(profile, store);
    const auto stored = loadNow(account);
    EXPECT_EQ(stored.password.reveal(), "123456"); // usable for the first login
    EXPECT_EQ(store.writes, 0);                    // nothing moves before a login succeeds
    account.saveAccount(stored.account, stored.password);
    profile.sync();
    EXPECT_EQ(fileText().find("123456"), std::string::npos);
    EXPECT_EQ(store.entries.begin()->second.reveal(), "123456");
    EXPECT_EQ(loadNow(account).password.reveal(), "123456");
}

TEST_F(AccountProfileTest, WithoutKeyringThePasswordLivesForTheSessionOnly) {
    store.available = false;
    {
        Profile old(ini);
        old.setValue("Account", "Passwd", "555000"); // an earlier version's clear value
    }
    Profile profile(ini);
    AccountProfile account(profile, store);
    account.saveAccount("demo", SecretText("777111"));
    EXPECT_TRUE(account.sessionOnly());
    profile.sync();
    const std::string text = fileText();
    EXPECT_EQ(text.find("777111"), std::string::npos);
    EXPECT_EQ(text.find("555000"), std::string::npos); // the clear value does not stay either
    EXPECT_EQ(loadNow(account).password.reveal(), "777111");
    // A new run has nothing to read.
    Profile again(ini);
    AccountProfile next(again, store);
    EXPECT_TRUE(loadNow(next).password.empty());
}

// A keyring whose prompt nobody answers: saving returns at once, the run knows the password,
// the marker is written only once the keyring took it, and a refusal is not asked again.
TEST_F(AccountProfileTest, PendingKeyringWriteNeitherWaitsNorRepeatsAfterARefusal) {
    Profile profile(ini);
    AccountProfile account(profile, store);
    int noticeChanges = 0;
    account.setSessionOnlyChanged([&] { ++noticeChanges; });

    struct Case {
        SecretStore::Result answer;
        bool sessionOnly;
    };
    // Ok first (the marker is written), then a refusal; after it nothing reaches the keyring.
    for (const Case& c :
         {Case{SecretStore::Result::Ok, false}, Case{SecretStore::Result::Unavailable, true}}) {
        store.holdWrites = true;
        const int before = store.writes;
        account.saveAccount("13800000000", SecretText("112233"));
        EXPECT_EQ(store.writes, before + 1);
        EXPECT_TRUE(account.writing());
        EXPECT_EQ(loadNow(account).password.reveal(), "112233"); // known to this run meanwhile
        // A second login while the first write is under way starts no second prompt.
        account.saveAccount("13800000000", SecretText("112233"));
        EXPECT_EQ(store.writes, before + 1);
        store.releaseWrites(c.answer);
        profile.sync();
        EXPECT_EQ(account.sessionOnly(), c.sessionOnly);
        EXPECT_EQ(fileText().find("112233"), std::string::npos);
        EXPECT_EQ(fileText().find(AccountProfile::KeyringMarker) != std::string::npos, !c.sessionOnly);
        if (!c.sessionOnly) // the queued second save goes through once the first ended
            store.releaseWrites(SecretStore::Result::Ok);
    }
    EXPECT_EQ(noticeChanges, 1);
    const int after = store.writes;
    account.saveAccount("13800000000", SecretText("445566"));
    EXPECT_EQ(store.writes, after);
    EXPECT_FALSE(account.writing());
    EXPECT_EQ(loadNow(account).password.reveal(), "445566");
}

TEST_F(AccountProfileTest, MarkerWithoutEntryOrFailingKeyringReadsEmpty) {
    {
        Profile profile(ini);
        profile.setValue("Account", "Passwd", AccountProfile::KeyringMarker);
    }
    Profile profile(ini);
    AccountProfile account(profile, store);
    EXPECT_TRUE(loadNow(account).password.empty()); // the marker is never taken as a password
    EXPECT_FALSE(account.sessionOnly());
    store.failWrites = true;
    account.saveAccount("demo", SecretText("4242"));
    profile.sync();
    EXPECT_EQ(fileText().find("4242"), std::string::npos);
    EXPECT_EQ(loadNow(account).password.reveal(), "4242");
}

} // namespace
} // namespace scope
