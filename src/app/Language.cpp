/*
 * Decides and installs the user-interface language. chooseLanguage ranks the command-line option,
 * the stored setting and the system locale. installLanguage records the choice as an application
 * property and loads the matching catalogue.
 */
#include "app/Language.h"

#include "app/QtTranslations.h"
#include "cloud/ui/SettingsPanel.h"
#include "support/Tr.h"

#include <QCoreApplication>
#include <QTranslator>

namespace scope {

namespace {

// Adapter that lets core code translate through the translators installed in Qt.
std::string translateCoreText(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

} // namespace

UiLanguage languageOfLocale(const QLocale& locale) {
    // uiLanguages() follows LANGUAGE and LC_MESSAGES, as the rest of the desktop does.
    const QStringList ui = locale.uiLanguages();
    // With no UI languages, the locale itself decides; only the first entry counts, so zh_TW first
    // gives Chinese even if English follows.
    const QLocale first = ui.isEmpty() ? locale : QLocale(ui.first());
    return first.language() == QLocale::Chinese ? UiLanguage::Chinese : UiLanguage::English;
}

std::optional<UiLanguage> parseLanguage(const QString& code) {
    // Only an exact match counts, so "ZH" or "zh_CN" give nothing.
    if (code == QLatin1String("zh"))
        return UiLanguage::Chinese;
    if (code == QLatin1String("en"))
        return UiLanguage::English;
    return std::nullopt;
}

QString languageCode(UiLanguage language) {
    return language == UiLanguage::Chinese ? QStringLiteral("zh") : QStringLiteral("en");
}

UiLanguage chooseLanguage(const std::optional<UiLanguage>& option, const std::string& setting,
                          const QLocale& system) {
    if (option)
        return *option;
    // A setting other than zh or en falls through to the locale.
    if (const auto stored = parseLanguage(QString::fromStdString(setting)))
        return *stored;
    return languageOfLocale(system);
}

bool installLanguage(UiLanguage language) {
    // Without an application instance nothing is installed, not even the property.
    if (!QCoreApplication::instance())
        return false;
    QCoreApplication::instance()->setProperty(RunningLanguageProperty, languageCode(language));
    // Chinese is the source language, so only Qt's own dialog texts need a catalogue; the core
    // text translator is not installed on this path.
    if (language == UiLanguage::Chinese)
        return installQtTranslations(QLocale(QLocale::Chinese, QLocale::China));
    // The application owns it: the translator must outlive every window and dialog.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/scope_en.qm")) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installTextTranslator(&translateCoreText);
    return true;
}

} // namespace scope
