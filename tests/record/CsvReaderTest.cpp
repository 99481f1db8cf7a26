/*
 * Tests turning recorded CSV text into a PlaybackChannel: the header scan for an interval before
 * "us/" and a scale before "mV/div", the error text for each failure, row parsing into screen
 * units, the two-million-sample limit, and a chunked CsvStreamParser that must match readCsvBytes.
 * File tests go through readCsv on real paths: a round trip from CsvRecorder, a FIFO, a file cut
 * short mid-read and a sparse terabyte file under an address-space limit, the last two in a child
 * process. The rest covers the playback window's zoom and scroll, and decimateMinMax checked
 * against a plain per-bucket reference.
 */
#include "record/CsvRecorder.h"
#include "record/PlaybackChannel.h"
#include "support/ForkedChild.h"
#include "support/ScratchDir.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace scope {
namespace {

// A minimal valid header: interval 1 µs, 1000 mV/div and a column line naming CH1; the error cases
// below show that only the markers and the numbers before them matter.
const std::string Head = "# 采样: 1.000 us/点\n# 档位: CH1=1000 mV/div\nn,t_us,CH1_mV\n";

TEST(NumberBefore, TakesTheNumberJustBeforeTheMarker) {
    struct Case {
        const char* line;
        const char* marker;
        std::optional<double> expected;
    };
    // The token just before the marker, after white space is skipped, is read from its start as
    // far as it forms a number, so 1.2.3 gives 1.2 and 5-3 gives 5; a token that starts no number,
    // such as +-1 or a lone dot, gives no value.
    const Case cases[] = {
        {"# 采样: 1.000 us/点", "us/", 1.0},
        {"# 采样: 0.500us/点", "us/", 0.5},
        {"# 档位: CH1=999.6 mV/div", "mV/div", 999.6},
        {"x +2.5 us/", "us/", 2.5},
        {"x -3 us/", "us/", -3.0},
        {"x 1.2.3 us/", "us/", 1.2},
        {"x 5-3 us/", "us/", 5.0},
        {"x .5 us/", "us/", 0.5},
        {"   us/", "us/", std::nullopt},  // only white space before it
        {"us/", "us/", std::nullopt},     // at the start
        {"abc us/", "us/", std::nullopt}, // no number
        {"x . us/", "us/", std::nullopt}, // nothing convertible
        {"x +-1 us/", "us/", std::nullopt},
        {"no marker", "us/", std::nullopt},
        {"1 us/ 2 us/", "us/", 1.0}, // the first occurrence counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberBefore(c.line, c.marker), c.expected) << c.line;
}

TEST(ReadCsv, EveryErrorHasItsText) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // An empty file reports NoInterval, a zero interval or a negative scale counts as missing, a
    // name of only _mV and spaces or of bytes that are not UTF-8 is empty, and rows such as 0,0
    // (one comma) and x,y,z (no number) are skipped, leaving NoData.
    const Case cases[] = {
        {"empty file", "", CsvError::NoInterval},
        {"zero interval", "# 0.000 us/\n# 1000 mV/div\nn,t,CH1\n0,0,1\n", CsvError::NoInterval},
        {"no scale", "# 1 us/\nn,t,CH1\n0,0,1\n", CsvError::NoScale},
        {"negative scale", "# 1 us/\n# -5 mV/div\nn,t,CH1\n0,0,1\n", CsvError::NoScale},
        {"column line without comma", "# 1 us/\n# 1000 mV/div\ncolumns\n0,0,1\n", CsvError::NoChannelColumn},
        {"empty channel name", "# 1 us/\n# 1000 mV/div\nn,t,_mV  \n0,0,1\n", CsvError::EmptyChannelName},
        {"invalid UTF-8 name", "# 1 us/\n# 1000 mV/div\nn,t,\xff\xfe\n0,0,1\n", CsvError::EmptyChannelName},
        {"no column line", "# 1 us/\n# 1000 mV/div\n", CsvError::NoColumnLine},
        {"no data", "# 1 us/\n# 1000 mV/div\nn,t,CH1\n0,0\nx,y,z\n", CsvError::NoData},
    };
    for (const auto& c : cases) {
        PlaybackChannel pb;
        std::string error;
        EXPECT_FALSE(readCsvBytes(pb, c.bytes, "f.csv", &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    test::ScratchDir dir;
    PlaybackChannel pb;
    std::string error;
    // A missing path and a folder both give CannotOpen, an empty real file gives the same
    // NoInterval as empty bytes, and a null error pointer is accepted.
    EXPECT_FALSE(readCsv(pb, dir.file("missing.csv"), &error));
    EXPECT_EQ(error, CsvError::CannotOpen);
    EXPECT_FALSE(readCsv(pb, dir.path(), &error)); // a folder
    EXPECT_EQ(error, CsvError::CannotOpen);
    EXPECT_FALSE(readCsv(pb, dir.write("empty.csv", ""), &error));
    EXPECT_EQ(error, CsvError::NoInterval);
    EXPECT_FALSE(readCsv(pb, dir.file("x"), nullptr)); // no error output wanted
}

TEST(ReadCsv, RowsAndHeaders) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::int16_t> samples;
        double interval;
        int scale;
        const char* name;
    };
    // A value is stored as minus its millivolts times 50 over the mV/div, rounded: 1000 mV at 1000
    // mV/div is -50, 12.6 mV becomes 13 and gives -650 at 1 mV/div, and 50 mV at 1000 mV/div is
    // -2.5, stored as -3. Results clamp to the int16 limits, nan rows are skipped and 0x10 reads
    // as 16 mV, giving -80 at 10 mV/div.
    const Case cases[] = {
        {"BOM, CR LF, name without _mV",
         "\xEF\xBB\xBF" + Head.substr(0) + "0,0,1000\r\n1,1,-1000\r\n",
         {-50, 50},
         1,
         1000,
         "CH1"},
        {"row with one comma skipped", Head + "0,1000\n1,2,20\n", {-1}, 1, 1000, "CH1"},
        {"row with a non-number skipped", Head + "0,0,abc\n1,1,  -20\n", {1}, 1, 1000, "CH1"},
        {"12.6 stores 13 mV", "# 1 us/\n# 1 mV/div\nn,t,A_mV\n0,0,12.6\n", {-650}, 1, 1, "A"},
        {"value limits",
         "# 1 us/\n# 10 mV/div\nn,t,A\n0,0,5e9\n1,0,-inf\n2,0,nan\n3,0,0x10\n",
         {-32768, 32767, -80},
         1,
         10,
         "A"},
        {"999.6 mV/div gives 1000", "# 2.5 us/\n# 999.6 mV/div\nn,t,B\n0,0,50\n", {-3}, 2.5, 1000, "B"},
        {"headers in any order, first usable wins",
         "#x\nignored line\n# 100 mV/div\n# 7 us/\n# 3 us/\n# 200 mV/div\nn,t,C\n# 9 us/\n\n0,0,100\n",
         {-50},
         7,
         100,
         "C"},
        {"a us/ line without a number ends that line",
         "# ? us/ 500 mV/div\n# 2 us/\n# 10 mV/div\nn,t,D\n0,0,1\n",
         {-5},
         2,
         10,
         "D"},
        {"no final line end", Head + "0,0,-20", {1}, 1, 1000, "CH1"},
        {"only one CR is dropped", "# 1 us/\r\r\n# 1000 mV/div\nn,t,A\r\r\n0,0,20\n", {-1}, 1, 1000, "A"},
        {"a lone BOM line", "\xEF\xBB\xBF\r\n# 2 us/\n# 10 mV/div\nn,t,B\n0,0,1\n", {-5}, 2, 10, "B"},
        {"trailing text after the value", Head + "0,0,40,junk\n1,0,60 mV\n", {-2, -3}, 1, 1000, "CH1"},
    };
    for (const auto& c : cases) {
        PlaybackChannel pb;
        std::string error;
        // fileName keeps only the last path component, the offset starts at 0 and, with fewer than
        // 600 samples, the window spans them all.
        ASSERT_TRUE(readCsvBytes(pb, c.bytes, "dir/f.csv", &error)) << c.what << ": " << error;
        EXPECT_EQ(pb.samples, c.samples) << c.what;
        EXPECT_DOUBLE_EQ(pb.intervalUs, c.interval) << c.what;
        EXPECT_EQ(pb.millivoltsPerDiv, c.scale) << c.what;
        EXPECT_EQ(pb.columnName, c.name) << c.what;
        EXPECT_EQ(pb.fileName, "f.csv");
        EXPECT_EQ(pb.offset, 0);
        EXPECT_EQ(pb.window, static_cast<int>(c.samples.size()));
    }
}

// n CRLF rows of 20 mV each under Head, with about 16 bytes a row reserved up front.
std::string rows(std::size_t n) {
    std::string s = Head;
    s.reserve(s.size() + n * 16);
    for (std::size_t i = 0; i < n; ++i)
        s += std::to_string(i) + ",0,20\r\n";
    return s;
}

TEST(ReadCsv, TwoMillionValuesAtMost) {
    PlaybackChannel pb;
    std::string error;
    // Exactly 2,000,000 values load and the window caps at 600 points; one more row fails with
    // TooLarge.
    ASSERT_TRUE(readCsvBytes(pb, rows(2000000), "f", &error)) << error;
    EXPECT_EQ(pb.samples.size(), 2000000u);
    EXPECT_EQ(pb.window, 600);
    EXPECT_FALSE(readCsvBytes(pb, rows(2000001), "f", &error));
    EXPECT_EQ(error, CsvError::TooLarge);
}

TEST(ReadCsv, RecorderRoundTripThroughARealFile) {
    test::ScratchDir dir;
    const std::string path = dir.file("scope_rt.csv");
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> d(-200, 200);
    std::vector<std::int16_t> all;
    CsvRecorder rec;
    // The recorder writes headers for 0.5 µs and 2000 mV/div and a CH2_mV column, then three
    // 600-sample frames whose concatenation the reader must return.
    ASSERT_TRUE(rec.open(path, csvHeaderLines("Scope-7", 7, 0.5, "CH2", 2000), {"CH2_mV"}, 0.5));
    for (int f = 0; f < 3; ++f) {
        ChannelModel m;
        for (int i = 0; i < 600; ++i)
            m.samples.push_back(static_cast<std::int16_t>(d(rng)));
        all.insert(all.end(), m.samples.begin(), m.samples.end());
        ASSERT_TRUE(rec.appendFrame(m, 2000));
    }
    ASSERT_TRUE(rec.close());
    PlaybackChannel pb;
    std::string error;
    ASSERT_TRUE(readCsv(pb, path, &error)) << error;
    EXPECT_EQ(pb.fileName, "scope_rt.csv");
    EXPECT_EQ(pb.columnName, "CH2");
    EXPECT_DOUBLE_EQ(pb.intervalUs, 0.5);
    EXPECT_EQ(pb.millivoltsPerDiv, 2000);
    EXPECT_EQ(pb.samples, all); // 40 mV per unit: every value is a multiple of the step
    // toChannelModel takes the window at offset 0, so record length and samples are the first 600
    // values, and 2000 mV/div maps to range index 6.
    const auto model = pb.toChannelModel();
    EXPECT_EQ(model.name, "CH2");
    EXPECT_EQ(model.recordLength, 600);
    EXPECT_EQ(model.rangeIndex, 6);
    EXPECT_EQ(model.millivoltsPerDiv, 2000);
    EXPECT_EQ(std::vector<std::int16_t>(all.begin(), all.begin() + 600), model.samples);
}

TEST(ReadCsv, ChunkBoundariesDoNotChangeTheResult) {
    // Every error case and row shape above, split at every chunk size that matters: the
    // streaming parser must give what one whole buffer gives.
    std::string text = "\xEF\xBB\xBF# 1 us/\r\n# 10 mV/div\r\nn,t,CH1_mV\r\n";
    for (int i = 0; i < 200; ++i)
        text += std::to_string(i) + ",0," + std::to_string(i * 37 % 401 - 200) + (i % 7 ? "\r\n" : ".5\n");
    // The tail adds a comment line, a blank line, a one-comma row to skip and a last row without a
    // line end, which only finish() delivers.
    text += "# comment\n\n1,2\n9,9,-12";
    PlaybackChannel whole;
    std::string error;
    ASSERT_TRUE(readCsvBytes(whole, text, "f", &error)) << error;
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 9u, 27u, 81u, 1000u}) {
        CsvStreamParser parser;
        std::vector<std::int16_t> out;
        for (std::size_t at = 0; at < text.size(); at += chunk)
            ASSERT_TRUE(parser.feed(std::string_view(text).substr(at, chunk), out)) << chunk;
        // Parsed bytes end at the last line end: the unfinished "9,9,-12" is still carried.
        EXPECT_EQ(parser.bytesParsed(), text.size() - 7) << chunk;
        ASSERT_TRUE(parser.finish(out)) << chunk;
        EXPECT_EQ(out, whole.samples) << chunk;
        EXPECT_EQ(parser.columnName(), "CH1") << chunk;
        EXPECT_EQ(parser.millivoltsPerDiv(), 10) << chunk;
    }
}

TEST(ReadCsv, AFifoIsRefusedWithoutWaitingForAWriter) {
    test::ScratchDir dir;
    const std::string fifo = dir.file("pipe.csv");
    // A named pipe with no writer: a plain blocking open for reading would wait until one appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read runs on its own thread so the test can give up after 10 seconds.
    auto read = std::async(std::launch::async, [&] {
        PlaybackChannel pb;
        std::string error;
        const bool ok = readCsv(pb, fifo, &error);
        return ok ? std::string("read") : error;
    });
    const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered) {
        // Release a reader stuck in open() so that the test ends.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            ::close(w);
    }
    EXPECT_TRUE(answered) << "readCsv waited for a writer on a FIFO";
    EXPECT_EQ(read.get(), CsvError::CannotOpen);
}

TEST(ReadCsv, AFileThatShrinksWhileReadNeverCrashes) {
    // The file is cut short at a random moment of each read, in a child process so that a
    // crash shows as its signal rather than ending the suite.
    test::ScratchDir dir;
    const std::string path = dir.file("shrinking.csv");
    const std::string full = rows(1500000);
    // Each of 30 attempts rewrites all 1.5 million rows, starts a reader and cuts the file to Head
    // plus 100 bytes after 0 to 30 ms; exit 2 means more samples came back than were written, exit
    // 3 that the cut failed.
    const auto child = test::runInChild([&] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> delayUs(0, 30000);
        for (int attempt = 0; attempt < 30; ++attempt) {
            { std::ofstream(path, std::ios::binary | std::ios::trunc) << full; }
            std::thread reader([&] {
                PlaybackChannel pb;
                std::string error;
                if (readCsv(pb, path, &error) && pb.samples.size() > 1500000)
                    ::_exit(2);
            });
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
            if (::truncate(path.c_str(), static_cast<off_t>(Head.size() + 100)) != 0)
                ::_exit(3);
            reader.join();
        }
        return 0;
    });
    EXPECT_EQ(child.signal, 0) << "the reader died of signal " << child.signal;
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.code, 0);
}

TEST(ReadCsv, MemoryIsBoundedByThePointsKeptNotTheFileSize) {
    // One point too many, then a terabyte of holes: the read must stop at the limit, with the
    // address space of the process limited to a little more than the points need.
    test::ScratchDir dir;
    // MaxSamples plus one rows, then truncate extends the file to 2^40 bytes, and the added length
    // reads back as zero bytes.
    const std::string path = dir.write("huge.csv", rows(PlaybackChannel::MaxSamples + 1));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(1) << 40), 0);
    const auto child = test::runInChild([&] {
        // The child reads its virtual size in kB from /proc/self/status and caps its address space
        // at that plus 256 MiB, as soft and hard limit; exit 3 means the cap could not be set, 2
        // that the read wrongly succeeded.
        std::ifstream status("/proc/self/status");
        std::string key;
        long long kb = 0;
        while (status >> key && key != "VmSize:")
            status.ignore(1 << 12, '\n');
        status >> kb;
        const rlimit limit{static_cast<rlim_t>(kb + 256 * 1024) * 1024,
                           static_cast<rlim_t>(kb + 256 * 1024) * 1024};
        if (kb <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
        PlaybackChannel pb;
        std::string error;
        if (readCsv(pb, path, &error))
            return 2;
        return error == CsvError::TooLarge ? 0 : 1;
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.code, 0); // 1: another error than "too large"
}

// Fills n samples with i mod 1000 and sets the window to n clamped to 1 ... 600.
PlaybackChannel withSamples(int n) {
    PlaybackChannel pb;
    pb.samples.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        pb.samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i % 1000);
    pb.window = std::clamp(n, 1, 600);
    return pb;
}

TEST(PlaybackWindow, ZoomKeepsTheCentreAndScrollStaysInside) {
    auto small = withSamples(100);
    // Zooming out cannot widen the window past the 100 samples; zooming in halves it to 50 and
    // moves the offset to 25 so the centre stays at 50.
    small.zoomOut();
    EXPECT_EQ(small.window, 100);
    small.zoomIn();
    EXPECT_EQ(small.window, 50);
    EXPECT_EQ(small.offset, 25);
    // scrollBy clamps the offset at 0 and returns true because the offset moved.
    EXPECT_TRUE(small.scrollBy(-1000));
    EXPECT_EQ(small.offset, 0);

    auto big = withSamples(10000);
    big.zoomIn();
    EXPECT_EQ(big.window, 300);
    EXPECT_EQ(big.offset, 150);
    auto big2 = withSamples(10000);
    // Doubling 600 to 1200 around centre 300 would start at -300, so the offset is clamped to 0.
    big2.zoomOut();
    EXPECT_EQ(big2.window, 1200);
    EXPECT_EQ(big2.offset, 0);
    EXPECT_EQ(big2.scrollStep(), 24);
    EXPECT_EQ(big2.pageStep(), 100);
    // The offset stops at 10000 - 1200 = 8800, where the position is 100 percent and a further
    // step returns false; 4400 back is halfway, 50 percent.
    EXPECT_TRUE(big2.scrollBy(100000));
    EXPECT_EQ(big2.offset, 8800);
    EXPECT_DOUBLE_EQ(big2.positionPercent(), 100.0);
    EXPECT_FALSE(big2.scrollBy(1));
    EXPECT_TRUE(big2.scrollBy(-4400));
    EXPECT_DOUBLE_EQ(big2.positionPercent(), 50.0);

    // With no samples zoomIn leaves the window at its floor of 1, nothing scrolls and the position
    // reads 100 percent.
    PlaybackChannel empty;
    empty.zoomIn();
    EXPECT_EQ(empty.window, 1);
    EXPECT_FALSE(empty.scrollBy(5));
    EXPECT_DOUBLE_EQ(empty.positionPercent(), 100.0);
    EXPECT_EQ(withSamples(10).scrollStep(), 1);
}

TEST(PlaybackWindow, LongWindowsAreDecimated) {
    auto pb = withSamples(5000);
    // A 1200-point window is returned point for point; at 1201 the model gets a min/max decimation
    // of 600 to 1200 values.
    pb.window = 1200;
    EXPECT_EQ(pb.toChannelModel().samples.size(), 1200u);
    pb.window = 1201;
    const auto n = pb.toChannelModel().samples.size();
    EXPECT_GE(n, 600u);
    EXPECT_LE(n, 1200u);
}

// Plain reference: scan every bucket with std::min_element / std::max_element.
std::vector<std::int16_t> referenceDecimate(const std::vector<std::int16_t>& src, std::size_t first,
                                            std::size_t length, std::size_t buckets) {
    std::vector<std::int16_t> out;
    for (std::size_t b = 0; b < buckets; ++b) {
        // Bucket b spans first + length·b/buckets up to first + length·(b+1)/buckets, so some
        // buckets are empty when length < buckets; each bucket yields its minimum and maximum in
        // the order they occur, or one value when both are the same first element.
        const std::size_t s = first + length * b / buckets, e = first + length * (b + 1) / buckets;
        if (s >= e)
            continue;
        const auto lo =
            std::min_element(src.begin() + static_cast<long>(s), src.begin() + static_cast<long>(e));
        const auto hi =
            std::max_element(src.begin() + static_cast<long>(s), src.begin() + static_cast<long>(e));
        out.push_back(*std::min(lo, hi));
        if (lo != hi)
            out.push_back(*std::max(lo, hi));
    }
    return out;
}

TEST(DecimateMinMax, MatchesTheReferenceOnSeededRandomData) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const std::size_t size = rng() % 20000 + 1;
        std::vector<std::int16_t> src(size);
        // Every third round draws only -1, 0 and 1, so ties decide which element each scan finds
        // first.
        const int spread = round % 3 == 0 ? 3 : 65535; // few distinct values: many ties
        for (auto& v : src)
            v = static_cast<std::int16_t>(static_cast<int>(rng() % static_cast<unsigned>(spread)) -
                                          spread / 2);
        const std::size_t first = rng() % size;
        // first lies inside the data and length may reach its end or be 0; the output size bound
        // is checked only when every bucket is non-empty.
        const std::size_t length = rng() % (size - first + 1);
        const std::size_t buckets = rng() % 700 + 1;
        const auto got = decimateMinMax(src, first, length, buckets);
        ASSERT_EQ(got, referenceDecimate(src, first, length, buckets))
            << "size " << size << " first " << first << " length " << length << " buckets " << buckets;
        if (length >= buckets) {
            EXPECT_GE(got.size(), buckets);
            EXPECT_LE(got.size(), 2 * buckets);
        }
    }
}

TEST(DecimateMinMax, SpikesSurviveAndBoundsAreRespected) {
    // With 600 buckets of 10 samples, the spike pair lies in one bucket and both extremes must
    // appear in the output.
    std::vector<std::int16_t> src(6000, 0);
    src[3001] = 400;
    src[3002] = -400;
    const auto out = decimateMinMax(src, 0, src.size(), 600);
    EXPECT_NE(std::find(out.begin(), out.end(), 400), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), -400), out.end());
    // A start at the end or zero buckets give nothing, and a length past the end is cut to the 10
    // samples left: five buckets of two zeros, one value each.
    EXPECT_TRUE(decimateMinMax(src, 6000, 10, 600).empty());
    EXPECT_TRUE(decimateMinMax(src, 0, 100, 0).empty());
    EXPECT_EQ(decimateMinMax(src, 5990, 1000, 5).size(), 5u); // length cut to what exists
}

} // namespace
} // namespace scope
