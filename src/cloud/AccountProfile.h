#pragma once

// The account part of the profile: "Tel" and "Balance" as text, "Passwd" only as a marker that
// the keyring holds the password. A plain "Passwd" left by an earlier version is used once and
// removed after the next successful login (then kept in the keyring when there is one). Without
// a keyring the password lives for the running session only.
//
// The keyring is never waited for: a read delivers the stored account when it ends, a write
// goes on while the login's result is already shown. A write the keyring does not take (no
// keyring, a declined prompt, a failure) keeps the password for this run and is not tried
// again in it.

#include "support/ProfileValues.h"
#include "support/SecretStore.h"
#include "support/SecretText.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scope {

class AccountProfile {
public:
    // "Passwd" when the keyring holds the password.
    static constexpr const char* KeyringMarker = "@keyring";

    AccountProfile(ProfileValues& profile, SecretStore& store);

    struct Stored {
        std::string account;
        SecretText password;
        std::string balanceText;
    };
    // "Tel", the password ("Passwd" resolved through the keyring, read once per run) and
    // "Balance", to `ready`: at once when no keyring read is needed, else when the read ends.
    void load(std::function<void(Stored)> ready);
    // After a successful login: "Tel" now, the password into the keyring and, once it is there,
    // the marker into "Passwd"; a plain earlier value is removed in any case.
    void saveAccount(const std::string& account, const SecretText& password);
    // -1 stores an empty value.
    void saveBalance(int balance);

    // True once the keyring turned out to be missing or did not take the password: the
    // password is kept for this run only.
    bool sessionOnly() const { return sessionOnly_; }
    // Called when sessionOnly() changes.
    void setSessionOnlyChanged(std::function<void()> changed) { sessionOnlyChanged_ = std::move(changed); }
    // A keyring write has been started and has not ended.
    bool writing() const { return writing_; }

private:
    static std::string secretKey() { return "Account/Passwd"; }
    Stored storedNow() const;
    void startWrite();
    void writeEnded(SecretStore::Result result);
    void keepForThisRun();
    void markSessionOnly();

    ProfileValues& profile_;
    SecretStore& store_;
    bool sessionOnly_ = false;
    // The password as this run knows it (read from the keyring, or saved at the last login).
    std::optional<SecretText> known_;
    bool writing_ = false;
    bool writeAgain_ = false; // a newer password came while a write was under way
    std::function<void()> sessionOnlyChanged_;
    // Callbacks from the store reach this object only while it lives.
    std::shared_ptr<AccountProfile*> self_ = std::make_shared<AccountProfile*>(this);
};

} // namespace scope
