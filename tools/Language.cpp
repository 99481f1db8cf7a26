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

// Sorted by context, then source (bytewise), by the generator.
constexpr Entry Catalogue[] = {
#include "ScopectlCatalogue.inc"
};

bool before(const Entry& e, const char* context, const char* source) {
    const int c = std::strcmp(e.context, context);
    return c < 0 || (c == 0 && std::strcmp(e.source, source) < 0);
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

bool chineseLocale(const std::string& lcAll, const std::string& lcMessages, const std::string& lang) {
    const std::string& chosen = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    return chosen.rfind("zh", 0) == 0;
}

std::string englishText(const char* context, const char* source) {
    const auto it = std::lower_bound(std::begin(Catalogue), std::end(Catalogue), 0,
                                     [&](const Entry& e, int) { return before(e, context, source); });
    if (it == std::end(Catalogue) || std::strcmp(it->context, context) != 0 ||
        std::strcmp(it->source, source) != 0)
        return {};
    return it->translation;
}

void installMessageLanguage() {
    if (!chineseLocale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG")))
        scope::installTextTranslator(&englishText);
}

} // namespace scopectl
