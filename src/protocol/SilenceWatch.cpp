/*
 * Tracks when the received-byte counter last moved; silence is judged only on samples where the
 * count has not changed.
 */
#include "protocol/SilenceWatch.h"

namespace scope {

bool SilenceWatch::sample(long long receivedBytes, Clock::time_point now) {
    const bool was = silent_;
    // The first sample after a reset starts the timer.
    if (!started_ || receivedBytes != lastCount_) {
        started_ = true;
        lastCount_ = receivedBytes;
        lastChange_ = now;
        silent_ = false;
    } else {
        silent_ = now - lastChange_ >= window_;
    }
    return silent_ != was;
}

void SilenceWatch::reset() {
    started_ = false;
    silent_ = false;
}

} // namespace scope
