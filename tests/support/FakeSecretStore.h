#pragma once

#include "app/SecretStore.h"

#include <map>
#include <vector>

namespace scope::test {

// A store in memory that answers at once; `available` false behaves like a system without a
// keyring, `holdWrites` like a keyring whose prompt nobody answers (the write never ends until
// the test releases it).
class FakeSecretStore : public SecretStore {
public:
    bool available = true;
    bool failWrites = false;
    bool holdWrites = false;
    std::map<QString, SecretText> entries;
    int writes = 0;
    std::vector<std::pair<QString, SecretText>> heldWrites;
    std::vector<Done> heldDone;

    void write(const QString& key, const SecretText& secret, Done done) override {
        ++writes;
        if (holdWrites) {
            heldWrites.emplace_back(key, secret);
            heldDone.push_back(std::move(done));
            return;
        }
        done(writeNow(key, secret));
    }
    void read(const QString& key, ReadDone done) override {
        if (!available)
            return done(Result::Unavailable, {});
        const auto it = entries.find(key);
        if (it == entries.end())
            return done(Result::NotFound, {});
        done(Result::Ok, it->second);
    }
    void remove(const QString& key, Done done) override {
        if (!available)
            return done(Result::Unavailable);
        done(entries.erase(key) ? Result::Ok : Result::NotFound);
    }
    // Ends the held writes with `result` (Ok stores them).
    void releaseWrites(Result result) {
        auto writesNow = std::move(heldWrites);
        auto doneNow = std::move(heldDone);
        heldWrites.clear();
        heldDone.clear();
        for (std::size_t i = 0; i < doneNow.size(); ++i) {
            if (result == Result::Ok)
                entries[writesNow[i].first] = writesNow[i].second;
            doneNow[i](result);
        }
    }

private:
    Result writeNow(const QString& key, const SecretText& secret) {
        if (!available)
            return Result::Unavailable;
        if (failWrites)
            return Result::Failed;
        entries[key] = secret;
        return Result::Ok;
    }
};

} // namespace scope::test
