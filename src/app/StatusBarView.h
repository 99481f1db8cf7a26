#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <string>

namespace scope {

// The status bar along the window's bottom: the status line and the "诊断" button that shows or
// hides the diagnostics strip.
class StatusBarView : public QWidget {
public:
    explicit StatusBarView(QWidget* parent);
    // Called when "诊断" was clicked (pressed and released on it).
    void setOnDiagnostics(std::function<void()> handler) { onDiagnostics_ = std::move(handler); }

    // `bar` and `button` in the window's coordinates.
    void place(const QRect& bar, const QRect& button);
    void setText(const std::string& line);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    bool onButton(const QPoint& local) const;
    void setHover(bool hover);

    std::function<void()> onDiagnostics_;
    QRect bar_;
    static QString buttonText();
    QRect button_;
    std::string text_;
    QFont font_;
    bool hover_ = false;
    bool pressed_ = false;
};

// The diagnostics strip above the measurement bar: one line of session counters.
class DiagnosticsView : public QWidget {
public:
    explicit DiagnosticsView(QWidget* parent);
    // `strip` in the window's coordinates; empty hides it.
    void place(const QRect& strip);
    void setText(const std::string& text);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRect strip_;
    std::string text_;
    QFont font_;
};

} // namespace scope
