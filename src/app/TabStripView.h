#pragma once

#include "app/FrameLayout.h"

#include <QFont>
#include <QWidget>
#include <functional>
#include <vector>

namespace scope {

// The strip of device tabs above the waveform, with the composite tab at its end: painting, hover
// and clicks. Its layout is kept in the window's coordinates, as the window lays it out.
class TabStripView : public QWidget {
public:
    struct Hooks {
        // A tab's title; empty when the tab is gone (then it is not drawn).
        std::function<QString(int id)> title;
        std::function<int()> activeId;
        // A click on a tab (0: the composite tab) or on a tab's close box.
        std::function<void(int id)> activate;
        std::function<void(int id)> close;
    };

    explicit TabStripView(QWidget* parent);
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Lays the tabs out in `strip` (the window's coordinates) and moves there.
    void place(const QRect& strip, const std::vector<int>& tabIds, bool composite);
    const TabStripLayout& tabLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    TabStripHit hitAt(const QPoint& local) const;
    void setHover(int tab, int close);

    Hooks hooks_;
    QRect strip_;
    TabStripLayout layout_;
    QFont font_;
    int hoverTab_ = -1;
    int hoverClose_ = -1;
};

} // namespace scope
