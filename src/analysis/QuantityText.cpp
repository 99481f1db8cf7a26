/*
 * Turns measurement values into the text the window shows. quantityLabel translates a name taken
 * from a table indexed by the quantity. formatQuantity picks a unit by the kind of quantity and
 * scales base units before the shared format helpers. statsRows joins the two into one table row
 * per requested quantity.
 */
#include "analysis/QuantityText.h"

#include "model/Format.h"
#include "support/Tr.h"

#include <array>
#include <cmath>

namespace scope {

std::string quantityLabel(Quantity q) {
    // Indexed by the Quantity's integer value, so entry i names the quantity with value i; the
    // table keeps the untranslated keys and each call translates.
    static const std::array<const char*, QuantityCount> labels{
        SCOPE_TR_NOOP("QuantityText", "频率"),       SCOPE_TR_NOOP("QuantityText", "周期"),
        SCOPE_TR_NOOP("QuantityText", "占空比"),     SCOPE_TR_NOOP("QuantityText", "峰峰值"),
        SCOPE_TR_NOOP("QuantityText", "最小值"),     SCOPE_TR_NOOP("QuantityText", "最大值"),
        SCOPE_TR_NOOP("QuantityText", "平均值"),     SCOPE_TR_NOOP("QuantityText", "有效值"),
        SCOPE_TR_NOOP("QuantityText", "交流有效值"), SCOPE_TR_NOOP("QuantityText", "顶值"),
        SCOPE_TR_NOOP("QuantityText", "底值"),       SCOPE_TR_NOOP("QuantityText", "幅度"),
        SCOPE_TR_NOOP("QuantityText", "上升时间"),   SCOPE_TR_NOOP("QuantityText", "下降时间"),
        SCOPE_TR_NOOP("QuantityText", "正脉宽"),     SCOPE_TR_NOOP("QuantityText", "负脉宽"),
        SCOPE_TR_NOOP("QuantityText", "过冲"),       SCOPE_TR_NOOP("QuantityText", "下冲")};
    return translateText("QuantityText", labels[static_cast<std::size_t>(q)]);
}

std::string formatQuantity(Quantity q, std::optional<double> value) {
    // A missing value, NaN or infinity all read "--".
    if (!value || !std::isfinite(*value))
        return "--";
    const double v = *value;
    switch (q) {
    case Quantity::Frequency:
        // From 1 MHz up the value is divided here, e.g. 2.5e6 gives "2.500 MHz"; lower values go
        // to formatFrequency.
        return v >= 1e6 ? formatFixed(v / 1e6, 3) + " MHz" : formatFrequency(v);
    case Quantity::Duty:
    case Quantity::Overshoot:
    case Quantity::Undershoot:
        return formatFixed(v, 1) + " %";
    case Quantity::Period:
    case Quantity::Rise:
    case Quantity::Fall:
    case Quantity::PositiveWidth:
    case Quantity::NegativeWidth:
        // Times are multiplied by 1e6 before formatTime, so 2e-6 passes as 2; zero or negative
        // values print "0 s".
        return v > 0 ? formatTime(v * 1e6) : "0 s";
    default:
        // Every remaining quantity is a voltage, scaled by 1e3 for formatVoltage.
        return formatVoltage(v * 1e3);
    }
}

std::vector<StatsRowText> statsRows(const MeasurementStats& stats, const std::vector<Quantity>& shown,
                                    const std::string& channel) {
    std::vector<StatsRowText> rows;
    for (Quantity q : shown) {
        const RunningStats& s = stats[q];
        // With nothing counted, min, max, mean and sigma still hold their zero defaults, so they
        // print "--" instead; last keeps its own optional.
        const bool any = s.count > 0;
        auto text = [&](double v) {
            return formatQuantity(q, any ? std::optional<double>(v) : std::nullopt);
        };
        rows.push_back({channel + " " + quantityLabel(q), formatQuantity(q, s.last), text(s.min), text(s.max),
                        text(s.mean), text(s.stddev()), std::to_string(s.count)});
    }
    return rows;
}

} // namespace scope
