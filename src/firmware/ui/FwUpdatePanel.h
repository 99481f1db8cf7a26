#pragma once

// The firmware page: the device card, the versions offered for its board and the progress of an
// update. It only draws the model the main window pushes and reports clicks; the flow lives in
// the window.

#include "views/PagePaint.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace scope {

// How an offered version relates to the device's: "当前", "可升级", "降级"; None when the
// device's version is not known.
enum class VersionTag { None, Current, Upgrade, Downgrade };

// Where an update stands: nothing under way, downloading or writing, done, failed or cancelled.
enum class UpdatePhase { Idle, Busy, Succeeded, Failed };

struct FirmwareVersionRow {
    int version = -1;
    QString text;
    long long size = 0;
    VersionTag tag = VersionTag::None;

    bool operator==(const FirmwareVersionRow&) const = default;
};

struct FwUpdatePanelModel {
    QString title;
    QString deviceLine;
    QString versionLine;
    bool canStart = false;
    std::vector<FirmwareVersionRow> versions;
    int selectedVersion = -1;
    bool loading = false;
    QString listMessage;
    bool listMessageIsError = false;
    bool bootloader = false;
    int progress = 0;
    bool statusIsError = false;
    QString statusText;
    UpdatePhase phase = UpdatePhase::Idle;

    bool operator==(const FwUpdatePanelModel&) const = default;
};

class FwUpdatePanel : public page::PageWidget {
    Q_OBJECT
public:
    enum class Action : int { MainButton = 1, SelectVersion = 2, SelectBoard = 3, Close = 4 };
    using ActionHandler = std::function<void(Action, int)>;

    explicit FwUpdatePanel(QWidget* parent = nullptr);

    // Stores the model when it differs, lays out and repaints.
    void setModel(const FwUpdatePanelModel& model);
    const FwUpdatePanelModel& model() const { return model_; }
    void setActionHandler(ActionHandler handler) { handler_ = std::move(handler); }

    // The laid-out items (kind is the Action code) and what the list card shows.
    int shownRowCount() const { return shownRows_; }
    const QString& moreLineText() const { return moreText_; }
    QRect listCardRect() const { return listCard_; }
    QRect progressCardRect() const { return progressCard_; }

    static QString mainButtonLabel(UpdatePhase phase);
    // Board buttons in bootloader mode: codes and labels, left to right.
    static constexpr int BoardCodes[3] = {5, 0, 7};

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void relayout();
    bool itemEnabled(Action action) const;

    FwUpdatePanelModel model_;
    ActionHandler handler_;
    bool laidOut_ = false;
    QRect deviceCard_, listCard_, progressCard_;
    int shownRows_ = 0;
    QString moreText_;
};

} // namespace scope
