// Qt's own dialogs speak the window's language under a Chinese locale.
#include "app/QtTranslations.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace scope {
namespace {

QString yesButtonText() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Scope"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

TEST(QtTranslations, StandardButtonsAreChineseOnlyUnderAChineseLocale) {
    // Installed translators stay for the process: the English rows come first.
    struct Case {
        const char* locale;
        bool installed;
        const char* yes;
    };
    const Case cases[] = {
        {"en_US", false, "&Yes"},
        {"de_DE", false, "&Yes"},
        {"zh_CN", true, "是(&Y)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installQtTranslations(QLocale(QString::fromLatin1(c.locale))), c.installed) << c.locale;
        EXPECT_EQ(yesButtonText(), QString::fromUtf8(c.yes)) << c.locale;
    }
}

} // namespace
} // namespace scope
