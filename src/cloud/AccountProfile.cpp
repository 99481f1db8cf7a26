#include "cloud/AccountProfile.h"

namespace scope {

AccountProfile::AccountProfile(ProfileValues& profile, SecretStore& store)
    : profile_(profile), store_(store) {}

AccountProfile::Stored AccountProfile::storedNow() const {
    Stored stored;
    stored.account = profile_.value("Account", "Tel");
    stored.balanceText = profile_.value("Account", "Balance");
    if (known_)
        stored.password = *known_;
    return stored;
}

void AccountProfile::load(std::function<void(Stored)> ready) {
    std::string passwd = profile_.value("Account", "Passwd");
    const bool marker = passwd == KeyringMarker;
    if (!known_ && !marker && !passwd.empty()) {
        // An earlier version kept the password in clear; use it until the next login moves it.
        Stored stored = storedNow();
        stored.password = SecretText(passwd);
        wipeString(passwd);
        ready(std::move(stored));
        return;
    }
    wipeString(passwd);
    if (known_ || !marker || sessionOnly_) {
        ready(storedNow());
        return;
    }
    std::weak_ptr<AccountProfile*> weak = self_;
    store_.read(secretKey(), [weak, ready = std::move(ready)](SecretStore::Result result, SecretText secret) {
        const auto self = weak.lock();
        if (!self)
            return;
        AccountProfile& me = **self;
        if (!me.known_) {
            if (result == SecretStore::Result::Ok)
                me.known_ = std::move(secret);
            else if (result == SecretStore::Result::NotFound)
                me.known_ = SecretText(); // gone: treated as empty
            else if (result == SecretStore::Result::Unavailable)
                me.markSessionOnly(); // the marker stays for a run that has a keyring
        }
        // Unreadable: empty for now, a later load may try again.
        ready(me.storedNow());
    });
}

void AccountProfile::saveAccount(const std::string& account, const SecretText& password) {
    profile_.setValue("Account", "Tel", account);
    known_ = password;
    if (sessionOnly_) {
        profile_.setValue("Account", "Passwd", "");
        profile_.sync();
        return;
    }
    // No clear value stays behind while the keyring takes its time.
    if (profile_.value("Account", "Passwd") != KeyringMarker)
        profile_.setValue("Account", "Passwd", "");
    profile_.sync();
    if (writing_) {
        writeAgain_ = true;
        return;
    }
    startWrite();
}

void AccountProfile::startWrite() {
    writing_ = true;
    writeAgain_ = false;
    std::weak_ptr<AccountProfile*> weak = self_;
    store_.write(secretKey(), known_ ? *known_ : SecretText(), [weak](SecretStore::Result result) {
        if (const auto self = weak.lock())
            (*self)->writeEnded(result);
    });
}

void AccountProfile::writeEnded(SecretStore::Result result) {
    writing_ = false;
    if (result != SecretStore::Result::Ok) {
        keepForThisRun();
        return;
    }
    profile_.setValue("Account", "Passwd", KeyringMarker);
    profile_.sync();
    if (writeAgain_)
        startWrite();
}

void AccountProfile::keepForThisRun() {
    // Nothing protected to point at: the password stays in memory, no clear value on disk.
    profile_.setValue("Account", "Passwd", "");
    profile_.sync();
    markSessionOnly();
}

void AccountProfile::markSessionOnly() {
    if (sessionOnly_)
        return;
    sessionOnly_ = true;
    if (sessionOnlyChanged_)
        sessionOnlyChanged_();
}

void AccountProfile::saveBalance(int balance) {
    profile_.setValue("Account", "Balance", balance >= 0 ? std::to_string(balance) : std::string());
    profile_.sync();
}

} // namespace scope
