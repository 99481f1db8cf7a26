/*
 * Checks that AccountProfile puts the password in a secret store and leaves none of it in the ini
 * file. A clear password in the file is read for the first login and moved into the store only
 * when the account is saved. Without a keyring the password is kept for the session alone. A
 * marker with no store entry reads as empty. Each test writes through one Profile, then opens
 * another on the same file and store to act as the next run.
 */
#include "app/AccountProfile.h"
#include "support/FakeSecretStore.h"
#include "support/ScratchDir.h"

#include <QFile>

#include <gtest/gtest.h>


namespace scope {
namespace {

// Each test gets its own scratch directory and fake store, so nothing carries over between tests.
struct AccountProfileTest : ::testing::Test {
    test::ScratchDir dir;
    QString ini = QString::fromStdString(dir.file("profile.ini"));
    test::FakeSecretStore store;

    // Reads the raw file to see what reached disk; an unreadable or missing file counts as empty
    // text.
    std::string fileText() {
        QFile f(ini);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll().toStdString();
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
    const auto stored = account.load();
    EXPECT_EQ(stored.account, "13800000000");
    EXPECT_EQ(stored.password.reveal(), "24681357");
    EXPECT_EQ(stored.balanceText, "1234");
    // A negative balance is read back as empty text, not "-1".
    account.saveBalance(-1);
    EXPECT_EQ(account.load().balanceText, "");
}

TEST_F(AccountProfileTest, PlainValueFromAnEarlierVersionMovesAtTheNextLogin) {
    {
        Profile old(ini);
        old.setValue("Account", "Tel", "demo");
        old.setValue("Account", "Passwd", "123456");
    }
    Profile profile(ini);
    AccountProfile account(profile, store);
    const auto stored = account.load();
    EXPECT_EQ(stored.password.reveal(), "123456"); // usable for the first login
    // Loading alone must not touch the store.
    EXPECT_EQ(store.writes, 0);                    // nothing moves before a login succeeds
    account.saveAccount(stored.account, stored.password);
    // Syncing makes the saved change visible in the file before it is read.
    profile.sync();
    EXPECT_EQ(fileText().find("123456"), std::string::npos);
    EXPECT_EQ(store.entries.begin()->second.reveal(), "123456");
    EXPECT_EQ(account.load().password.reveal(), "123456");
}

TEST_F(AccountProfileTest, WithoutKeyringThePasswordLivesForTheSessionOnly) {
    // The keyring is unavailable, so the store cannot take the password.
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
    EXPECT_EQ(account.load().password.reveal(), "777111");
    // A new run has nothing to read.
    Profile again(ini);
    AccountProfile next(again, store);
    // The password was held only by the earlier AccountProfile, so a new one on the same file and
    // store finds none.
    EXPECT_TRUE(next.load().password.empty());
}

TEST_F(AccountProfileTest, MarkerWithoutEntryOrFailingKeyringReadsEmpty) {
    {
        Profile profile(ini);
        profile.setValue("Account", "Passwd", AccountProfile::KeyringMarker);
    }
    Profile profile(ini);
    AccountProfile account(profile, store);
    EXPECT_TRUE(account.load().password.empty()); // the marker is never taken as a password
    EXPECT_FALSE(account.sessionOnly());
    // Store writes fail, yet the password neither reaches the file nor is lost for this session.
    store.failWrites = true;
    account.saveAccount("demo", SecretText("4242"));
    profile.sync();
    EXPECT_EQ(fileText().find("4242"), std::string::npos);
    EXPECT_EQ(account.load().password.reveal(), "4242");
}

} // namespace
} // namespace scope
