#pragma once

#include "app/SecretStore.h"

#include <map>

namespace scope::test {

// A store in memory; `available` false behaves like a system without a keyring.
class FakeSecretStore : public SecretStore {
public:
    bool available = true;
    bool failWrites = false;
    std::map<QString, SecretText> entries;
    int writes = 0;

    Result write(const QString& key, const SecretText& secret) override {
        ++writes;
        if (!available)
            return Result::Unavailable;
        if (failWrites)
            return Result::Failed;
        entries[key] = secret;
        return Result::Ok;
    }
    Result read(const QString& key, SecretText& out) override {
        if (!available)
            return Result::Unavailable;
        const auto it = entries.find(key);
        if (it == entries.end())
            return Result::NotFound;
        out = it->second;
        return Result::Ok;
    }
    Result remove(const QString& key) override {
        if (!available)
            return Result::Unavailable;
        return entries.erase(key) ? Result::Ok : Result::NotFound;
    }
};

} // namespace scope::test
