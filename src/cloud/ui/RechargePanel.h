#pragma once

// The recharge page: amount and channel chips, the payment code to scan, the optional
// transaction number, "我已完成支付", the state of the submission and of the latest request, and
// the ways to the login and plan pages.

#include "cloud/AccountState.h"
#include "cloud/ui/PaymentCodes.h"
#include "views/PagePaint.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace scope {

struct RechargeModel {
    bool loggedIn = false;
    int balance = -1;
    QString account;
    RechargeSubmit submitState = RechargeSubmit::Idle;
    int retrySeconds = 0;
    bool latestPresent = false;
    int latestAmount = 0;
    RechargeOutcome latestOutcome = RechargeOutcome::Waiting;
    QString latestTime;

    bool operator==(const RechargeModel&) const = default;
};

class RechargePanel : public page::PageWidget {
    Q_OBJECT
public:
    enum class Action : int { Back = 1, Submit = 2, RefreshBalance = 3, OpenPlans = 4 };
    using ActionHandler = std::function<void(Action)>;
    // Kinds of laid-out items besides the actions.
    enum ItemKind : int { AmountChip = 10, ChannelChip = 11, CodeBox = 12 };
    static constexpr int AmountFen[4] = {1000, 2000, 5000, 10000};

    // `paymentImages`: the folder of the deployment's images; empty for the built-in samples.
    explicit RechargePanel(const QString& paymentImages = {}, QWidget* parent = nullptr);

    void setRechargeModel(const RechargeModel& model);
    const RechargeModel& model() const { return model_; }
    int selectedAmountFen() const { return AmountFen[amountIndex_]; }
    int selectedChannel() const { return channel_; }
    QString transactionText() const { return transaction_.text(); }
    void setContact(const QString& contact);
    void setActionHandler(ActionHandler handler) { handler_ = std::move(handler); }

    QLineEdit& transactionBox() { return transaction_; }
    QRect codeBoxRect() const { return codeBox_; }
    bool zoomed() const { return zoomed_; }
    // The id of the image the box shows for the current selection.
    int shownImageId() const { return PaymentCodes::imageId(amountIndex_, channel_); }
    bool shownImageAvailable() { return images_.image(shownImageId()) != nullptr; }
    bool buttonEnabled(Action action) const;

    static QString submitText(RechargeSubmit submitState, int retrySeconds);
    static QRgb submitColour(RechargeSubmit submitState);
    static QString latestText(const RechargeModel& model);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void relayout();
    void drawCodeBox(QPainter& p, const QRect& box);

    RechargeModel model_;
    PaymentCodes images_;
    QLineEdit transaction_;
    QString contact_;
    int amountIndex_ = 0;
    int channel_ = 1;
    bool zoomed_ = false;
    ActionHandler handler_;

    bool laidOut_ = false;
    QRect heading_, balance_, amountLabel_, channelLabel_, codeBox_, txLabel_, status_, latest_, note_,
        remark_, contactLine_;
    bool pressWhileZoomed_ = false;
};

} // namespace scope
