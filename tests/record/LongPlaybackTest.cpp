// Playback of recordings of any length: what stays on the whole-file path, what goes to the long
// reader, and that the playback channel's window, steps and measured points are the long
// recording's own.
#include "record/LongPlayback.h"

#include "analysis/CompositeAnalysis.h"
#include "record/CsvRecorder.h"
#include "record/LongRecording.h"
#include "support/ScratchDir.h"
#include "support/Tr.h"
#include "tabs/CompositeDevice.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <numeric>
#include <string_view>

namespace scope {
namespace {

// Point i is a sawtooth of period 401 in screen units: every window's content tells where it is.
std::vector<std::int16_t> sawtooth(std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(static_cast<int>(i % 401) - 200);
    return v;
}

// The points [first, first + count) of `all` as a recording at `path` (1000 mV/div, 1 us a point).
void writeRecording(const std::string& path, const std::vector<std::int16_t>& all, std::size_t first,
                    std::size_t count) {
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(path, csvHeaderLines("S", 1, 1.0, "CH1", 1000), {"CH1_mV"}, 1.0));
    ChannelModel frame;
    frame.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                         all.begin() + static_cast<std::ptrdiff_t>(first + count));
    ASSERT_TRUE(rec.appendFrame(frame, 1000));
    ASSERT_TRUE(rec.close());
}

class LongPlaybackTest : public ::testing::Test {
protected:
    static constexpr std::size_t Over = PlaybackChannel::MaxSamples + 1;
    static void SetUpTestSuite() {
        all_ = new std::vector<std::int16_t>(sawtooth(Over));
        dir_ = new test::ScratchDir;
        writeRecording(dir_->file("over.csv"), *all_, 0, Over);
        writeRecording(dir_->file("limit.csv"), *all_, 0, PlaybackChannel::MaxSamples);
        writeRecording(dir_->file("short.csv"), *all_, 0, 1000);
        // A split set: three complete recordings of 700 points each, numbered on.
        writeRecording(dir_->file("set.csv"), *all_, 0, 700);
        writeRecording(dir_->file("set-part2.csv"), *all_, 700, 700);
        writeRecording(dir_->file("set-part3.csv"), *all_, 1400, 700);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete all_;
    }
    static std::vector<std::int16_t> slice(std::size_t first, std::size_t count) {
        return {all_->begin() + static_cast<std::ptrdiff_t>(first),
                all_->begin() + static_cast<std::ptrdiff_t>(first + count)};
    }
    static PlaybackChannel open(const std::string& name) {
        PlaybackChannel p;
        std::string error;
        EXPECT_TRUE(readRecordingOfAnyLength(p, dir_->file(name), dir_->file("cache"), {}, &error)) << error;
        if (p.longRecording) {
            EXPECT_TRUE(p.longRecording->waitUntilComplete(&error)) << error;
        }
        return p;
    }
    static std::vector<std::int16_t>* all_;
    static test::ScratchDir* dir_;
};
std::vector<std::int16_t>* LongPlaybackTest::all_ = nullptr;
test::ScratchDir* LongPlaybackTest::dir_ = nullptr;

TEST_F(LongPlaybackTest, FilesTheReaderHoldsStayWholeLongerOnesAndSetsGoToTheLongReader) {
    struct Case {
        const char* name;
        bool long_;
        std::uint64_t points;
        std::size_t first; // the file's first point
    };
    const Case cases[] = {
        {"short.csv", false, 1000, 0},
        {"limit.csv", false, PlaybackChannel::MaxSamples, 0}, // the limit itself: read whole as before
        {"over.csv", true, Over, 0},
        {"set.csv", true, 2100, 0},         // the first part opens the set
        {"set-part2.csv", false, 700, 700}, // a later part alone is a recording of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlaybackChannel p = open(c.name);
        EXPECT_EQ(p.longRecording != nullptr, c.long_);
        EXPECT_EQ(p.length(), c.points);
        EXPECT_EQ(p.samples.size(), c.long_ ? 0u : c.points);
        EXPECT_EQ(p.columnName, "CH1");
        EXPECT_EQ(p.millivoltsPerDiv, 1000);
        EXPECT_DOUBLE_EQ(p.intervalUs, 1.0);
        EXPECT_EQ(p.fileName, c.name);
        // The first window shows the first points either way.
        EXPECT_EQ(p.toChannelModel().samples, slice(c.first, 600));
    }
}

TEST_F(LongPlaybackTest, ErrorsAreTheReadersOwn) {
    const std::string noHeader = dir_->write("noheader.csv", "1,2,3\n4,5,6\n");
    struct Case {
        std::string path;
    };
    const Case cases[] = {{noHeader}, {dir_->file("missing.csv")}, {dir_->path()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PlaybackChannel plain, any;
        std::string plainError, anyError;
        ASSERT_FALSE(readCsv(plain, c.path, &plainError));
        EXPECT_FALSE(readRecordingOfAnyLength(any, c.path, dir_->file("cache"), {}, &anyError));
        EXPECT_EQ(anyError, plainError);
        EXPECT_FALSE(any.longRecording);
    }
    // The given read function is used for the files it can hold; its refusal stands.
    PlaybackChannel p;
    std::string error;
    int calls = 0;
    const RecordingRead refuse = [&](PlaybackChannel&, const std::string&, std::string* e) {
        ++calls;
        *e = "not this one";
        return false;
    };
    EXPECT_FALSE(readRecordingOfAnyLength(p, dir_->file("short.csv"), {}, refuse, &error));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, "not this one");
    // Another format's reader finding a file too long: the long reader cannot play it either,
    // and the user reads why the first reader refused, not a CSV header complaint.
    const std::string tooLarge = translateText("CsvError", CsvError::TooLarge);
    const RecordingRead tooLong = [&](PlaybackChannel&, const std::string&, std::string* e) {
        *e = tooLarge;
        return false;
    };
    const std::string wav = dir_->write("long.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    EXPECT_FALSE(readRecordingOfAnyLength(p, wav, {}, tooLong, &error));
    EXPECT_EQ(error, tooLarge);
    EXPECT_FALSE(p.longRecording);
}

// A file with more points than the plain reader holds goes to the long reader without the
// plain read; a file at the limit, also one with comment lines beyond it, is read as before.
TEST_F(LongPlaybackTest, OnlyFilesOverTheLimitSkipThePlainRead) {
    std::string padded;
    {
        std::ifstream in(dir_->file("limit.csv"), std::ios::binary);
        padded.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Comment lines: more lines than the limit, no more points.
    for (int i = 0; i < 50; ++i)
        padded += "# note " + std::to_string(i) + "\n";
    dir_->write("padded.csv", padded);
    struct Case {
        const char* name;
        int plainReads;
        bool long_;
        std::uint64_t points;
    };
    const Case cases[] = {
        {"short.csv", 1, false, 1000},
        {"limit.csv", 1, false, PlaybackChannel::MaxSamples},
        {"padded.csv", 1, false, PlaybackChannel::MaxSamples},
        {"over.csv", 0, true, Over},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const RecordingRead counted = [&](PlaybackChannel& t, const std::string& path, std::string* e) {
            ++reads;
            return readCsv(t, path, e);
        };
        PlaybackChannel p;
        std::string error;
        ASSERT_TRUE(readRecordingOfAnyLength(p, dir_->file(c.name), dir_->file("cache"), counted, &error))
            << error;
        EXPECT_EQ(reads, c.plainReads);
        EXPECT_EQ(p.longRecording != nullptr, c.long_);
        if (p.longRecording) {
            ASSERT_TRUE(p.longRecording->waitUntilComplete(&error)) << error;
        }
        EXPECT_EQ(p.length(), c.points);
    }
}

TEST_F(LongPlaybackTest, StepsAndWindowAreTheLongRecordingsMirroredIntoTheChannel) {
    PlaybackChannel p = open("over.csv");
    ASSERT_TRUE(p.longRecording);
    EXPECT_EQ(playbackPositionText(p), "0.0%");
    // Scrolling past the end stops at the last window.
    EXPECT_TRUE(p.scrollBy(std::numeric_limits<int>::max()));
    EXPECT_EQ(p.offset, static_cast<int>(Over - 600));
    EXPECT_EQ(static_cast<std::uint64_t>(p.offset), p.longRecording->offset);
    EXPECT_EQ(p.toChannelModel().samples, slice(Over - 600, 600));
    EXPECT_EQ(playbackPositionText(p), "100.0%");
    EXPECT_FALSE(p.scrollBy(1));
    EXPECT_TRUE(p.scrollBy(-p.pageStep()));
    EXPECT_EQ(p.offset, static_cast<int>(Over - 600 - 50));
    // Zoom steps keep the window's centre and the mirror follows.
    p.zoomIn();
    EXPECT_EQ(p.window, 300);
    EXPECT_EQ(p.scrollStep(), 6);
    for (int i = 0; i < 20; ++i)
        p.zoomOut();
    EXPECT_EQ(static_cast<std::uint64_t>(p.window), Over);
    EXPECT_EQ(p.offset, 0);
    const ChannelModel whole = p.toChannelModel();
    EXPECT_LE(whole.samples.size(), 2u * LongRecording::Buckets);
    EXPECT_EQ(*std::min_element(whole.samples.begin(), whole.samples.end()), -200);
    EXPECT_EQ(*std::max_element(whole.samples.begin(), whole.samples.end()), 200);
}

TEST_F(LongPlaybackTest, MeasurementsTakeTheRawWindowOrSayTheyUseTheSummary) {
    CompositeDevice composite;
    composite.adoptPlayback(std::make_unique<PlaybackChannel>(open("over.csv")));
    PlaybackChannel& p = *composite.playback;
    struct Case {
        std::uint64_t offset, window;
        bool summary;
    };
    const Case cases[] = {
        {1234567, 600, false},
        {Over - 65536, 65536, false}, // the longest raw window, at the end
        {1000, 65537, true},
        {0, Over, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        p.longRecording->window = c.window;
        p.longRecording->offset = c.offset;
        const CompositeInputs in = compositeInputs(composite, 1u << 20);
        ASSERT_EQ(in.inputs.size(), 1u);
        EXPECT_EQ(in.inputs[0].summary, c.summary);
        if (!c.summary) {
            const auto raw = in.inputs[0].raw;
            EXPECT_EQ(std::vector<std::int16_t>(raw.begin(), raw.end()), slice(c.offset, c.window));
        } else {
            EXPECT_LE(in.inputs[0].samples.size(), 2u * LongRecording::Buckets);
            EXPECT_FALSE(in.inputs[0].samples.empty());
        }
    }
    // A new window is a new revision (the statistics count it once).
    p.longRecording->window = 600;
    p.longRecording->offset = 5;
    const auto first = compositeInputs(composite).inputs[0].revision;
    EXPECT_EQ(compositeInputs(composite).inputs[0].revision, first);
    p.scrollBy(1);
    EXPECT_NE(compositeInputs(composite).inputs[0].revision, first);
}

} // namespace
} // namespace scope
