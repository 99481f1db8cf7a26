#pragma once

#include <QLocale>

namespace scope {

// Installs Qt's own translations (the standard dialogs' buttons, the file dialogs) for a Chinese
// locale, from Qt's translations folder, so they speak the window's language. Other locales and a
// missing catalogue change nothing. True when a catalogue was installed.
bool installQtTranslations(const QLocale& locale);

} // namespace scope
