/*
 * Turns command-line arguments into an InstrumentConfig in several passes. The first scan
 * separates recognised options, with their values, from everything else. Then the channel count
 * and types are applied, then hidden channels, then every other option, so per-channel settings
 * and --hide see the final channel list. Each value is range-checked before it is stored. The
 * first bad value stops parsing with a one-line error, and config may already hold changes from
 * earlier passes.
 */
#include "sim/InstrumentOptions.h"

#include <charconv>
#include <functional>
#include <map>

namespace scope::sim {

// Every option listed here must also be a key of takesValue in parseInstrumentOptions; otherwise
// it is passed through to rest instead of being applied.
const char* const InstrumentOptionsHelp =
    "instrument:\n"
    "  --name TEXT              device name (\"N\")\n"
    "  --unique-id N            unique number (\"I\")\n"
    "  --board N                board code (\"A\")\n"
    "  --version N              firmware version code (\"B\")\n"
    "  --channels N             number of channels (\"CHAMOUNT\")\n"
    "  --types T,T,...          channel type per channel (6 = not shown)\n"
    "  --hide CH                channel CH is not shown (repeatable)\n"
    "  --fps F                  frames per second\n"
    "  --sample-interval N      time between samples in 10 ns units\n"
    "  --points-per-message N   points per channel in one data message\n"
    "  --run                    stream without waiting for the run command\n"
    "signal (value for all channels, or CH=value):\n"
    "  --wave sine|square|triangle|dc\n"
    "  --freq HZ  --vpp MV  --offset MV  --duty PERCENT\n"
    "  --vacc N                 calibration at 1000 mV/div (\"VAcc\")\n"
    "  --zero CODE              zero code (\"Zero\")\n"
    "  --range MV               volts per division at power-up, in mV\n"
    "faults:\n"
    "  --silent                 never answer\n"
    "  --bad-first-message      answer the first identity query with a report first\n"
    "  --garbage-every N        stray bytes before every Nth message\n"
    "  --bad-base64-every N     every Nth data message is not valid base64\n"
    "  --split-writes           write every message in several pieces\n"
    "  --disconnect-after N     unplug after N frames\n"
    "  --drop-channel-replies N leave the first N channel-type queries unanswered\n"
    "  --seed N                 seed of the fault generator\n";

// std::from_chars ignores the locale and accepts a leading '-' but not '+' or whitespace. The
// whole text must be consumed, so "12a" and "" fail, and a value out of int range fails with
// result_out_of_range. On failure out is left unchanged.
bool parseIntText(std::string_view text, int& out) {
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty())
        return false;
    out = v;
    return true;
}

// The same whole-text rule applies to doubles. Exponent forms like "1e3" parse, and so do "inf"
// and "nan", so callers must range-check the result.
bool parseDoubleText(std::string_view text, double& out) {
    double v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty())
        return false;
    out = v;
    return true;
}

namespace {

using ChannelSetter = std::function<bool(ChannelConfig&, std::string_view)>;

// "V" applies to every channel, "CH=V" to channel CH (from 1).
bool applyPerChannel(InstrumentConfig& config, std::string_view value, const ChannelSetter& set) {
    // Without '=', the setter runs on each channel in order and stops at the first failure, so
    // earlier channels may already be changed. With zero channels, any value is accepted
    // unchecked.
    const auto eq = value.find('=');
    if (eq == std::string_view::npos) {
        for (auto& ch : config.channels)
            if (!set(ch, value))
                return false;
        return true;
    }
    // Example: "2=5000" gives index 2 and stores "5000" into channels[1]; "3=5000" with two
    // channels fails the bound check.
    int index = 0;
    if (!parseIntText(value.substr(0, eq), index) || index < 1 ||
        static_cast<std::size_t>(index) > config.channels.size())
        return false;
    return set(config.channels[static_cast<std::size_t>(index - 1)], value.substr(eq + 1));
}

// Builds a setter that parses an int and stores it through the pointer-to-member only when it lies
// in [low, high]. One setter serves every channel applyPerChannel hands it.
ChannelSetter intField(int ChannelConfig::*field, int low, int high) {
    return [field, low, high](ChannelConfig& ch, std::string_view v) {
        int n;
        if (!parseIntText(v, n) || n < low || n > high)
            return false;
        ch.*field = n;
        return true;
    };
}

// This works like intField but writes a member of the channel's WaveConfig.
ChannelSetter waveInt(int WaveConfig::*field, int low, int high) {
    return [field, low, high](ChannelConfig& ch, std::string_view v) {
        int n;
        if (!parseIntText(v, n) || n < low || n > high)
            return false;
        ch.wave.*field = n;
        return true;
    };
}

// Leaves out untouched unless the text parses and lies in [low, high].
bool setInt(std::string_view v, int& out, int low, int high) {
    int n;
    if (!parseIntText(v, n) || n < low || n > high)
        return false;
    out = n;
    return true;
}

} // namespace

bool parseInstrumentOptions(const std::vector<std::string>& args, InstrumentConfig& config,
                            std::vector<std::string>& rest, std::string& error) {
    // true means the option consumes a value, false marks a flag. Names missing here, including
    // their values, go to rest in their original order.
    static const std::map<std::string, bool, std::less<>> takesValue = {
        {"--name", true},
        {"--unique-id", true},
        {"--board", true},
        {"--version", true},
        {"--channels", true},
        {"--types", true},
        {"--hide", true},
        {"--fps", true},
        {"--sample-interval", true},
        {"--points-per-message", true},
        {"--run", false},
        {"--wave", true},
        {"--freq", true},
        {"--vpp", true},
        {"--offset", true},
        {"--duty", true},
        {"--vacc", true},
        {"--zero", true},
        {"--range", true},
        {"--silent", false},
        {"--bad-first-message", false},
        {"--garbage-every", true},
        {"--bad-base64-every", true},
        {"--split-writes", false},
        {"--disconnect-after", true},
        {"--drop-channel-replies", true},
        {"--seed", true},
    };

    // Split into ours and the rest; "--opt=value" is accepted as well as "--opt value".
    std::vector<std::pair<std::string, std::string>> ours;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const auto eq = name.find('=');
        // Only arguments starting with "--" are split at '=', so a following value such as
        // "2=5000" for --freq stays whole. An unknown "--x=1" is looked up as "--x" but goes to
        // rest in its original full form.
        const bool inlineValue = name.starts_with("--") && eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        auto it = takesValue.find(name);
        if (it == takesValue.end()) {
            rest.push_back(args[i]);
            continue;
        }
        // A value-taking option given without '=' consumes the next argument whatever it is. If
        // nothing follows, it is an error.
        if (it->second && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        ours.emplace_back(name, value);
    }

    // Returns false so that each check can end with return bad(...).
    auto bad = [&](const std::string& name, const std::string& value) {
        error = "bad value for " + name + ": " + value;
        return false;
    };

    // The channel set first, so that per-channel options see every channel.
    for (const auto& [name, value] : ours) {
        // Both --channels and --types are handled in argument order in this one loop. "--types
        // 1,2,3 --channels 2" ends with two channels, while "--channels 2 --types 1,2,3" ends with
        // three, because --types only grows the list. A resize keeps existing channel settings and
        // appends default ones.
        if (name == "--channels") {
            int n;
            if (!setInt(value, n, 0, 16))
                return bad(name, value);
            config.channels.resize(static_cast<std::size_t>(n));
        } else if (name == "--types") {
            std::vector<int> types;
            std::string_view v = value;
            // Splits at commas, and each item must be 0 to 255. An empty item, as in "1,,2" or a
            // trailing comma, fails. Example: "0,6" sets channel 1 to type 0 and channel 2 to type
            // 6.
            while (true) {
                const auto comma = v.find(',');
                int t;
                if (!setInt(v.substr(0, comma), t, 0, 255))
                    return bad(name, value);
                types.push_back(t);
                if (comma == std::string_view::npos)
                    break;
                v.remove_prefix(comma + 1);
            }
            if (types.size() > 16)
                return bad(name, value);
            // Channels beyond the given list keep their type.
            if (config.channels.size() < types.size())
                config.channels.resize(types.size());
            for (std::size_t i = 0; i < types.size(); ++i)
                config.channels[i].type = types[i];
        }
    }
    // This runs after --types has been applied, so --hide wins over a type given there regardless
    // of argument order. Its range check also uses the final channel count.
    for (const auto& [name, value] : ours) {
        if (name == "--hide") {
            int ch;
            if (!setInt(value, ch, 1, static_cast<int>(config.channels.size())))
                return bad(name, value);
            config.channels[static_cast<std::size_t>(ch - 1)].type = 6;
        }
    }

    // Options are applied in argument order, so for a scalar option given twice the last value
    // stays.
    for (const auto& [name, value] : ours) {
        bool ok = true;
        if (name == "--channels" || name == "--types" || name == "--hide") {
            continue;
        } else if (name == "--name") {
            config.name = value;
        } else if (name == "--unique-id") {
            // Accepts the full int range.
            ok = setInt(value, config.uniqueId, -2147483647 - 1, 2147483647);
        } else if (name == "--board") {
            ok = setInt(value, config.board, 0, 2147483647);
        } else if (name == "--version") {
            // The lower bound of -1 lets the firmware version code be -1.
            ok = setInt(value, config.version, -1, 2147483647);
        } else if (name == "--fps") {
            // The frame rate must be greater than 0 and at most 1000; nan fails the comparison.
            ok = parseDoubleText(value, config.framesPerSecond) && config.framesPerSecond > 0 &&
                 config.framesPerSecond <= 1000;
        } else if (name == "--sample-interval") {
            ok = setInt(value, config.sampleInterval, 1, 100000000);
        } else if (name == "--points-per-message") {
            ok = setInt(value, config.pointsPerMessage, 1, 4096);
        } else if (name == "--run") {
            config.runAtStart = true;
        } else if (name == "--wave") {
            // An unknown shape name leaves the channel's shape unchanged and fails the option.
            ok = applyPerChannel(config, value, [](ChannelConfig& ch, std::string_view v) {
                const auto shape = waveShapeFromName(v);
                if (shape)
                    ch.wave.shape = *shape;
                return shape.has_value();
            });
        } else if (name == "--freq") {
            ok = applyPerChannel(config, value, [](ChannelConfig& ch, std::string_view v) {
                double f;
                if (!parseDoubleText(v, f) || f < 0 || f > 1e9)
                    return false;
                ch.wave.frequencyHz = f;
                return true;
            });
        } else if (name == "--duty") {
            ok = applyPerChannel(config, value, [](ChannelConfig& ch, std::string_view v) {
                double d;
                if (!parseDoubleText(v, d) || d < 0 || d > 100)
                    return false;
                // The percent value is stored as a fraction, so "--duty 25" stores 0.25.
                ch.wave.duty = d / 100.0;
                return true;
            });
        } else if (name == "--vpp") {
            ok = applyPerChannel(config, value, waveInt(&WaveConfig::peakToPeakMv, 0, 100000000));
        } else if (name == "--offset") {
            ok = applyPerChannel(config, value, waveInt(&WaveConfig::offsetMv, -100000000, 100000000));
        } else if (name == "--vacc") {
            ok = applyPerChannel(config, value, intField(&ChannelConfig::vaccAt1000mV, 1, 100000000));
        } else if (name == "--zero") {
            ok = applyPerChannel(config, value, intField(&ChannelConfig::zero, 0, 4095));
        } else if (name == "--range") {
            // The value must map to a range index; rangeIndexForMillivolts returns a negative
            // index for any other value, and that rejects it.
            ok = applyPerChannel(config, value, [](ChannelConfig& ch, std::string_view v) {
                int mv;
                if (!parseIntText(v, mv) || rangeIndexForMillivolts(mv) < 0)
                    return false;
                ch.rangeIndex = rangeIndexForMillivolts(mv);
                return true;
            });
        } else if (name == "--silent") {
            config.faults.silent = true;
        } else if (name == "--bad-first-message") {
            config.faults.badFirstMessage = true;
        } else if (name == "--garbage-every") {
            ok = setInt(value, config.faults.garbageEvery, 0, 1000000);
        } else if (name == "--bad-base64-every") {
            ok = setInt(value, config.faults.badBase64Every, 0, 1000000);
        } else if (name == "--split-writes") {
            config.faults.splitWrites = true;
        } else if (name == "--disconnect-after") {
            ok = setInt(value, config.faults.disconnectAfterFrames, 0, 2147483647);
        } else if (name == "--drop-channel-replies") {
            ok = setInt(value, config.faults.dropChannelReplies, 0, 2147483647);
        } else if (name == "--seed") {
            // The seed is parsed as a non-negative int and then widened, so seeds above 2147483647
            // cannot be given.
            int seed;
            ok = setInt(value, seed, 0, 2147483647);
            if (ok)
                config.faults.seed = static_cast<std::uint32_t>(seed);
        }
        if (!ok)
            return bad(name, value);
    }
    return true;
}

} // namespace scope::sim
