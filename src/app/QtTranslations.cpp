/*
 * Installs Qt's qtbase catalogue for Chinese locales only, and only once an application object
 * exists.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace scope {

bool installQtTranslations(const QLocale& locale) {
    if (locale.language() != QLocale::Chinese || !QCoreApplication::instance())
        return false;
    // The application owns it: the translator must outlive every dialog.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The file name is built from "qtbase", "_" and the locale. A failed load or install deletes
    // the translator so no unused object stays parented to the application.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

} // namespace scope
