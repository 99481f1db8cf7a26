// The WAV reader on arbitrary bytes: it must never crash or read past the input, and what it
// accepts must fit the player once scaled (every point within the ±4 divisions it chose).

#include "interop/WavFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void check(bool ok) {
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t channel : {0, 1}) {
        scope::interop::SignalSet set;
        std::string error;
        if (!scope::interop::readWav(bytes, channel, set, &error)) {
            check(!error.empty());
            continue;
        }
        check(set.channels.size() == 1 && set.intervalUs > 0);
        const auto& v = set.channels[0].volts;
        check(!v.empty() && v.size() <= scope::PlaybackChannel::MaxSamples && v.size() <= size);
        scope::PlaybackChannel pb;
        if (scope::interop::toPlayback(set.channels[0], set.intervalUs, "fuzz.wav", pb, &error)) {
            check(pb.samples.size() == v.size() && pb.millivoltsPerDiv >= 1);
            for (std::size_t i = 0; i < v.size(); ++i)
                if (std::isfinite(v[i]) && std::fabs(v[i]) * 1000 / pb.millivoltsPerDiv <= 4)
                    check(std::abs(pb.samples[i]) <= 200);
        }
    }
    return 0;
}
