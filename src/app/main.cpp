// The desktop application: one main window over the core.
//
//   scope                             the window
//   scope --screenshot FILE           open the first USB instrument, wait for its frames, save
//                                     the window as FILE (PNG) and quit; exit code 1 on failure
//   scope --quit-after-first-paint    quit once the window painted itself (start-up timing)
#include "app/MainFrame.h"
#include "app/QtTranslations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Drives the window the way a user would for a picture: connect, wait for frames, save.
class ScreenshotRun : public QObject {
public:
    ScreenshotRun(scope::MainFrame& frame, QString path) : frame_(frame), path_(std::move(path)) {
        connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        timer_.start(200);
        started_ = std::chrono::steady_clock::now();
    }

private:
    void step() {
        using namespace std::chrono_literals;
        if (std::chrono::steady_clock::now() - started_ > 30s)
            return finish(false, "no frames and measurements from an instrument within 30 s");
        scope::DeviceTab* tab = frame_.activeTab();
        if (!tab) {
            for (const auto& e : frame_.deviceList()) {
                if (e.key.kind == "usb" && e.online && !e.connected) {
                    frame_.connectDevice(e.key);
                    break;
                }
            }
            return;
        }
        if (!tab->session || tab->session->statistics().frames < 10)
            return;
        if (!measuring_) {
            // Cards in the measurement bar: frequency, peak-to-peak and average.
            measuring_ = true;
            frame_.handlePanelAction(scope::LeftPanel::Action::MeasureFrequencyToggle, -1);
            frame_.handlePanelAction(scope::LeftPanel::Action::MeasureVppToggle, -1);
            frame_.handlePanelAction(scope::LeftPanel::Action::MeasureAverageToggle, -1);
            return;
        }
        // The picture shows the measurement cards once frames have filled them in.
        const auto& cards = frame_.measureContent().cards;
        if (std::none_of(cards.begin(), cards.end(), [](const scope::MeasureCard& c) { return c.measurement; }))
            return;
        std::string error;
        if (!frame_.saveScreenshot(path_.toStdString(), &error))
            return finish(false, error);
        finish(true, {});
    }
    void finish(bool ok, const std::string& error) {
        timer_.stop();
        if (!ok)
            std::fprintf(stderr, "scope: screenshot failed: %s\n", error.c_str());
        QCoreApplication::exit(ok ? 0 : 1);
    }

    scope::MainFrame& frame_;
    QString path_;
    QTimer timer_;
    std::chrono::steady_clock::time_point started_;
    bool measuring_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Scope"));
    QCoreApplication::setApplicationName(QStringLiteral("scope"));
    // Ties the window to the installed .desktop file (icon, name in the shell).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.scopeproject.Scope"));
    // Qt's standard buttons ("是"/"否") and file dialogs in the window's language.
    scope::installQtTranslations(QLocale::system());

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Open the first USB instrument, save the window as FILE, quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption quitAfterPaint(QStringLiteral("quit-after-first-paint"),
                                            QStringLiteral("Quit once the window has painted itself."));
    parser.addOption(screenshot);
    parser.addOption(quitAfterPaint);
    parser.process(app);

    scope::MainFrame::Options options;
    std::vector<std::string> deploymentProblems;
    options.deployment = scope::loadDeployment(&deploymentProblems);
    for (const std::string& problem : deploymentProblems)
        qWarning("deployment: %s", problem.c_str());
    scope::MainFrame frame(std::move(options));
    if (!frame.create())
        return 1;
    if (!deploymentProblems.empty())
        frame.showNotice("部署文件有误，详见日志");
    frame.resize(1200, 800);
    if (const QScreen* screen = frame.screen())
        frame.move(screen->availableGeometry().center() - frame.rect().center());
    if (parser.isSet(quitAfterPaint))
        QObject::connect(&frame, &scope::MainFrame::firstPainted, &app,
                         [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    std::unique_ptr<ScreenshotRun> run;
    if (parser.isSet(screenshot))
        run = std::make_unique<ScreenshotRun>(frame, parser.value(screenshot));
    frame.show();
    const int code = app.exec();
    frame.shutdown();
    return code;
}
