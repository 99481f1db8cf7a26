/*
 * Declares the data the plan page shows and its fixed plan table. SubscribeModel is what the owner
 * pushes, SubscribeRow names one device by id, and PlanTable gives each plan's label, code and
 * price. Defaulted equality on the model and the rows lets the panel ignore a push that changes
 * nothing.
 */
#pragma once

// The plan page: the account's cloud devices, the three service plans and "购买". A purchase is
// paid from the balance; a balance known to be too low is caught here before anything is sent.

#include "cloud/AccountState.h"
#include "views/PagePaint.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace scope {

// The id, not the position, identifies the selected device, so the choice survives a list that is
// reordered or refreshed.
struct SubscribeRow {
    int id = 0;
    QString label;
    bool operator==(const SubscribeRow&) const = default;
};

struct SubscribeModel {
    bool loggedIn = false;
    // A negative balance counts as unknown, and the buy check then lets the purchase through.
    int balance = -1;
    std::vector<SubscribeRow> rows;
    PurchaseState purchaseState = PurchaseState::Idle;
    int retrySeconds = 0;
    bool insufficient = false;

    bool operator==(const SubscribeModel&) const = default;
};

struct Plan {
    // Only marked for translation here; the label is translated when painted.
    const char* label;
    int code;
    // Compared directly with the model's balance, so both use the same unit; a price of 1000
    // against a balance of 999 blocks the purchase.
    int priceFen;
};
inline constexpr Plan PlanTable[3] = {
    {QT_TRANSLATE_NOOP("SubscribePanel", "P2P 年费 ¥10"), 1, 1000},
    {QT_TRANSLATE_NOOP("SubscribePanel", "PSP 包月 ¥10"), 2, 1000},
    {QT_TRANSLATE_NOOP("SubscribePanel", "PSP 包年（含 P2P）¥100"), 3, 10000},
};

class SubscribePanel : public page::PageWidget {
    Q_OBJECT
public:
    enum class Action : int { Back = 1, Buy = 2 };
    using ActionHandler = std::function<void(Action)>;
    // These start at 10 so they never clash with Action's 1 and 2 in the same kind field.
    enum ItemKind : int { DeviceRow = 10, PlanButton = 11 };
    // Used both to place the rows and to bound the scroll offset.
    static constexpr int RowHeight = 32;

    explicit SubscribePanel(QWidget* parent = nullptr);

    void setSubscribeModel(const SubscribeModel& model);
    const SubscribeModel& model() const { return model_; }
    int selectedDeviceId() const;
    int selectedPlanCode() const { return PlanTable[planIndex_].code; }
    void scrollBy(int pixels);
    void setActionHandler(ActionHandler handler) { handler_ = std::move(handler); }

    int scrollOffset() const { return scroll_; }
    QRect listRect() const { return list_; }
    bool buyEnabled() const;
    bool insufficientBalance() const { return insufficient_; }

    static QString statusText(PurchaseState purchaseState, bool insufficient, int retrySeconds);
    static QRgb statusColour(PurchaseState purchaseState, bool insufficient);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void relayout();

    SubscribeModel model_;
    bool insufficient_ = false;
    int selectedId_ = 0;
    int planIndex_ = 0;
    int scroll_ = 0;
    ActionHandler handler_;

    bool laidOut_ = false;
    QRect heading_, balance_, deviceLabel_, list_, planLabel_, status_, note_;
};

} // namespace scope
