#pragma once

#include "interop/Signal.h"
#include "record/PlaybackChannel.h"

#include <optional>
#include <string>
#include <string_view>

namespace scope::interop {

enum class FileFormat { Csv, Wav, Sigrok };

// "csv", "wav", "sr".
std::optional<FileFormat> formatNamed(std::string_view name);
const char* formatName(FileFormat format);

// Writes the set in the format. CSV holds one channel, in the recorder's own layout, at the
// channel's scale (or, when it has none, the one that fills ±4 divisions).
bool exportSignals(const std::string& path, FileFormat format, const SignalSet& set, std::string* error);

// The format of a file by its first bytes: RIFF/WAVE, a zip (sigrok session), else CSV.
FileFormat sniffFormat(std::string_view head);

// Opens any recording the player takes: a WAV or sigrok session (the channel'th channel,
// 0-based, scaled to fill ±4 divisions) or a CSV, which keeps the CSV reader's own handling
// and errors. Texts as the readers give them; CsvError::CannotOpen when the file cannot be read.
bool openRecording(PlaybackChannel& target, const std::string& path, std::size_t channel, std::string* error);
// The names of the channels a recording holds, one of which openRecording takes: a WAV file's
// or sigrok session's from its header or metadata alone, a CSV's one channel (without reading
// it: its name comes with the read). Texts as the readers give them.
bool recordingChannels(const std::string& path, std::vector<std::string>& names, std::string* error);
// The same in volts (for scripts): WAV and sigrok samples as stored, CSV as the player reads it.
bool readSignals(const std::string& path, std::size_t channel, SignalSet& out, std::string* error);

} // namespace scope::interop
