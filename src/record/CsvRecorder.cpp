#include "record/CsvRecorder.h"

#include "model/Format.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "support/Tr.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace scope {

namespace {

// Buffered file sink on plain writes, so that after a failed write it is known exactly what
// reached the file. A flush also checks that the file still has a name: on Linux a removed file
// (or a removed folder) keeps accepting writes that nobody can ever read back. (Windows refuses
// to delete the file while it is open.)
class FileSink : public RecordSink {
public:
    explicit FileSink(File file) : file_(std::move(file)) {}
    bool write(std::string_view bytes) override {
        if (!file_.isOpen() || broken_)
            return false;
        buffer_.append(bytes);
        return buffer_.size() < BufferSize || drain();
    }
    bool flush() override {
        if (!file_.isOpen() || broken_ || !drain())
            return false;
        return file_.stillNamed();
    }
    bool close() override {
        if (!file_.isOpen())
            return false;
        const bool ok = !broken_ && flush();
        const bool closed = file_.close();
        return ok && closed;
    }
    std::optional<std::string> cutToLastLine() override {
        if (!file_.isOpen())
            return std::nullopt;
        buffer_.clear(); // what never reached the file is gone with the failure
        broken_ = true;
        FileInfo info;
        if (!file_.info(info))
            return std::nullopt;
        // Rows are short: the last line end lies within the last few kilobytes.
        const std::uint64_t size = info.size;
        const std::uint64_t from = size > TailScan ? size - TailScan : 0;
        std::string tail(static_cast<std::size_t>(size - from), '\0');
        std::size_t got = 0;
        while (got < tail.size()) {
            const long long n = file_.readAt(tail.data() + got, tail.size() - got, from + got);
            if (n <= 0)
                return std::nullopt;
            got += static_cast<std::size_t>(n);
        }
        const auto lf = tail.rfind('\n');
        if (lf == std::string::npos && from != 0)
            return std::nullopt; // no line end near the end: not a file we wrote
        const std::uint64_t keep = lf == std::string::npos ? 0 : from + lf + 1;
        if (!file_.truncate(keep))
            return std::nullopt;
        if (lf == std::string::npos)
            return std::string();
        std::string last = tail.substr(0, lf);
        if (const auto before = last.rfind('\n'); before != std::string::npos)
            last.erase(0, before + 1);
        else if (from != 0)
            return std::nullopt; // the line starts before what was read
        if (!last.empty() && last.back() == '\r')
            last.pop_back();
        return last;
    }

private:
    static constexpr std::size_t BufferSize = 1 << 16;
    static constexpr std::uint64_t TailScan = 4096;

    bool drain() {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const long long n = file_.write(buffer_.data() + done, buffer_.size() - done);
            if (n <= 0) {
                broken_ = true;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
        return true;
    }

    File file_;
    bool broken_ = false;
    std::string buffer_;
};

// Rows the file holds when its last whole line is `last`: rows are numbered from 0 across the
// file, so a row numbered n is the (n + 1)th; a header or column line means none.
std::int64_t rowsEndingWith(std::string_view last) {
    std::int64_t n = 0;
    const auto r = std::from_chars(last.data(), last.data() + last.size(), n);
    if (r.ec != std::errc() || r.ptr == last.data() || r.ptr == last.data() + last.size() || *r.ptr != ',' ||
        n < 0)
        return 0;
    return n + 1;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

// "%.3f" of v, exactly as printf in the "C" locale would write it. The common case is done in
// integers; values whose scaled fraction lies near a rounding tie take the exact path.
char* putFixed3(char* out, char* end, double v) {
    const double scaled = v * 1000.0;
    if (v >= 0 && scaled < 1099511627776.0) { // 2^40: the product is exact to about 1e-4
        const double fl = std::floor(scaled);
        const double frac = scaled - fl;
        if (std::fabs(frac - 0.5) > 1e-3) {
            const auto units = static_cast<std::uint64_t>(fl) + (frac > 0.5 ? 1 : 0);
            out = std::to_chars(out, end, units / 1000).ptr;
            const auto ms = static_cast<unsigned>(units % 1000);
            out[0] = '.';
            out[1] = static_cast<char>('0' + ms / 100);
            out[2] = static_cast<char>('0' + ms / 10 % 10);
            out[3] = static_cast<char>('0' + ms % 10);
            return out + 4;
        }
    }
    auto r = std::to_chars(out, end, v, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? r.ptr : out;
}

} // namespace

std::unique_ptr<RecordSink> openRecordFile(const std::string& path) {
    if (path.empty())
        return nullptr;
    const std::string folder = parentFolder(path);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(fsPath(folder), ec); // a failure shows when opening
    }
    File file;
    if (!file.open(path, File::Mode::ReadWriteNew)) // read back after a failure
        return nullptr;
    return std::make_unique<FileSink>(std::move(file));
}

std::string recordPartPath(const std::string& path, int n) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? path.substr(0, dot) : path) + "-part" + std::to_string(n) +
           (hasExt ? path.substr(dot) : "");
}

CsvRecorder::~CsvRecorder() {
    close();
}

bool CsvRecorder::open(const std::string& path, const std::vector<std::string>& headerLines,
                       const std::vector<std::string>& columnNames, double intervalUs) {
    close();
    auto sink = openRecordFile(path);
    if (!sink)
        return false;
    return open(std::move(sink), path, headerLines, columnNames, intervalUs);
}

bool CsvRecorder::open(std::unique_ptr<RecordSink> sink, std::string path,
                       const std::vector<std::string>& headerLines,
                       const std::vector<std::string>& columnNames, double intervalUs) {
    close();
    if (!sink || path.empty())
        return false;
    std::string head = "\xEF\xBB\xBF";
    for (const auto& line : headerLines)
        head += "# " + line + "\r\n";
    head += "n,t_us";
    for (const auto& c : columnNames)
        head += "," + c;
    head += "\r\n";
    if (!sink->write(head)) {
        sink->close();
        return false;
    }
    sink_ = std::move(sink);
    path_ = std::move(path);
    head_ = std::move(head);
    partBytes_ = head_.size();
    parts_ = 1;
    intervalUs_ = intervalUs;
    rows_ = 0;
    unflushed_ = 0;
    failed_ = false;
    return true;
}

bool CsvRecorder::fail() {
    failed_ = true;
    if (sink_) {
        // A write may have gone out in part: cut the file back to its last whole row and count
        // what it really holds.
        if (const auto last = sink_->cutToLastLine())
            rows_ = rowsEndingWith(*last);
        sink_->close();
    }
    sink_.reset();
    return false;
}

bool CsvRecorder::appendFrame(const ChannelModel& model, int mvPerDiv) {
    if (!sink_ || model.samples.empty())
        return !failed_;
    const std::size_t n = model.samples.size();
    buffer_.resize(n * 64);
    char* out = buffer_.data();
    std::int64_t row = rows_;
    const double mvScale = mvPerDiv >= 1 ? static_cast<double>(mvPerDiv) : 0.0;
    for (std::int16_t s : model.samples) {
        char* const rowEnd = out + 64;
        out = std::to_chars(out, rowEnd, row).ptr;
        *out++ = ',';
        out = putFixed3(out, rowEnd, static_cast<double>(row) * intervalUs_);
        *out++ = ',';
        const long long mv = mvScale > 0 ? std::llround(-static_cast<double>(s) * mvScale / 50.0) : 0;
        out = std::to_chars(out, rowEnd, mv).ptr;
        *out++ = '\r';
        *out++ = '\n';
        ++row;
    }
    if (!sink_->write(std::string_view(buffer_.data(), static_cast<std::size_t>(out - buffer_.data()))))
        return fail();
    rows_ = row;
    partBytes_ += static_cast<std::uint64_t>(out - buffer_.data());
    if (splitBytes_ > 0 && partBytes_ >= splitBytes_)
        return nextPart();
    if (++unflushed_ >= FlushEveryFrames) {
        unflushed_ = 0;
        if (!sink_->flush())
            return fail();
    }
    return true;
}

bool CsvRecorder::nextPart() {
    if (!sink_->close()) {
        sink_.reset();
        failed_ = true;
        return false;
    }
    // The rows so far are safe in the closed parts; a next part that cannot take even its
    // header is removed rather than left cut.
    const std::string nextPath = recordPartPath(path_, parts_ + 1);
    auto next = openRecordFile(nextPath);
    if (!next || !next->write(head_) || !next->flush()) {
        if (next) {
            next->close();
            std::remove(nextPath.c_str());
        }
        failed_ = true;
        return false;
    }
    sink_ = std::move(next);
    ++parts_;
    partBytes_ = head_.size();
    unflushed_ = 0;
    return true;
}

bool CsvRecorder::close() {
    if (!sink_)
        return !failed_;
    const bool ok = sink_->close();
    sink_.reset();
    if (!ok)
        failed_ = true;
    return ok;
}

std::vector<std::string> csvHeaderLines(const std::string& deviceName, long long uniqueId, double intervalUs,
                                        const std::string& channelName, int mvPerDiv) {
    std::vector<std::string> lines;
    lines.push_back(SCOPE_UNTRANSLATED("设备: ") + deviceName + " uniqueId=" + std::to_string(uniqueId));
    lines.push_back(truncateUtf16(SCOPE_UNTRANSLATED("采样: ") + formatFixed(intervalUs, 3) +
                                      SCOPE_UNTRANSLATED(" us/点 时基: ") + formatTimePerDiv(50 * intervalUs),
                                  127));
    lines.push_back(SCOPE_UNTRANSLATED("档位: ") + channelName + "=" + std::to_string(mvPerDiv) + " mV/div");
    return lines;
}

std::string truncateUtf16(const std::string& text, std::size_t n) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t u = len == 4 ? 2 : 1;
        if (units + u > n)
            break;
        units += u;
        i = std::min(text.size(), i + len);
    }
    return text.substr(0, i);
}

std::string timestampedName(const std::string& folder, const std::string& prefix,
                            const std::string& extension) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localCalendarTime(now, local);
    return timestampedName(folder, prefix, extension, local);
}

std::string timestampedName(const std::string& folder, const std::string& prefix,
                            const std::string& extension, const std::tm& t) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    base += prefix + stamp;
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(fsPath(folder), ec); // a failure shows when creating the file
    }
    for (int suffix = 1; suffix <= 999; ++suffix) {
        std::string candidate =
            suffix == 1 ? base + extension : base + "-" + std::to_string(suffix) + extension;
        File file;
        if (file.open(candidate, File::Mode::CreateExclusive))
            return candidate;
        if (file.lastError() != EEXIST)
            return {};
    }
    return {};
}

namespace {

// XDG_DOCUMENTS_DIR="$HOME/文档" from the user's user-dirs.dirs (written by xdg-user-dirs-update);
// empty when the file or the line is missing.
std::string userDirsDocuments(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config && *config ? std::string(config)
                             : home.empty()    ? std::string()
                                               : home + "/.config";
    if (base.empty())
        return {};
    std::FILE* f = std::fopen((base + "/user-dirs.dirs").c_str(), "re");
    if (!f)
        return {};
    std::string found;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::string_view text(line);
        constexpr std::string_view Key = "XDG_DOCUMENTS_DIR=\"";
        if (text.substr(0, Key.size()) != Key)
            continue;
        text.remove_prefix(Key.size());
        const auto quote = text.find('"');
        if (quote == std::string_view::npos)
            break;
        text = text.substr(0, quote);
        if (text.substr(0, 6) == "$HOME/")
            found = home.empty() ? std::string() : home + std::string(text.substr(5));
        else if (!text.empty() && text.front() == '/')
            found = std::string(text);
        break;
    }
    std::fclose(f);
    return found;
}

} // namespace

std::string defaultRecordDir() {
    const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
    if (docs && *docs)
        return std::string(docs) + "/Scope";
    const char* homeVar = std::getenv("HOME");
    const std::string home = homeVar ? homeVar : "";
    if (const std::string fromFile = userDirsDocuments(home); !fromFile.empty())
        return fromFile + "/Scope";
    if (!home.empty())
        return home + "/Documents/Scope";
    return ".";
}

} // namespace scope
