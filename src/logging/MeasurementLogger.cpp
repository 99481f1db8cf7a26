/*
 * Runs the measurement log across instruments. start opens the sinks (an SQLite store, an MQTT
 * publisher or both) and derives the tick settings, addInstrument registers one InstrumentMeter
 * per key, frame and meterFrame feed it, and tick gathers every instrument's rows, publishes them
 * and stores them. mutex_ guards instruments_, so feeding and ticking can run on different
 * threads. config_, meterFrequency_ and staleTicks_ are set only in start.
 */
#include "logging/MeasurementLogger.h"

#include "support/Tr.h"

#include <algorithm>
#include <cmath>

namespace scope {

MeasurementLogger::~MeasurementLogger() {
    // Rows still pending are flushed before the publisher stops.
    store_.flush();
    if (publisher_)
        publisher_->stop();
}

bool MeasurementLogger::start(MeasurementLogConfig config, std::string* error) {
    config_ = std::move(config);
    std::string why;
    // An empty dbPath means no SQLite file; without MQTT too there is nowhere to write.
    if (config_.dbPath.empty() && !config_.mqtt) {
        if (error)
            *error = SCOPE_TR("MeasurementLogger", "没有可写入的地方：既没有 SQLite 文件也没有 MQTT 代理");
        return false;
    }
    if (!config_.dbPath.empty() && !store_.open(config_.dbPath, &why)) {
        if (error)
            *error =
                formatText(SCOPE_TR("MeasurementLogger", "无法打开测量记录 %1：%2"), {config_.dbPath, why});
        return false;
    }
    // Only frequencyHz and dutyPercent need the frequency meters; meterFrame does nothing when
    // neither is chosen.
    meterFrequency_ =
        std::any_of(config_.measurements.begin(), config_.measurements.end(), [](const LogMeasurement& m) {
            return std::string_view(m.name) == "frequencyHz" || std::string_view(m.name) == "dutyPercent";
        });
    // Ticks faster than the frames repeat the last frame's values; two seconds without a frame
    // make it a gap.
    staleTicks_ = std::max(1, static_cast<int>(std::ceil(2.0 / std::max(config_.everySeconds, 0.001))));
    if (config_.mqtt) {
        publisher_ = std::make_unique<MqttPublisher>(*config_.mqtt);
        // A failed publisher is dropped, but a store already opened stays open.
        if (!publisher_->start(error)) {
            publisher_.reset();
            return false;
        }
    }
    return true;
}

void MeasurementLogger::addInstrument(const std::string& key, std::string id, std::string name,
                                      FrameSource source) {
    // The count at registration counts as already fetched, so tick reads latest only after a newer
    // frame. It is read outside mutex_.
    const long long committed = source.count ? source.count() : 0;
    std::lock_guard lock(mutex_);
    instruments_.push_back({key, std::make_unique<InstrumentMeter>(std::move(id), std::move(name)),
                            std::move(source), committed});
}

bool MeasurementLogger::chosenChannel(const std::string& name) const {
    return config_.channels.empty() ||
           std::find(config_.channels.begin(), config_.channels.end(), name) != config_.channels.end();
}

void MeasurementLogger::frame(const std::string& key, std::vector<ChannelModel> snapshot) {
    // Unchosen channels are removed before the meter sees them, so its channel list follows the
    // chosen set.
    std::erase_if(snapshot, [&](const ChannelModel& c) { return !chosenChannel(c.name); });
    std::lock_guard lock(mutex_);
    // Only the first instrument with the key gets the frame; a frame for an unknown key is
    // dropped.
    for (auto& inst : instruments_)
        if (inst.key == key) {
            inst.meter->frame(std::move(snapshot), meterFrequency_);
            return;
        }
}

void MeasurementLogger::meterFrame(const std::string& key, const std::vector<ChannelFrame>& channels) {
    if (!meterFrequency_)
        return;
    // count and index cover only chosen channels, matching the filtered snapshots, so meter i
    // lines up with channel i of the meter's last frame.
    const auto count = static_cast<std::size_t>(std::count_if(
        channels.begin(), channels.end(), [&](const ChannelFrame& c) { return chosenChannel(c.name); }));
    std::lock_guard lock(mutex_);
    for (auto& inst : instruments_) {
        if (inst.key != key)
            continue;
        std::size_t index = 0;
        for (const ChannelFrame& c : channels)
            if (chosenChannel(c.name))
                inst.meter->meterSamples(count, index++, c.samples, c.sampleIntervalUs);
        return;
    }
}

std::vector<LoggedValue> MeasurementLogger::tick(std::int64_t utcMs,
                                                 const std::function<bool(const std::string& key)>& online,
                                                 bool* ok) {
    std::vector<LoggedValue> rows;
    {
        std::lock_guard lock(mutex_);
        for (auto& inst : instruments_) {
            // Only now is its latest frame measured, whatever number came since the last tick.
            if (inst.source.count && inst.source.latest) {
                const long long committed = inst.source.count();
                // Any change in the count, not only an increase, triggers one call to latest,
                // however many frames arrived since the last tick.
                if (committed != inst.fetched) {
                    inst.fetched = committed;
                    auto snapshot = inst.source.latest();
                    std::erase_if(snapshot, [&](const ChannelModel& c) { return !chosenChannel(c.name); });
                    inst.meter->latest(std::move(snapshot));
                }
            }
            auto some = inst.meter->tick(config_.measurements, online(inst.key), utcMs, staleTicks_);
            rows.insert(rows.end(), std::make_move_iterator(some.begin()),
                        std::make_move_iterator(some.end()));
        }
    }
    // Every row, gap rows included, is published whether or not the SQLite write succeeds.
    if (publisher_)
        publisher_->publish(rows);
    if (!store_.isOpen()) { // MQTT only
        if (ok)
            *ok = true;
        return rows;
    }
    bool written = true;
    // Adding stops at the first failure, yet flush still runs, and both results decide `written`.
    for (const auto& r : rows)
        if (!store_.add(r)) {
            written = false;
            break;
        }
    written = store_.flush() && written;
    if (!written)
        error_ = store_.error();
    if (ok)
        *ok = written;
    return rows;
}

bool MeasurementLogger::flush() {
    return !store_.isOpen() || store_.flush();
}

} // namespace scope
