#pragma once

#include "interop/Signal.h"
#include "tabs/CompositeDevice.h"

namespace scope::interop {

// What "导出" writes on the composite tab for its channel i: the whole loaded recording for the
// recording, the current view of a math channel (computed from its sources, a recording operand
// over its whole shown window, not the plot's decimated view). False for an XY channel, an index
// out of range or a math channel without samples.
bool compositeSignals(const CompositeDevice& composite, int channel, SignalSet& out);

// What "导出窗口" writes: the loaded recording's shown window alone, every point of it (not the
// plot's decimated view). False without a recording.
bool shownWindowSignals(const CompositeDevice& composite, SignalSet& out);

} // namespace scope::interop
