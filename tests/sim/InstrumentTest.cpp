// The simulated instrument on its own: replies, stepping, frame format and faults, driven
// message by message with its output captured.

#include "sim/Instrument.h"

#include "protocol/Base64.h"
#include "sim/InstrumentOptions.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

using namespace scope;
using namespace scope::sim;
using namespace std::chrono_literals;

namespace {

// Owns one simulated instrument and collects its output and hang-ups. The output vector is shared
// with the callback, so the callback holds its own reference to it. The hang-up callback captures
// this, so a Capture must stay where it was built.
struct Capture {
    std::shared_ptr<Instrument> dev;
    std::shared_ptr<std::vector<std::string>> out = std::make_shared<std::vector<std::string>>();
    int hangUps = 0;

    explicit Capture(InstrumentConfig cfg = {}) : dev(std::make_shared<Instrument>(std::move(cfg))) {
        dev->setOutput([o = out](std::string_view m) { o->emplace_back(m); });
        dev->setHangUp([this] { ++hangUps; });
    }
    // Moves the collected messages out, then clears the vector, since a moved-from vector is not
    // guaranteed to be empty. Each call returns only what arrived since the previous one.
    std::vector<std::string> take() {
        auto v = std::move(*out);
        out->clear();
        return v;
    }
    // Relies on replies being emitted during receiveMessage itself, so take() right after sees
    // them.
    std::vector<std::string> ask(std::string_view message) {
        dev->receiveMessage(message);
        return take();
    }
};

// The client's view of a frame: decodes the "D" messages and turns codes into millivolts with
// the VAcc and Zero the device reports, as the session and the channel model do.
struct DecodedFrame {
    std::vector<std::vector<int>> codes; // per shown channel
    int dataMessages = 0;
    bool closed = false;
};

// Each data payload packs two 12-bit codes into three bytes. The first code is byte 0 plus 256
// times the low four bits of byte 1. The second is the high four bits of byte 1 plus 16 times byte
// 2. For bytes 0x00, 0x08, 0x80 both codes are 2048. Codes go to the channels in turn, and n runs
// on across messages, so the interleave continues from one message to the next. An empty D only
// marks the frame closed.
DecodedFrame decodeFrame(const std::vector<std::string>& messages, int channels) {
    DecodedFrame f;
    f.codes.resize(static_cast<std::size_t>(channels));
    for (const auto& m : messages) {
        auto j = parseMessage(m);
        if (!j || !j->contains("D"))
            continue;
        const std::string d = (*j)["D"].get<std::string>();
        if (d.empty()) {
            f.closed = true;
            continue;
        }
        ++f.dataMessages;
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(decodeBase64(d, bytes)) << m;
        std::size_t n = 0;
        // One or two trailing bytes that cannot hold a pair are ignored.
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
            const int a = bytes[i] + 256 * (bytes[i + 1] & 15);
            const int b = (bytes[i + 1] >> 4) + 16 * bytes[i + 2];
            f.codes[n++ % static_cast<std::size_t>(channels)].push_back(a);
            f.codes[n++ % static_cast<std::size_t>(channels)].push_back(b);
        }
    }
    return f;
}

// Code 2561 with VAcc 195 and Zero 2048 gives 513 * 195 / 100 = 1000.35 mV, the top of the 2000 mV
// peak-to-peak square checked below.
double toMv(int code, int vacc, int zero) {
    return (code - zero) * vacc / 100.0;
}

// Runs from power-on at 1000 frames per second, so a frame is due without any run command.
InstrumentConfig streaming(std::vector<ChannelConfig> channels) {
    InstrumentConfig c;
    c.channels = std::move(channels);
    c.runAtStart = true;
    c.framesPerSecond = 1000;
    return c;
}

// Ticks the clock to exactly the moment the next frame is due and returns what that tick emitted.
// If no frame is due, it ticks at now and the expectation fails.
std::vector<std::string> oneFrame(Capture& cap) {
    const auto due = cap.dev->nextFrameDue();
    EXPECT_TRUE(due.has_value());
    cap.dev->tick(due.value_or(Instrument::Clock::now()));
    return cap.take();
}

} // namespace

// Channel 1 is type 6, so only device channels 0 and 2 are shown. P 36 and P 5 count shown
// channels and go quiet at S 2, while P 27 answers by device channel: S 1 reports the hidden
// channel's type, and S 3 gets nothing. Replies are compared as exact strings, so member order and
// spacing matter. VAcc 390 at range index 7, against 195 at the default, shows the calibration
// following the range.
TEST(SimInstrument, AnswersQueriesInTheirExactForm) {
    InstrumentConfig cfg;
    cfg.board = 3;
    cfg.uniqueId = 4711;
    cfg.version = 1020304;
    cfg.name = "测试一号";
    cfg.channels.resize(3);
    cfg.channels[1].type = 6; // shown channels: device 0 and 2
    cfg.channels[2].zero = 2000;
    cfg.channels[2].rangeIndex = 7;
    cfg.sampleInterval = 500;
    Capture cap(cfg);

    struct Row {
        const char* query;
        std::vector<std::string> replies;
    };
    const std::vector<Row> rows = {
        {R"({"M":5,"P":26})", {R"({"A":3,"B":1020304,"CHAMOUNT":3,"I":4711,"M":4,"N":"测试一号","P":26})"}},
        {R"({"M":5,"P":27,"S":0})", {R"({"ChType":0,"M":4,"P":27,"S":0})"}},
        {R"({"M":5,"P":27,"S":1})", {R"({"ChType":6,"M":4,"P":27,"S":1})"}},
        {R"({"M":5,"P":27,"S":3})", {}},
        // Per-channel queries count shown channels: S 1 is device channel 2.
        {R"({"M":5,"P":36,"S":1})", {R"({"M":4,"P":36,"S":1,"VAcc":390,"Zero":2000})"}},
        {R"({"M":5,"P":36,"S":0})", {R"({"M":4,"P":36,"S":0,"VAcc":195,"Zero":2048})"}},
        {R"({"M":5,"P":5,"S":1})", {R"({"M":4,"P":5,"S":1,"VDIVV":2000})"}},
        {R"({"M":5,"P":5,"S":2})", {}},
        {R"({"M":5,"P":4})", {R"({"C":500,"M":4,"P":4})"}},
        {R"({"M":251})", {R"({"I":4711,"M":252,"N":"测试一号"})"}},
        {R"({"M":253})", {}},
        {R"({"C":1,"M":6,"P":10})", {R"({"C":1,"M":4,"P":10})"}},
        {"not json", {}},
    };
    // Exactly one message in the table counts as a heartbeat. The unanswered and unparsable rows
    // produce no reply at all.
    for (const auto& r : rows)
        EXPECT_EQ(cap.ask(r.query), r.replies) << r.query;
    EXPECT_EQ(cap.dev->settings().heartbeats, 1);
}

// On P 12, C 1 steps the sample interval up and C 0 steps it down through a 1, 2, 5 sequence. From
// 1000 it goes to 2000, 5000 and 10000, then back down to 500. Every step reports the new interval
// as C on P 4.
TEST(SimInstrument, TimebaseAndRangeStepsWalkTheirSequencesAndReport) {
    InstrumentConfig cfg;
    cfg.sampleInterval = 1000;
    cfg.channels[0].rangeIndex = 13;
    Capture cap(cfg);
    const std::vector<std::pair<std::string, int>> timebase = {
        {R"({"C":1,"M":6,"P":12})", 2000},  {R"({"C":1,"M":6,"P":12})", 5000},
        {R"({"C":1,"M":6,"P":12})", 10000}, {R"({"C":0,"M":6,"P":12})", 5000},
        {R"({"C":0,"M":6,"P":12})", 2000},  {R"({"C":0,"M":6,"P":12})", 1000},
        {R"({"C":0,"M":6,"P":12})", 500},
    };
    for (const auto& [msg, interval] : timebase)
        EXPECT_EQ(cap.ask(msg),
                  std::vector<std::string>{R"({"C":)" + std::to_string(interval) + R"(,"M":4,"P":4})"});

    // At the bottom of the sequence a step down stays put (and still reports).
    cfg.sampleInterval = 1;
    Capture low(cfg);
    EXPECT_EQ(low.ask(R"({"C":0,"M":6,"P":12})"), std::vector<std::string>{R"({"C":1,"M":4,"P":4})"});

    // Range: up from 200000 to the top, then it stays; the calibration follows the range.
    EXPECT_EQ(cap.ask(R"({"C":2,"M":6,"P":13,"S":0})"),
              (std::vector<std::string>{R"({"M":4,"P":36,"S":0,"VAcc":97500,"Zero":2048})",
                                        R"({"M":4,"P":5,"S":0,"VDIVV":500000})"}));
    // On P 13, C 2 steps the range up and C 1 steps it down. Index 13 steps once to the top,
    // 500000 per division, and a second step up changes nothing but still reports. VAcc follows
    // VDIVV at about 195 per 1000: 390 for 2000, 97500 for 500000, and 2 for 10.
    EXPECT_EQ(cap.ask(R"({"C":2,"M":6,"P":13,"S":0})").back(), R"({"M":4,"P":5,"S":0,"VDIVV":500000})");
    // Twenty steps down from the top reach index 0, as settings() confirms below. The next step
    // down then reports VDIVV 10 and VAcc 2 again.
    for (int i = 0; i < 20; ++i)
        cap.ask(R"({"C":1,"M":6,"P":13,"S":0})");
    EXPECT_EQ(cap.ask(R"({"C":1,"M":6,"P":13,"S":0})"),
              (std::vector<std::string>{R"({"M":4,"P":36,"S":0,"VAcc":2,"Zero":2048})",
                                        R"({"M":4,"P":5,"S":0,"VDIVV":10})"}));
    // Channel 1 was not touched; bad values and channels are ignored.
    EXPECT_EQ(cap.dev->settings().rangeIndex, (std::vector<int>{0, 6}));
    // C 3 is not a step value, S 2 is past the two shown channels, and the last message names no
    // channel, so none of the three gets a reply.
    EXPECT_TRUE(cap.ask(R"({"C":3,"M":6,"P":13,"S":1})").empty());
    EXPECT_TRUE(cap.ask(R"({"C":2,"M":6,"P":13,"S":2})").empty());
    EXPECT_TRUE(cap.ask(R"({"C":2,"M":6,"P":13})").empty());
}

// The hidden middle channel contributes no samples, so a frame of 600 points holds 1200 codes. The
// DC channel is read back with its own Zero of 3000 and the common VAcc of 195.
TEST(SimInstrument, FramesCarryInterleavedTwelveBitSamplesOfTheShownChannels) {
    ChannelConfig square;
    square.wave = {WaveShape::Square, 1000.0, 0.5, 2000, 0};
    ChannelConfig hidden;
    hidden.type = 6;
    ChannelConfig dc;
    dc.wave = {WaveShape::Dc, 0, 0.5, 0, -1500};
    dc.zero = 3000;
    Capture cap(streaming({square, hidden, dc}));

    const auto frame = oneFrame(cap);
    // 600 points of two channels, 100 per channel in each message, then the end marker.
    ASSERT_EQ(frame.size(), 7u);
    EXPECT_EQ(frame.back(), R"({"D":""})");
    // The 8 extra characters are the wrapper around the payload: the opening brace, key and quote,
    // plus the closing quote and brace.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        EXPECT_TRUE(frame[i].starts_with(R"({"D":")")) << frame[i];
        EXPECT_EQ(frame[i].size(), 8u + 400u); // 200 samples = 300 bytes = 400 base64 characters
    }
    const auto f = decodeFrame(frame, 2);
    ASSERT_EQ(f.codes[0].size(), 600u);
    ASSERT_EQ(f.codes[1].size(), 600u);
    // A 2000 mV peak-to-peak square around a zero offset should decode to plus and minus 1000 mV.
    // One code is 1.95 mV at VAcc 195, hence the 2 mV slack.
    const auto [lo, hi] = std::minmax_element(f.codes[0].begin(), f.codes[0].end());
    EXPECT_NEAR(toMv(*hi, 195, 2048), 1000, 2);
    EXPECT_NEAR(toMv(*lo, 195, 2048), -1000, 2);
    for (int c : f.codes[1])
        ASSERT_NEAR(toMv(c, 195, 3000), -1500, 1);
    EXPECT_EQ(cap.dev->settings().frames, 1);
}

// Each row sets the edge with P 22, the level on channel 0 with P 23 and the trigger position with
// P 25. The waveform must then cross the level between points position - 1 and position, in the
// edge's direction, with 2 mV slack.
TEST(SimInstrument, TriggerPositionLevelAndEdgeAlignTheWaveform) {
    struct Row {
        WaveShape shape;
        int levelMv;
        int edge; // 0 rising, 1 falling
        int position;
    };
    const std::vector<Row> rows = {
        {WaveShape::Square, 0, 0, 300},     {WaveShape::Square, 0, 1, 300},
        {WaveShape::Sine, 500, 0, 300},     {WaveShape::Sine, -700, 1, 100},
        {WaveShape::Triangle, 200, 0, 450}, {WaveShape::Triangle, 200, 1, 20},
    };
    for (const auto& r : rows) {
        ChannelConfig ch;
        ch.wave = {r.shape, 500.0, 0.3, 2000, 0};
        InstrumentConfig cfg = streaming({ch});
        cfg.sampleInterval = 1000; // 10 us per point: 500 Hz is 200 points per period
        Capture cap(cfg);
        cap.ask(R"({"C":)" + std::to_string(r.edge) + R"(,"M":6,"P":22})");
        cap.ask(R"({"C":)" + std::to_string(r.levelMv) + R"(,"M":6,"P":23,"S":0})");
        cap.ask(R"({"C":)" + std::to_string(r.position) + R"(,"M":6,"P":25})");
        const auto f = decodeFrame(oneFrame(cap), 1);
        ASSERT_EQ(f.codes[0].size(), 600u);
        // Point position - 1 is read, so every row's position must be at least 1.
        const auto p = static_cast<std::size_t>(r.position);
        const double before = toMv(f.codes[0][p - 1], 195, 2048);
        const double at = toMv(f.codes[0][p], 195, 2048);
        const std::string what = std::string(waveShapeName(r.shape)) + " level " + std::to_string(r.levelMv);
        if (r.edge == 0) {
            EXPECT_LT(before, r.levelMv + 2) << what;
            EXPECT_GE(at, r.levelMv - 2) << what;
        } else {
            EXPECT_GT(before, r.levelMv - 2) << what;
            EXPECT_LE(at, r.levelMv + 2) << what;
        }
    }
}

// The sine carries a 1500 mV offset. C 0 on P 15 for channel 0 brings the frame's mean to about 0,
// and C 1 brings the offset back.
TEST(SimInstrument, AcCouplingRemovesTheOffset) {
    ChannelConfig ch;
    ch.wave = {WaveShape::Sine, 1000.0, 0.5, 1000, 1500};
    Capture cap(streaming({ch}));
    auto mean = [&] {
        const auto f = decodeFrame(oneFrame(cap), 1);
        double sum = 0;
        for (int c : f.codes[0])
            sum += toMv(c, 195, 2048);
        return sum / static_cast<double>(f.codes[0].size());
    };
    EXPECT_NEAR(mean(), 1500, 30);
    cap.ask(R"({"C":0,"M":6,"P":15,"S":0})");
    EXPECT_NEAR(mean(), 0, 30);
    cap.ask(R"({"C":1,"M":6,"P":15,"S":0})");
    EXPECT_NEAR(mean(), 1500, 30);
}

TEST(SimInstrument, TriggerModesDecideWhetherAFrameIsSent) {
    ChannelConfig ch;
    ch.wave = {WaveShape::Sine, 1000.0, 0.5, 2000, 0};
    // A level beyond the swing never triggers: auto mode free-runs, normal mode waits.
    Capture cap(streaming({ch}));
    // The sine's swing is plus and minus 1000 mV, half its 2000 mV peak-to-peak, so 5000 mV is
    // never crossed. The default mode still sends a full 600-point frame. After C 1 on P 21, the
    // next due tick emits nothing and the frame count stays at 1.
    cap.ask(R"({"C":5000,"M":6,"P":23,"S":0})");
    EXPECT_EQ(decodeFrame(oneFrame(cap), 1).codes[0].size(), 600u);
    cap.ask(R"({"C":1,"M":6,"P":21})");
    EXPECT_TRUE(oneFrame(cap).empty());
    EXPECT_EQ(cap.dev->settings().frames, 1);

    // Single mode: one frame, then the device stops and says so.
    cap.ask(R"({"C":0,"M":6,"P":23,"S":0})");
    cap.ask(R"({"C":2,"M":6,"P":21})");
    const auto frame = oneFrame(cap);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.back(), R"({"C":1,"M":4,"P":10})");
    EXPECT_EQ(frame[frame.size() - 2], R"({"D":""})");
    EXPECT_FALSE(cap.dev->nextFrameDue().has_value());
    EXPECT_EQ(cap.dev->settings().runState, 1);
    // Selecting single again re-arms it.
    EXPECT_EQ(cap.ask(R"({"C":2,"M":6,"P":21})"), std::vector<std::string>{R"({"C":0,"M":4,"P":10})"});
    EXPECT_TRUE(cap.dev->nextFrameDue().has_value());
}

// At 50 frames per second the period is 20 ms. Without runAtStart nothing is due, and
// pollTimeoutMs gives -1. C 0 on P 10 starts the clock, and C 1 stops it again at the end.
TEST(SimInstrument, RunStateStartsAndStopsTheFrameClock) {
    InstrumentConfig cfg;
    cfg.framesPerSecond = 50;
    Capture cap(cfg);
    EXPECT_FALSE(cap.dev->nextFrameDue().has_value()); // waits for the run command
    EXPECT_EQ(cap.dev->pollTimeoutMs(Instrument::Clock::now()), -1);
    cap.ask(R"({"C":0,"M":6,"P":10})");
    const auto first = cap.dev->nextFrameDue();
    ASSERT_TRUE(first.has_value());
    // Ticks that come late do not shift the schedule: frame k is due at first + k * 20 ms.
    auto due = *first;
    // Each tick comes 3 ms late, yet frame k stays due at first + k * 20 ms, because the schedule
    // advances from the due time, not from the tick time.
    for (int k = 1; k <= 5; ++k) {
        cap.dev->tick(due + 3ms);
        EXPECT_EQ(cap.dev->nextFrameDue(), *first + k * 20ms);
        due = *cap.dev->nextFrameDue();
    }
    cap.dev->tick(due - 1ms); // early: nothing
    EXPECT_EQ(cap.dev->settings().frames, 5);
    // A stall longer than a period restarts the count from now instead of bursting.
    cap.dev->tick(due + 100ms);
    // The tick came 100 ms past due, more than one 20 ms period. The next frame is therefore due
    // 20 ms after the tick, at due + 120 ms, instead of the schedule catching up on the missed
    // periods.
    EXPECT_EQ(cap.dev->nextFrameDue(), due + 120ms);
    cap.ask(R"({"C":1,"M":6,"P":10})");
    EXPECT_FALSE(cap.dev->nextFrameDue().has_value());
}

TEST(SimInstrument, Faults) {
    // Silent: nothing comes back, ever.
    {
        InstrumentConfig cfg;
        cfg.faults.silent = true;
        cfg.runAtStart = true;
        Capture cap(cfg);
        EXPECT_TRUE(cap.ask(R"({"M":5,"P":26})").empty());
        EXPECT_FALSE(cap.dev->nextFrameDue().has_value());
        EXPECT_EQ(cap.dev->received().size(), 1u); // it still hears
    }
    // A report before the first identity reply only.
    {
        InstrumentConfig cfg;
        cfg.faults.badFirstMessage = true;
        Capture cap(cfg);
        // The first identity query gets a run-state report, C 1 on P 10, ahead of the real reply,
        // which still reports board 1. The second query gets only the reply.
        auto first = cap.ask(R"({"M":5,"P":26})");
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0], R"({"C":1,"M":4,"P":10})");
        EXPECT_TRUE(first[1].starts_with(R"({"A":1,)"));
        EXPECT_EQ(cap.ask(R"({"M":5,"P":26})").size(), 1u);
    }
    // Every third data message is unusable; the end markers are left alone.
    {
        InstrumentConfig cfg = streaming({ChannelConfig{}});
        cfg.faults.badBase64Every = 3;
        Capture cap(cfg);
        int bad = 0, good = 0;
        for (int i = 0; i < 2; ++i) {
            for (const auto& m : oneFrame(cap)) {
                // Every message is assumed to carry D, end markers included. The empty ones are
                // skipped rather than counted as good or bad.
                const std::string d = (*parseMessage(m))["D"].get<std::string>();
                if (d.empty())
                    continue;
                std::vector<std::uint8_t> bytes;
                (decodeBase64(d, bytes) ? good : bad)++;
            }
        }
        EXPECT_EQ(bad, 4); // 12 data messages in two frames
        EXPECT_EQ(good, 8);
    }
    // Hang up after two frames; no frame after that.
    {
        InstrumentConfig cfg = streaming({ChannelConfig{}});
        cfg.faults.disconnectAfterFrames = 2;
        // hangUps counts calls to the callback Capture registered with setHangUp. It stays 0 after
        // the first frame and becomes 1 on the second.
        Capture cap(cfg);
        oneFrame(cap);
        EXPECT_EQ(cap.hangUps, 0);
        oneFrame(cap);
        EXPECT_EQ(cap.hangUps, 1);
        EXPECT_FALSE(cap.dev->nextFrameDue().has_value());
        cap.dev->powerCycle(); // plugged in again: it streams again (runAtStart)
        EXPECT_TRUE(cap.dev->nextFrameDue().has_value());
    }
}

TEST(SimInstrument, ExtensionsSeeMessagesFirst) {
    // The extension sees each parsed message before the instrument, and returning true stops the
    // message there. Switching to board 6 also stops the frame clock that runAtStart started.
    // Messages the extension declines still reach the instrument, so the identity query reports
    // the new board.
    struct Boot : InstrumentExtension {
        bool handle(Instrument& dev, const Json& m, std::string_view) override {
            if (intOr(m, "M", -1) == 6 && intOr(m, "P", -1) == 10 && intOr(m, "C", -1) == 10) {
                dev.setBoard(6);
                return true;
            }
            if (intOr(m, "M", -1) == 246) {
                dev.emit(R"({"M0":246})");
                return true;
            }
            return false;
        }
    };
    InstrumentConfig cfg;
    cfg.runAtStart = true;
    Capture cap(cfg);
    cap.dev->addExtension(std::make_shared<Boot>());
    EXPECT_TRUE(cap.ask(R"({"C":10,"M":6,"P":10})").empty());
    EXPECT_FALSE(cap.dev->nextFrameDue().has_value()); // no streaming in the bootloader
    EXPECT_EQ(cap.ask(R"({"M":246})"), std::vector<std::string>{R"({"M0":246})"});
    EXPECT_TRUE(cap.ask(R"({"M":5,"P":26})").front().starts_with(R"({"A":6,)"));
}

TEST(SimInstrument, ByteStreamInputIsFramed) {
    Capture cap;
    // Fed one byte at a time, the leading control byte and junk before the first brace are
    // skipped, and the two complete objects are answered. The trailing partial object is kept
    // until the rest arrives in the next call. Its reply shows the default interval of 1000.
    const std::string stream = "\x01junk{\"M\":5,\"P\":26}{\"M\":5,\"P\":4}{\"M\":5";
    for (char ch : stream)
        cap.dev->receiveBytes(&ch, 1);
    EXPECT_EQ(cap.take().size(), 2u);
    cap.dev->receiveBytes(",\"P\":4}", 7);
    EXPECT_EQ(cap.take(), std::vector<std::string>{R"({"C":1000,"M":4,"P":4})"});
}

// parseInstrumentOptions fills the config from the arguments. On failure it returns false with a
// non-empty error. Options it does not know, with their values, are passed back through rest in
// order.
TEST(SimOptions, ParseTable) {
    struct Row {
        std::vector<std::string> args;
        bool ok;
        std::function<void(const InstrumentConfig&, const std::vector<std::string>&)> check;
    };
    const std::vector<Row> rows = {
        {{"--name", "实验台", "--unique-id", "99", "--channels", "3", "--hide", "2"},
         true,
         [](const InstrumentConfig& c, const auto&) {
             // --hide counts from 1, so --hide 2 makes channels[1] type 6 while channels[2] stays
             // type 0. --hide 0 is refused below.
             EXPECT_EQ(c.name, "实验台");
             EXPECT_EQ(c.uniqueId, 99);
             ASSERT_EQ(c.channels.size(), 3u);
             EXPECT_EQ(c.channels[1].type, 6);
             EXPECT_EQ(c.channels[2].type, 0);
         }},
        // Per-channel values apply to all channels, or to one with CH=; --channels applies first.
        {{"--wave", "square", "--wave", "2=triangle", "--freq=2=5000", "--vpp", "3000", "--channels", "2"},
         true,
         [](const InstrumentConfig& c, const auto&) {
             // Channel numbers before = count from 1, so 2=triangle and --freq=2=5000 both set
             // channels[1]. --vpp without a channel applies to every channel. --channels 2 took
             // effect before the per-channel values even though it came last.
             EXPECT_EQ(c.channels[0].wave.shape, WaveShape::Square);
             EXPECT_EQ(c.channels[1].wave.shape, WaveShape::Triangle);
             EXPECT_EQ(c.channels[0].wave.frequencyHz, 1000.0);
             EXPECT_EQ(c.channels[1].wave.frequencyHz, 5000.0);
             EXPECT_EQ(c.channels[1].wave.peakToPeakMv, 3000);
         }},
        {{"--types", "1,6,2", "--range", "1=2000", "--duty", "25", "--fps", "12.5"},
         true,
         [](const InstrumentConfig& c, const auto&) {
             // --types gives three channels, the middle one type 6. --range 1=2000 picks index 7
             // for channel 1 only, so channels[2] keeps index 6. --duty is a percentage, so 25
             // becomes 0.25.
             EXPECT_EQ(c.channels.size(), 3u);
             EXPECT_EQ(c.channels[1].type, 6);
             EXPECT_EQ(c.channels[0].rangeIndex, 7);
             EXPECT_EQ(c.channels[2].rangeIndex, 6);
             EXPECT_DOUBLE_EQ(c.channels[2].wave.duty, 0.25);
             EXPECT_DOUBLE_EQ(c.framesPerSecond, 12.5);
         }},
        {{"--silent", "--garbage-every", "5", "--split-writes", "--link", "/tmp/x", "--disconnect-after",
          "3"},
         true,
         [](const InstrumentConfig& c, const std::vector<std::string>& rest) {
             // --link and its value are not instrument options and come back untouched in rest.
             EXPECT_TRUE(c.faults.silent);
             EXPECT_TRUE(c.faults.splitWrites);
             EXPECT_EQ(c.faults.garbageEvery, 5);
             EXPECT_EQ(c.faults.disconnectAfterFrames, 3);
             EXPECT_EQ(rest, (std::vector<std::string>{"--link", "/tmp/x"}));
         }},
        {{"--wave", "sawtooth"}, false, nullptr},
        {{"--freq", "3=100"}, false, nullptr}, // only two channels
        {{"--range", "3000"}, false, nullptr}, // not a RangeTable value
        {{"--zero", "5000"}, false, nullptr},
        {{"--fps", "1,5"}, false, nullptr},
        {{"--unique-id"}, false, nullptr},
        {{"--hide", "0"}, false, nullptr},
    };
    // The failing rows are refused for these reasons: 3000 is not a range table value while 2000
    // is; channel 3 does not exist among two; 1,5 is not a number; --unique-id has no value; and
    // --hide 0 is below the first channel.
    for (const auto& r : rows) {
        InstrumentConfig c;
        std::vector<std::string> rest;
        std::string error;
        const bool ok = parseInstrumentOptions(r.args, c, rest, error);
        EXPECT_EQ(ok, r.ok) << r.args.front() << ": " << error;
        if (ok && r.check)
            r.check(c, rest);
        if (!ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}
