#include "app/AccountProfile.h"

namespace scope {

AccountProfile::AccountProfile(Profile& profile, SecretStore& store) : profile_(profile), store_(store) {}

AccountProfile::Stored AccountProfile::load() {
    Stored stored;
    stored.account = profile_.value("Account", "Tel");
    stored.balanceText = profile_.value("Account", "Balance");
    std::string passwd = profile_.value("Account", "Passwd");
    if (sessionOnly_ || sessionHeld_) {
        stored.password = sessionPassword_;
    } else if (passwd == KeyringMarker) {
        const auto result = store_.read(secretKey(), stored.password);
        if (result != SecretStore::Result::Ok)
            stored.password.clear(); // gone or unreadable: treated as empty
        if (result == SecretStore::Result::Unavailable)
            sessionOnly_ = true;
    } else if (!passwd.empty()) {
        // An earlier version kept the password in clear; use it until the next login moves it.
        stored.password = SecretText(passwd);
    }
    wipeString(passwd);
    return stored;
}

void AccountProfile::saveAccount(const std::string& account, const SecretText& password) {
    profile_.setValue("Account", "Tel", account);
    if (!sessionOnly_) {
        const auto result = store_.write(secretKey(), password);
        if (result == SecretStore::Result::Ok) {
            profile_.setValue("Account", "Passwd", KeyringMarker);
            profile_.sync();
            sessionHeld_ = false;
            sessionPassword_.clear();
            return;
        }
        if (result == SecretStore::Result::Unavailable)
            sessionOnly_ = true;
    }
    // Nothing protected to point at: keep the password in memory and no clear value on disk.
    sessionPassword_ = password;
    sessionHeld_ = true;
    profile_.setValue("Account", "Passwd", "");
    profile_.sync();
}

void AccountProfile::saveBalance(int balance) {
    profile_.setValue("Account", "Balance", balance >= 0 ? std::to_string(balance) : std::string());
    profile_.sync();
}

} // namespace scope
