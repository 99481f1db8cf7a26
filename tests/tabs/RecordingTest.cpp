/*
 * Tests recording one channel of a tab to a CSV file through startRecording, recordFrame and
 * stopRecording. startRecording either returns a refusal notice and leaves no recorder, or opens a
 * new file in the given folder. Each recordFrame appends the chosen channel's samples, and
 * stopRecording returns the saved notice with the point count and clears the recorder. A failed
 * write also clears it, and the file reads back through the playback CSV reader.
 */
#include "tabs/Recording.h"

#include "record/PlaybackChannel.h"
#include "support/ScratchDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace scope {
namespace {

// A ready target with two channels at 1 µs per point; the tests then spoil one field at a time.
RecordTarget twoChannels() {
    RecordTarget t;
    t.ready = true;
    t.deviceName = "Scope";
    t.uniqueId = 42;
    t.channelNames = {"CH1", "CH2"};
    t.rangeIndexes = {6, 7};
    t.sampleIntervalUs = 1.0;
    return t;
}

// Each frame has 600 samples per channel, with CH2 at 2000 mV/div, so 50 units of CH2 is two
// divisions: -2000 mV.
std::vector<ChannelModel> snapshot() {
    std::vector<ChannelModel> s(2);
    s[0].samples.assign(600, -50);
    s[0].millivoltsPerDiv = 1000;
    s[1].samples.assign(600, 50);
    s[1].millivoltsPerDiv = 2000;
    return s;
}

// Each refusal comes with its own notice: not ready, no channels, and a folder that cannot be
// created because its parent is a plain file. stopRecording with no recorder returns an empty
// string.
TEST(Recording, StartRefusalsLeaveNoRecorder) {
    test::ScratchDir dir;
    DeviceTabState tab;
    RecordTarget notReady = twoChannels();
    notReady.ready = false;
    EXPECT_EQ(startRecording(tab, notReady, dir.path()), "设备未就绪，请等连接完成");
    RecordTarget none = twoChannels();
    none.channelNames.clear();
    EXPECT_EQ(startRecording(tab, none, dir.path()), "没有可用通道");
    const std::string file = dir.write("file", "x");
    EXPECT_EQ(startRecording(tab, twoChannels(), file + "/sub"), "无法创建记录文件");
    EXPECT_FALSE(tab.recorder);
    EXPECT_EQ(stopRecording(tab), "");
}

TEST(Recording, RecordsTheClampedChannelAndReportsThePoints) {
    test::ScratchDir dir;
    DeviceTabState tab;
    // Channel 9 is clamped at start to CH2; setting recordChannel to 1 afterwards still records
    // CH2.
    tab.recordChannel = 9; // beyond the shown channels: the last one
    ASSERT_EQ(startRecording(tab, twoChannels(), dir.path()), "");
    ASSERT_TRUE(tab.recorder);
    const std::string path = tab.recorder->path();
    EXPECT_EQ(path.rfind(dir.path() + "/scope_", 0), 0u);
    tab.recordChannel = 1;
    for (int f = 0; f < 5; ++f)
        EXPECT_EQ(recordFrame(tab, snapshot()), "");
    // Five frames of 600 samples give 3000 rows.
    EXPECT_EQ(tab.recorder->rows(), 3000);
    EXPECT_EQ(stopRecording(tab), "记录已保存: " + path + " (3000 点)");
    EXPECT_FALSE(tab.recorder);

    const std::string text = test::readAll(path);
    EXPECT_NE(text.find("# 设备: Scope uniqueId=42\r\n"), std::string::npos);
    EXPECT_NE(text.find("# 档位: CH2=2000 mV/div\r\n"), std::string::npos);
    EXPECT_NE(text.find("n,t_us,CH2_mV\r\n0,0.000,-2000\r\n"), std::string::npos);
    PlaybackChannel pb;
    std::string error;
    ASSERT_TRUE(readCsv(pb, path, &error)) << error;
    EXPECT_EQ(pb.samples.size(), 3000u);
    EXPECT_EQ(pb.columnName, "CH2");
}

// Two tabs recording into the same folder at the same moment still get different file names.
TEST(Recording, TwoRecordingsNeverShareAFile) {
    test::ScratchDir dir;
    DeviceTabState a, b;
    ASSERT_EQ(startRecording(a, twoChannels(), dir.path()), "");
    ASSERT_EQ(startRecording(b, twoChannels(), dir.path()), "");
    EXPECT_NE(a.recorder->path(), b.recorder->path());
}

TEST(Recording, AWriteFailureStopsItWithANotice) {
    test::ScratchDir dir;
    DeviceTabState tab;
    ASSERT_EQ(startRecording(tab, twoChannels(), dir.file("rec")), "");
    const std::string path = tab.recorder->path();
    ASSERT_EQ(recordFrame(tab, snapshot()), "");
    // Writes are flushed every FlushEveryFrames frames, so the failure can surface on any frame up
    // to that count. The loop stops at the first non-empty notice.
    std::filesystem::remove_all(dir.file("rec")); // the folder goes away under the recording
    std::string notice;
    for (int f = 0; f < CsvRecorder::FlushEveryFrames && notice.empty(); ++f)
        notice = recordFrame(tab, snapshot());
    EXPECT_EQ(notice.rfind("记录写入失败，已停止: " + path + " (", 0), 0u) << notice;
    EXPECT_FALSE(tab.recorder);
}

} // namespace
} // namespace scope
