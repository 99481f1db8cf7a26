// scopectl fft SOURCE --channel N [--frames K] [--window W] [--average K] [--out FILE]: the
// spectrum of shown channel N as one JSON object with its five largest peaks:
//
//   {"channel":"CH1","window":"hann","sampleRateHz":..,"binHz":..,"peaks":[{"frequencyHz":..,"dBV":..},...]}
//
// Without --average the spectrum is that of the last frame; with it, the RMS average of the
// frames with weight 1/K (K frames are collected unless --frames says otherwise). --out writes
// every bin as "frequency in Hz,level in dBV" lines.

#include "CommandRegistry.h"
#include "FrameSource.h"
#include "analysis/Fft.h"

#include <array>
#include <charconv>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace scopectl {

namespace {

// Printed after every usage error and on --help.
constexpr const char* Usage =
    "usage: scopectl fft SOURCE --channel N [--frames K] [--window "
    "rect|hann|hamming|blackman-harris|flattop]\n"
    "                    [--average K] [--out FILE]\n"
    "  SOURCE        a PORT, or rec:FILE for a recording (one frame)\n"
    "  --channel N   shown channel, 0 is the first\n"
    "  --frames K    frames to collect from a device (default 1, or K of --average)\n"
    "  --window W    window function (default hann)\n"
    "  --average K   RMS average of the spectra over K frames (2 ... 256)\n"
    "  --out FILE    also write the spectrum as CSV: frequency in Hz, level in dBV, one row per bin\n";

// Every argument error goes to stderr with the usage text and exit code 2.
int usageError(const std::string& why) {
    std::cerr << "scopectl fft: " << why << '\n' << Usage;
    return 2;
}

// to_chars without a precision writes the shortest text that reads back as the same double,
// independent of locale; 32 characters hold any such value.
void appendNumber(std::string& line, double v) {
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    line.append(buf.data(), r.ptr);
}

int runFft(const CommandArgs& args) {
    SourceRequest request{"fft", "", -1, 0};
    FrameOptions options;
    std::string out;
    scope::SpectrumSettings settings;
    // 0 means --average was not given; a given value must lie between 2 and 256.
    long average = 0;
    for (std::size_t i = 0; i < args.size();) {
        std::string value;
        bool missing = false;
        // Help is printed only when it is reached during parsing, so an error in an earlier
        // argument wins.
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << Usage;
            return 0;
        }
        std::string why;
        if (takeFrameOption(args, i, options, why)) {
            if (!why.empty())
                return usageError(why);
        } else if (takeOption(args, i, "--window", value, missing)) {
            const auto w = scope::windowFromKey(value);
            if (missing || !w)
                return usageError(
                    SCOPECTL_TR("--window needs rect, hann, hamming, blackman-harris or flattop"));
            settings.window = *w;
        } else if (takeOption(args, i, "--average", value, missing)) {
            // parseCount enforces the lower bound of 2, and the upper bound of 256 is checked
            // here.
            if (missing || !parseCount(value, average, 2) || average > 256)
                return usageError(SCOPECTL_TR("--average needs a number of frames from 2 to 256"));
        } else if (takeOption(args, i, "--out", value, missing)) {
            if (missing || value.empty())
                return usageError(SCOPECTL_TR("--out needs a file name"));
            out = value;
        } else if (request.source.empty() && args[i].rfind("--", 0) != 0) {
            request.source = args[i++];
        } else {
            return usageError(SCOPECTL_TR("unexpected \"%1\"", {args[i]}));
        }
    }
    // The frame options supply the channel and frame count; takeFrameOption leaves frames at 0
    // when --frames is absent, as the check below relies on.
    request.channel = options.channel;
    request.frames = options.frames;
    if (request.source.empty())
        return usageError(SCOPECTL_TR("no SOURCE given"));
    if (request.channel < 0)
        return usageError(SCOPECTL_TR("--channel is required"));
    if (average > 0) {
        settings.averaging = scope::SpectrumAveraging::Rms;
        settings.averages = static_cast<int>(average);
    }
    // Without --frames the count follows --average, e.g. --average 8 collects 8 frames; with
    // neither, one frame.
    if (request.frames == 0)
        request.frames = average > 0 ? average : 1;

    SourceFrames frames;
    if (const int code = collectFrames(request, frames))
        return code;
    scope::SpectrumAnalyzer analyzer;
    analyzer.configure(settings);
    // Every frame goes through the analyzer in order. With RMS averaging it accumulates them;
    // otherwise last() holds only the final frame's spectrum.
    for (const SourceFrame& f : frames.frames)
        analyzer.analyzeScreen(f.samples, f.mvPerDiv, f.intervalUs);
    const scope::Spectrum& s = analyzer.last();
    // An empty spectrum exits 6 without writing the CSV or JSON.
    if (s.empty()) {
        std::cerr << "scopectl fft: "
                  << SCOPECTL_TR("%1 gave fewer than two samples or no sample interval", {request.source})
                  << '\n';
        return 6;
    }
    if (!out.empty()) {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        std::string text;
        // About 24 characters per "frequency,dBV" row, so the text is usually built without
        // reallocating.
        text.reserve(s.bins() * 24);
        for (std::size_t k = 0; k < s.bins(); ++k) {
            appendNumber(text, s.frequencyOf(k));
            text += ',';
            appendNumber(text, static_cast<double>(s.dBV[k]));
            text += '\n';
        }
        file << text;
        file.close();
        // Checked after close() so that a failed final flush is caught too; a write failure exits
        // 1 and prints no JSON.
        if (!file) {
            std::cerr << "scopectl fft: " << SCOPECTL_TR("cannot write %1", {out}) << '\n';
            return 1;
        }
    }

    // ordered_json keeps the keys in insertion order, giving the field order of the documented
    // object.
    nlohmann::ordered_json j;
    j["channel"] = frames.channelName;
    j["window"] = std::string(scope::windowKey(settings.window));
    j["sampleRateHz"] = s.sampleRateHz;
    j["binHz"] = s.binHz;
    auto peaks = nlohmann::ordered_json::array();
    for (const scope::SpectrumPeak& p : s.peaks)
        peaks.push_back({{"frequencyHz", p.frequencyHz}, {"dBV", p.dBV}});
    j["peaks"] = std::move(peaks);
    // Compact output on one line; the replace handler substitutes invalid UTF-8 in strings such as
    // the channel name instead of throwing.
    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    return 0;
}

// Registers the fft command with its name, synopsis, summary, handler and help text.
const RegisterCommand registration{
    {"fft",
     "fft SOURCE --channel N|CHn [--frames K] [--window rect|hann|hamming|blackman-harris|flattop] "
     "[--average K] "
     "[--out FILE]",
     "spectrum of shown channel N with its five largest peaks as JSON; --out writes every bin as CSV",
     &runFft,
     "  SOURCE              a PORT, or rec:FILE for a recording (one frame)\n"
     "  --channel N|CHn     the shown channel: N counts from 0 (0 is CH1), or its name CH1, CH2…\n"
     "  --frames K          frames to collect from a device (default 1, or K of --average)\n"
     "  --window W          rect, hann (default), hamming, blackman-harris or flattop\n"
     "  --average K         RMS average of the spectra over K frames (2 … 256)\n"
     "  --out FILE          also write the spectrum as CSV: frequency in Hz, level in dBV, one row per bin\n"
     "output: one JSON object: channel, window, sampleRateHz, binHz, peaks (frequencyHz, dBV; the\n"
     "        five largest, largest first; dBV of RMS)\n",
     WaitsOnPeer}};

} // namespace

} // namespace scopectl
