#pragma once

#include "record/PlaybackChannel.h"

namespace scope {

// Arrow keys over a loaded recording and their repetition timer. The window passes key-downs
// and timer ticks in and carries out what comes back: reload the XY traces from the playback,
// mark the view dirty and rebuild the measurement bar when `changed`; start, retime or kill its
// repetition timer as `timer` says.
class PlaybackKeys {
public:
    enum class Key { Left, Right, Up, Down };
    enum class Timer { Keep, Start350, Switch30, Kill };
    static constexpr int FirstDelayMs = 350;
    static constexpr int RepeatMs = 30;

    struct Result {
        bool consumed = false; // the key is not passed on
        bool changed = false;  // the window moved or zoomed
        Timer timer = Timer::Keep;
    };

    // A key-down seen while a recording is loaded (and no text field has the focus).
    Result keyDown(PlaybackChannel& playback, Key key, bool autoRepeat);
    // A tick of the repetition timer; playback null when no recording is loaded. heldLeft and
    // heldRight say whether those keys are still down.
    Result tick(PlaybackChannel* playback, bool heldLeft, bool heldRight);
    // Forgets the repetition (a recording was loaded or unloaded); the window kills its timer.
    void stop();

    int direction() const { return direction_; }

private:
    int direction_ = 0;
    bool repeating_ = false;
};

} // namespace scope
