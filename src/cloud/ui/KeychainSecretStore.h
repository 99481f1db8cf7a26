#pragma once

// Where the account password is kept between runs: the system keyring (QtKeychain: Secret
// Service on Linux, the credential store on Windows, the keychain on macOS). The profile only
// records that a protected value exists. The clear password never reaches a file or a log, and
// QtKeychain's plain-file fallback stays off: without a keyring nothing is stored at all.
//
// Every call is asynchronous: the keyring may put up a prompt (create or unlock a keyring) that
// the user answers much later, or never. `done` runs later on the calling thread, through its
// event loop, and never after the store is gone.

#include "support/SecretStore.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace scope {

// The keyring through QtKeychain jobs, each reporting when it finishes; nothing waits for them.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Scope"));
    void write(const std::string& key, const SecretText& secret, Done done) override;
    void read(const std::string& key, ReadDone done) override;
    void remove(const std::string& key, Done done) override;

private:
    QString service_;
    // The receiver of the jobs' `finished`: with the store gone, late jobs report to nobody.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

} // namespace scope
