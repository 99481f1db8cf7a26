#pragma once

#include <QLocale>
#include <QString>
#include <optional>
#include <string>

namespace scope {

// The window's language. Chinese is the source language of every text; English comes from the
// embedded catalogue (translations/scope_en.ts).
enum class UiLanguage { Chinese, English };

// Chinese locales (zh, zh_CN, zh_TW…) give Chinese, every other locale English.
UiLanguage languageOfLocale(const QLocale& locale);
// "zh" or "en"; nothing for any other text.
std::optional<UiLanguage> parseLanguage(const QString& code);
QString languageCode(UiLanguage language);

// The profile's key (section "Settings") that overrides the locale: "zh", "en" or empty.
inline constexpr const char* LanguageSettingKey = "Language";

// --lang wins, then the profile's setting, then the system locale's first UI language.
UiLanguage chooseLanguage(const std::optional<UiLanguage>& option, const std::string& setting,
                          const QLocale& system);

// Makes every text speak language: for English the window's catalogue (also for the core's
// texts, through installTextTranslator), for Chinese Qt's own catalogue of the standard dialogs.
// Call once, before the window is made. False when the catalogue could not be installed.
bool installLanguage(UiLanguage language);

} // namespace scope
