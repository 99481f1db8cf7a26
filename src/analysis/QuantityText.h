#pragma once

#include "analysis/Statistics.h"

#include <optional>
#include <string>
#include <vector>

namespace scope {

// Short Chinese name of a measurement as the window shows it ("频率", "上升时间" ...).
std::string quantityLabel(Quantity q);
// A value in base units as the window shows it ("1.00 kHz", "2.00 V", "25.0 %"); "--" for none.
std::string formatQuantity(Quantity q, std::optional<double> value);

// One row of the statistics table.
struct StatsRowText {
    std::string label; // "CH1 频率"
    std::string last, min, max, mean, sigma, count;
    bool operator==(const StatsRowText&) const = default;
};
std::vector<StatsRowText> statsRows(const MeasurementStats& stats, const std::vector<Quantity>& shown,
                                    const std::string& channel);

} // namespace scope
