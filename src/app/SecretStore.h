#pragma once

// Where the account password is kept between runs: the system keyring (QtKeychain: Secret
// Service on Linux, the credential store on Windows, the keychain on macOS). The profile only
// records that a protected value exists. The clear password never reaches a file or a log, and
// QtKeychain's plain-file fallback stays off: without a keyring nothing is stored at all.

#include "support/SecretText.h"

#include <QString>

#include <string>

namespace scope {

class SecretStore {
public:
    enum class Result { Ok, NotFound, Unavailable, Failed };

    virtual ~SecretStore() = default;
    virtual Result write(const QString& key, const SecretText& secret) = 0;
    virtual Result read(const QString& key, SecretText& out) = 0;
    virtual Result remove(const QString& key) = 0;
};

// The keyring through QtKeychain. Each call waits for its job in a local event loop that leaves
// user input alone (the keyring answers within a moment; without one the job fails at once).
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Scope"));
    Result write(const QString& key, const SecretText& secret) override;
    Result read(const QString& key, SecretText& out) override;
    Result remove(const QString& key) override;

private:
    QString service_;
};

} // namespace scope
