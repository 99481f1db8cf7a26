// The desktop application: one main window over the core.
//
//   scope                             the window
//   scope --screenshot FILE           open the first USB instrument, wait for its frames, save
//                                     the window as FILE (PNG) and quit; exit code 1 on failure
//   scope --screenshot FILE --screenshot-page firmware|login
//                                     the same, with the firmware page (once its version list
//                                     is in) or the login page open
//   scope --quit-after-first-paint    quit once the window painted itself (start-up timing)
//   scope --lang zh|en                the window's language for this run (else the profile's
//                                     Settings/Language, else the system locale)
//
// SIGTERM, SIGINT and SIGHUP close the window cleanly; the exit code is then 128 + the signal.
#include "app/Language.h"
#include "app/MainFrame.h"
#include "app/Profile.h"
#include "platform/Console.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// SIGTERM, SIGINT and SIGHUP (Ctrl-C, closing the console, log-off on Windows) end the program
// through the event loop, so that the window's shutdown closes every session and releases every
// port (a killed process would leave a serial port's exclusive flag set). The watcher thread only
// posts the request to the event loop.
std::atomic<int> quitSignal{0};

void onQuitRequest(int sig) {
    int expected = 0;
    quitSignal.compare_exchange_strong(expected, sig);
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(128 + quitSignal.load()); }, Qt::QueuedConnection);
    else
        scope::exitNow(128 + sig);
}

// Drives the window the way a user would for a picture: connect, wait for frames, save.
class ScreenshotRun : public QObject {
public:
    ScreenshotRun(scope::MainFrame& frame, QString path, QString page)
        : frame_(frame), path_(std::move(path)), page_(std::move(page)) {
        connect(&timer_, &QTimer::timeout, this, [this] { step(); });
        timer_.start(200);
        started_ = std::chrono::steady_clock::now();
    }

private:
    void step() {
        using namespace std::chrono_literals;
        if (std::chrono::steady_clock::now() - started_ > 30s)
            return finish(false, waitingFor_ + " within 30 s");
        scope::DeviceTab* tab = frame_.activeTab();
        if (!tab) {
            for (const auto& e : frame_.deviceList()) {
                if (e.key.isUsb() && e.online && !e.connected) {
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
        // The picture shows the measurement cards once frames have filled them in. A page
        // opened after that covers the plot and its cards: they are waited for only once.
        const auto& cards = frame_.measureContent().cards;
        if (!cardsShown_ && std::none_of(cards.begin(), cards.end(),
                                         [](const scope::MeasureCard& c) { return c.measurement; }))
            return;
        cardsShown_ = true;
        if (!pageReady())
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

    // The page asked for is open and shows its content.
    bool pageReady() {
        if (page_ == QLatin1String("login")) {
            waitingFor_ = "the login page";
            if (frame_.page() != scope::MainFrame::Page::Login)
                frame_.openLoginPage();
            return frame_.page() == scope::MainFrame::Page::Login;
        }
        if (page_ == QLatin1String("firmware")) {
            if (frame_.page() != scope::MainFrame::Page::Firmware)
                frame_.openFirmwarePage();
            auto* page = frame_.firmwarePage();
            if (page)
                waitingFor_ = "the firmware page's version list (" +
                              page->panel().model().listMessage.toStdString() + ")" +
                              (page->panel().model().loading ? " loading" : "") +
                              (frame_.page() == scope::MainFrame::Page::Firmware ? " shown" : "");
            return frame_.page() == scope::MainFrame::Page::Firmware && page &&
                   !page->panel().model().versions.empty();
        }
        return true;
    }

    scope::MainFrame& frame_;
    QString path_;
    QString page_;
    std::string waitingFor_ = "no frames and measurements from an instrument";
    QTimer timer_;
    std::chrono::steady_clock::time_point started_;
    bool measuring_ = false;
    bool cardsShown_ = false;
};

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the stop signals are blocked in every thread but the watcher.
    scope::watchStopRequests(onQuitRequest);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Scope"));
    QCoreApplication::setApplicationName(QStringLiteral("scope"));
    // Ties the window to the installed .desktop file (icon, name in the shell).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.scopeproject.Scope"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Open the first USB instrument, save the window as FILE, quit."),
        QStringLiteral("FILE"));
    const QCommandLineOption quitAfterPaint(QStringLiteral("quit-after-first-paint"),
                                            QStringLiteral("Quit once the window has painted itself."));
    const QCommandLineOption lang(QStringLiteral("lang"),
                                  QStringLiteral("The window's language: zh (Chinese) or en (English)."),
                                  QStringLiteral("zh|en"));
    parser.addOption(screenshot);
    parser.addOption(quitAfterPaint);
    const QCommandLineOption screenshotPage(QStringLiteral("screenshot-page"),
                                            QStringLiteral("With --screenshot: open this page first."),
                                            QStringLiteral("firmware|login"));
    parser.addOption(lang);
    parser.addOption(screenshotPage);
    parser.process(app);
    const QString pageName = parser.value(screenshotPage);
    if (!pageName.isEmpty() && pageName != QLatin1String("firmware") && pageName != QLatin1String("login")) {
        std::fprintf(stderr, "scope: --screenshot-page takes firmware or login\n");
        return 2;
    }
    std::optional<scope::UiLanguage> langOption;
    if (parser.isSet(lang)) {
        langOption = scope::parseLanguage(parser.value(lang));
        if (!langOption) {
            std::fprintf(stderr, "scope: --lang takes zh or en\n");
            return 2;
        }
    }
    // Every text, Qt's standard buttons ("是"/"否") and file dialogs included, in one language.
    const std::string setting = scope::Profile().value("Settings", scope::LanguageSettingKey);
    scope::installLanguage(scope::chooseLanguage(langOption, setting, QLocale::system()));

    scope::MainFrame::Options options;
    std::vector<std::string> deploymentProblems;
    options.deployment = scope::loadDeployment(&deploymentProblems);
    for (const std::string& problem : deploymentProblems)
        qWarning("deployment: %s", problem.c_str());
    scope::MainFrame frame(std::move(options));
    if (!frame.create())
        return 1;
    if (!deploymentProblems.empty())
        frame.showNotice(QCoreApplication::translate("main", "部署文件有误，详见日志").toStdString());
    frame.resize(1200, 800);
    if (const QScreen* screen = frame.screen())
        frame.move(screen->availableGeometry().center() - frame.rect().center());
    if (parser.isSet(quitAfterPaint))
        QObject::connect(&frame, &scope::MainFrame::firstPainted, &app,
                         [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    std::unique_ptr<ScreenshotRun> run;
    if (parser.isSet(screenshot))
        run = std::make_unique<ScreenshotRun>(frame, parser.value(screenshot), parser.value(screenshotPage));
    frame.show();
    const int code = app.exec();
    frame.shutdown();
    return quitSignal.load() != 0 ? 128 + quitSignal.load() : code;
}
