#pragma once

// The account part of the profile: "Tel" and "Balance" as text, "Passwd" only as a marker that
// the keyring holds the password. A plain "Passwd" left by an earlier version is used once and
// removed after the next successful login (then kept in the keyring when there is one). Without
// a keyring the password lives for the running session only.

#include "app/Profile.h"
#include "app/SecretStore.h"
#include "support/SecretText.h"

#include <string>

namespace scope {

class AccountProfile {
public:
    // "Passwd" when the keyring holds the password.
    static constexpr const char* KeyringMarker = "@keyring";

    AccountProfile(Profile& profile, SecretStore& store);

    struct Stored {
        std::string account;
        SecretText password;
        std::string balanceText;
    };
    // "Tel", the password ("Passwd" resolved through the keyring) and "Balance".
    Stored load();
    // After a successful login: "Tel", the password into the keyring and the marker into
    // "Passwd"; a plain earlier value is removed in any case.
    void saveAccount(const std::string& account, const SecretText& password);
    // -1 stores an empty value.
    void saveBalance(int balance);

    // True once the keyring turned out to be missing or refused the password: the password is
    // kept for this run only.
    bool sessionOnly() const { return sessionOnly_ || sessionHeld_; }

private:
    static QString secretKey() { return QStringLiteral("Account/Passwd"); }

    Profile& profile_;
    SecretStore& store_;
    bool sessionOnly_ = false;
    bool sessionHeld_ = false; // the keyring refused the last password: it lives here only
    SecretText sessionPassword_;
};

} // namespace scope
