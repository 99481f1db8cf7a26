// The window with the interop extension: WAV files and sigrok sessions open as playback only
// when the profile switches it on; off, the window reads them as CSV, as it always did.
#include "app/SimFrame.h"
#include "interop/Formats.h"

namespace scope {
namespace {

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

} // namespace
} // namespace scope
