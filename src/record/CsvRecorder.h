#pragma once

#include "model/ChannelModel.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

// Where the bytes of a recording go. The file sink is the real one; a recorder only ever talks
// to this interface, so a failing disk is the same code path as any other failing sink.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual bool write(std::string_view bytes) = 0; // all bytes accepted
    virtual bool flush() = 0;                       // buffered bytes reached the file
    virtual bool close() = 0;                       // final flush and release
    // After a failed write: drops what is still buffered, cuts the file back to the end of its
    // last whole line and returns that line (without its line end; empty when none is left).
    // Nothing when the sink cannot tell.
    virtual std::optional<std::string> cutToLastLine() { return std::nullopt; }
};

// Opens path for writing (creating missing parent folders, truncating the file). Null on failure.
std::unique_ptr<RecordSink> openRecordFile(const std::string& path);
// The path of part n (2, 3 …) of a split recording whose first part is path.
std::string recordPartPath(const std::string& path, int n);

// One recording in the CSV form the playback reader takes back:
//
//   EF BB BF                                   UTF-8 byte order mark
//   # 设备: <name> uniqueId=<n>\r\n            three comment lines
//   # 采样: <us>.3f us/点 时基: <per div>\r\n
//   # 档位: <channel>=<mV/div> mV/div\r\n
//   n,t_us,<channel>_mV\r\n                    column line
//   <row>,<row * interval>.3f,<mV>\r\n         one row per sample, rows numbered across the file
//
// Numbers always use "." as decimal point. A failed write or flush cuts the file back to its last
// whole row, closes it and the recorder reports it with the number of rows the file holds;
// nothing is dropped silently.
class CsvRecorder {
public:
    CsvRecorder() = default;
    ~CsvRecorder();
    CsvRecorder(const CsvRecorder&) = delete;
    CsvRecorder& operator=(const CsvRecorder&) = delete;

    bool open(const std::string& path, const std::vector<std::string>& headerLines,
              const std::vector<std::string>& columnNames, double intervalUs);
    // The same onto a sink the caller opened; path is what the recorder reports.
    bool open(std::unique_ptr<RecordSink> sink, std::string path, const std::vector<std::string>& headerLines,
              const std::vector<std::string>& columnNames, double intervalUs);

    // Splits the recording into parts of about `bytes` each (0: one file): once a part holds that
    // much, the next frame goes to "<stem>-part2<ext>", "-part3" … beside the first, each a
    // complete recording with the same header; rows stay numbered across the parts.
    void splitEvery(std::uint64_t bytes) { splitBytes_ = bytes; }
    std::uint64_t splitBytes() const { return splitBytes_; }
    int parts() const { return parts_; }

    // Appends one frame of the model's samples. False when the write failed: the file is then
    // closed and failed() is true.
    bool appendFrame(const ChannelModel& model, int mvPerDiv);
    // Flushes and closes; false when the final flush or close failed.
    bool close();

    bool isOpen() const { return sink_ != nullptr; }
    bool failed() const { return failed_; }
    const std::string& path() const { return path_; }
    double intervalUs() const { return intervalUs_; }
    std::int64_t rows() const { return rows_; }

    static constexpr int FlushEveryFrames = 20;

private:
    bool fail();

    bool nextPart();

    std::unique_ptr<RecordSink> sink_;
    std::string path_;
    std::string head_;
    std::uint64_t splitBytes_ = 0;
    std::uint64_t partBytes_ = 0;
    int parts_ = 0;
    double intervalUs_ = 0;
    std::int64_t rows_ = 0;
    int unflushed_ = 0;
    bool failed_ = false;
    std::string buffer_;
};

// The three comment lines of a recording (without "# " and line ends).
std::vector<std::string> csvHeaderLines(const std::string& deviceName, long long uniqueId, double intervalUs,
                                        const std::string& channelName, int mvPerDiv);

// Creates a new empty file folder/prefix + "YYYYMMDD_hhmmss" + extension (then -2 ... -999
// before the extension) and returns its path. The file is created exclusively, so two callers
// never get the same name and no existing file is touched. Missing folders are created; an
// empty folder means the current directory. Empty when no name could be created.
std::string timestampedName(const std::string& folder, const std::string& prefix,
                            const std::string& extension);
std::string timestampedName(const std::string& folder, const std::string& prefix,
                            const std::string& extension, const std::tm& localTime);

// Default folder of recordings and screenshots, for the window and scopectl alike: the user's
// documents folder + "/Scope" ($XDG_DOCUMENTS_DIR, else the one named in user-dirs.dirs, else
// $HOME/Documents); "." when none is known.
std::string defaultRecordDir();

// Cuts text to at most n UTF-16 code units without splitting a character.
std::string truncateUtf16(const std::string& text, std::size_t n);

} // namespace scope
