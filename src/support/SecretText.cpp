#include "support/SecretText.h"

namespace scope {

void wipeString(std::string& text) {
    // Grow to the capacity first so the bytes past size() (left from earlier contents) are
    // covered too; volatile writes keep the compiler from dropping the stores.
    text.resize(text.capacity());
    volatile char* p = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

SecretText::SecretText(std::string_view text) {
    // Reserve once so the text is never reallocated (a reallocation would leave a copy behind).
    text_.reserve(text.size());
    text_.assign(text);
}

SecretText::SecretText(const SecretText& other) : SecretText(std::string_view(other.text_)) {}

SecretText::SecretText(SecretText&& other) noexcept : SecretText(std::string_view(other.text_)) {
    other.clear();
}

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        clear();
        text_.reserve(other.text_.size());
        text_.assign(other.text_);
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        *this = static_cast<const SecretText&>(other);
        other.clear();
    }
    return *this;
}

SecretText::~SecretText() {
    wipeString(text_);
}

void SecretText::clear() {
    wipeString(text_);
}

} // namespace scope
