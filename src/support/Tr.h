#pragma once

// Texts of the core in the window's language, without Qt.
//
// A core text is written once, in Chinese (the source language), inside SCOPE_TR or
// SCOPE_TR_NOOP with the name of its class as context; lupdate reads both as QT_TRANSLATE_NOOP
// (the build passes -tr-function-alias), so the texts land in translations/scope_en.ts next to
// the window's. Numbers and names go in as %1 … %9 (formatText), never by concatenation, so that
// a translation can reorder them. Without an installed translator every text is its Chinese
// source: the core's behaviour and its tests do not depend on a catalogue.

#include <initializer_list>
#include <string>
#include <string_view>

// The text translated at once.
#define SCOPE_TR(context, text) ::scope::translateText(context, text)
// Only marks the text for extraction (a constant); translate it where it is used.
#define SCOPE_TR_NOOP(context, text) text
// A Chinese text that is data, not a message: file contents and scopectl's stdout, which scripts
// and other programs read, stay the same in every language.
#define SCOPE_UNTRANSLATED(text) text

namespace scope {

// Returns the translation of source in context, or nullptr / an empty string for none.
using TextTranslator = std::string (*)(const char* context, const char* source);

// Installed once at start-up, before any thread runs (the window, scopectl); nullptr removes it.
void installTextTranslator(TextTranslator translator);

// The translation of source, or source itself when there is no translator or no translation.
std::string translateText(const char* context, const char* source);

// pattern with %1 … %9 replaced by args[0] … args[8] in one pass (an argument that contains "%2"
// stays as it is); a placeholder without an argument stays too.
std::string formatText(std::string_view pattern, std::initializer_list<std::string_view> args);

} // namespace scope
