/*
 * Checks the CSV recorder byte for byte, how it fails, and the helpers that name recordings, pick
 * their folder and cut header lines. A recording is opened with header lines, column names and the
 * microseconds between points. It is then fed frames of screen units with a mV/div scale and
 * closed, and the file is read back as text or through readCsv. The failure tests use a sink that
 * runs out of room, a file size limit in a child process, and a removed folder. They check that
 * rows() and failed() agree with what reached the file. The working directory, environment and
 * locale are changed inside single tests and set back at their end.
 */
#include "record/CsvRecorder.h"

#include "protocol/MessageCodec.h"
#include "record/PlaybackChannel.h"
#include "support/ForkedChild.h"
#include "support/ScratchDir.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace scope {
namespace {

// Builds a frame from screen-unit samples alone; the model's other fields keep their defaults.
ChannelModel frame(std::vector<std::int16_t> samples) {
    ChannelModel m;
    m.samples = std::move(samples);
    return m;
}

// Returns the data rows after the column line starting with "n,t_us", split on CRLF with the
// terminators removed. It expects that line to be present and every row, the last included, to end
// in CRLF, as the recorder writes them.
std::vector<std::string> dataRows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t p = text.find("n,t_us");
    p = text.find("\r\n", p) + 2;
    while (p < text.size()) {
        const auto e = text.find("\r\n", p);
        rows.push_back(text.substr(p, e - p));
        p = e + 2;
    }
    return rows;
}

TEST(CsvRecorder, WritesTheExactHeaderAndRows) {
    test::ScratchDir dir;
    const std::string path = dir.file("sub/deeper/rec.csv"); // missing folders are created
    CsvRecorder rec;
    // The last argument is the microseconds between points. The header lines are written each with
    // a leading "# " and a CRLF, followed by the column line made of "n,t_us" and the given names.
    ASSERT_TRUE(rec.open(path, csvHeaderLines("Scope", 7, 1.0, "CH1", 1000), {"CH1_mV"}, 1.0));
    ASSERT_TRUE(rec.appendFrame(frame({-50, 25}), 1000));
    ASSERT_TRUE(rec.close());
    // Samples are screen units turned into millivolts at the frame's scale: at 1000 mV/div, -50 is
    // written as 1000 and 25 as -500. The 1.000 us per point in the header gives a time base of 50
    // µs/div. Times always carry three decimals.
    EXPECT_EQ(test::readAll(path), "\xEF\xBB\xBF"
                                   "# 设备: Scope uniqueId=7\r\n"
                                   "# 采样: 1.000 us/点 时基: 50 \u00B5s/div\r\n"
                                   "# 档位: CH1=1000 mV/div\r\n"
                                   "n,t_us,CH1_mV\r\n"
                                   "0,0.000,1000\r\n"
                                   "1,1.000,-500\r\n");
}

TEST(CsvRecorder, RowNumbersRunAcrossFrames) {
    test::ScratchDir dir;
    CsvRecorder rec;
    // An empty header list writes no comment lines; points are 0.5 us apart.
    ASSERT_TRUE(rec.open(dir.file("r.csv"), {}, {"CH1_mV"}, 0.5));
    for (int f = 0; f < 4; ++f)
        ASSERT_TRUE(rec.appendFrame(frame(std::vector<std::int16_t>(600, 25)), 20));
    // Four frames of 600 points make 2400 rows, and the numbering does not restart with each
    // frame.
    EXPECT_EQ(rec.rows(), 2400);
    rec.appendFrame(frame({}), 20); // an empty frame adds nothing
    EXPECT_EQ(rec.rows(), 2400);
    rec.close();
    const auto rows = dataRows(test::readAll(dir.file("r.csv")));
    ASSERT_EQ(rows.size(), 2400u);
    // 25 screen units at 20 mV/div are written as -10 mV. Row 1800 sits at 1800 × 0.5 = 900 us.
    EXPECT_EQ(rows[0], "0,0.000,-10");
    EXPECT_EQ(rows[1], "1,0.500,-10");
    EXPECT_EQ(rows[1800], "1800,900.000,-10");
    // Below 1 mV/div every value is 0.
    CsvRecorder zero;
    ASSERT_TRUE(zero.open(dir.file("z.csv"), {}, {"CH1_mV"}, 1));
    // At a scale of 0 mV/div, even -50 screen units come out as 0 mV.
    zero.appendFrame(frame({-50}), 0);
    zero.close();
    EXPECT_EQ(dataRows(test::readAll(dir.file("z.csv"))), (std::vector<std::string>{"0,0.000,0"}));
}

// The row formatter against the C library's own "%lld,%.3f,%d" on seeded random input,
// including intervals whose products sit on rounding ties.
TEST(CsvRecorder, RowsMatchPrintfExactly) {
    test::ScratchDir dir;
    // A fixed seed feeds the same samples and scales on every run, so a failing row can be
    // reproduced.
    std::mt19937_64 rng(1234);
    // Intervals such as 0.0125 or 1/3 make i × interval land on or near a halfway point at the
    // third decimal. A formatter that rounds differently from printf shows up there.
    const double intervals[] = {0.5, 0.1, 0.02, 1.0 / 3, 0.0005, 0.0125, 2.5e-4, 1234.5678, 1e7 / 3};
    for (double interval : intervals) {
        CsvRecorder rec;
        // One path serves every interval. Each open replaces the previous recording, which the row
        // count of 3000 confirms.
        const std::string path = dir.file("p.csv");
        ASSERT_TRUE(rec.open(path, {}, {"CH1_mV"}, interval));
        std::vector<std::int16_t> samples(600);
        std::uniform_int_distribution<int> d(-32768, 32767);
        for (auto& s : samples)
            s = static_cast<std::int16_t>(d(rng));
        // Picks one scale per interval from the first 15 entries of RangeTable.
        const int mv = RangeTable[static_cast<std::size_t>(rng() % 15)];
        // The same 600 samples go out five times, so row i holds samples[i % 600].
        for (int f = 0; f < 5; ++f)
            rec.appendFrame(frame(samples), mv);
        rec.close();
        const auto rows = dataRows(test::readAll(path));
        ASSERT_EQ(rows.size(), 3000u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            char expected[128];
            // The expected time is the product i × interval, not a running sum. The recorder must
            // therefore not let rounding build up over 3000 rows.
            std::snprintf(expected, sizeof expected, "%lld,%.3f,%d", static_cast<long long>(i),
                          static_cast<double>(i) * interval, screenToMillivolts(samples[i % 600], mv));
            ASSERT_EQ(rows[i], expected) << "interval " << interval << " row " << i;
        }
    }
}

// A sink that takes `budget` bytes and then fails, as a filling disk does.
class FailingSink : public RecordSink {
public:
    // The string and the flag belong to the test and must outlive the sink.
    explicit FailingSink(std::size_t budget, std::string* out, bool* closed)
        : budget_(budget), out_(out), closed_(closed) {}
    // A write larger than the bytes left keeps only the part that fits and then reports failure,
    // so the output can end in a cut row. Once the budget is 0, every later non-empty write fails.
    bool write(std::string_view b) override {
        if (b.size() > budget_) {
            out_->append(b.substr(0, budget_));
            budget_ = 0;
            return false;
        }
        budget_ -= b.size();
        out_->append(b);
        return true;
    }
    // Flushing always succeeds, so failure can only come from write.
    bool flush() override { return true; }
    // Records that the recorder closed its sink, which the test checks after the failed write.
    bool close() override {
        *closed_ = true;
        return true;
    }

private:
    // Bytes still accepted before writes start failing.
    std::size_t budget_;
    std::string* out_;
    bool* closed_;
};

TEST(CsvRecorder, AFailingWriteStopsTheRecordingAndSaysSo) {
    std::string written;
    bool closed = false;
    CsvRecorder rec;
    ASSERT_TRUE(
        rec.open(std::make_unique<FailingSink>(20000, &written, &closed), "disk.csv", {}, {"CH1_mV"}, 1.0));
    int accepted = 0;
    // Appends 600-row frames until one is refused. The 20000-byte budget holds the header and at
    // least one whole frame.
    while (rec.appendFrame(frame(std::vector<std::int16_t>(600, -50)), 1000))
        ++accepted;
    EXPECT_GT(accepted, 0);
    // After the refused write, the recorder has closed its sink and is no longer open.
    EXPECT_TRUE(rec.failed());
    EXPECT_FALSE(rec.isOpen());
    EXPECT_TRUE(closed);
    EXPECT_EQ(rec.rows(), 600 * accepted);           // rows count only frames that went out whole
    EXPECT_FALSE(rec.appendFrame(frame({1}), 1000)); // stays failed, writes nothing more
    EXPECT_FALSE(rec.close());

    // A sink that refuses even the header: open fails.
    written.clear();
    CsvRecorder tiny;
    // With only 10 bytes, the header cannot be written, so open itself returns false.
    EXPECT_FALSE(tiny.open(std::make_unique<FailingSink>(10, &written, &closed), "x.csv", {"a"}, {"b"}, 1));
}

TEST(CsvRecorder, AFullDiskLeavesWholeRowsAndTheExactCount) {
    // A file size limit makes the kernel refuse writes past it, part-way through a row, as a
    // full disk does. The child records until the write fails and sends back the count the
    // recorder reports; the file must hold exactly that many whole rows.
    test::ScratchDir dir;
    const std::string path = dir.file("full.csv");
    // One pipe serves all three children. Each child writes its row count once, and the parent
    // reads it after that child has finished.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The odd limits put the cut inside a row rather than on a row boundary.
    for (const rlim_t limit : {rlim_t{100003}, rlim_t{65536 + 7}, rlim_t{250001}}) {
        // The lambda runs in a child process, so the file size limit and the ignored signal never
        // reach the test process; its return value becomes the exit code.
        const auto child = test::runInChild([&] {
            std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
            const rlimit l{limit, limit};
            // Exit codes 3, 4 and 5 say which step failed in the child: the limit, the open, or
            // the report.
            if (::setrlimit(RLIMIT_FSIZE, &l) != 0)
                return 3;
            CsvRecorder rec;
            if (!rec.open(path, csvHeaderLines("S", 1, 1.0, "CH1", 1000), {"CH1_mV"}, 1.0))
                return 4;
            std::vector<std::int16_t> samples(700);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(i % 200 - 100);
            while (rec.appendFrame(frame(samples), 1000)) {
            }
            const long long rows = rec.rows();
            // Succeeds only if the count went through the pipe whole and the recorder marks itself
            // failed.
            return ::write(pipeFds[1], &rows, sizeof rows) == sizeof rows && rec.failed() ? 0 : 5;
        });
        ASSERT_TRUE(child.exited && child.code == 0)
            << limit << ": code " << child.code << " signal " << child.signal;
        long long reported = -1;
        ASSERT_EQ(::read(pipeFds[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
        const std::string text = test::readAll(path);
        // The file stays below the limit and ends in CRLF. The kernel stopped the write part-way
        // through a row, yet no cut row may remain.
        EXPECT_LT(text.size(), limit);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << limit << ": a row is cut";
        PlaybackChannel pb;
        std::string error;
        ASSERT_TRUE(readCsv(pb, path, &error)) << error;
        // Both readCsv and plain CRLF splitting must find exactly the rows the recorder reported.
        EXPECT_EQ(static_cast<long long>(pb.samples.size()), reported) << limit;
        EXPECT_EQ(static_cast<long long>(dataRows(text).size()), reported) << limit;
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(CsvRecorder, ARemovedFileIsReportedAtTheNextFlush) {
    test::ScratchDir dir;
    const std::string path = dir.file("gone/rec.csv");
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(path, {}, {"CH1_mV"}, 1.0));
    ASSERT_TRUE(rec.appendFrame(frame({1, 2, 3}), 1000));
    // Removes the folder while the recorder still has the file open.
    std::filesystem::remove_all(dir.file("gone"));
    bool ok = true;
    // The error is expected at a flush, so at most FlushEveryFrames more frames are tried,
    // stopping at the first refusal.
    for (int i = 0; i < CsvRecorder::FlushEveryFrames && ok; ++i)
        ok = rec.appendFrame(frame({1, 2, 3}), 1000);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(rec.failed());
}

TEST(CsvRecorder, OpenFailsForAnUnwritablePath) {
    test::ScratchDir dir;
    test::ScratchDir other;
    CsvRecorder rec;
    // An empty path, an existing folder and a path whose parent is a regular file each make open
    // return false.
    EXPECT_FALSE(rec.open("", {}, {"CH1_mV"}, 1));
    EXPECT_FALSE(rec.open(dir.path(), {}, {"CH1_mV"}, 1)); // a folder
    const std::string file = other.write("f", "x");
    EXPECT_FALSE(rec.open(file + "/rec.csv", {}, {"CH1_mV"}, 1)); // parent is a file
}

// A fixed broken-down time makes the generated names predictable. tm_year counts from 1900 and
// tm_mon from 0, so 2 gives the month digits 03.
std::tm fixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    return t;
}

TEST(TimestampedName, SuffixesWithinOneSecondAndNeverAnExistingFile) {
    test::ScratchDir dir;
    const std::tm t = fixedTime();
    // The name is the prefix, the time as YYYYMMDD_HHMMSS and the extension. The call also creates
    // the file, which is what marks the name as taken.
    const std::string first = timestampedName(dir.path(), "scope_", ".csv", t);
    EXPECT_EQ(first, dir.path() + "/scope_20260304_050607.csv");
    EXPECT_TRUE(std::filesystem::exists(first));
    // A trailing slash on the folder is not doubled, and because the plain name is taken, the
    // suffix -2 is added.
    EXPECT_EQ(timestampedName(dir.path() + "/", "scope_", ".csv", t),
              dir.path() + "/scope_20260304_050607-2.csv");
    // An existing folder of that name counts as taken too.
    std::filesystem::create_directory(dir.path() + "/scope_20260304_050607-3.csv");
    // Suffix -3 is taken by a folder, so the next free one is -4.
    EXPECT_EQ(timestampedName(dir.path(), "scope_", ".csv", t), dir.path() + "/scope_20260304_050607-4.csv");
    // A missing record folder is created.
    EXPECT_EQ(timestampedName(dir.file("a/b"), "Scope_", ".png", t),
              dir.file("a/b/Scope_20260304_050607.png"));
}

TEST(TimestampedName, EmptyFolderMeansTheCurrentDirectory) {
    test::ScratchDir dir;
    const auto previous = std::filesystem::current_path();
    // Changes the process's working directory. It is set back before any expectation runs, so a
    // failure cannot leave later tests working in the scratch folder.
    std::filesystem::current_path(dir.path());
    const std::string name = timestampedName("", "scope_", ".csv", fixedTime());
    std::filesystem::current_path(previous);
    // With an empty folder, the returned name has no folder part at all.
    EXPECT_EQ(name, "scope_20260304_050607.csv");
    EXPECT_TRUE(std::filesystem::exists(dir.file(name)));
}

TEST(TimestampedName, GivesUpAfterSuffix999) {
    test::ScratchDir dir;
    const std::tm t = fixedTime();
    // The first call takes the plain name and the next 998 take -2 through -999.
    for (int i = 1; i <= 999; ++i)
        ASSERT_FALSE(timestampedName(dir.path(), "s_", ".csv", t).empty()) << i;
    EXPECT_TRUE(std::filesystem::exists(dir.file("s_20260304_050607-999.csv")));
    // Once every suffix up to -999 is taken, the next call returns an empty string instead of a
    // name.
    EXPECT_EQ(timestampedName(dir.path(), "s_", ".csv", t), "");
    // A folder that cannot be written gives no name either.
    const std::string file = dir.write("plain", "x");
    EXPECT_EQ(timestampedName(file, "s_", ".csv", t), "");
}

TEST(TimestampedName, RacingCallersNeverShareAName) {
    test::ScratchDir dir;
    const std::tm t = fixedTime();
    // 8 threads × 40 calls = 320 names, well within the 999 one second allows.
    constexpr int Threads = 8, PerThread = 40;
    std::vector<std::vector<std::string>> names(Threads);
    std::vector<std::thread> threads;
    for (int k = 0; k < Threads; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < PerThread; ++i)
                names[static_cast<std::size_t>(k)].push_back(timestampedName(dir.path(), "r_", ".csv", t));
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (const auto& v : names)
        for (const auto& n : v) {
            EXPECT_FALSE(n.empty());
            all.insert(n);
        }
    // A name given to two callers would collapse in the set and leave fewer than 320 entries.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(Threads * PerThread));
}

TEST(RecordDir, DocumentsFolderPlusScope) {
    // user-dirs.dirs as xdg-user-dirs-update writes it, in a config folder of the test's own.
    test::ScratchDir config;
    // The values use $HOME, and the expected results show it replaced by each case's HOME.
    config.write("user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                                   "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    test::ScratchDir absolute;
    absolute.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    struct Case {
        const char* docs;   // XDG_DOCUMENTS_DIR, nullptr: unset
        const char* home;   // HOME, nullptr: unset
        std::string config; // XDG_CONFIG_HOME, empty: unset
        std::string expected;
    };
    const Case cases[] = {
        {"/data/docs", "/home/u", config.path(), "/data/docs/Scope"}, // the environment wins
        {nullptr, "/home/u", config.path(), "/home/u/文档/Scope"},
        {nullptr, "/home/u", absolute.path(), "/srv/docs/Scope"},
        {nullptr, "/home/u", "", "/home/u/Documents/Scope"}, // no user-dirs.dirs under /home/u
        {nullptr, nullptr, "", "."},
    };
    // Copies a variable's current value, or nullopt when it is unset, so the environment can be
    // restored afterwards.
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // Sets a variable, or unsets it for null or an empty value; this is how an empty config field
    // means unset.
    const auto set = [](const char* name, const char* value) {
        if (value && *value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    const auto oldDocs = saved("XDG_DOCUMENTS_DIR"), oldHome = saved("HOME"),
               oldConfig = saved("XDG_CONFIG_HOME");
    // Every case sets all three variables, so no value carries over from the case before.
    for (const auto& c : cases) {
        set("XDG_DOCUMENTS_DIR", c.docs);
        set("HOME", c.home);
        set("XDG_CONFIG_HOME", c.config.c_str());
        EXPECT_EQ(defaultRecordDir(), c.expected) << (c.docs ? c.docs : "-") << " " << c.config;
    }
    set("XDG_DOCUMENTS_DIR", oldDocs ? oldDocs->c_str() : nullptr);
    set("HOME", oldHome ? oldHome->c_str() : nullptr);
    set("XDG_CONFIG_HOME", oldConfig ? oldConfig->c_str() : nullptr);
}

TEST(CsvRecorder, HeaderLineIsCutTo127Units) {
    const auto lines = csvHeaderLines("d", 1, 1e120, "CH1", 1000);
    // truncateUtf16 leaves a line within 127 UTF-16 units unchanged, which shows the header line
    // was already cut to that length.
    EXPECT_EQ(truncateUtf16(lines[1], 127), lines[1]);
    EXPECT_EQ(lines[1].size(), 131u); // "采样: " is 4 units in 8 bytes, then 123 digits
    EXPECT_EQ(lines[1].rfind("采样: 9999", 0), 0u);
    // Each of these characters is one unit, so a cut at 3 falls between the two CJK characters.
    EXPECT_EQ(truncateUtf16("ab设备", 3), "ab设");
    EXPECT_EQ(truncateUtf16("a\U0001F600b", 2), "a"); // a surrogate pair is not split
}

// A German locale writes "1,5" with printf; recordings must still say "1.500" and read back.
TEST(CsvRecorder, CommaLocaleStillWritesAndReadsDots) {
    // Copies the locale name, since the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup generates it)";
    char probe[16];
    // Confirms that the locale really writes a decimal comma before checking that the recorder
    // does not.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");

    test::ScratchDir dir;
    const std::string path = dir.file("de.csv");
    CsvRecorder rec;
    // At 1.5 us per point, the header shows 1.500 and a time base of 1.5 × 50 = 75 µs/div.
    ASSERT_TRUE(rec.open(path, csvHeaderLines("Gerät", 3, 1.5, "CH1", 200), {"CH1_mV"}, 1.5));
    rec.appendFrame(frame({-50, 10, 0}), 200);
    rec.close();
    const std::string text = test::readAll(path);
    EXPECT_NE(text.find("# 采样: 1.500 us/点 时基: 75 \u00B5s/div\r\n"), std::string::npos);
    // Row 1 holds time 1.500, and 10 screen units at 200 mV/div are written as -40 mV.
    EXPECT_NE(text.find("1,1.500,-40\r\n"), std::string::npos);

    PlaybackChannel pb;
    std::string error;
    ASSERT_TRUE(readCsv(pb, path, &error)) << error;
    EXPECT_DOUBLE_EQ(pb.intervalUs, 1.5);
    PlaybackChannel frac;
    // readCsvBytes parses text held in memory. The header's 99.6 mV/div is rounded to 100, and
    // fractional millivolt values are accepted.
    ASSERT_TRUE(readCsvBytes(frac, "# 0.25 us/\n# 99.6 mV/div\nn,t,X\n0,0,12.6\n1,1,-0.5\n", "f", &error));
    EXPECT_DOUBLE_EQ(frac.intervalUs, 0.25);
    EXPECT_EQ(frac.millivoltsPerDiv, 100);
    EXPECT_EQ(frac.samples, (std::vector<std::int16_t>{-7, 1})); // 13 mV and -1 mV at 100 mV/div
    std::setlocale(LC_ALL, previous.c_str());
}

} // namespace
} // namespace scope
