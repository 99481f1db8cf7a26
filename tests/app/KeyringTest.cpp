// Against a real Secret Service: tests/app/with-keyring runs this binary inside its own D-Bus
// session with an unlocked gnome-keyring and sets SCOPE_TEST_KEYRING.
#include "app/AccountProfile.h"
#include "support/ScratchDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace scope {
namespace {

TEST(Keyring, PasswordRoundTripsAndNeverReachesTheProfile) {
    // Skipped unless the variable is set, so a plain test run never touches the user's own
    // keyring.
    if (qEnvironmentVariableIsEmpty("SCOPE_TEST_KEYRING"))
        GTEST_SKIP() << "no private keyring session (run through tests/app/with-keyring: needs dbus-run-session "
                        "and gnome-keyring-daemon)";
    test::ScratchDir dir;
    const QString ini = QString::fromStdString(dir.file("profile.ini"));
    KeychainSecretStore store(QStringLiteral("ScopeTest"));
    {
        Profile profile(ini);
        AccountProfile account(profile, store);
        account.saveAccount("keyring-user", SecretText("9081726354"));
        ASSERT_FALSE(account.sessionOnly()) << "the Secret Service refused the password";
    }
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The user name in the file shows the profile was written; the password's absence shows the
    // secret was kept out of it.
    EXPECT_FALSE(text.contains("9081726354"));
    EXPECT_TRUE(text.contains("keyring-user"));

    // A fresh Profile on the same file must get the password back through the store alone.
    Profile profile(ini);
    AccountProfile account(profile, store);
    EXPECT_EQ(account.load().password.reveal(), "9081726354");

    SecretText direct;
    // Reading the entry directly, removing it, then getting NotFound shows the removal took effect
    // and leaves no test entry behind.
    EXPECT_EQ(store.read(QStringLiteral("Account/Passwd"), direct), SecretStore::Result::Ok);
    EXPECT_EQ(store.remove(QStringLiteral("Account/Passwd")), SecretStore::Result::Ok);
    EXPECT_EQ(store.read(QStringLiteral("Account/Passwd"), direct), SecretStore::Result::NotFound);
}

} // namespace
} // namespace scope
