#pragma once

#include "logging/MeasurementStore.h"

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QDateTimeEdit;
class QLabel;

namespace scope {

class LogPlotView;

// A measurement log file in the window: pick a logged quantity and a time range (UTC), see it
// plotted over time, export the range to CSV. The store does the work; this only shows it.
class MeasurementLogDialog : public QDialog {
public:
    explicit MeasurementLogDialog(const std::string& dbPath, QWidget* parent = nullptr);

    bool isOpen() const { return store_.isOpen(); }
    const std::vector<LogSeriesKey>& keys() const { return keys_; }
    // Shows keys()[index] over the chosen range.
    void showSeries(int index);
    void setRange(std::int64_t fromMs, std::int64_t toMs);
    // Reads the log again while it is being written: new quantities join the list (the chosen one
    // stays chosen) and a range that reached the last value follows the new ones.
    void reload();
    // Every row of the chosen range as CSV (what "导出 CSV…" writes); false with the reason shown.
    bool exportTo(const std::string& path);
    LogPlotView* plot() const { return plot_; }
    QString statusText() const;

private:
    void replot();
    std::int64_t fromMs() const;
    std::int64_t toMs() const;

    MeasurementStore store_;
    std::vector<LogSeriesKey> keys_;
    QComboBox* series_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    LogPlotView* plot_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace scope
