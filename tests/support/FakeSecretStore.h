#pragma once

#include "support/SecretStore.h"

#include <map>
#include <string>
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
    std::map<std::string, SecretText> entries;
    int writes = 0;
    std::vector<std::pair<std::string, SecretText>> heldWrites;
    std::vector<Done> heldDone;

    void write(const std::string& key, const SecretText& secret, Done done) override {
        ++writes;
        if (holdWrites) {
            heldWrites.emplace_back(key, secret);
            heldDone.push_back(std::move(done));
            return;
        }
        done(writeNow(key, secret));
    }
    void read(const std::string& key, ReadDone done) override {
        if (!available)
            return done(Result::Unavailable, {});
        const auto it = entries.find(key);
        if (it == entries.end())
            return done(Result::NotFound, {});
        done(Result::Ok, it->second);
    }
    void remove(const std::string& key, Done done) override {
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
    Result writeNow(const std::string& key, const SecretText& secret) {
        if (!available)
            return Result::Unavailable;
        if (failWrites)
            return Result::Failed;
        entries[key] = secret;
        return Result::Ok;
    }
};

} // namespace scope::test
