/*
 * Checks LongRecording, which plays CSV recordings too long to hold in memory. Narrow windows come
 * from the points themselves, read from the CSV or from a raw file kept beside it. Wide windows
 * come from a summary that keeps each block's extremes. Tests write recordings with CsvRecorder
 * and open them from a list of part paths and an optional cache folder. They wait for the summary
 * build with waitUntilComplete, then set window and offset or step with zoom and scroll. Results
 * are compared with a PlaybackChannel holding every point in memory, and builds on one thread are
 * compared byte for byte with builds on several.
 */
#include "record/LongRecording.h"

#include "record/CsvRecorder.h"
#include "record/PlaybackChannel.h"
#include "support/ScratchDir.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

namespace scope {
namespace {

// A random walk with rare spikes, in screen units a 1000 mV/div recording stores exactly.
std::vector<std::int16_t> walk(std::size_t n, unsigned seed) {
    // Seeded, so each test gets the same walk on every run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-3, 3);
    std::uniform_int_distribution<int> spike(0, 20000);
    std::vector<std::int16_t> v(n);
    int x = 0;
    for (auto& s : v) {
        // Steps of -3..3, clamped to ±150.
        x = std::clamp(x + step(rng), -150, 150);
        // About one point in 20001 becomes a spike of ±199, on the side opposite the walk's
        // current sign. The extremes of most windows therefore come from spikes.
        s = static_cast<std::int16_t>(spike(rng) == 0 ? (x > 0 ? -199 : 199) : x);
    }
    return v;
}

// Writes samples as a recording split into files of `perPart` points (rows numbered across them).
std::vector<std::string> record(const test::ScratchDir& dir, const std::vector<std::int16_t>& all,
                                std::size_t perPart, int mvPerDiv = 1000) {
    std::vector<std::string> paths;
    for (std::size_t at = 0, part = 1; at < all.size(); at += perPart, ++part) {
        const std::string path =
            dir.file(part == 1 ? "long.csv" : "long-part" + std::to_string(part) + ".csv");
        // Part 1 is long.csv and part k is long-partk.csv, each a full recording with its own
        // header. EXPECT is used instead of ASSERT because ASSERT only works in functions
        // returning void.
        CsvRecorder rec;
        EXPECT_TRUE(rec.open(path, csvHeaderLines("S", 1, 1.0, "CH1", mvPerDiv), {"CH1_mV"}, 1.0));
        ChannelModel frame;
        frame.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                             all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + perPart)));
        EXPECT_TRUE(rec.appendFrame(frame, mvPerDiv));
        EXPECT_TRUE(rec.close());
        paths.push_back(path);
    }
    return paths;
}

TEST(LongRecording, WindowsMatchTheWholeFileInMemory) {
    test::ScratchDir dir;
    // 700000 points in one file, enough that wide windows need the summary.
    const auto all = walk(700000, 3);
    const auto paths = record(dir, all, all.size());
    LongRecording lr;
    std::string error;
    ASSERT_TRUE(lr.open(paths, dir.file("cache"), &error)) << error;
    // open returns before the summary is ready. waitUntilComplete waits for it and passes any
    // build error out through the pointer.
    ASSERT_TRUE(lr.waitUntilComplete(&error)) << error;
    EXPECT_EQ(lr.availablePoints(), all.size());
    EXPECT_EQ(lr.columnName(), "CH1");
    EXPECT_EQ(lr.millivoltsPerDiv(), 1000);

    PlaybackChannel reference;
    reference.samples = all;
    struct Case {
        std::uint64_t offset, window;
        bool summary;
    };
    // Windows up to 65536 points come from the points themselves, thinned when wider than the
    // screen. Windows of 65537 points and more come from the summary.
    const Case cases[] = {
        {0, 600, false},
        {123457, 600, false},
        {699400, 600, false}, // raw points
        {5000, 1200, false},
        {333333, 50000, false},
        {0, 65536, false}, // decimated raw
        {1000, 65537, true},
        {64 * 100 + 17, 300000, true},
        {0, 700000, true}, // from the summary
        {400000 - 3, 299999, true},
    };
    for (const auto& c : cases) {
        lr.window = c.window;
        lr.offset = c.offset;
        // Starts opposite the expected answer, so the check fails if toChannelModel never sets the
        // flag.
        bool fromSummary = !c.summary;
        const auto model = lr.toChannelModel(&fromSummary);
        EXPECT_EQ(fromSummary, c.summary) << c.offset << "+" << c.window;
        EXPECT_EQ(model.recordLength, static_cast<int>(c.window));
        // Raw windows must match the in-memory reference exactly, thinning included.
        if (!c.summary) {
            reference.window = static_cast<int>(c.window);
            reference.offset = static_cast<int>(c.offset);
            EXPECT_EQ(model.samples, reference.toChannelModel().samples) << c.offset << "+" << c.window;
            continue;
        }
        // Summary buckets are whole blocks: they cover the window, reach at most one block of the
        // coarsest level beyond it, and keep its extremes (the spikes).
        ASSERT_GE(model.samples.size(), 600u);
        ASSERT_LE(model.samples.size(), 1200u);
        const auto begin = all.begin() + static_cast<std::ptrdiff_t>(c.offset);
        const auto [lo, hi] = std::minmax_element(begin, begin + static_cast<std::ptrdiff_t>(c.window));
        const auto [mlo, mhi] = std::minmax_element(model.samples.begin(), model.samples.end());
        EXPECT_LE(*mlo, *lo) << c.offset;
        EXPECT_GE(*mhi, *hi) << c.offset;
        // Buckets may reach past the window by up to window / 600 + 1 points on each side; for a
        // window of 300000 that is 501. Within that wider stretch, the summary may not show a
        // value the points do not hold.
        const std::uint64_t reach = c.window / 600 + 1;
        // min(offset, reach) keeps the left edge at 0 or above.
        const auto from = all.begin() + static_cast<std::ptrdiff_t>(c.offset - std::min(c.offset, reach));
        const auto to = all.begin() + static_cast<std::ptrdiff_t>(
                                          std::min<std::uint64_t>(all.size(), c.offset + c.window + reach));
        const auto [wlo, whi] = std::minmax_element(from, to);
        EXPECT_GE(*mlo, *wlo) << c.offset;
        EXPECT_LE(*mhi, *whi) << c.offset;
    }
}

TEST(LongRecording, StepsThroughRawWindowsMatchTheReference) {
    // Scroll and zoom steps mostly reuse the raw points read for earlier windows: every step
    // must still show exactly what the whole recording in memory shows.
    test::ScratchDir dir;
    const auto all = walk(300000, 8);
    LongRecording lr;
    ASSERT_TRUE(lr.open(record(dir, all, all.size()), {}, nullptr));
    ASSERT_TRUE(lr.waitUntilComplete());
    PlaybackChannel reference;
    reference.samples = all;
    reference.window = 600;
    lr.window = 600;
    // Each round of five steps zooms out, pages forward three times, steps back, usually zooms in,
    // and then jumps two windows ahead. Both channels take the same step and must agree on window
    // and offset after each one.
    for (int i = 0; i < 400; ++i) {
        switch (i % 5) {
        case 0:
            lr.zoomOut();
            reference.zoomOut();
            break;
        case 1:
            lr.scrollBy(3 * lr.pageStep());
            reference.scrollBy(3 * reference.pageStep());
            break;
        case 2:
            lr.scrollBy(-lr.scrollStep());
            reference.scrollBy(-reference.scrollStep());
            break;
        case 3:
            // Skipping the zoom-in at i = 3, 53, 103 and so on leaves a net zoom-out once every 50
            // steps.
            if (i % 50 != 3) { // now and then the window grows by one more step
                lr.zoomIn();
                reference.zoomIn();
            }
            break;
        default:
            lr.scrollBy(static_cast<long long>(lr.window) * 2);
            reference.scrollBy(reference.window * 2);
        }
        ASSERT_EQ(lr.window, static_cast<std::uint64_t>(reference.window)) << i;
        ASSERT_EQ(lr.offset, static_cast<std::uint64_t>(reference.offset)) << i;
        // Wider windows come from the summary, which the reference cannot reproduce, so the walk
        // ends there.
        if (lr.window > LongRecording::RawWindowMax)
            break;
        ASSERT_EQ(lr.toChannelModel().samples, reference.toChannelModel().samples) << i;
    }
    EXPECT_GT(lr.window, 1200u);   // decimated raw windows were shown too
    EXPECT_GT(lr.offset, 100000u); // the steps went well into the file
}

TEST(LongRecording, SplitPartsPlayAsOneRecording) {
    test::ScratchDir dir;
    const auto all = walk(250000, 5);
    const auto written = record(dir, all, 100000);
    // 250000 points in parts of 100000 make three files.
    ASSERT_EQ(written.size(), 3u);
    // partsOf finds the whole set, in order, from the first part's path.
    const auto parts = LongRecording::partsOf(written.front());
    EXPECT_EQ(parts, written);
    LongRecording lr;
    std::string error;
    ASSERT_TRUE(lr.open(parts, {}, &error)) << error;
    ASSERT_TRUE(lr.waitUntilComplete(&error)) << error;
    EXPECT_EQ(lr.availablePoints(), all.size());
    // The set takes its name from its first part.
    EXPECT_EQ(lr.fileName(), "long.csv");
    // Reads that start anywhere, including across the ends of parts and at the very end.
    for (const std::uint64_t first :
         {0ull, 1ull, 99999ull, 99990ull, 100000ull, 150001ull, 199999ull, 249990ull}) {
        const auto got = lr.readPoints(first, 40);
        const std::vector<std::int16_t> expected(
            all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(all.size(), first + 40)));
        EXPECT_EQ(got, expected) << first;
    }
    // A read that starts at the end returns nothing.
    EXPECT_TRUE(lr.readPoints(all.size(), 10).empty());

    // A part at another scale does not belong to the set.
    std::filesystem::copy_file(written.front(), dir.file("x.csv"));
    record(dir, walk(10, 1), 10, 500); // overwrites long.csv at 500 mV/div
    LongRecording mixed;
    ASSERT_TRUE(mixed.open({dir.file("x.csv"), dir.file("long.csv")}, {}, &error)) << error;
    // open still succeeds. The differing scale is reported by waitUntilComplete as PartsDiffer.
    EXPECT_FALSE(mixed.waitUntilComplete(&error));
    EXPECT_EQ(error, CsvError::PartsDiffer);
}

TEST(LongRecording, TheRecorderSplitsIntoCompletePartsThePlayerJoins) {
    test::ScratchDir dir;
    const auto all = walk(120000, 11);
    CsvRecorder rec;
    // Asks the recorder to split its output into parts by size.
    rec.splitEvery(400000);
    const std::string path = dir.file("split.csv");
    ASSERT_TRUE(rec.open(path, csvHeaderLines("S", 1, 1.0, "CH1", 1000), {"CH1_mV"}, 1.0));
    // 120000 points go out as 200 frames of 600.
    for (std::size_t at = 0; at < all.size(); at += 600) {
        ChannelModel frame;
        frame.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                             all.begin() + static_cast<std::ptrdiff_t>(at + 600));
        ASSERT_TRUE(rec.appendFrame(frame, 1000));
    }
    ASSERT_TRUE(rec.close());
    const auto parts = LongRecording::partsOf(path);
    // rec.parts() counts the files the recorder wrote, and partsOf must find the same number.
    EXPECT_EQ(static_cast<int>(parts.size()), rec.parts());
    ASSERT_GE(parts.size(), 3u);
    std::vector<std::int16_t> joined;
    for (const auto& part : parts) {
        // A part may pass 400000 bytes by at most one frame of 600 rows of up to 24 bytes each, so
        // splits happen between frames.
        EXPECT_LE(std::filesystem::file_size(part), 400000u + 600 * 24) << part;
        PlaybackChannel pb; // each part is a complete recording on its own
        std::string error;
        ASSERT_TRUE(readCsv(pb, part, &error)) << part << ": " << error;
        joined.insert(joined.end(), pb.samples.begin(), pb.samples.end());
    }
    EXPECT_EQ(joined, all);
    LongRecording lr;
    ASSERT_TRUE(lr.open(parts, {}, nullptr));
    ASSERT_TRUE(lr.waitUntilComplete());
    // The joined set returns every point in a single read.
    EXPECT_EQ(lr.readPoints(0, all.size()), all);
}

TEST(LongRecording, TheSummaryIsCachedAndCheckedAgainstTheFile) {
    test::ScratchDir dir;
    const auto all = walk(200000, 9);
    const auto paths = record(dir, all, all.size());
    const std::string cacheDir = dir.file("user-cache");
    // A 150000-point window comes from the summary, so the shown samples depend on the summary's
    // content.
    auto shown = [&](LongRecording& lr) {
        lr.window = 150000;
        lr.offset = 20000;
        return lr.toChannelModel().samples;
    };
    std::vector<std::int16_t> first;
    {
        LongRecording lr;
        ASSERT_TRUE(lr.open(paths, cacheDir, nullptr));
        // The first open finds no cache and has to build.
        EXPECT_FALSE(lr.loadedFromCache());
        ASSERT_TRUE(lr.waitUntilComplete());
        first = shown(lr);
    }
    {
        LongRecording lr;
        ASSERT_TRUE(lr.open(paths, cacheDir, nullptr));
        EXPECT_TRUE(lr.loadedFromCache());
        // A valid cache makes the recording complete as soon as open returns, without a wait.
        EXPECT_TRUE(lr.complete());
        EXPECT_EQ(lr.availablePoints(), all.size());
        EXPECT_EQ(shown(lr), first);
    }
    // A recording changed since: its summary is built again.
    {
        // Appending one row changes the file, so the cached summary no longer matches it.
        std::ofstream(paths.front(), std::ios::app) << "200000,200000.000,0\r\n";
        LongRecording lr;
        ASSERT_TRUE(lr.open(paths, cacheDir, nullptr));
        EXPECT_FALSE(lr.loadedFromCache());
        ASSERT_TRUE(lr.waitUntilComplete());
        EXPECT_EQ(lr.availablePoints(), all.size() + 1);
    }
    // A damaged cache is not trusted.
    const std::string beside = dir.file(".long.csv.summary");
    ASSERT_TRUE(std::filesystem::exists(beside));
    // Cutting the summary in half must make it rejected, not misread.
    std::filesystem::resize_file(beside, std::filesystem::file_size(beside) / 2);
    {
        LongRecording lr;
        ASSERT_TRUE(lr.open(paths, cacheDir, nullptr));
        EXPECT_FALSE(lr.loadedFromCache());
        ASSERT_TRUE(lr.waitUntilComplete());
    }
    // Where nothing can be written beside the file, the user's cache folder keeps it.
    std::filesystem::remove(beside);
    std::filesystem::create_directory(beside); // the name is taken: the rename onto it fails
    {
        LongRecording lr;
        ASSERT_TRUE(lr.open(paths, cacheDir, nullptr));
        ASSERT_TRUE(lr.waitUntilComplete());
    }
    // The build fell back to the user cache folder, and the next open loads from there.
    EXPECT_FALSE(std::filesystem::is_empty(cacheDir));
    LongRecording again;
    ASSERT_TRUE(again.open(paths, cacheDir, nullptr));
    EXPECT_TRUE(again.loadedFromCache());
}

TEST(LongRecording, RawPointsKeptBesideTheSummaryReadAsTheCsvDoes) {
    test::ScratchDir dir;
    const auto all = walk(150000, 12);
    const auto paths = record(dir, all, all.size());
    // Raw points are kept at two bytes per point in a hidden file beside the recording.
    const std::string raw = dir.file(".long.csv.raw");
    std::mt19937 rng(4);
    auto readsMatch = [&](LongRecording& lr) {
        std::uniform_int_distribution<std::uint64_t> at(0, all.size() - 1);
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t first = at(rng);
            // Counts range from 1 to 5000, clipped so no read runs past the last point.
            const std::uint64_t count = std::min<std::uint64_t>(at(rng) % 5000 + 1, all.size() - first);
            const std::vector<std::int16_t> expected(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                     all.begin() +
                                                         static_cast<std::ptrdiff_t>(first + count));
            if (lr.readPoints(first, count) != expected)
                return false;
        }
        // Past the end: what there is.
        return lr.readPoints(all.size() - 3, 10).size() == 3;
    };
    {
        LongRecording built;
        ASSERT_TRUE(built.open(paths, {}, nullptr));
        ASSERT_TRUE(built.waitUntilComplete());
        ASSERT_TRUE(std::filesystem::exists(raw));
        // 150000 points × 2 bytes = 300000 bytes.
        EXPECT_EQ(std::filesystem::file_size(raw), all.size() * sizeof(std::int16_t));
        EXPECT_TRUE(readsMatch(built));
    }
    {
        LongRecording cached;
        ASSERT_TRUE(cached.open(paths, {}, nullptr));
        // The summary comes from cache, and reads must still match the recording point for point.
        ASSERT_TRUE(cached.loadedFromCache());
        EXPECT_TRUE(readsMatch(cached));
    }
    // A raw file that does not fit its summary is not used: the CSV is parsed instead.
    std::filesystem::resize_file(raw, std::filesystem::file_size(raw) - 2);
    {
        LongRecording cached;
        ASSERT_TRUE(cached.open(paths, {}, nullptr));
        ASSERT_TRUE(cached.loadedFromCache());
        // The summary still loads from cache and only the shortened raw file is refused. Reads
        // then come from the CSV and give the same points.
        EXPECT_TRUE(readsMatch(cached));
    }
    // A changed recording gets new raw points with its new summary; no temporary file stays.
    std::ofstream(paths.front(), std::ios::app) << "150000,150000.000,0\r\n";
    {
        LongRecording rebuilt;
        ASSERT_TRUE(rebuilt.open(paths, {}, nullptr));
        EXPECT_FALSE(rebuilt.loadedFromCache());
        ASSERT_TRUE(rebuilt.waitUntilComplete());
        // The new raw file holds one more point, and the last point is the appended row's 0.
        EXPECT_EQ(std::filesystem::file_size(raw), (all.size() + 1) * sizeof(std::int16_t));
        EXPECT_EQ(rebuilt.readPoints(all.size() - 1, 2), (std::vector<std::int16_t>{all.back(), 0}));
    }
    // Temporary files from the build must not remain; no file name in the folder may contain .tmp.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// Returns a file's bytes, or an empty string when the file cannot be opened.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a build leaves: its error, the summary file and the raw points beside it.
struct Built {
    // summary and raw hold the two files' bytes, empty when none was written.
    std::string error, summary, raw;
    std::uint64_t points = 0;
    // The defaulted comparison covers every field, so two builds are equal only with the same
    // error, point count and bytes.
    bool operator==(const Built&) const = default;
};

Built buildWith(const std::vector<std::string>& paths, unsigned workers, std::size_t chunk) {
    // The folder is everything up to and including the last '/', so the path must contain one.
    const std::string folder = paths.front().substr(0, paths.front().find_last_of('/') + 1);
    const std::string name = paths.front().substr(folder.size());
    const std::string summary = folder + "." + name + ".summary";
    const std::string raw = folder + "." + name + ".raw";
    // Removes the previous summary and raw file, so this open builds instead of loading the last
    // build from cache.
    std::remove(summary.c_str());
    std::remove(raw.c_str());
    Built b;
    LongRecording lr;
    // Sets the number of worker threads and the bytes read per stretch before open starts the
    // build. A chunk of 0 keeps the default stretch.
    lr.setBuildSplit(workers, chunk);
    // An empty cache folder leaves only the files beside the recording. A failed open returns its
    // error with no bytes.
    if (!lr.open(paths, "", &b.error))
        return b;
    // A build error also goes into b.error, and no summary is then expected.
    lr.waitUntilComplete(&b.error);
    b.points = lr.availablePoints();
    b.summary = bytesOf(summary);
    b.raw = bytesOf(raw);
    return b;
}

// Parsing the rows on several threads gives the same summary, position table, raw points and
// errors as one thread, wherever the stretches read at a time begin and end.
TEST(LongRecording, WorkersBuildTheSummaryOneThreadBuilds) {
    test::ScratchDir dir;
    const std::string header = "# S\n# 1.0 us/pt\n# CH1 1000 mV/div\nn,t_us,CH1_mV\n";
    // Row i holds (i × 37) % 401 - 200, a value in -200..200 that changes from row to row.
    auto rows = [](int from, int n, const char* end) {
        std::string s;
        for (int i = from; i < from + n; ++i)
            s += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string((i * 37) % 401 - 200) +
                 end;
        return s;
    };
    struct Case {
        const char* name;
        std::vector<std::string> texts; // the parts
        bool ok;
    };
    const Case cases[] = {
        {"plain", {header + rows(0, 40, "\n")}, true},
        {"crlf and a truncated last row", {header + rows(0, 30, "\r\n") + "30,30,-7"}, true},
        {"comments, blank lines, odd rows",
         {header + rows(0, 10, "\n") + "# a note\n\n7,7\n" + rows(10, 5, "\r\n") + "9,9,1.5e2\n#x\n" +
          rows(15, 10, "\n") + "16,16,abc\n3,3,-0x10\n"},
         true},
        {"a row split at the last byte", {header + rows(0, 20, "\n") + "20,20,"}, true},
        {"a split set",
         {header + rows(0, 25, "\n"), header + rows(25, 25, "\n"), header + rows(50, 3, "\n")},
         true},
        {"parts that differ",
         {header + rows(0, 25, "\n"),
          "# S\n# 1.0 us/pt\n# CH1 500 mV/div\nn,t_us,CH1_mV\n" + rows(25, 5, "\n")},
         false},
        {"no data rows", {header + "# only notes\n\n"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        // Part 1 is w.csv and part k is w-partk.csv, the same pattern record() uses.
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            paths.push_back(dir.file(i == 0 ? "w.csv" : "w-part" + std::to_string(i + 1) + ".csv"));
            std::ofstream(paths.back(), std::ios::binary) << c.texts[i];
        }
        const std::size_t longest = std::max_element(c.texts.begin(), c.texts.end(), [](auto& a, auto& b) {
                                        return a.size() < b.size();
                                    })->size();
        // Tries every chunk size from 1 byte to one past the longest part. Stretch borders thus
        // fall at every byte position, including inside a row and between CR and LF.
        for (std::size_t chunk = 1; chunk <= longest + 1; ++chunk) {
            const Built one = buildWith(paths, 1, chunk);
            // A good set gives no error and a summary; a bad one gives an error and no summary.
            ASSERT_EQ(one.error.empty(), c.ok) << "chunk " << chunk << ": " << one.error;
            ASSERT_EQ(one.summary.empty(), !c.ok) << "chunk " << chunk;
            // Two and four workers must give exactly the one-thread result, error text included.
            for (const unsigned workers : {2u, 4u})
                ASSERT_EQ(buildWith(paths, workers, chunk), one)
                    << "chunk " << chunk << ", " << workers << " workers";
        }
        // Removes the parts, so a case with fewer parts leaves no old part file in the folder.
        for (const auto& path : paths)
            std::remove(path.c_str());
    }
}

// A larger recording through the default stretches: the same bytes from one thread and from four.
TEST(LongRecording, WorkersAgreeOnALongRecording) {
    test::ScratchDir dir;
    // 600000 points in parts of 250000 make three files.
    const auto all = walk(600000, 21);
    const auto paths = record(dir, all, 250000);
    const Built one = buildWith(paths, 1, 0);
    ASSERT_EQ(one.error, "");
    EXPECT_EQ(one.points, all.size());
    // 600000 points × 2 bytes = 1200000 raw bytes.
    EXPECT_EQ(one.raw.size(), all.size() * sizeof(std::int16_t));
    EXPECT_EQ(buildWith(paths, 4, 0), one);
    // A stretch of 64 KiB + 7 bytes, so borders line up neither with rows nor with powers of two.
    EXPECT_EQ(buildWith(paths, 3, 64 * 1024 + 7), buildWith(paths, 1, 64 * 1024 + 7));
}

TEST(LongRecording, HeaderErrorsAreTheReadersOwn) {
    test::ScratchDir dir;
    std::string error;
    struct Case {
        const char* bytes;
        const char* error;
    };
    const Case cases[] = {
        {"", CsvError::NoInterval},
        {"# 1 us/\n# 1000 mV/div\ncolumns\n0,0,1\n", CsvError::NoChannelColumn},
        {"# 1 us/\n0,0,1\n", CsvError::NoScale},
    };
    for (const auto& c : cases) {
        LongRecording lr;
        // Header errors come from open itself, using the same error constants readCsv uses.
        EXPECT_FALSE(lr.open({dir.write("bad.csv", c.bytes)}, {}, &error)) << c.bytes;
        EXPECT_EQ(error, c.error) << c.bytes;
    }
    LongRecording missing;
    EXPECT_FALSE(missing.open({dir.file("none.csv")}, {}, &error));
    // A file that cannot be opened fails at open with CannotOpen.
    EXPECT_EQ(error, CsvError::CannotOpen);
    LongRecording noRows;
    // A valid header with no rows opens; the empty body shows up only when the build ends.
    ASSERT_TRUE(noRows.open({dir.write("empty.csv", "# 1 us/\n# 1000 mV/div\nn,t,CH1\n")}, {}, &error));
    EXPECT_FALSE(noRows.waitUntilComplete(&error));
    EXPECT_EQ(error, CsvError::NoData);
}

TEST(LongRecording, ZoomKeepsTheCentreAndScrollStaysInside) {
    test::ScratchDir dir;
    const auto paths = record(dir, walk(10000, 1), 10000);
    LongRecording lr;
    ASSERT_TRUE(lr.open(paths, {}, nullptr));
    ASSERT_TRUE(lr.waitUntilComplete());
    lr.window = 600;
    lr.offset = 5000;
    // Zooming out from 600 points at 5000 keeps the centre at 5300. The window doubles to 1200 and
    // the offset becomes 5300 - 600 = 4700.
    lr.zoomOut();
    EXPECT_EQ(lr.window, 1200u);
    EXPECT_EQ(lr.offset, 4700u);
    for (int i = 0; i < 10; ++i)
        lr.zoomOut();
    // The window stops at the recording's 10000 points with offset 0, so there is nothing left to
    // scroll.
    EXPECT_EQ(lr.window, 10000u);
    EXPECT_EQ(lr.offset, 0u);
    EXPECT_FALSE(lr.scrollBy(100));
    for (int i = 0; i < 20; ++i)
        lr.zoomIn();
    // 50 points is the narrowest window zooming in reaches.
    EXPECT_EQ(lr.window, 50u);
    EXPECT_TRUE(lr.scrollBy(1000000));
    // Scrolling far past the end stops at 10000 - 50 = 9950, which counts as 100 percent.
    EXPECT_EQ(lr.offset, 9950u);
    EXPECT_DOUBLE_EQ(lr.positionPercent(), 100.0);
    // Scrolling far back stops at 0 and still reports a move.
    EXPECT_TRUE(lr.scrollBy(-1000000));
    EXPECT_EQ(lr.offset, 0u);
}

} // namespace
} // namespace scope
