#pragma once

// The small button in the plot area's top right corner that switches the plot between the time
// view, the spectrum and both (the same cycle as key F). It shows the mode the plot is in.

#include <QString>
#include <QWidget>
#include <functional>

namespace scope {

class PlotModeButton : public QWidget {
public:
    explicit PlotModeButton(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setClickHandler(std::function<void()> onClick) { onClick_ = std::move(onClick); }
    // Wide enough for the longest of the texts it shows, in its font.
    QSize sizeFor(const QStringList& texts) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString text_;
    std::function<void()> onClick_;
    bool hovered_ = false;
};

} // namespace scope
