#pragma once

// The login page: account and numeric password, log in and out, the login state, the number of
// cloud devices, the balance, the way to the recharge page and the service web site. It holds no
// account logic; the main window pushes the state and carries out the clicks.

#include "cloud/AccountState.h"
#include "views/PagePaint.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace scope {

// The application property that names the running language ("zh" or "en"), set at start.
inline constexpr const char* RunningLanguageProperty = "scopeLanguage";

class SettingsPanel : public page::PageWidget {
    Q_OBJECT
public:
    enum class Action : int { LogIn = 1, LogOut = 2, OpenRecharge = 3, Close = 4, Language = 5 };
    using ActionHandler = std::function<void(Action)>;
    // The window's language chosen on the page: 0 Chinese, 1 English.
    using LanguageHandler = std::function<void(int language)>;

    explicit SettingsPanel(QWidget* parent = nullptr);

    void setAccount(const QString& account, const QString& password);
    void setAccountState(LoginState state, int deviceCount, int retrySeconds, int balance);
    QString accountText() const { return account_.text(); }
    QString passwordText() const { return password_.text(); }
    void setActionHandler(ActionHandler handler) { handler_ = std::move(handler); }
    // The language row: the running language and the one chosen for the next start (0 Chinese,
    // 1 English). A choice other than the running one shows that it applies at the next start.
    void setLanguage(int running, int chosen);
    void setLanguageHandler(LanguageHandler handler) { languageHandler_ = std::move(handler); }
    int chosenLanguage() const { return chosenLanguage_; }
    // The service web site (a deployment setting) shown on the link line.
    void setWebsite(const QString& address);
    // Without a keyring the password is kept for this session only; the page says so.
    void setSessionOnlyNotice(bool shown);

    QLineEdit& accountBox() { return account_; }
    QLineEdit& passwordBox() { return password_; }
    QRect linkRect() const { return link_; }
    bool buttonEnabled(Action action) const;

    // What the page's status line shows now: the login state, or why the service site did not
    // open.
    QString statusLine() const;

    // Status line text and colour for a login state.
    static QString statusText(LoginState state, int deviceCount, int retrySeconds);
    static QRgb statusColour(LoginState state);
    static QString languageLabelText();
    static QString languageName(int language);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void relayout();

    QLineEdit account_;
    QLineEdit password_;
    LoginState state_ = LoginState::LoggedOut;
    int deviceCount_ = 0;
    int retrySeconds_ = 0;
    int balance_ = -1;
    QString website_;
    QString linkFailure_; // until the next login state
    bool sessionOnly_ = false;
    int runningLanguage_ = 0;
    int chosenLanguage_ = 0;
    ActionHandler handler_;
    LanguageHandler languageHandler_;

    bool laidOut_ = false;
    QRect card_, balanceLine_, status_, link_, languageLabel_, languageNote_;
};

} // namespace scope
