/*
 * Mirrors the instrument's settings from its report messages. startWith resets per-connection
 * state from the handshake identity; applyReport dispatches each report on its "P" code, updates
 * the state and returns an Effect naming what changed; scaleOf, rangeIndexOf, calibrationKnown and
 * rangesKnown answer from that state. Range, calibration and reported flags exist only for shown
 * channels and are sized by rebuildChannels once every channel type is known, so until then range
 * reports count as anomalies and calibration reports are ignored.
 */
#include "protocol/SettingsMirror.h"

#include <algorithm>

namespace scope {

void SettingsMirror::startWith(const DeviceIdentity& identity, std::string name) {
    identity_ = identity;
    if (!name.empty())
        name_ = std::move(name);
    // Every type becomes unknown (-1), so rebuildChannels returns false until each is reported
    // again; a negative count gives no channels. The shown-channel arrays are kept as they were.
    channelTypes_.assign(static_cast<std::size_t>(std::max(0, identity.channelCount)), -1);
    // After a reconnection the instrument may have powered up elsewhere: what it reported before
    // is not known again until it reports it.
    std::fill(rangeReported_.begin(), rangeReported_.end(), 0);
    sampleIntervalUs_ = 0;
}

int SettingsMirror::rangeIndexOf(int channel) const {
    if (channel < 0 || static_cast<std::size_t>(channel) >= rangeIndex_.size())
        return DefaultRangeIndex;
    return rangeIndex_[static_cast<std::size_t>(channel)];
}

bool SettingsMirror::calibrationKnown() const {
    return shownChannelCount_ > 0 && vacc_.size() == static_cast<std::size_t>(shownChannelCount_) &&
           std::all_of(vacc_.begin(), vacc_.end(), [](int v) { return v > 0; });
}

bool SettingsMirror::rangesKnown() const {
    return shownChannelCount_ > 0 && rangeReported_.size() == static_cast<std::size_t>(shownChannelCount_) &&
           std::all_of(rangeReported_.begin(), rangeReported_.end(), [](char r) { return r != 0; });
}

ChannelScale SettingsMirror::scaleOf(std::size_t i) const {
    ChannelScale s;
    if (i >= vacc_.size())
        return s;
    int r = i < rangeIndex_.size() ? rangeIndex_[i] : DefaultRangeIndex;
    if (r < 0 || r > 14)
        r = DefaultRangeIndex;
    s.rangeIndex = r;
    s.calibrated = vacc_[i] > 0;
    if (s.calibrated) {
        // E.g. VAcc 2000 at index 6 (1000 mV) gives 20 * 50 / 1000 = 1.0. An uncalibrated channel
        // keeps ChannelScale's defaults.
        s.scale = (vacc_[i] / 100.0) * 50.0 / RangeTable[static_cast<std::size_t>(r)];
        s.zero = zero_[i];
    }
    return s;
}

// True once every channel type is known. The shown channels start over (default range, no
// calibration) only when their number changed.
bool SettingsMirror::rebuildChannels() {
    for (int t : channelTypes_)
        if (t < 0)
            return false;
    shownChannelCount_ = static_cast<int>(std::count_if(channelTypes_.begin(), channelTypes_.end(),
                                                        [](int t) { return t != ChannelTypeHidden; }));
    const auto n = static_cast<std::size_t>(shownChannelCount_);
    // An unchanged shown count keeps ranges and calibration; a different count resets all four
    // arrays to default range, unreported and uncalibrated.
    if (rangeIndex_.size() == n)
        return true;
    rangeIndex_.assign(n, DefaultRangeIndex);
    rangeReported_.assign(n, 0);
    vacc_.assign(n, 0);
    zero_.assign(n, 0);
    return true;
}

SettingsMirror::Effect SettingsMirror::applyReport(const Json& msg) {
    Effect effect;
    switch (intOr(msg, "P", -1)) {
    case ParamCode::SampleInterval: {
        const int c = intOr(msg, "C", -1);
        if (c < 0)
            break;
        // E.g. C 250 gives 2.5.
        sampleIntervalUs_ = c / 100.0;
        effect.stateChanged = true;
        break;
    }
    case ParamCode::ChannelRange: {
        const int s = intOr(msg, "S", -1);
        const auto v = msg.find("VDIVV");
        // Counted as an anomaly when the channel is not shown, including before every channel type
        // is known; a report without an integer VDIVV changes nothing.
        if (s < 0 || static_cast<std::size_t>(s) >= rangeIndex_.size()) {
            ++anomalies_;
        } else if (v != msg.end() && v->is_number_integer()) {
            // VDIVV must be a RangeTable value exactly: 2000 gives index 7, 300 is an anomaly.
            const int idx = rangeIndexForMillivolts(intOr(msg, "VDIVV", -1));
            if (idx < 0) {
                ++anomalies_;
                break;
            }
            const auto u = static_cast<std::size_t>(s);
            rangeIndex_[u] = idx;
            if (u < rangeReported_.size())
                rangeReported_[u] = 1;
            effect.rescaled.push_back(u);
            effect.stateChanged = true;
        }
        break;
    }
    case ParamCode::RunState: {
        const int c = intOr(msg, "C", -1);
        if (c < 0)
            break;
        deviceRunState_ = c;
        effect.stateChanged = true;
        break;
    }
    case ParamCode::Identity: {
        // Only the board, the version and the name may change after the handshake.
        DeviceIdentity id;
        if (!parseIdentityValue(msg, id))
            break;
        if (id.board != identity_.board || id.version != identity_.version) {
            identity_.board = id.board;
            identity_.version = id.version;
            effect.stateChanged = true;
        }
        std::string n = wideStringOf(msg, "N");
        if (!n.empty() && n != name_) {
            name_ = std::move(n);
            effect.stateChanged = true;
        }
        break;
    }
    case ParamCode::ChannelType: {
        const int s = intOr(msg, "S", -1);
        const int type = intOr(msg, "ChType", -1);
        if (s < 0 || type < 0)
            break;
        // Channel numbers beyond the handshake's count grow the table, the new slots unknown.
        if (static_cast<std::size_t>(s) >= channelTypes_.size())
            channelTypes_.resize(static_cast<std::size_t>(s) + 1, -1);
        channelTypes_[static_cast<std::size_t>(s)] = type;
        effect.channelsKnown = rebuildChannels();
        // Set even when some type is still unknown; channelsKnown tells whether the shown channels
        // were rebuilt.
        effect.channelsChanged = true;
        break;
    }
    case ParamCode::Calibration: {
        const int s = intOr(msg, "S", -1);
        if (s < 0 || static_cast<std::size_t>(s) >= vacc_.size())
            break;
        const int va = intOr(msg, "VAcc", -1);
        const int z = intOr(msg, "Zero", -1);
        // A non-positive VAcc or negative Zero keeps the stored value, yet the channel is still
        // listed as rescaled.
        if (va > 0)
            vacc_[static_cast<std::size_t>(s)] = va;
        if (z >= 0)
            zero_[static_cast<std::size_t>(s)] = z;
        effect.rescaled.push_back(static_cast<std::size_t>(s));
        break;
    }
    default:
        break;
    }
    return effect;
}

} // namespace scope
