#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scope {

// Overwrites every byte a string owns (its whole capacity, not just its size) and empties it.
// Used on buffers that held a secret so that freed heap or a reused buffer keeps no copy.
void wipeString(std::string& text);

// A secret text (the account password) kept in memory only. Its bytes are wiped when it is
// destroyed, cleared, assigned over or moved from, so a moved-from short string keeps no stale
// copy. It has no stream operator and no implicit conversion, so it does not slip into a log.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    SecretText(const SecretText& other);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    // The clear text; valid until the object changes. Never log it.
    std::string_view reveal() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    void clear();

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }

private:
    std::string text_;
};

} // namespace scope
