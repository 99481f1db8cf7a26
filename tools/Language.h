#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// scopectl's own messages are written in English and marked with SCOPECTL_TR, which the catalogue
// tool (tools/ts_catalogue.py) finds; their Chinese translations live in
// translations/scopectl_zh.ts and are compiled in as a table. Numbers and names go in as %1 … %9:
//   say(SCOPECTL_TR("cannot open %1: %2", {path, why}));
// The core's texts go the other way (Chinese source, English from translations/scope_en.ts).
#define SCOPECTL_TR(...) ::scopectl::message(__VA_ARGS__)

namespace scopectl {

enum class Language { Chinese, English };

// scopectl's messages follow the user's locale as the window's texts do: the first language of
// LANGUAGE (a colon-separated list), else LC_ALL, else LC_MESSAGES, else LANG; a Chinese one (zh…)
// gives Chinese, any other English. Data on stdout never changes with the language.
bool chineseLocale(const std::string& language, const std::string& lcAll, const std::string& lcMessages,
                   const std::string& lang);
// The same without LANGUAGE.
bool chineseLocale(const std::string& lcAll, const std::string& lcMessages, const std::string& lang);

// "zh" or "en"; nothing for any other text.
std::optional<Language> parseLanguage(const std::string& code);

// Takes `--lang zh|en` (or --lang=…) out of words, wherever it stands. False when its value is
// missing or not a language; chosen keeps the last one given.
bool takeLanguageOption(std::vector<std::string>& words, std::optional<Language>& chosen);

// Sets the language of every message: the option when given, else the environment's locale. In
// English the core's texts get the English catalogue; in Chinese scopectl's own texts get theirs.
// Call first thing in main(), before any thread starts.
void installMessageLanguage(std::optional<Language> option = std::nullopt);
Language messageLanguage();

// The English text of a core source text in context; empty when the catalogue has none.
std::string englishText(const char* context, const char* source);
// The Chinese text of one of scopectl's English messages; empty when the catalogue has none.
std::string chineseText(const char* english);

// english in the chosen language, with %1 … %9 replaced by args.
std::string message(const char* english, std::initializer_list<std::string_view> args = {});

} // namespace scopectl
