/*
 * Turns arrow keys into paging and zooming of a PlaybackChannel and drives a two-speed repeat
 * timer. A Left or Right press pages once and asks for a 350 ms start. The first tick only
 * switches the timer to 30 ms, and each later tick scrolls by the small step while that key stays
 * held.
 */
#include "record/PlaybackKeys.h"

namespace scope {

PlaybackKeys::Result PlaybackKeys::keyDown(PlaybackChannel& pb, Key key, bool autoRepeat) {
    Result r;
    switch (key) {
    case Key::Left:
    case Key::Right:
        r.consumed = true;
        if (autoRepeat)
            return r; // the timer repeats at its own pace
        direction_ = key == Key::Left ? -1 : 1;
        pb.scrollBy(direction_ * pb.pageStep());
        repeating_ = false;
        r.changed = true;
        r.timer = Timer::Start350;
        return r;
    case Key::Up:
    case Key::Down:
        if (autoRepeat)
            return r;
        if (key == Key::Up)
            pb.zoomIn();
        else
            pb.zoomOut();
        r.consumed = true;
        r.changed = true;
        return r;
    }
    return r;
}

PlaybackKeys::Result PlaybackKeys::tick(PlaybackChannel* pb, bool heldLeft, bool heldRight) {
    Result r;
    const bool held = direction_ < 1 ? heldLeft : heldRight;
    if (pb && direction_ != 0 && held) {
        if (!repeating_) {
            repeating_ = true;
            r.timer = Timer::Switch30;
            return r;
        }
        // When scrollBy reports false, the code falls through, forgets the direction and kills the
        // timer.
        if (pb->scrollBy(direction_ * pb->scrollStep())) {
            r.changed = true;
            return r;
        }
    }
    stop();
    r.timer = Timer::Kill;
    return r;
}

void PlaybackKeys::stop() {
    direction_ = 0;
    repeating_ = false;
}

} // namespace scope
