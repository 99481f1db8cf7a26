#pragma once

#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

// Streaming parser of a recording (the format is described at readCsv in PlaybackChannel.h).
// Bytes go in by chunks of any size; samples come out in screen units, appended to a vector the
// caller owns and may drain between chunks, so memory is bounded by what the caller keeps: only
// an unfinished line is carried between chunks (at most MaxLine bytes of it).
class CsvStreamParser {
public:
    static constexpr std::size_t MaxLine = 1 << 20;

    // maxSamples: the read stops with CsvError::TooLarge when one more would be stored.
    explicit CsvStreamParser(std::uint64_t maxSamples = UINT64_MAX) : maxSamples_(maxSamples) {}
    // A parser that starts at a data row of a file whose header `header` has read.
    static CsvStreamParser dataRowsOf(const CsvStreamParser& header);

    // Parses the complete lines of chunk (after the line carried from the last call). False
    // when the read must stop; error() says why.
    bool feed(std::string_view chunk, std::vector<std::int16_t>& out);
    // The last line (when it has no line end) and the checks of a whole file. False with error().
    bool finish(std::vector<std::int16_t>& out);

    const char* error() const { return error_; }
    // Known once the column line has been read (columnsKnown()).
    bool columnsKnown() const { return haveColumns_; }
    double intervalUs() const { return interval_; }
    int millivoltsPerDiv() const { return scale_; }
    const std::string& columnName() const { return column_; }
    std::uint64_t samplesSeen() const { return count_; }
    // Bytes of input whose lines are complete and parsed.
    std::uint64_t bytesParsed() const { return parsed_; }

private:
    bool failWith(const char* text) {
        error_ = text;
        return false;
    }
    bool lines(const char* p, const char* end, std::vector<std::int16_t>& out);
    bool line(std::string_view s, std::vector<std::int16_t>& out);
    void header(std::string_view s);
    bool store(double v, std::vector<std::int16_t>& out);
    bool storeMillivolts(long long m, std::vector<std::int16_t>& out);

    std::uint64_t maxSamples_;
    std::uint64_t count_ = 0;
    std::uint64_t parsed_ = 0;
    const char* error_ = nullptr;
    std::string carry_;
    std::uint64_t carryBytes_ = 0; // the carried line's length before its cut to MaxLine
    bool first_ = true;
    double interval_ = 0;
    bool haveInterval_ = false;
    int scale_ = 0;
    double inverse2Scale_ = 0;
    bool haveScale_ = false;
    bool haveColumns_ = false;
    std::string column_;
};

// The number written just before the first occurrence of marker ("1.000 us/" -> 1.0).
std::optional<double> numberBefore(std::string_view line, std::string_view marker);

// Opens path for reading only when it is a regular file, without blocking on a FIFO or a device.
// False when it cannot be opened or is not a regular file.
bool openRegularFile(const std::string& path, File& file, std::uint64_t* size = nullptr);

} // namespace scope
