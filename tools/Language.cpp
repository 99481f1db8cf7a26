/*
 * Chooses the message language from a --lang option or the locale variables and keeps it in one
 * global. It also supplies lookups into two generated catalogues, which must be sorted by context
 * and then by source. message() translates scopectl's English text into Chinese when Chinese is
 * chosen, falling back to the English text. For English, installMessageLanguage hands englishText
 * to the shared library as its translator.
 */
#include "Language.h"

#include "support/Tr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace scopectl {

namespace {

struct Entry {
    const char* context;
    const char* source;
    const char* translation;
};

// Both sorted by context, then source (bytewise), by the generator.
constexpr Entry EnglishCatalogue[] = {
#include "ScopectlCatalogue.inc"
};
// Entries here use the "scopectl" context, with the English message as the source.
constexpr Entry ChineseCatalogue[] = {
#include "ScopectlMessages.inc"
};

// Scopectl's own messages share one context in their catalogue.
constexpr const char* MessageContext = "scopectl";

Language chosenLanguage = Language::English;

// The lookup is a binary search ordered by strcmp on context and then on source, so it depends on
// the catalogue's sort order; the 0 passed in is unused. A miss returns an empty string, which
// callers cannot tell apart from an empty translation.
template <std::size_t N>
std::string lookUp(const Entry (&catalogue)[N], const char* context, const char* source) {
    const auto it = std::lower_bound(std::begin(catalogue), std::end(catalogue), 0, [&](const Entry& e, int) {
        const int c = std::strcmp(e.context, context);
        return c < 0 || (c == 0 && std::strcmp(e.source, source) < 0);
    });
    if (it == std::end(catalogue) || std::strcmp(it->context, context) != 0 ||
        std::strcmp(it->source, source) != 0)
        return {};
    return it->translation;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

// The first entry of LANGUAGE wins when it is non-empty: "en:zh" means English even if LANG is
// zh_CN. Otherwise the first non-empty value of LC_ALL, LC_MESSAGES and LANG decides, and any
// value starting with "zh" means Chinese.
bool chineseLocale(const std::string& language, const std::string& lcAll, const std::string& lcMessages,
                   const std::string& lang) {
    const std::string first = language.substr(0, language.find(':'));
    if (!first.empty())
        return first.rfind("zh", 0) == 0;
    const std::string& chosen = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    return chosen.rfind("zh", 0) == 0;
}

bool chineseLocale(const std::string& lcAll, const std::string& lcMessages, const std::string& lang) {
    return chineseLocale({}, lcAll, lcMessages, lang);
}

std::optional<Language> parseLanguage(const std::string& code) {
    if (code == "zh")
        return Language::Chinese;
    if (code == "en")
        return Language::English;
    return std::nullopt;
}

// Each "--lang X" and "--lang=X" is removed from words, and the last one wins. i is not advanced
// after an erase, because the next word has moved into place i. A bare "--lang" at the end, or a
// value other than zh or en, returns false.
bool takeLanguageOption(std::vector<std::string>& words, std::optional<Language>& chosen) {
    static constexpr std::string_view Name = "--lang";
    for (std::size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        std::optional<std::string> value;
        std::size_t taken = 1;
        if (w == Name) {
            if (i + 1 < words.size())
                value = words[i + 1];
            taken = value ? 2 : 1;
        } else if (w.size() > Name.size() && w.compare(0, Name.size(), Name) == 0 && w[Name.size()] == '=') {
            value = w.substr(Name.size() + 1);
        } else {
            ++i;
            continue;
        }
        const auto language = value ? parseLanguage(*value) : std::nullopt;
        if (!language)
            return false;
        chosen = language;
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                    words.begin() + static_cast<std::ptrdiff_t>(i + taken));
    }
    return true;
}

std::string englishText(const char* context, const char* source) {
    return lookUp(EnglishCatalogue, context, source);
}

std::string chineseText(const char* english) {
    return lookUp(ChineseCatalogue, MessageContext, english);
}

// An explicit option overrides the environment. The English translator is installed only for
// English; for Chinese, null is installed.
void installMessageLanguage(std::optional<Language> option) {
    chosenLanguage = option ? *option
                     : chineseLocale(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"))
                         ? Language::Chinese
                         : Language::English;
    scope::installTextTranslator(chosenLanguage == Language::English ? &englishText : nullptr);
}

Language messageLanguage() {
    return chosenLanguage;
}

// If the Chinese lookup misses or English is chosen, the English text is used. Formatting runs
// only when args are given.
std::string message(const char* english, std::initializer_list<std::string_view> args) {
    std::string text;
    if (chosenLanguage == Language::Chinese)
        text = chineseText(english);
    if (text.empty())
        text = english;
    return args.size() == 0 ? text : scope::formatText(text, args);
}

} // namespace scopectl
