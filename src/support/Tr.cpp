/*
 * Keeps one process-wide translator function pointer in an atomic, and looks texts up through it,
 * falling back to the source text. formatText fills the %1 to %9 placeholders by scanning the
 * pattern once.
 */
#include "support/Tr.h"

#include <atomic>

namespace scope {

namespace {
std::atomic<TextTranslator> installed{nullptr};
}

void installTextTranslator(TextTranslator translator) {
    installed.store(translator);
}

std::string translateText(const char* context, const char* source) {
    if (source == nullptr)
        return {};
    // An empty translation counts as none and falls back to the source.
    if (const TextTranslator t = installed.load()) {
        std::string text = t(context, source);
        if (!text.empty())
            return text;
    }
    return source;
}

std::string formatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // "%10" reads as %1 followed by '0'. "%0", a trailing '%' and a placeholder beyond args
        // are copied as they are.
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (n < args.size()) {
                out += *(args.begin() + n);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace scope
