// Against a real Secret Service: tests/cloud/ui/with-keyring runs this binary inside its own D-Bus
// session with an unlocked gnome-keyring and sets SCOPE_TEST_KEYRING.
#include "app/Profile.h"
#include "cloud/AccountProfile.h"
#include "cloud/ui/KeychainSecretStore.h"
#include "support/ScratchDir.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace scope {
namespace {

// The store's answer, with the event loop running meanwhile (the jobs finish through it).
template <typename Start> std::optional<SecretStore::Result> answer(Start start) {
    std::optional<SecretStore::Result> result;
    start([&](SecretStore::Result r) { result = r; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, 10000); // empty when it never answered
    return result;
}

TEST(Keyring, PasswordRoundTripsWithoutWaitingAndNeverReachesTheProfile) {
    if (qEnvironmentVariableIsEmpty("SCOPE_TEST_KEYRING"))
        GTEST_SKIP()
            << "no private keyring session (run through tests/cloud/ui/with-keyring: needs dbus-run-session "
               "and gnome-keyring-daemon)";
    test::ScratchDir dir;
    const QString ini = QString::fromStdString(dir.file("profile.ini"));
    KeychainSecretStore store(QStringLiteral("ScopeTest"));
    {
        Profile profile(ini);
        AccountProfile account(profile, store);
        // Saving returns before the keyring has answered: the job ends in the event loop.
        account.saveAccount("keyring-user", SecretText("9081726354"));
        EXPECT_TRUE(account.writing());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !account.writing(); }, 10000));
        ASSERT_FALSE(account.sessionOnly()) << "the Secret Service refused the password";
    }
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("9081726354"));
    EXPECT_TRUE(text.contains("keyring-user"));
    EXPECT_TRUE(text.contains(AccountProfile::KeyringMarker));

    // The next run reads it back when the keyring answers.
    Profile profile(ini);
    AccountProfile account(profile, store);
    std::optional<AccountProfile::Stored> loaded;
    account.load([&](AccountProfile::Stored stored) { loaded = std::move(stored); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, 10000));
    EXPECT_EQ(loaded->password.reveal(), "9081726354");
    EXPECT_EQ(loaded->account, "keyring-user");

    std::optional<SecretText> direct;
    EXPECT_EQ(answer([&](auto done) {
                  store.read("Account/Passwd", [done, &direct](SecretStore::Result r, SecretText s) {
                      direct = std::move(s);
                      done(r);
                  });
              }),
              SecretStore::Result::Ok);
    EXPECT_EQ(direct->reveal(), "9081726354");
    EXPECT_EQ(answer([&](auto done) { store.remove("Account/Passwd", done); }), SecretStore::Result::Ok);
    EXPECT_EQ(answer([&](auto done) {
                  store.read("Account/Passwd", [done](SecretStore::Result r, SecretText) { done(r); });
              }),
              SecretStore::Result::NotFound);
}

} // namespace
} // namespace scope
