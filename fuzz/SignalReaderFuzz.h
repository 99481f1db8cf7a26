#pragma once

// What every reader of another tool's recording (WAV, sigrok session) must hold on arbitrary
// bytes, for channels 0 and 1: never crash or read past the input; a refusal says why; what it
// accepts is one channel at a positive interval, no more than the player holds, and fits the
// player once scaled (every point within the ±4 divisions the scale was chosen for). Its channel
// listing (names) refuses with a text too, and names every channel the reader accepts, as the
// reader names it.

#include "interop/Signal.h"
#include "record/PlaybackChannel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

inline void check(bool ok) {
    if (!ok)
        std::abort();
}

// read(bytes, channel, set, error) is the reader, names(bytes, names, error) its channel listing;
// a WAV holds at most one sample per input byte.
template <typename Read, typename Names>
void checkSignalReader(const std::uint8_t* data, std::size_t size, Read read, Names names,
                       std::size_t samplesPerByte) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> listed;
    std::string listError;
    const bool listedOk = names(bytes, listed, &listError);
    check(listedOk ? !listed.empty() : !listError.empty() && listed.empty());
    for (std::size_t channel : {0, 1}) {
        scope::interop::SignalSet set;
        std::string error;
        if (!read(bytes, channel, set, &error)) {
            check(!error.empty());
            continue;
        }
        check(set.channels.size() == 1 && set.intervalUs > 0);
        check(listedOk && channel < listed.size() && listed[channel] == set.channels[0].name);
        const auto& v = set.channels[0].volts;
        check(!v.empty() && v.size() <= scope::PlaybackChannel::MaxSamples);
        check(samplesPerByte == 0 || v.size() <= size * samplesPerByte);
        scope::PlaybackChannel pb;
        if (scope::interop::toPlayback(set.channels[0], set.intervalUs, "fuzz", pb, &error)) {
            check(pb.samples.size() == v.size() && pb.millivoltsPerDiv >= 1);
            for (std::size_t i = 0; i < v.size(); ++i)
                if (std::isfinite(v[i]) && std::fabs(v[i]) * 1000 / pb.millivoltsPerDiv <= 4)
                    check(std::abs(pb.samples[i]) <= 200);
        }
    }
}

} // namespace fuzzing
