#pragma once

// What the client knows of an instrument's settings, from its reports ({"M":4,"P":...}): the
// identity, the channel types (type 6 is a channel that is not shown), each shown channel's
// range and calibration, the sample interval and the run state. A plain class: the session
// feeds it reports under its own mutex and acts on what each report changed.

#include "protocol/MessageCodec.h"
#include "protocol/WaveformIntake.h"

#include <cstddef>
#include <string>
#include <vector>

namespace scope {

class SettingsMirror {
public:
    // What one report changed, for the session to act on.
    struct Effect {
        bool stateChanged = false;         // a shown setting or the identity changed
        bool channelsChanged = false;      // a channel type arrived
        bool channelsKnown = false;        // ... and now every type is known
        std::vector<std::size_t> rescaled; // channels whose scale changed
    };

    // After a successful handshake: the identity, the name (empty: none), unknown types, and
    // ranges and sample interval not known until reported again.
    void startWith(const DeviceIdentity& identity, std::string name);
    Effect applyReport(const Json& report);

    const DeviceIdentity& identity() const { return identity_; }
    const std::string& name() const { return name_; }
    const std::vector<int>& channelTypes() const { return channelTypes_; }
    int shownChannelCount() const { return shownChannelCount_; }
    int rangeIndexOf(int channel) const;
    double sampleIntervalUs() const { return sampleIntervalUs_; }
    int deviceRunState() const { return deviceRunState_; }
    void setDeviceRunState(int state) { deviceRunState_ = state; }
    int anomalyCount() const { return anomalies_; }
    bool calibrationKnown() const;
    bool rangesKnown() const;
    ChannelScale scaleOf(std::size_t channel) const;

private:
    bool rebuildChannels();

    DeviceIdentity identity_{};
    std::string name_;
    std::vector<int> channelTypes_;
    int shownChannelCount_ = 0;
    std::vector<int> rangeIndex_;
    std::vector<int> vacc_;
    std::vector<char> rangeReported_;
    std::vector<int> zero_;
    double sampleIntervalUs_ = 0;
    int deviceRunState_ = 0;
    int anomalies_ = 0;
};

} // namespace scope
