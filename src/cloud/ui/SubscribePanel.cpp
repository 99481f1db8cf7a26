/*
 * Draws the plan page: a back button, the balance, a scrolling list of the account's devices,
 * three plan chips and a buy button. The owner replaces the whole SubscribeModel through
 * setSubscribeModel. relayout turns the model and the widget size into items_, where device rows
 * carry their row index and plan chips their PlanTable index. The selected device, chosen plan,
 * scroll offset and low-balance flag are local state kept across model pushes. A buy click checks
 * the balance against the plan price before the handler is called.
 */
#include "cloud/ui/SubscribePanel.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace scope {

using page::PageItem;

SubscribePanel::SubscribePanel(QWidget* parent) : PageWidget(parent) {
    setObjectName(QStringLiteral("SubscribePanel"));
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    // paintEvent fills the whole area before drawing anything.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

void SubscribePanel::setSubscribeModel(const SubscribeModel& model) {
    // An equal model returns early, so a repeated push keeps a low-balance warning on screen; a
    // different model clears it and rebuilds the items.
    if (model == model_)
        return;
    model_ = model;
    insufficient_ = false;
    relayout();
    update();
}

// Falls back to the first row when the kept id is no longer in the list, and returns 0 when there
// are no rows; with rows 5 and 9 and nothing picked yet, the result is 5. selectedId_ itself is
// left unchanged.
int SubscribePanel::selectedDeviceId() const {
    if (model_.rows.empty())
        return 0;
    for (const auto& row : model_.rows)
        if (row.id == selectedId_)
            return row.id;
    return model_.rows.front().id;
}

// The offset may run past either end here; relayout clamps it to the list. Hover is dropped
// because other rows now lie under the pointer.
void SubscribePanel::scrollBy(int pixels) {
    scroll_ += pixels;
    hovered_ = -1;
    relayout();
    update();
}

// The balance check is not part of this; it runs only when buy is clicked.
bool SubscribePanel::buyEnabled() const {
    return model_.loggedIn && !model_.rows.empty() && model_.purchaseState != PurchaseState::Buying;
}

// Buying outranks the low-balance warning, and the warning outranks every other state; Idle shows
// nothing.
QString SubscribePanel::statusText(PurchaseState purchaseState, bool insufficient, int retrySeconds) {
    if (purchaseState == PurchaseState::Buying)
        return QCoreApplication::translate("SubscribePanel", "正在购买…");
    if (insufficient)
        return QCoreApplication::translate("SubscribePanel", "余额不足，请先充值");
    switch (purchaseState) {
    case PurchaseState::Idle:
    case PurchaseState::Buying:
        return {};
    case PurchaseState::Bought:
        return QCoreApplication::translate("SubscribePanel", "购买成功，有效期已顺延");
    case PurchaseState::Failed:
        return QCoreApplication::translate("SubscribePanel", "购买失败，请稍后重试");
    case PurchaseState::TimedOut:
        return QCoreApplication::translate("SubscribePanel", "购买超时，请稍后重试");
    case PurchaseState::Throttled:
        return page::throttledText(retrySeconds);
    }
    return {};
}

// Only a purchase in progress uses the secondary colour, and only a success without the warning is
// blue; every other case, Idle included, uses the error colour, though Idle's text is empty.
QRgb SubscribePanel::statusColour(PurchaseState purchaseState, bool insufficient) {
    if (purchaseState == PurchaseState::Buying)
        return page::Secondary;
    if (!insufficient && purchaseState == PurchaseState::Bought)
        return page::Blue;
    return page::Error;
}

// The page needs more than 240 pixels inside the 20-pixel margins, so it lays out only above a
// width of 280. Without rows, only the back button and the balance are placed, and list_ stays
// empty.
void SubscribePanel::relayout() {
    items_.clear();
    pressed_ = -1;
    const int w = width(), h = height();
    const int inner = w - 40;
    laidOut_ = inner > 240;
    if (!laidOut_)
        return;
    const int x = 20;
    items_.push_back(PageItem{QRect(x, 20, 80, 28), int(Action::Back), 0, true});
    heading_ = QRect(x + 80 + 12, 20, inner - 80 - 12, 28);
    int y = 20 + 28 + 10;
    balance_ = QRect(x, y, inner, 20);
    y += 20;
    list_ = QRect();
    if (model_.rows.empty()) {
        scroll_ = 0;
        return;
    }
    y += 10;
    deviceLabel_ = QRect(x, y, inner, 16);
    y += 16 + 6;
    const int listTop = y;
    // The controls under the list end 180 pixels below its bottom, so 210 keeps them inside the
    // window with 30 to spare; in a window that is too short, the list height drops to zero
    // instead of going negative.
    const int listBottom = std::max(listTop, h - 210);
    list_ = QRect(x, listTop, inner, listBottom - listTop);
    const int rows = int(model_.rows.size());
    // Example: height 600 gives a list from 110 to 390, which is 280 pixels; twelve rows need 384,
    // so the offset is held between 0 and 104.
    scroll_ = std::clamp(scroll_, 0, std::max(0, RowHeight * rows - list_.height()));
    for (int i = 0; i < rows; ++i) {
        const QRect row(x, listTop - scroll_ + i * RowHeight, inner, RowHeight);
        // Each item keeps only the visible slice of its row, so clicks outside the list never hit
        // a row; rows scrolled fully out of view get no item.
        const QRect visible = row.intersected(list_);
        if (!visible.isEmpty())
            items_.push_back(PageItem{visible, DeviceRow, i, true});
    }
    y = listBottom + 42;
    planLabel_ = QRect(x, y, inner, 16);
    y += 16 + 6;
    // Three equal chips with two 8-pixel gaps; at width 400, the inner 360 gives chips 114 wide.
    const int planWidth = (inner - 2 * 8) / 3;
    for (int i = 0; i < 3; ++i)
        items_.push_back(PageItem{QRect(x + i * (planWidth + 8), y, planWidth, 28), PlanButton, i, true});
    y += 28 + 10;
    // The buy item's enabled flag is taken now, and each model push lays the page out again.
    items_.push_back(PageItem{QRect(x, y, inner, 32), int(Action::Buy), 0, buyEnabled()});
    y += 32 + 6;
    status_ = QRect(x, y, inner, 18);
    y += 18 + 6;
    note_ = QRect(x, y, inner, 16);
}

void SubscribePanel::resizeEvent(QResizeEvent*) {
    relayout();
}

void SubscribePanel::paintEvent(QPaintEvent*) {
    using namespace page;
    QPainter p(this);
    p.fillRect(rect(), QColor(Background));
    if (!laidOut_)
        return;
    const PageFonts fonts;
    drawText(p, heading_, QCoreApplication::translate("SubscribePanel", "订阅"), fonts.large, Primary);
    drawText(p, balance_,
             QCoreApplication::translate("SubscribePanel", "余额 %1")
                 .arg(balanceText(model_.loggedIn, model_.balance)),
             fonts.normal, Primary);
    // Without rows, relayout placed none of these four texts, so they are not drawn.
    if (!model_.rows.empty()) {
        drawText(p, deviceLabel_, QCoreApplication::translate("SubscribePanel", "设备"), fonts.small,
                 Secondary);
        drawText(p, planLabel_, QCoreApplication::translate("SubscribePanel", "计划"), fonts.small,
                 Secondary);
        drawText(p, status_, statusText(model_.purchaseState, insufficient_, model_.retrySeconds),
                 fonts.normal, statusColour(model_.purchaseState, insufficient_));
        drawText(
            p, note_,
            QCoreApplication::translate("SubscribePanel", "购买后有效期从当前到期日顺延，费用从余额扣除。"),
            fonts.small, Secondary);
    }
    const int selectedId = selectedDeviceId();
    for (int i = 0; i < int(items_.size()); ++i) {
        const PageItem& item = items_[std::size_t(i)];
        const bool pressed = i == pressed_, hovered = i == hovered_;
        if (item.kind == DeviceRow) {
            const auto& row = model_.rows[std::size_t(item.param)];
            // The full row is rebuilt from its index and the scroll offset, and drawing is clipped
            // to the list, so a half-visible row is cut at the list edge instead of being squeezed
            // into its slice.
            const QRect full(list_.x(), list_.y() - scroll_ + item.param * RowHeight, list_.width(),
                             RowHeight);
            const bool selected = row.id == selectedId;
            p.save();
            p.setClipRect(list_);
            p.setRenderHint(QPainter::Antialiasing, true);
            if (selected)
                drawBox(p, full, 6, Hovered, Blue);
            else if (hovered)
                fillBox(p, QRectF(full), 6, Card);
            const QPointF centre(full.x() + 12, full.y() + full.height() / 2.0);
            p.setPen(QPen(QColor(selected ? Blue : Secondary), 1));
            p.setBrush(selected ? QBrush(QColor(Blue)) : QBrush(Qt::NoBrush));
            // The circle marks each row as a radio choice: filled blue when selected, outlined
            // otherwise.
            p.drawEllipse(centre, 6, 6);
            p.setBrush(Qt::NoBrush);
            drawText(p, QRect(full.x() + 26, full.y(), full.width() - 26 - 8, RowHeight), row.label,
                     fonts.normal, Primary);
            p.restore();
        } else if (item.kind == PlanButton) {
            // PlanTable labels are only marked for translation, so tr translates them on each
            // paint.
            drawChip(p, item.rect, tr(PlanTable[item.param].label), fonts.normal, item.param == planIndex_,
                     pressed, hovered);
        } else {
            // Any other item is the back or buy button, drawn with the enabled flag stored at
            // layout.
            drawButton(p, item.rect,
                       item.kind == int(Action::Back) ? QCoreApplication::translate("SubscribePanel", "返回")
                                                      : QCoreApplication::translate("SubscribePanel", "购买"),
                       fonts.normal, item.enabled, pressed, hovered);
        }
    }
}

void SubscribePanel::mouseReleaseEvent(QMouseEvent* e) {
    const int clicked = takeClick(e);
    if (clicked < 0)
        return;
    // The item is copied rather than referenced because a handler may push a new model, and that
    // relayout clears items_.
    const PageItem item = items_[std::size_t(clicked)];
    switch (item.kind) {
    case DeviceRow:
        selectedId_ = model_.rows[std::size_t(item.param)].id;
        insufficient_ = false;
        break;
    case PlanButton:
        planIndex_ = item.param;
        insufficient_ = false;
        break;
    case int(Action::Buy):
        if (!buyEnabled())
            return;
        // A negative balance counts as unknown and skips this test. Example: a balance of 500
        // against plan 0's 1000 sets the warning and sends nothing.
        if (model_.balance >= 0 && model_.balance < PlanTable[planIndex_].priceFen) {
            insufficient_ = true;
            break;
        }
        insufficient_ = false;
        if (handler_)
            handler_(Action::Buy);
        break;
    case int(Action::Back):
        if (handler_)
            handler_(Action::Back);
        // Back returns before the relayout and leaves the page as it is.
        return;
    }
    // Rebuilding resets pressed_ and refreshes the buy item's enabled flag before the repaint.
    relayout();
    update();
}

void SubscribePanel::wheelEvent(QWheelEvent* e) {
    // Wheel steps of 120 scroll 48 pixels; down moves the list towards its later rows. Every
    // wheel turn over the shown page is the page's, also without rows or below one step: passed
    // on, it would step the timebase of the device behind the page.
    const int delta = e->angleDelta().y();
    if (delta == 0) {
        e->ignore();
        return;
    }
    // The division happens first: 240 upwards gives -96 and 240 downwards gives +96, while
    // anything under 120 either way scrolls nothing but is still accepted.
    scrollBy(delta / -120 * 48);
    e->accept();
}

} // namespace scope
