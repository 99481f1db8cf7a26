#pragma once

#include "logging/MeasurementStore.h"

#include <QWidget>

namespace scope {

// A logged quantity over time: one line per run of values (none across an instrument's gap),
// the value range at the left and the time range (UTC) below.
class LogPlotView : public QWidget {
public:
    explicit LogPlotView(QWidget* parent = nullptr);

    // fromMs … toMs is the time shown; unit labels the value axis.
    void setSeries(LogSeries series, std::int64_t fromMs, std::int64_t toMs, std::string unit);
    const LogSeries& series() const { return series_; }
    // The drawing area inside the labels.
    QRect plotRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LogSeries series_;
    std::int64_t fromMs_ = 0;
    std::int64_t toMs_ = 1;
    std::string unit_;
};

} // namespace scope
