// The window with the interop extension: WAV files and sigrok sessions open as playback only
// when the profile switches it on; off, the window reads them as CSV, as it always did.
#include "app/SimFrame.h"
#include "interop/Formats.h"

#include <QFileInfo>

namespace scope {
namespace {

const LeftPanel::HitItem* panelHit(MainFrame& frame, LeftPanel::Action action) {
    for (const LeftPanel::HitItem& h : frame.findChild<LeftPanel*>()->layout().hits)
        if (h.action == action)
            return &h;
    return nullptr;
}

// Clicks the panel's control for `action` (scrolled into view); false when it shows none.
bool clickPanel(MainFrame& frame, LeftPanel::Action action) {
    auto* panel = frame.findChild<LeftPanel*>();
    const LeftPanel::HitItem* h = panelHit(frame, action);
    if (!h)
        return false;
    const QRect rect = h->rect;
    panel->scrollByPixels(rect.top() - panel->scrollOffset() - panel->height() / 2);
    QTest::mouseClick(panel, Qt::LeftButton, {}, rect.center() - QPoint(0, panel->scrollOffset()));
    return true;
}

// The save dialog's answer given in advance, and what the window asked.
struct SaveDialog {
    QString file; // empty: cancelled
    QString filter;
    std::vector<QString> filters, warnings;
    MainFrame::Dialogs make() {
        MainFrame::Dialogs d;
        d.saveFile = [this](const QString&, const QString& all, QString* chosen) {
            filters.push_back(all);
            *chosen = filter;
            return file;
        };
        d.warn = [this](const QString& text) { warnings.push_back(text); };
        return d;
    }
};

TEST(InteropFrame, ExportWritesTheActiveChannelOrTheLoadedRecording) {
    DeviceFrame f({instrumentNamed("Export", 72)});
    const int id = f.openFirst();
    ASSERT_GT(id, 0);
    SaveDialog dialog;
    f.frame->setDialogs(dialog.make());
    // Off: the panel has no export row.
    EXPECT_EQ(panelHit(*f.frame, LeftPanel::Action::Export), nullptr);
    f.frame->profile().setValue("Extensions", "Interop", "1");
    f.frame->syncPanels();
    ASSERT_NE(panelHit(*f.frame, LeftPanel::Action::Export), nullptr);
    // A device tab has no recording window to export (the composite tab below has).
    EXPECT_EQ(panelHit(*f.frame, LeftPanel::Action::ExportWindow), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !f.frame->findTab(id)->session->channelsSnapshot()[0].samples.empty(); }, 4000));

    // Cancelled: nothing is written.
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::Export));
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0], QStringLiteral("WAV 音频 (*.wav);;sigrok 会话 (*.sr);;记录波形 (*.csv)"));
    EXPECT_TRUE(QDir(f.dir.path()).entryList({"frame*"}).isEmpty());

    // The device tab: its record-source channel's frame, in the format of the chosen filter.
    dialog.file = f.dir.filePath("frame");
    dialog.filter = QStringLiteral("sigrok 会话 (*.sr)");
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::Export));
    const std::string sr = f.dir.filePath("frame.sr").toStdString();
    interop::SignalSet set;
    std::string error;
    ASSERT_TRUE(interop::readSignals(sr, 0, set, &error)) << error;
    EXPECT_EQ(set.channels[0].volts.size(), 600u);
    EXPECT_EQ(set.channels[0].name, f.frame->findTab(id)->session->channelName(0));
    EXPECT_EQ(set.intervalUs, f.frame->findTab(id)->session->sampleIntervalUs());
    EXPECT_EQ(f.frame->noticeText(), "已导出: " + sr);
    EXPECT_TRUE(dialog.warnings.empty());

    // The composite tab: the whole loaded recording.
    interop::SignalSet long_{0.25, {{"REC", std::vector<float>(3000), 0}}};
    for (std::size_t i = 0; i < 3000; ++i)
        long_.channels[0].volts[i] = static_cast<float>(i % 100) / 25.0f - 2.0f;
    const std::string source = f.dir.filePath("source.sr").toStdString();
    ASSERT_TRUE(interop::exportSignals(source, interop::FileFormat::Sigrok, long_, &error)) << error;
    ASSERT_TRUE(f.frame->loadPlaybackFile(source, &error)) << error;
    clickAt(f.frame.get(), f.frame->tabStrip().composite.center());
    ASSERT_EQ(f.frame->activeId(), 0);
    dialog.file = f.dir.filePath("whole.wav");
    dialog.filter = QStringLiteral("WAV 音频 (*.wav)");
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::Export));
    ASSERT_TRUE(interop::readSignals(dialog.file.toStdString(), 0, set, &error)) << error;
    EXPECT_EQ(set.channels[0].volts, interop::signalOf(*f.frame->composite().playback).volts);
    EXPECT_EQ(set.channels[0].volts.size(), 3000u);
    EXPECT_EQ(set.intervalUs, 0.25);

    // "导出窗口" beside it: the shown window alone, moved off the start, every point of it.
    ASSERT_NE(panelHit(*f.frame, LeftPanel::Action::ExportWindow), nullptr);
    QTest::keyClick(f.frame.get(), Qt::Key_Right);
    const PlaybackChannel& shown = *f.frame->composite().playback;
    ASSERT_GT(shown.offset, 0);
    ASSERT_LT(shown.window, 3000);
    dialog.file = f.dir.filePath("window.sr");
    dialog.filter = QStringLiteral("sigrok 会话 (*.sr)");
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::ExportWindow));
    ASSERT_TRUE(interop::readSignals(dialog.file.toStdString(), 0, set, &error)) << error;
    EXPECT_EQ(set.intervalUs, 0.25);
    EXPECT_EQ(set.channels[0].name, shown.columnName);
    {
        const auto whole = interop::signalOf(shown).volts;
        const auto first = whole.begin() + shown.offset;
        EXPECT_EQ(set.channels[0].volts, std::vector<float>(first, first + shown.window));
    }
    EXPECT_EQ(f.frame->noticeText(), "已导出: " + dialog.file.toStdString());
    QTest::keyClick(f.frame.get(), Qt::Key_Left);

    // A math channel (the recording plus itself) chosen in the measurement section: its current
    // view, every point of the shown window although the plot draws it reduced.
    const int recordingChoice = f.frame->findTab(id)->session->shownChannelCount(); // after the tab's
    ASSERT_EQ(f.frame->activeId(), 0);
    f.frame->handlePanelAction(LeftPanel::Action::MathSourceASelect, recordingChoice);
    f.frame->handlePanelAction(LeftPanel::Action::MathSourceBSelect, recordingChoice);
    f.frame->handlePanelAction(LeftPanel::Action::MathOpSelect, mathOpIndex(MathOp::Add));
    f.frame->handlePanelAction(LeftPanel::Action::AddMath, 0);
    ASSERT_EQ(f.frame->composite().maths.size(), 1u);
    QTest::keyClick(f.frame.get(), Qt::Key_Down);
    QTest::keyClick(f.frame.get(), Qt::Key_Down);
    const PlaybackChannel& pb = *f.frame->composite().playback;
    ASSERT_EQ(pb.window, 2400); // of 3000 points
    ASSERT_LT(f.frame->composite().channelModel(1).samples.size(), static_cast<std::size_t>(pb.window));
    f.frame->handlePanelAction(LeftPanel::Action::MeasureChannelSelect, 1);
    ASSERT_EQ(f.frame->composite().measureChannel, 1);
    dialog.file = f.dir.filePath("math.sr");
    dialog.filter = QStringLiteral("sigrok 会话 (*.sr)");
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::Export));
    ASSERT_TRUE(interop::readSignals(dialog.file.toStdString(), 0, set, &error)) << error;
    EXPECT_EQ(set.channels[0].name, "合成1");
    ASSERT_EQ(set.channels[0].volts.size(), static_cast<std::size_t>(pb.window));
    const auto whole = interop::signalOf(pb).volts;
    for (std::size_t i : {0u, 399u, 1199u})
        EXPECT_FLOAT_EQ(set.channels[0].volts[i], 2 * whole[static_cast<std::size_t>(pb.offset) + i]) << i;
    EXPECT_TRUE(dialog.warnings.empty());

    // A file that cannot be written is a warning with the exporter's text.
    dialog.file = f.dir.filePath("no/such/folder/x.wav");
    ASSERT_TRUE(clickPanel(*f.frame, LeftPanel::Action::Export));
    ASSERT_EQ(dialog.warnings.size(), 1u);
    EXPECT_EQ(dialog.warnings[0].toStdString(), interop::ExportError::CannotCreate);
}

TEST(InteropFrame, WavAndSessionsPlayBackOnlyWithTheSwitchOn) {
    DeviceFrame f({instrumentNamed("Interop", 71)});
    interop::SignalSet set{1.0, {{"CH1", {0.0f, 2.0f, -1.0f}, 0}}};
    const std::string wav = f.dir.filePath("a.wav").toStdString();
    const std::string sr = f.dir.filePath("a.sr").toStdString();
    std::string error;
    ASSERT_TRUE(interop::exportSignals(wav, interop::FileFormat::Wav, set, &error)) << error;
    ASSERT_TRUE(interop::exportSignals(sr, interop::FileFormat::Sigrok, set, &error)) << error;

    EXPECT_FALSE(f.frame->interopEnabled());
    EXPECT_FALSE(f.frame->loadPlaybackFile(wav, &error));
    EXPECT_EQ(error, CsvError::NoInterval);
    EXPECT_FALSE(f.frame->playbackLoaded());

    f.frame->profile().setValue("Extensions", "Interop", "1");
    ASSERT_TRUE(f.frame->interopEnabled());
    for (const std::string& path : {wav, sr}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(f.frame->loadPlaybackFile(path, &error)) << error;
        ASSERT_TRUE(f.frame->playbackLoaded());
        const PlaybackChannel& pb = *f.frame->composite().playback;
        EXPECT_EQ(pb.millivoltsPerDiv, 500);
        EXPECT_EQ(pb.samples, (std::vector<std::int16_t>{0, -200, 100}));
        EXPECT_FALSE(f.frame->tabStrip().composite.isEmpty());
    }
}

// A file with several channels asks which one to play back, naming them; a file with one does
// not ask, and neither does the window with the switch off (every file is a CSV then).
TEST(InteropFrame, TheChannelOfAFileWithSeveralIsAskedFor) {
    DeviceFrame f({instrumentNamed("Channels", 73)});
    interop::SignalSet two{2.0, {{"LEFT", {0.0f, 1.0f, -1.0f}, 0}, {"RIGHT", {0.5f, -0.25f, 0.0f}, 0}}};
    interop::SignalSet one{2.0, {{"MONO", {0.0f, 1.0f, -1.0f}, 0}}};
    std::string error;
    const std::string wav = f.dir.filePath("two.wav").toStdString();
    const std::string sr = f.dir.filePath("two.sr").toStdString();
    const std::string mono = f.dir.filePath("mono.wav").toStdString();
    ASSERT_TRUE(interop::exportSignals(wav, interop::FileFormat::Wav, two, &error)) << error;
    ASSERT_TRUE(interop::exportSignals(sr, interop::FileFormat::Sigrok, two, &error)) << error;
    ASSERT_TRUE(interop::exportSignals(mono, interop::FileFormat::Wav, one, &error)) << error;

    std::string chosenFile;
    int answer = -1;
    std::vector<QStringList> asked;
    std::vector<QString> warnings;
    MainFrame::Dialogs d;
    d.openFile = [&](const QString&, const QString&) { return QString::fromStdString(chosenFile); };
    d.chooseChannel = [&](const QStringList& names) {
        asked.push_back(names);
        return answer;
    };
    d.warn = [&](const QString& text) { warnings.push_back(text); };
    f.frame->setDialogs(d);
    const auto load = [&](const std::string& file) {
        chosenFile = file;
        f.frame->openPlaybackFile();
        return QTest::qWaitFor([&] { return !f.frame->playbackLoading(); }, 4000);
    };

    // Off: not asked; the WAV file is read as a CSV and refused with the CSV reader's text.
    ASSERT_TRUE(load(wav));
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(f.frame->playbackLoaded());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].toStdString(), CsvError::NoInterval);

    f.frame->profile().setValue("Extensions", "Interop", "1");
    // Cancelled: nothing loads.
    ASSERT_TRUE(load(wav));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (QStringList{"LEFT", "RIGHT"}));
    EXPECT_FALSE(f.frame->playbackLoaded());
    EXPECT_FALSE(f.frame->playbackLoading());
    // The second channel of each format plays back.
    answer = 1;
    for (const std::string& path : {wav, sr}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(load(path));
        ASSERT_TRUE(f.frame->playbackLoaded());
        const PlaybackChannel& pb = *f.frame->composite().playback;
        EXPECT_EQ(pb.columnName, "RIGHT");
        EXPECT_EQ(interop::signalOf(pb).volts, two.channels[1].volts);
    }
    EXPECT_EQ(asked.size(), 3u);
    // One channel: not asked.
    ASSERT_TRUE(load(mono));
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(f.frame->composite().playback->columnName, "MONO");
    EXPECT_EQ(warnings.size(), 1u);
}

} // namespace
} // namespace scope
