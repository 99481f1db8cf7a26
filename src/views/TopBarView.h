#pragma once

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>

namespace scope {

// The strip across the top of the main window: the program's name and version, the cloud login
// state and five icon buttons (login page, run, stop, firmware update, screenshot).
class TopBarView : public QWidget {
    Q_OBJECT
public:
    enum class Action { OpenSettings = 0, Run = 1, Stop = 2, OpenFirmware = 3, Screenshot = 4 };
    using ActionHandler = std::function<void(Action)>;

    // Login display states.
    enum { LoggedOut = 0, LoggingIn = 1, LoggedIn = 2, Failed = 3 };

    explicit TopBarView(QWidget* parent = nullptr);

    // Repaints only when something changed.
    void setLoginDisplay(int state, int cloudDevices);
    void setRunDisplay(bool connected, bool running);
    void setActionHandler(ActionHandler handler) { onAction_ = std::move(handler); }

    int loginState() const { return loginState_; }
    int cloudDevices() const { return cloudDevices_; }
    bool connected() const { return connected_; }
    bool running() const { return running_; }
    // The login text as shown ("" for an unknown state).
    QString loginText() const;
    static QString titleText();

    // Button k (1 … 5, left to right) in logical pixels, and which one a point hits (0: none).
    QRectF buttonRect(int k) const;
    int buttonAt(QPointF pos) const;
    static Action actionOf(int button) { return static_cast<Action>(button - 1); }
    bool clickable(int button) const;
    int hoveredButton() const { return hovered_; }
    int pressedButton() const { return pressed_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    QRgb iconColour(int button) const;

    QFont font_;
    QPainterPath runIcon_;
    int loginState_ = LoggedOut;
    int cloudDevices_ = 0;
    bool connected_ = false;
    bool running_ = false;
    ActionHandler onAction_;
    int hovered_ = 0;
    int pressed_ = 0;
};

} // namespace scope
