/*
 * Shows one measurement log through a MeasurementStore opened at construction. keys_ holds the
 * store's series keys in the same order as the combo box, so a combo index selects a key. Every
 * change of series, start or end calls replot, which asks the store for the chosen key between the
 * two UTC edits and hands the result to LogPlotView. reload rereads the open store while the log
 * grows, and exportTo writes the same range as CSV. When opening fails, no signal is connected and
 * the dialog only shows the error.
 */
#include "logging/ui/MeasurementLogDialog.h"

#include "logging/ui/LogPlotView.h"
#include "views/Theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeZone>
#include <QVBoxLayout>

namespace scope {

namespace {

// Builds the instant in UTC so the edits, which are set to UTC, show the stored millisecond time
// without a local offset.
QDateTime utc(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

} // namespace

MeasurementLogDialog::MeasurementLogDialog(const std::string& dbPath, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QCoreApplication::translate("MeasurementLogDialog", "记录测量"));
    series_ = new QComboBox(this);
    from_ = new QDateTimeEdit(this);
    to_ = new QDateTimeEdit(this);
    for (QDateTimeEdit* e : {from_, to_}) {
        e->setTimeSpec(Qt::UTC);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
    }
    plot_ = new LogPlotView(this);
    status_ = new QLabel(this);
    auto* exportButton =
        new QPushButton(QCoreApplication::translate("MeasurementLogDialog", "导出 CSV…"), this);

    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(QCoreApplication::translate("MeasurementLogDialog", "从"), this));
    range->addWidget(from_);
    range->addWidget(new QLabel(QCoreApplication::translate("MeasurementLogDialog", "到"), this));
    range->addWidget(to_);
    range->addStretch();
    range->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(series_);
    layout->addLayout(range);
    layout->addWidget(plot_, 1);
    layout->addWidget(status_);

    std::string error;
    // The status label already exists here, so a failed open can report its reason; returning
    // early leaves the combo empty and nothing connected.
    if (!store_.open(dbPath, &error)) {
        status_->setText(QCoreApplication::translate("MeasurementLogDialog", "无法打开记录：%1")
                             .arg(theme::toQString(error)));
        exportButton->setEnabled(false);
        return;
    }
    keys_ = store_.seriesKeys();
    for (const auto& k : keys_)
        series_->addItem(theme::toQString(k.instrumentName + " (" + k.instrumentId + ") " + k.channel + " " +
                                          k.measurement));
    std::int64_t first = 0, last = 0;
    if (store_.timeSpan(first, last)) {
        from_->setDateTime(utc(first));
        to_->setDateTime(utc(last + 1000)); // the edits show whole seconds: the last row stays inside
    }
    QObject::connect(series_, &QComboBox::currentIndexChanged, this, [this] { replot(); });
    QObject::connect(from_, &QDateTimeEdit::dateTimeChanged, this, [this] { replot(); });
    QObject::connect(to_, &QDateTimeEdit::dateTimeChanged, this, [this] { replot(); });
    QObject::connect(exportButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QCoreApplication::translate("MeasurementLogDialog", "导出 CSV"), QString(),
            QStringLiteral("CSV (*.csv)"));
        // A cancelled file dialog returns an empty path, so nothing is exported.
        if (!path.isEmpty())
            exportTo(path.toStdString());
    });
    // Draws the first series now, because the combo was filled before the connections were made.
    replot();
}

std::int64_t MeasurementLogDialog::fromMs() const {
    return from_->dateTime().toMSecsSinceEpoch();
}

std::int64_t MeasurementLogDialog::toMs() const {
    return to_->dateTime().toMSecsSinceEpoch();
}

void MeasurementLogDialog::showSeries(int index) {
    series_->setCurrentIndex(index);
    replot();
}

void MeasurementLogDialog::setRange(std::int64_t fromMs, std::int64_t toMs) {
    from_->setDateTime(utc(fromMs));
    to_->setDateTime(utc(toMs));
    replot();
}

void MeasurementLogDialog::reload() {
    if (!store_.isOpen())
        return;
    const bool wasEmpty = keys_.empty();
    // The selection is remembered by its key fields, because clearing and refilling the combo
    // would lose the index.
    const int chosen = series_->currentIndex();
    const LogSeriesKey before = chosen >= 0 && chosen < static_cast<int>(keys_.size())
                                    ? keys_[static_cast<std::size_t>(chosen)]
                                    : LogSeriesKey{};
    auto keys = store_.seriesKeys();
    std::int64_t first = 0, last = 0;
    const bool any = store_.timeSpan(first, last);
    // Blocks all three widgets so the refill and range changes below do not each trigger replot;
    // one replot runs at the end.
    const QSignalBlocker blockSeries(series_), blockFrom(from_), blockTo(to_);
    // The list is rebuilt only when the number of keys changed; the chosen entry is found again by
    // instrument id, channel and measurement, and the first entry is taken when it is gone.
    if (keys.size() != keys_.size()) {
        keys_ = std::move(keys);
        series_->clear();
        int again = keys_.empty() ? -1 : 0;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            const auto& k = keys_[i];
            series_->addItem(theme::toQString(k.instrumentName + " (" + k.instrumentId + ") " + k.channel +
                                              " " + k.measurement));
            if (chosen >= 0 && k.instrumentId == before.instrumentId && k.channel == before.channel &&
                k.measurement == before.measurement)
                again = static_cast<int>(i);
        }
        series_->setCurrentIndex(again);
    }
    if (any) {
        // The start follows the first row only when no keys were listed before. An end at or
        // before the newest row plus one second moves there: with the last row at 5300 ms the end
        // becomes 6300 ms, and a later end stays.
        if (wasEmpty)
            from_->setDateTime(utc(first));
        if (to_->dateTime().toMSecsSinceEpoch() <= last + 1000)
            to_->setDateTime(utc(last + 1000));
    }
    replot();
}

void MeasurementLogDialog::replot() {
    const int i = series_->currentIndex();
    // Without a valid selection, as in an empty log, the plot is cleared over the current range.
    if (i < 0 || i >= static_cast<int>(keys_.size())) {
        plot_->setSeries({}, fromMs(), toMs(), {});
        status_->setText(QCoreApplication::translate("MeasurementLogDialog", "没有记录"));
        return;
    }
    const LogSeriesKey& key = keys_[static_cast<std::size_t>(i)];
    // The point budget is twice the plot's pixel width but at least 200: a 500-pixel plot asks for
    // 1000 points, a 60-pixel one for 200.
    auto s =
        store_.series(key, fromMs(), toMs(), static_cast<std::size_t>(std::max(2 * plot_->width(), 200)));
    status_->setText(QCoreApplication::translate("MeasurementLogDialog", "%1 个值").arg(s.values));
    plot_->setSeries(std::move(s), fromMs(), toMs(), key.unit);
}

bool MeasurementLogDialog::exportTo(const std::string& path) {
    std::string error;
    // The status label shows the outcome either way; the return value is for callers that do not
    // read it.
    if (!store_.exportCsv(path, fromMs(), toMs(), &error)) {
        status_->setText(
            QCoreApplication::translate("MeasurementLogDialog", "导出失败：%1").arg(theme::toQString(error)));
        return false;
    }
    status_->setText(
        QCoreApplication::translate("MeasurementLogDialog", "已导出：%1").arg(theme::toQString(path)));
    return true;
}

QString MeasurementLogDialog::statusText() const {
    return status_->text();
}

} // namespace scope
