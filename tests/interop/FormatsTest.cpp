#include "interop/Formats.h"

#include "interop/SigrokSession.h"
#include "interop/WavFile.h"
#include "interop/Zip.h"
#include "record/CsvRecorder.h"
#include "support/ScratchDir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace scope::interop {
namespace {

SignalSet twoChannels() {
    SignalSet s;
    s.intervalUs = 2.0;
    s.channels.push_back({"CH1", {0.0f, 1.0f, -3.0f, 2.5f}, 0});
    s.channels.push_back({"CH2", {0.010f, -0.004f, 0.0f, 0.002f}, 0});
    return s;
}

// WAV and sigrok sessions open in the player scaled so the larger excursion reaches 4 divisions
// (200 screen units), whichever extension the file has.
TEST(Formats, WavAndSessionsOpenScaledToFourDivisions) {
    test::ScratchDir dir;
    for (FileFormat format : {FileFormat::Wav, FileFormat::Sigrok}) {
        SCOPED_TRACE(formatName(format));
        const std::string path = dir.file(std::string("rec.") + formatName(format) + ".csv");
        std::string error;
        ASSERT_TRUE(exportSignals(path, format, twoChannels(), &error)) << error;
        PlaybackChannel pb;
        ASSERT_TRUE(openRecording(pb, path, 0, &error)) << error;
        EXPECT_EQ(pb.columnName, "CH1");
        EXPECT_EQ(pb.millivoltsPerDiv, 750); // 3 V over 4 divisions
        EXPECT_EQ(pb.samples, (std::vector<std::int16_t>{0, -67, 200, -167}));
        EXPECT_EQ(pb.intervalUs, 2.0);
        EXPECT_EQ(pb.fileName, std::string("rec.") + formatName(format) + ".csv");
        EXPECT_EQ(pb.window, 4);
        // The small channel gets a scale of its own: 10 mV -> 3 mV/div (2.5 would not be whole).
        ASSERT_TRUE(openRecording(pb, path, 1, &error)) << error;
        EXPECT_EQ(pb.columnName, "CH2");
        EXPECT_EQ(pb.millivoltsPerDiv, 3);
        EXPECT_EQ(*std::min_element(pb.samples.begin(), pb.samples.end()), -167);
        EXPECT_FALSE(openRecording(pb, path, 2, &error));
        EXPECT_EQ(error, WavError::NoSuchChannel);
    }
}

TEST(Formats, AnythingElseKeepsTheCsvReadersErrors) {
    test::ScratchDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const std::vector<Case> cases{
        {"text.wav", "hello\n", CsvError::NoInterval},
        {"empty.sr", "", CsvError::NoInterval},
        {"noscale.wav", "# 1 us/点\n", CsvError::NoScale},
        {"riff.csv", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), WavError::BadChunkSize},
        {"zip.csv", std::string("PK\x03\x04", 4) + "garbage", ZipError::NotZip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackChannel pb;
        std::string error;
        EXPECT_FALSE(openRecording(pb, dir.write(c.name, c.bytes), 0, &error));
        EXPECT_EQ(error, c.error);
    }
    PlaybackChannel pb;
    std::string error;
    EXPECT_FALSE(openRecording(pb, dir.file("missing.wav"), 0, &error));
    EXPECT_EQ(error, CsvError::CannotOpen);
    EXPECT_FALSE(openRecording(pb, dir.path(), 0, &error));
    EXPECT_EQ(error, CsvError::CannotOpen);
    // A recording by content, whatever its name says.
    const auto header = csvHeaderLines("dev", 1, 1.0, "CH1", 500);
    std::string csv;
    for (const auto& l : header)
        csv += "# " + l + "\r\n";
    csv += "n,t_us,CH1_mV\r\n0,0.000,500\r\n1,1.000,-1000\r\n";
    ASSERT_TRUE(openRecording(pb, dir.write("really-a-recording.wav", csv), 3, &error)) << error;
    EXPECT_EQ(pb.samples, (std::vector<std::int16_t>{-50, 100}));
}

// The CSV export is the recorder's own file: the player reads back the same screen samples at
// the channel's scale.
TEST(Formats, CsvExportIsARecordingThePlayerReadsBack) {
    test::ScratchDir dir;
    ChannelModel live;
    live.name = "CH1";
    live.millivoltsPerDiv = 200;
    live.samples = {0, 50, -50, 200, -200, 7, 32767, -32768};
    const Signal s = signalOf(live);
    const std::string path = dir.file("frame.csv");
    std::string error;
    ASSERT_TRUE(exportSignals(path, FileFormat::Csv, SignalSet{0.5, {s}}, &error)) << error;
    PlaybackChannel pb;
    ASSERT_TRUE(readCsv(pb, path, &error)) << error;
    EXPECT_EQ(pb.samples, live.samples);
    EXPECT_EQ(pb.millivoltsPerDiv, 200);
    EXPECT_EQ(pb.intervalUs, 0.5);
    EXPECT_EQ(pb.columnName, "CH1");

    // Volts from a script have no scale: the one that fills four divisions is chosen.
    ASSERT_TRUE(
        exportSignals(path, FileFormat::Csv, SignalSet{1.0, {{"py", {0.0f, 0.2f, -0.4f}, 0}}}, &error));
    ASSERT_TRUE(readCsv(pb, path, &error)) << error;
    EXPECT_EQ(pb.millivoltsPerDiv, 100);
    EXPECT_EQ(pb.samples, (std::vector<std::int16_t>{0, -100, 200}));

    EXPECT_FALSE(exportSignals(path, FileFormat::Csv, twoChannels(), &error));
    EXPECT_EQ(error, ExportError::OneChannel);
}

TEST(Formats, ReadSignalsGivesVoltsOfEveryFormat) {
    test::ScratchDir dir;
    const SignalSet set = twoChannels();
    for (FileFormat format : {FileFormat::Wav, FileFormat::Sigrok}) {
        const std::string path = dir.file(std::string("x.") + formatName(format));
        std::string error;
        ASSERT_TRUE(exportSignals(path, format, set, &error)) << error;
        SignalSet in;
        ASSERT_TRUE(readSignals(path, 1, in, &error)) << error;
        EXPECT_EQ(in.channels[0].volts, set.channels[1].volts);
    }
    const std::string csv = dir.file("x.csv");
    std::string error;
    ASSERT_TRUE(exportSignals(csv, FileFormat::Csv, SignalSet{1.0, {{"a", {0.0f, 0.2f, -0.4f}, 0}}}, &error));
    SignalSet in;
    ASSERT_TRUE(readSignals(csv, 0, in, &error)) << error;
    ASSERT_EQ(in.channels[0].volts.size(), 3u);
    EXPECT_FLOAT_EQ(in.channels[0].volts[1], 0.2f);
    EXPECT_FLOAT_EQ(in.channels[0].volts[2], -0.4f);
    EXPECT_EQ(in.channels[0].millivoltsPerDiv, 100);
    EXPECT_FALSE(readSignals(csv, 1, in, &error));
}

// The channels a file offers the player, by name, before anything of their samples is read: a
// session's names beside logic probes, a WAV's from its INAM text or numbered, a CSV's one.
TEST(Formats, RecordingChannelsAreListedByName) {
    test::ScratchDir dir;
    SignalSet three = twoChannels();
    three.channels.push_back({"Probe 3", {1.0f, 2.0f, 3.0f, 4.0f}, 0});
    for (FileFormat format : {FileFormat::Wav, FileFormat::Sigrok}) {
        SCOPED_TRACE(formatName(format));
        const std::string path = dir.file(std::string("three.") + formatName(format));
        std::string error;
        ASSERT_TRUE(exportSignals(path, format, three, &error)) << error;
        std::vector<std::string> names;
        ASSERT_TRUE(recordingChannels(path, names, &error)) << error;
        EXPECT_EQ(names, (std::vector<std::string>{"CH1", "CH2", "Probe 3"}));
        // The listed position is the channel the player opens.
        PlaybackChannel pb;
        ASSERT_TRUE(openRecording(pb, path, 2, &error)) << error;
        EXPECT_EQ(pb.columnName, "Probe 3");
    }
    std::string error;
    std::vector<std::string> names;
    // A session with logic probes before its analog channels, one of them unnamed.
    const std::string meta = "[device 1]\nsamplerate=1000\ntotal probes=2\nprobe1=D0\nprobe2=D1\n"
                             "total analog=2\nanalog3=A0\n";
    ZipWriter w = ZipWriter::inMemory();
    const float one = 1.0f;
    ASSERT_TRUE(w.add("version", "2", 1, ZipPacking::Stored));
    ASSERT_TRUE(w.add("metadata", meta.data(), meta.size(), ZipPacking::Deflated));
    ASSERT_TRUE(w.add("analog-1-3-1", &one, 4, ZipPacking::Stored));
    std::string zip;
    ASSERT_TRUE(w.finish(zip));
    ASSERT_TRUE(recordingChannels(dir.write("probes.sr", zip), names, &error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"A0", "CH2"}));
    // A WAV without names: numbered.
    SignalSet unnamed = twoChannels();
    unnamed.channels[0].name = unnamed.channels[1].name = "";
    ASSERT_TRUE(exportSignals(dir.file("unnamed.wav"), FileFormat::Wav, unnamed, &error)) << error;
    ASSERT_TRUE(recordingChannels(dir.file("unnamed.wav"), names, &error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"CH1", "CH2"}));
    // A CSV holds one channel; malformed files and missing ones give the readers' texts.
    ASSERT_TRUE(recordingChannels(dir.write("a.csv", "anything"), names, &error)) << error;
    EXPECT_EQ(names.size(), 1u);
    EXPECT_FALSE(
        recordingChannels(dir.write("bad.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), names, &error));
    EXPECT_EQ(error, WavError::BadChunkSize);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(
        recordingChannels(dir.write("bad.sr", std::string("PK\x03\x04", 4) + "garbage"), names, &error));
    EXPECT_EQ(error, ZipError::NotZip);
    EXPECT_FALSE(recordingChannels(dir.file("missing.wav"), names, &error));
    EXPECT_EQ(error, CsvError::CannotOpen);
}

TEST(Formats, FormatNames) {
    for (FileFormat f : {FileFormat::Csv, FileFormat::Wav, FileFormat::Sigrok})
        EXPECT_EQ(formatNamed(formatName(f)), f);
    EXPECT_FALSE(formatNamed("mp3"));
    EXPECT_FALSE(formatNamed("WAV"));
}

} // namespace
} // namespace scope::interop
