// The desktop application: one main window over the core.
#include "app/MainFrame.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Scope"));
    QCoreApplication::setApplicationName(QStringLiteral("scope"));
    // Ties the window to the installed .desktop file (icon, name in the shell).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.scopeproject.Scope"));

    scope::MainFrame::Options options;
    options.deployment = scope::loadDeployment();
    scope::MainFrame frame(std::move(options));
    if (!frame.create())
        return 1;
    frame.resize(1200, 800);
    if (const QScreen* screen = frame.screen())
        frame.move(screen->availableGeometry().center() - frame.rect().center());
    frame.show();
    return app.exec();
}
