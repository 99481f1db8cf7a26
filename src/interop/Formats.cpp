/*
 * Picks a file format by name or by sniffing the first bytes, and routes reads and writes to the
 * WAV, sigrok-session or CSV code. Writing CSV goes through the recorder, so a volts signal is
 * turned back into int16 sample units at a millivolts-per-division scale. Reading sniffs with
 * headOf. A file whose head cannot be opened is read as CSV, so the CSV reader reports its own
 * error.
 */
#include "interop/Formats.h"

#include "interop/SigrokSession.h"
#include "interop/WavFile.h"
#include "interop/Zip.h"
#include "platform/File.h"
#include "record/CsvRecorder.h"
#include "support/Tr.h"

#include <algorithm>
#include <cmath>

namespace scope::interop {

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// Needs exactly one channel with samples, and a positive finite interval. No channels reports
// NoSamples; more than one reports OneChannel.
bool writeCsv(const std::string& path, const SignalSet& set, std::string* error) {
    if (set.channels.size() != 1)
        return fail(error, set.channels.empty() ? translateText("ExportError", ExportError::NoSamples)
                                                : translateText("ExportError", ExportError::OneChannel));
    const Signal& s = set.channels.front();
    if (s.volts.empty())
        return fail(error, translateText("ExportError", ExportError::NoSamples));
    if (!(set.intervalUs > 0) || !std::isfinite(set.intervalUs))
        return fail(error, translateText("ExportError", ExportError::BadInterval));
    ChannelModel frame;
    frame.name = s.name;
    if (s.millivoltsPerDiv > 0) {
        frame.millivoltsPerDiv = s.millivoltsPerDiv;
        frame.samples.resize(s.volts.size());
        // Volts times 1000 gives mV, dividing by mV/div gives divisions, and UnitsPerDiv gives
        // sample units, with the sign inverted. At 500 mV/div this is -2·UnitsPerDiv per volt. NaN
        // becomes 0, and values are clamped to the int16 range before rounding, so the cast cannot
        // overflow.
        const double unitsPerVolt = -1000.0 * UnitsPerDiv / s.millivoltsPerDiv;
        for (std::size_t i = 0; i < s.volts.size(); ++i)
            frame.samples[i] = static_cast<std::int16_t>(std::lround(
                std::clamp(std::isnan(s.volts[i]) ? 0.0 : s.volts[i] * unitsPerVolt, -32768.0, 32767.0)));
    } else {
        // Without a scale, toPlayback chooses both the scale and the samples.
        PlaybackChannel scaled;
        if (!toPlayback(s, set.intervalUs, path, scaled, error))
            return false;
        frame.millivoltsPerDiv = scaled.millivoltsPerDiv;
        frame.samples = std::move(scaled.samples);
    }
    CsvRecorder recorder;
    const auto header = csvHeaderLines("Scope", 0, set.intervalUs, s.name, frame.millivoltsPerDiv);
    if (!recorder.open(path, header, {s.name + "_mV"}, set.intervalUs))
        return fail(error, translateText("ExportError", ExportError::CannotCreate));
    const bool ok = recorder.appendFrame(frame, frame.millivoltsPerDiv);
    // The recorder is closed even when the append failed; either failure reports WriteFailed.
    if (!recorder.close() || !ok)
        return fail(error, translateText("ExportError", ExportError::WriteFailed));
    return true;
}

// Up to 12 first bytes of a regular file; false when it cannot be opened.
bool headOf(const std::string& path, std::string& head) {
    File file;
    if (!file.open(path, File::Mode::Read))
        return false;
    // Not a plain file (a FIFO, a device): no head to read, and a read could wait for ever.
    FileInfo info;
    char buf[12];
    // When info fails or the file is not regular, n is 0 and head stays empty. The open still
    // succeeded, so the function returns true.
    const long long n = file.info(info) && info.regular ? file.read(buf, sizeof buf) : 0;
    head.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
}

// Maps the whole file and hands its bytes to the WAV reader or, for any other format, to the
// sigrok reader, so only those two formats are passed in.
bool readOther(const std::string& path, FileFormat format, std::size_t channel, SignalSet& out,
               std::string* error) {
    MappedFile file;
    if (!file.open(path))
        return fail(error, translateText("CsvError", CsvError::CannotOpen));
    return format == FileFormat::Wav ? readWav(file.bytes(), channel, out, error)
                                     : readSigrokSession(file.bytes(), channel, out, error);
}

} // namespace

// Only the exact lowercase names match; anything else gives nullopt.
std::optional<FileFormat> formatNamed(std::string_view name) {
    if (name == "csv")
        return FileFormat::Csv;
    if (name == "wav")
        return FileFormat::Wav;
    if (name == "sr")
        return FileFormat::Sigrok;
    return std::nullopt;
}

// Csv, and any value not listed, gives "csv".
const char* formatName(FileFormat format) {
    switch (format) {
    case FileFormat::Wav:
        return "wav";
    case FileFormat::Sigrok:
        return "sr";
    default:
        return "csv";
    }
}

bool exportSignals(const std::string& path, FileFormat format, const SignalSet& set, std::string* error) {
    switch (format) {
    case FileFormat::Wav:
        return writeWav(path, set, error);
    case FileFormat::Sigrok:
        return writeSigrokSession(path, set, error);
    default:
        return writeCsv(path, set, error);
    }
}

FileFormat sniffFormat(std::string_view head) {
    if (looksLikeWav(head))
        return FileFormat::Wav;
    if (looksLikeZip(head))
        return FileFormat::Sigrok;
    return FileFormat::Csv;
}

// For CSV the channel argument is ignored. Otherwise only set.channels.front() is converted, so a
// reader that succeeds must return at least one channel.
bool openRecording(PlaybackChannel& target, const std::string& path, std::size_t channel,
                   std::string* error) {
    std::string head;
    const FileFormat format = headOf(path, head) ? sniffFormat(head) : FileFormat::Csv;
    if (format == FileFormat::Csv)
        return readCsv(target, path, error);
    SignalSet set;
    if (!readOther(path, format, channel, set, error))
        return false;
    return toPlayback(set.channels.front(), set.intervalUs, path, target, error);
}

// Unlike openRecording, a head that cannot be opened is an error here. A CSV yields one empty
// name, because its name is only known after reading it.
bool recordingChannels(const std::string& path, std::vector<std::string>& names, std::string* error) {
    names.clear();
    std::string head;
    if (!headOf(path, head))
        return fail(error, translateText("CsvError", CsvError::CannotOpen));
    const FileFormat format = sniffFormat(head);
    if (format == FileFormat::Csv) {
        names.emplace_back();
        return true;
    }
    MappedFile file;
    if (!file.open(path))
        return fail(error, translateText("CsvError", CsvError::CannotOpen));
    return format == FileFormat::Wav ? wavChannelNames(file.bytes(), names, error)
                                     : sigrokChannelNames(file.bytes(), names, error);
}

bool readSignals(const std::string& path, std::size_t channel, SignalSet& out, std::string* error) {
    out = SignalSet{};
    std::string head;
    const FileFormat format = headOf(path, head) ? sniffFormat(head) : FileFormat::Csv;
    if (format != FileFormat::Csv)
        return readOther(path, format, channel, out, error);
    // A CSV holds only channel 0; any other index reports NoSuchChannel.
    if (channel != 0)
        return fail(error, translateText("WavError", WavError::NoSuchChannel));
    PlaybackChannel pb;
    if (!readCsv(pb, path, error))
        return false;
    out.intervalUs = pb.intervalUs;
    out.channels.push_back(signalOf(pb));
    return true;
}

} // namespace scope::interop
