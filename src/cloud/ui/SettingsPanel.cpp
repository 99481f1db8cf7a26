/*
 * Draws the settings page by hand on a PageWidget, with two real line edits for the account and
 * the numeric password placed over the painted card. The owner pushes the login state, device
 * count, balance, web address, keyring notice and language through the setters, and each setter
 * stores its value and repaints. relayout rebuilds the clickable items in items_ and positions the
 * edits whenever the width or the account text changes. mouseReleaseEvent opens the web address
 * itself and hands every other enabled action, and each language choice, to the installed
 * handlers.
 */
#include "cloud/ui/SettingsPanel.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QUrl>
#include <algorithm>

namespace scope {

using page::PageItem;

SettingsPanel::SettingsPanel(QWidget* parent) : PageWidget(parent), account_(this), password_(this) {
    setObjectName(QStringLiteral("SettingsPanel"));
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    // paintEvent fills the whole rect with the background before drawing anything, which is what
    // this attribute promises Qt.
    setAttribute(Qt::WA_OpaquePaintEvent);
    account_.setMaxLength(32);
    password_.setMaxLength(16);
    password_.setEchoMode(QLineEdit::Password);
    // Only digits pass the pattern, so with the length limit the password is 0 to 16 digits; the
    // validator is parented to the box and is freed with it.
    password_.setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &password_));
    // Typing changes whether "登录" is enabled.
    connect(&account_, &QLineEdit::textChanged, this, [this] {
        // Each item's enabled flag is fixed when the items are built, so the account box turning
        // empty or non-empty has to rebuild them; the password affects no button, so its lambda
        // only repaints.
        relayout();
        update();
    });
    connect(&password_, &QLineEdit::textChanged, this, [this] { update(); });
    hide();
}

// setText already fires textChanged when the text differs; the explicit calls cover the case where
// the text stays the same.
void SettingsPanel::setAccount(const QString& account, const QString& password) {
    account_.setText(account);
    password_.setText(password);
    relayout();
    update();
}

// An identical push returns early, so a link failure message stays up; any change clears it and
// rebuilds the items, because whether log in, log out and recharge are enabled depends on state_.
void SettingsPanel::setAccountState(LoginState state, int deviceCount, int retrySeconds, int balance) {
    if (state == state_ && deviceCount == deviceCount_ && retrySeconds == retrySeconds_ &&
        balance == balance_)
        return;
    state_ = state;
    linkFailure_.clear();
    deviceCount_ = deviceCount;
    retrySeconds_ = retrySeconds;
    balance_ = balance;
    relayout();
    update();
}

void SettingsPanel::setWebsite(const QString& address) {
    website_ = address;
    update();
}

void SettingsPanel::setSessionOnlyNotice(bool shown) {
    if (shown == sessionOnly_)
        return;
    sessionOnly_ = shown;
    update();
}

// Static, so the text for a state can be built without a panel; %1 takes the device count, and
// retrySeconds is used only for Throttled. A value outside the enumerators falls through to an
// empty string.
QString SettingsPanel::statusText(LoginState state, int deviceCount, int retrySeconds) {
    switch (state) {
    case LoginState::LoggedOut:
        return QCoreApplication::translate("SettingsPanel", "未登录");
    case LoginState::LoggingIn:
        return QCoreApplication::translate("SettingsPanel", "登录中…");
    case LoginState::LoggedIn:
        return QCoreApplication::translate("SettingsPanel", "已登录（云上 %1 台设备）").arg(deviceCount);
    case LoginState::Rejected:
        return QCoreApplication::translate("SettingsPanel", "账号或密码错误");
    case LoginState::Throttled:
        return page::throttledText(retrySeconds);
    case LoginState::Unreachable:
        return QCoreApplication::translate("SettingsPanel", "找不到服务器");
    }
    return {};
}

// A link failure text, when set, replaces the login status until setAccountState changes something
// or the link later opens.
QString SettingsPanel::statusLine() const {
    return linkFailure_.isEmpty() ? statusText(state_, deviceCount_, retrySeconds_) : linkFailure_;
}

// Green only for logged in, the error colour for the three failure states, and the secondary
// colour for logged out and logging in.
QRgb SettingsPanel::statusColour(LoginState state) {
    switch (state) {
    case LoginState::LoggedIn:
        return page::Green;
    case LoginState::Rejected:
    case LoginState::Throttled:
    case LoginState::Unreachable:
        return page::Error;
    default:
        return page::Secondary;
    }
}

// Computed from the current state rather than read from items_, so painting and clicking see the
// state as it is now, even if the items were built earlier. Log in needs a non-empty account and
// no login in progress; the password may be empty.
bool SettingsPanel::buttonEnabled(Action action) const {
    switch (action) {
    case Action::LogIn:
        return state_ != LoginState::LoggingIn && !account_.text().isEmpty();
    case Action::LogOut:
    case Action::OpenRecharge:
        return state_ == LoginState::LoggedIn;
    case Action::Close:
    case Action::Language:
        return true;
    }
    return false;
}

// Example at width 400: the card is (24, 66, 352, 296) and content starts at x 40 with width 320;
// the account box sits at y 100, the password at 160, the button row at 206 (log in at 40, log out
// at 168, close from 260 to 359), balance and recharge at 254, status at 294 and the link at 326.
void SettingsPanel::relayout() {
    items_.clear();
    // pressed_ and hovered_ are indices into items_, which is being rebuilt, so they are dropped.
    pressed_ = hovered_ = -1;
    const int w = width();
    // The content needs more than 160 pixels inside the 24-pixel margins, so the page lays out
    // only above a width of 208; below that the edits are hidden, items_ stays empty and paint
    // shows only the background.
    laidOut_ = w - 2 * 24 > 160;
    account_.setVisible(laidOut_);
    password_.setVisible(laidOut_);
    if (!laidOut_)
        return;
    // The card's top at 66 leaves room for the 26-pixel title painted at y 24 plus a 16-pixel gap.
    card_ = QRect(24, 24 + 26 + 16, w - 48, 296);
    const int x = card_.x() + 16, iw = card_.width() - 32, right = x + iw;
    // The extra 18 pixels above each edit hold the small caption that paintEvent draws just above
    // it.
    int y = card_.y() + 16 + 18;
    account_.setGeometry(x, y, iw, 30);
    y += 30 + 12 + 18;
    password_.setGeometry(x, y, iw, 30);
    y += 30 + 16;
    items_.push_back(PageItem{QRect(x, y, 120, 36), int(Action::LogIn), 0, buttonEnabled(Action::LogIn)});
    items_.push_back(
        PageItem{QRect(x + 128, y, 120, 36), int(Action::LogOut), 0, buttonEnabled(Action::LogOut)});
    items_.push_back(PageItem{QRect(right - 100, y, 100, 36), int(Action::Close), 0, true});
    y += 36 + 12;
    // The balance text stops 8 pixels short of the 96-pixel recharge button on the same row.
    balanceLine_ = QRect(x, y, iw - 96 - 8, 28);
    items_.push_back(PageItem{QRect(right - 96, y, 96, 28), int(Action::OpenRecharge), 0,
                              buttonEnabled(Action::OpenRecharge)});
    y += 28 + 12;
    status_ = QRect(x, y, iw, 20);
    link_ = QRect(x, y + 32, iw, 20);

    // Under the card, below the keyring notice: the language for the next start.
    const QFontMetrics small(page::PageFonts().small), normal(page::PageFonts().normal);
    // card_.bottom() is the card's last pixel row (y + height - 1); the 13 + 18 pixels keep room
    // for the keyring notice even when it is hidden, so the language row never moves. With the
    // example card, ly is 361 + 43 = 404.
    const int ly = card_.bottom() + 13 + 18 + 12;
    languageLabel_ = QRect(card_.x(), ly, small.horizontalAdvance(languageLabelText()) + 12, 28);
    int cx = languageLabel_.right() + 1;
    for (int language = 0; language < 2; ++language) {
        // Each chip is at least 72 wide, or its name plus 24 pixels of padding; param 0 or 1
        // carries the language.
        const int cw = std::max(72, normal.horizontalAdvance(languageName(language)) + 24);
        items_.push_back(PageItem{QRect(cx, ly, cw, 28), int(Action::Language), language, true});
        cx += cw + 8;
    }
    // The note takes whatever space is left up to the card's right edge, clamped to zero width if
    // the chips run past it.
    languageNote_ = QRect(cx + 4, ly, std::max(0, card_.right() - cx - 4), 28);
}

QString SettingsPanel::languageLabelText() {
    return QCoreApplication::translate("SettingsPanel", "语言");
}

QString SettingsPanel::languageName(int language) {
    // Each language is named in itself, whatever the window's language.
    return language == 0 ? QString::fromUtf8("\u4e2d\u6587") : QStringLiteral("English");
}

// Stores both values without calling any handler; paint shows the next-start note whenever the two
// differ.
void SettingsPanel::setLanguage(int running, int chosen) {
    runningLanguage_ = running;
    chosenLanguage_ = chosen;
    update();
}

// Every rectangle depends on the width, so each resize rebuilds the items and the edit geometry.
void SettingsPanel::resizeEvent(QResizeEvent*) {
    relayout();
}

// Only the title, captions, buttons and texts are drawn here; the line edits paint themselves as
// child widgets.
void SettingsPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(page::Background));
    if (!laidOut_)
        return;
    using namespace page;
    const PageFonts fonts;
    drawText(p, QRect(24, 24, width() - 48, 26), QCoreApplication::translate("SettingsPanel", "设置"),
             fonts.large, Primary);
    drawCard(p, card_);
    drawText(p, QRect(account_.x(), account_.y() - 18, account_.width(), 18),
             QCoreApplication::translate("SettingsPanel", "账号"), fonts.small, Secondary);
    drawText(p, QRect(password_.x(), password_.y() - 18, password_.width(), 18),
             QCoreApplication::translate("SettingsPanel", "密码"), fonts.small, Secondary);
    for (int i = 0; i < int(items_.size()); ++i) {
        const PageItem& item = items_[std::size_t(i)];
        const auto action = Action(item.kind);
        // A button's enabled look comes from buttonEnabled, not from the flag stored when the
        // items were built.
        const bool enabled = buttonEnabled(action);
        QString label;
        switch (action) {
        case Action::LogIn:
            label = state_ == LoginState::LoggingIn ? QCoreApplication::translate("SettingsPanel", "登录中…")
                                                    : QCoreApplication::translate("SettingsPanel", "登录");
            break;
        case Action::LogOut:
            label = QCoreApplication::translate("SettingsPanel", "退出登录");
            break;
        case Action::OpenRecharge:
            label = QCoreApplication::translate("SettingsPanel", "充值");
            break;
        case Action::Close:
            label = QCoreApplication::translate("SettingsPanel", "关闭");
            break;
        case Action::Language:
            // A language chip is shown as selected when it is the chosen language, not the running
            // one, and it skips the button drawing below.
            drawChip(p, item.rect, languageName(item.param), fonts.normal, item.param == chosenLanguage_,
                     i == pressed_, i == hovered_);
            continue;
        }
        drawButton(p, item.rect, label, fonts.normal, enabled, i == pressed_, i == hovered_);
    }
    drawText(p, balanceLine_,
             QCoreApplication::translate("SettingsPanel", "余额 %1")
                 .arg(balanceText(state_ == LoginState::LoggedIn, balance_)),
             fonts.normal, Primary);
    // A link failure is always drawn in the error colour; otherwise the colour follows the login
    // state.
    drawText(p, status_, statusLine(), fonts.normal, linkFailure_.isEmpty() ? statusColour(state_) : Error);
    drawText(p, link_, QCoreApplication::translate("SettingsPanel", "服务网址 %1").arg(website_),
             fonts.normal, Blue);
    // This line uses the 13 + 18 pixels that relayout keeps free under the card.
    if (sessionOnly_)
        drawText(p, QRect(card_.x(), card_.bottom() + 13, card_.width(), 18),
                 QCoreApplication::translate("SettingsPanel",
                                             "系统密钥环不可用：密码只在本次运行中保留，不会保存。"),
                 fonts.small, Secondary);
    drawText(p, languageLabel_, languageLabelText(), fonts.small, Secondary);
    if (chosenLanguage_ != runningLanguage_)
        drawText(p, languageNote_, QCoreApplication::translate("SettingsPanel", "下次启动时生效"),
                 fonts.small, Secondary);
}

// Only left releases count. takeClick runs before the link test on each of them, and its index is
// used only when the release is not on the link line.
void SettingsPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    const int clicked = takeClick(e);
    // A release anywhere on the link line opens the site, wherever the press was.
    if (laidOut_ && link_.contains(pos)) {
        // With no address set, a link click does nothing and any earlier failure stays shown;
        // otherwise QUrl::fromUserInput turns a bare host name into a web address before it is
        // opened.
        if (website_.isEmpty())
            return;
        // Without a browser nothing would happen: say so, and leave the address where the user
        // can paste it.
        if (QDesktopServices::openUrl(QUrl::fromUserInput(website_))) {
            linkFailure_.clear();
        } else {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(website_);
            // The failure text names the address and outlives this click; it replaces the login
            // status as described in statusLine.
            linkFailure_ =
                QCoreApplication::translate("SettingsPanel", "无法打开浏览器，网址已复制：%1").arg(website_);
        }
        update();
        return;
    }
    if (clicked < 0)
        return;
    const PageItem& item = items_[std::size_t(clicked)];
    const auto action = Action(item.kind);
    // A language chip takes effect on the page at once, even with no handler set, and the handler
    // receives 0 or 1.
    if (action == Action::Language) {
        chosenLanguage_ = item.param;
        update();
        if (languageHandler_)
            languageHandler_(item.param);
        return;
    }
    // Enabled is checked again on release, so a state pushed between press and release can still
    // block the action.
    if (buttonEnabled(action) && handler_)
        handler_(action);
}

void SettingsPanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // The pointing hand marks the same link line that the release test uses; the base class then
    // tracks hover.
    setCursor(laidOut_ && link_.contains(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    PageWidget::mouseMoveEvent(e);
}

} // namespace scope
