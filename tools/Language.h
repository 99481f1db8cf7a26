#pragma once

#include <string>

namespace scopectl {

// scopectl's messages follow the user's locale as the window's texts do: LC_ALL, else
// LC_MESSAGES, else LANG; a Chinese locale (zh…) keeps the Chinese texts, any other gets the
// English catalogue (translations/scope_en.ts). Data on stdout never changes with the language.
bool chineseLocale(const std::string& lcAll, const std::string& lcMessages, const std::string& lang);

// Installs the English catalogue as the core's text translator unless the environment's locale
// is Chinese. Call first thing in main(), before any thread starts.
void installMessageLanguage();

// The English text of source in context; empty when the catalogue has none.
std::string englishText(const char* context, const char* source);

} // namespace scopectl
