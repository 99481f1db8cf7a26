#pragma once

// Where a secret is kept between runs (the account password): the window's implementation is the
// system keyring (cloud/ui/KeychainSecretStore.h). Keys are UTF-8 texts.
//
// Every call is asynchronous: the keyring may put up a prompt (create or unlock a keyring) that
// the user answers much later, or never. `done` runs later on the calling thread, through its
// event loop, and never after the store is gone.

#include "support/SecretText.h"

#include <functional>
#include <string>

namespace scope {

class SecretStore {
public:
    enum class Result { Ok, NotFound, Unavailable, Failed };
    using Done = std::function<void(Result)>;
    using ReadDone = std::function<void(Result, SecretText)>;

    virtual ~SecretStore() = default;
    virtual void write(const std::string& key, const SecretText& secret, Done done) = 0;
    virtual void read(const std::string& key, ReadDone done) = 0;
    virtual void remove(const std::string& key, Done done) = 0;
};

} // namespace scope
