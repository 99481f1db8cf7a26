/*
 * Draws the recharge page and reacts to it. relayout stacks fixed-height rows from the widget size
 * and records each clickable item in `items_`. paintEvent draws those rows from `model_` and from
 * the panel's own selection: amount index, channel and zoom. A release goes through takeClick to
 * the clicked item. Chips change the local selection, the code box toggles a full-panel zoom, and
 * action buttons reach `handler_` only when buttonEnabled allows it. While zoomed, the next press
 * only ends the zoom and its release is swallowed.
 */
#include "cloud/ui/RechargePanel.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace scope {

using page::PageItem;

RechargePanel::RechargePanel(const QString& paymentImages, QWidget* parent)
    : PageWidget(parent), images_(paymentImages), transaction_(this) {
    setObjectName(QStringLiteral("RechargePanel"));
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    transaction_.setMaxLength(64);
    connect(&transaction_, &QLineEdit::textChanged, this, [this] { update(); });
    hide();
}

void RechargePanel::setRechargeModel(const RechargeModel& model) {
    // An equal model returns early because relayout resets `pressed_` and `hovered_`. Pushing the
    // same state again would otherwise cancel a press in progress.
    if (model == model_)
        return;
    model_ = model;
    // A new model needs a relayout, not just a repaint, because relayout is where the action
    // items' enabled flags are taken from `model_`.
    relayout();
    update();
}

void RechargePanel::setContact(const QString& contact) {
    contact_ = contact;
    update();
}

bool RechargePanel::buttonEnabled(Action action) const {
    switch (action) {
    case Action::Submit:
    case Action::RefreshBalance:
        // Both need a login, and both are refused while a submission is in flight, so a second
        // request cannot start on top of it.
        return model_.loggedIn && model_.submitState != RechargeSubmit::Submitting;
    case Action::OpenPlans:
        return model_.loggedIn;
    case Action::Back:
        return true;
    }
    return false;
}

QString RechargePanel::submitText(RechargeSubmit submitState, int retrySeconds) {
    switch (submitState) {
    // Idle gives no text, so the status row stays blank.
    case RechargeSubmit::Idle:
        return {};
    case RechargeSubmit::Submitting:
        return QCoreApplication::translate("RechargePanel", "正在提交…");
    case RechargeSubmit::Submitted:
        return QCoreApplication::translate("RechargePanel", "已提交，等待核对（工作日 24 小时内到账）");
    case RechargeSubmit::AlreadyPending:
        return QCoreApplication::translate("RechargePanel", "该金额已有一条待确认申请，请等核对");
    case RechargeSubmit::Failed:
        return QCoreApplication::translate("RechargePanel", "提交失败，请稍后重试");
    case RechargeSubmit::TimedOut:
        return QCoreApplication::translate("RechargePanel", "提交超时，请稍后重试或联系客服");
    case RechargeSubmit::Throttled:
        return page::throttledText(retrySeconds);
    }
    return {};
}

// Only Submitting and Submitted have their own colours. Every other state, including Throttled,
// gets the error colour.
QRgb RechargePanel::submitColour(RechargeSubmit submitState) {
    if (submitState == RechargeSubmit::Submitting)
        return page::Secondary;
    if (submitState == RechargeSubmit::Submitted)
        return page::Blue;
    return page::Error;
}

QString RechargePanel::latestText(const RechargeModel& model) {
    // With no latest request the row is left blank.
    if (!model.latestPresent)
        return {};
    QString state;
    switch (model.latestOutcome) {
    case RechargeOutcome::Credited:
        state = QCoreApplication::translate("RechargePanel", "已入账");
        break;
    case RechargeOutcome::Refused:
        state = QCoreApplication::translate("RechargePanel", "已驳回");
        break;
    case RechargeOutcome::Expired:
        state = QCoreApplication::translate("RechargePanel", "已过期");
        break;
    case RechargeOutcome::Waiting:
        state = QCoreApplication::translate("RechargePanel", "待确认");
        break;
    }
    return QCoreApplication::translate("RechargePanel", "最近一条：%1 · %2 · %3")
        .arg(page::moneyText(model.latestAmount), state, model.latestTime);
}

void RechargePanel::relayout() {
    items_.clear();
    pressed_ = hovered_ = -1;
    const int w = width(), h = height();
    const int inner = w - 40;
    // The layout needs more than 240 px inside the 20 px margins, so the widget must be wider than
    // 280. A narrower widget keeps `items_` empty, hides the text box, and paints only the
    // background.
    laidOut_ = inner > 240;
    transaction_.setVisible(laidOut_ && !zoomed_);
    if (!laidOut_)
        return;
    const int x = 20, right = w - 20;
    items_.push_back(PageItem{QRect(x, 20, 80, 28), int(Action::Back), 0, true});
    items_.push_back(PageItem{QRect(right - 96, 20, 96, 28), int(Action::OpenPlans), 0, true});
    // The heading fills the gap between Back (80 px) and the plan button (96 px), with 12 px on
    // each side. For a width of 500, inner is 460, so the heading starts at x 112 and is 260 px
    // wide.
    heading_ = QRect(x + 80 + 12, 20, inner - 80 - 96 - 24, 28);
    int y = 20 + 28 + 10;
    balance_ = QRect(x, y, inner, 20);
    y += 20 + 10;
    amountLabel_ = QRect(x, y, inner, 16);
    y += 16 + 6;
    for (int i = 0; i < 4; ++i)
        items_.push_back(PageItem{QRect(x + i * (72 + 8), y, 72, 28), AmountChip, i, true});
    y += 28 + 10;
    channelLabel_ = QRect(x, y, inner, 16);
    y += 16 + 6;
    for (int c = 1; c <= 2; ++c)
        items_.push_back(PageItem{QRect(x + (c - 1) * (88 + 8), y, 88, 28), ChannelChip, c, true});
    y += 28 + 10;
    // The box height is what is left of the window height after 476 px, clamped to 120–320. The
    // width follows at 1170:1755, which is 2:3. For h = 700 the box is 224 high and 149 wide. If
    // that is wider than inner, the width becomes inner and the height is recomputed: an inner of
    // 100 gives 100 × 150.
    int boxHeight = std::clamp(h - 476, 120, 320);
    int boxWidth = boxHeight * 1170 / 1755;
    if (boxWidth > inner) {
        boxWidth = inner;
        boxHeight = boxWidth * 1755 / 1170;
    }
    codeBox_ = QRect(x + (inner - boxWidth) / 2, y, boxWidth, boxHeight);
    items_.push_back(PageItem{codeBox_, CodeBox, 0, true});
    y += boxHeight + 10;
    txLabel_ = QRect(x, y, inner, 16);
    y += 16 + 4;
    transaction_.setGeometry(x, y, std::min(inner, 420), 28);
    y += 28 + 10;
    items_.push_back(PageItem{QRect(x, y, inner, 32), int(Action::Submit), 0, true});
    y += 32 + 6;
    status_ = QRect(x, y, inner, 18);
    y += 18 + 6;
    latest_ = QRect(x, y, inner, 18);
    y += 18 + 6;
    note_ = QRect(x, y, inner, 16);
    y += 16 + 2;
    remark_ = QRect(x, y, inner, 16);
    y += 16 + 2;
    contactLine_ = QRect(x, y, inner, 16);
    y += 16 + 10;
    items_.push_back(PageItem{QRect(x, y, inner, 32), int(Action::RefreshBalance), 0, true});
    // Only action items, whose kinds are below AmountChip, can be disabled; chips and the code box
    // always stay enabled.
    for (auto& item : items_)
        if (item.kind < AmountChip)
            item.enabled = buttonEnabled(Action(item.kind));
}

void RechargePanel::resizeEvent(QResizeEvent*) {
    relayout();
}

void RechargePanel::drawCodeBox(QPainter& p, const QRect& box) {
    using namespace page;
    drawCard(p, box);
    const QRect area = box.adjusted(8, 8, -8, -8);
    const QImage* img = images_.image(shownImageId());
    // A missing or undecodable image, or a box too small for the 8 px inset, shows the
    // missing-image text instead.
    if (!img || area.width() <= 0 || area.height() <= 0) {
        drawText(p, box, QCoreApplication::translate("RechargePanel", "收款码图片缺失"), PageFonts().small,
                 Error, Qt::AlignHCenter);
        return;
    }
    // The image is fitted inside the inset area keeping its aspect, then centred. A 1170 × 1755
    // image in a 200 × 250 area becomes 166 × 250, placed 17 px in from the left.
    const QSize fitted = img->size().scaled(area.size(), Qt::KeepAspectRatio);
    const QRect target(area.x() + (area.width() - fitted.width()) / 2,
                       area.y() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, *img);
}

void RechargePanel::paintEvent(QPaintEvent*) {
    using namespace page;
    QPainter p(this);
    // When zoomed, only the code box is drawn, filling the panel less a 16 px margin, over its own
    // background.
    if (zoomed_ && laidOut_) {
        p.fillRect(rect(), QColor(ZoomBackground));
        drawCodeBox(p, rect().adjusted(16, 16, -16, -16));
        return;
    }
    p.fillRect(rect(), QColor(Background));
    if (!laidOut_)
        return;
    const PageFonts fonts;
    drawText(p, heading_, QCoreApplication::translate("RechargePanel", "充值"), fonts.large, Primary);
    drawText(p, balance_,
             QCoreApplication::translate("RechargePanel", "余额 %1")
                 .arg(balanceText(model_.loggedIn, model_.balance)),
             fonts.normal, Primary);
    drawText(p, amountLabel_, QCoreApplication::translate("RechargePanel", "充值金额"), fonts.small,
             Secondary);
    drawText(p, channelLabel_, QCoreApplication::translate("RechargePanel", "付款渠道"), fonts.small,
             Secondary);
    drawText(p, txLabel_, QCoreApplication::translate("RechargePanel", "交易单号（选填）"), fonts.small,
             Secondary);
    drawText(p, status_, submitText(model_.submitState, model_.retrySeconds), fonts.normal,
             submitColour(model_.submitState));
    drawText(p, latest_, latestText(model_), fonts.small, Secondary);
    drawText(p, note_,
             QCoreApplication::translate("RechargePanel",
                                         "提交≠到账：人工核对通过后余额才会增加，通常工作日 24 小时内到账。"),
             fonts.small, Secondary);
    drawText(p, remark_,
             QCoreApplication::translate("RechargePanel", "请按所选金额付款，付款备注请填账号：%1")
                 .arg(model_.account),
             fonts.small, Secondary);
    drawText(p, contactLine_, QCoreApplication::translate("RechargePanel", "客服微信：%1").arg(contact_),
             fonts.small, Secondary);
    for (int i = 0; i < int(items_.size()); ++i) {
        const PageItem& item = items_[std::size_t(i)];
        const bool pressed = i == pressed_, hovered = i == hovered_;
        switch (item.kind) {
        case AmountChip:
            // Chip labels show whole yuan: 5000 fen is shown as ¥50.
            drawChip(p, item.rect, QStringLiteral("¥%1").arg(AmountFen[item.param] / 100), fonts.normal,
                     item.param == amountIndex_, pressed, hovered);
            break;
        case ChannelChip:
            drawChip(p, item.rect,
                     item.param == 1 ? QCoreApplication::translate("RechargePanel", "支付宝")
                                     : QCoreApplication::translate("RechargePanel", "微信"),
                     fonts.normal, item.param == channel_, pressed, hovered);
            break;
        case CodeBox:
            drawCodeBox(p, item.rect);
            break;
        default: {
            // Indexed by the Action value 1–4; slot 0 is never used.
            static const char* const labels[5] = {"", QT_TRANSLATE_NOOP("RechargePanel", "返回"),
                                                  QT_TRANSLATE_NOOP("RechargePanel", "我已完成支付"),
                                                  QT_TRANSLATE_NOOP("RechargePanel", "刷新余额"),
                                                  QT_TRANSLATE_NOOP("RechargePanel", "订阅")};
            drawButton(p, item.rect, QCoreApplication::translate("RechargePanel", labels[item.kind]),
                       fonts.normal, item.enabled, pressed, hovered);
        }
        }
    }
}

void RechargePanel::mousePressEvent(QMouseEvent* e) {
    // The zoom ends on press, but the release would still land on whatever item now lies under the
    // pointer. `pressWhileZoomed_` makes mouseReleaseEvent swallow it.
    if (zoomed_) {
        // Any press only leaves the zoom.
        zoomed_ = false;
        pressWhileZoomed_ = true;
        pressed_ = -1;
        // The text box comes back only when the panel is laid out.
        transaction_.setVisible(laidOut_);
        update();
        return;
    }
    PageWidget::mousePressEvent(e);
}

void RechargePanel::mouseReleaseEvent(QMouseEvent* e) {
    if (pressWhileZoomed_) {
        pressWhileZoomed_ = false;
        return;
    }
    const int clicked = takeClick(e);
    // A negative index means the release did not complete a click on an item.
    if (clicked < 0)
        return;
    // The item is copied, so it stays valid even if the handler changes `items_`, for example
    // through setRechargeModel.
    const PageItem item = items_[std::size_t(clicked)];
    switch (item.kind) {
    case AmountChip:
        amountIndex_ = item.param;
        break;
    case ChannelChip:
        channel_ = item.param;
        break;
    case CodeBox:
        zoomed_ = true;
        hovered_ = -1;
        // The text box is a child widget and would sit on top of the enlarged image, so it is
        // hidden while zoomed.
        transaction_.setVisible(false);
        break;
    default:
        // Enabled is checked again against the current model, not the flag stored at layout time.
        if (buttonEnabled(Action(item.kind)) && handler_)
            handler_(Action(item.kind));
        break;
    }
    update();
}

void RechargePanel::mouseMoveEvent(QMouseEvent* e) {
    // While zoomed, hover tracking is skipped, so no hidden item lights up under the enlarged
    // image.
    if (!zoomed_)
        PageWidget::mouseMoveEvent(e);
}

} // namespace scope
