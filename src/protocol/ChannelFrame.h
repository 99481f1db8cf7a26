#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scope {

// One channel as a DeviceSession receives it: the raw codes of the frame being received in a
// ring, the last committed frame in screen units (50 per division, positive downward), and the
// settings the session knows for it. The model's ChannelModel is built from it.
struct ChannelFrame {
    struct Accumulator {
        std::vector<std::int16_t> raw;       // ring of capacity + 1 raw codes
        std::vector<std::int16_t> committed; // last committed frame in screen units
        std::size_t writeIndex = 0;
        std::size_t pending = 0;
        int capacity = 0;
    };

    std::string name;
    int recordLength = 600;
    int rangeIndex = 6;
    double sampleIntervalUs = 0;
    int millivoltsPerDiv = 0;
    std::vector<std::int16_t> samples; // the committed frame, in snapshots
    Accumulator accumulator;
    double sampleScale = 0;
    double zeroCode = 0;

    void setRecordLength(int n);
    void appendRaw(std::int16_t code);
    // Appends codes[0], codes[stride], ... (count codes); the bulk form of appendRaw.
    void appendRawStrided(const std::int16_t* codes, std::size_t count, std::size_t stride);
    // Converts the last `capacity` pending codes: (zero - code) x scale, limited to +-32767.
    void commitFrame();
    void resetAccumulation() { accumulator.pending = 0; }
    void setScale(double scale, double zero) {
        sampleScale = scale;
        zeroCode = zero;
    }
};

} // namespace scope
