/*
 * Serves the composite tab, whose channels are laid out by index as the loaded recording (when
 * `playback` is set), then the math channels, then the XY channels. Math channels are recomputed
 * through `computeMath` on every read from sources fetched by `resolver`. XY channels instead keep
 * rings of (x, y) pairs, which `appendXy` and `reloadXyFromPlayback` fill. `maths`/`mathZero` and
 * `xSources`/`ySources`/`xyTraces` are parallel vectors that the add and remove methods keep the
 * same length. Loading or unloading the recording shifts every other index by one, so
 * `cursorChannel` and `measureChannel` are shifted with it.
 */
#include "tabs/CompositeDevice.h"

#include "protocol/DeviceSession.h"
#include "support/Tr.h"

#include <algorithm>

namespace scope {

int CompositeDevice::channelCount() const {
    // With a recording, two math channels and one XY pair this is 4: index 0 is the recording, 1
    // and 2 are math, 3 is XY.
    return playbackCount() + static_cast<int>(maths.size()) + static_cast<int>(xyTraces.size());
}

int CompositeDevice::measurableCount() const {
    return playbackCount() + static_cast<int>(maths.size());
}

bool CompositeDevice::isXyIndex(int i) const {
    return i >= measurableCount() && i < channelCount();
}

std::string CompositeDevice::channelName(int i) const {
    if (i < 0 || i >= channelCount())
        return {};
    if (playback && i == 0)
        return playback->columnName;
    if (i < measurableCount())
        return formatText(SCOPE_TR("CompositeDevice", "合成%1"), {std::to_string(i - playbackCount() + 1)});
    return "XY" + std::to_string(i - measurableCount() + 1);
}

ChannelModel CompositeDevice::resolve(const SynthSource& s) const {
    ChannelModel m;
    // Without a resolver the default-constructed model is returned unchanged; a failed resolution
    // also yields a fresh default model, so callers never see a partly filled one.
    if (resolver && !resolver(s, &m))
        return ChannelModel{};
    return m;
}

ChannelModel CompositeDevice::channelModel(int i) const {
    if (i < 0 || i >= channelCount())
        return ChannelModel{};
    if (playback && i == 0)
        return playback->toChannelModel();
    if (i < measurableCount()) {
        const auto k = static_cast<std::size_t>(i - playbackCount());
        const MathChannel& def = maths[k];
        // Both sources are resolved anew on every call, so a math channel always reflects its
        // sources' current samples and nothing is cached.
        return computeMath(def, resolve(def.a), resolve(def.b), channelName(i));
    }
    const auto k = static_cast<std::size_t>(i - measurableCount());
    const ChannelModel xs = resolve(xSources[k]);
    const ChannelModel ys = resolve(ySources[k]);
    const XyTrace& t = xyTraces[k];
    ChannelModel m;
    m.name = channelName(i);
    m.samples.resize(static_cast<std::size_t>(t.count));
    m.ySamples.resize(static_cast<std::size_t>(t.count));
    for (int j = 0; j < t.count; ++j) {
        // The ring is read oldest first, starting at head − count, and the double modulo keeps a
        // negative start in range. If Size were 8, with head 2 and count 5, the slots read are 5,
        // 6, 7, 0, 1.
        const auto slot = static_cast<std::size_t>(((t.head + j - t.count) % XyTrace::Size + XyTrace::Size) %
                                                   XyTrace::Size);
        m.samples[static_cast<std::size_t>(j)] = t.x[slot];
        m.ySamples[static_cast<std::size_t>(j)] = t.y[slot];
    }
    m.recordLength = t.count;
    // The X samples keep the X source's scale and the Y samples the Y source's scale; the range
    // index follows X only.
    m.millivoltsPerDiv = xs.millivoltsPerDiv;
    m.yMillivoltsPerDiv = ys.millivoltsPerDiv;
    m.rangeIndex = xs.rangeIndex;
    m.xyOffsetX = t.offsetX;
    m.xyOffsetY = t.offsetY;
    return m;
}

std::vector<ChannelModel> CompositeDevice::allChannels() const {
    std::vector<ChannelModel> out;
    for (int i = 0; i < channelCount(); ++i)
        out.push_back(channelModel(i));
    return out;
}

double CompositeDevice::divisionTimeUs(int i) const {
    if (i < 0 || i >= measurableCount())
        return 0;
    // A math channel takes its timing from source a. The record spans 12 divisions, so 600 points
    // at 10 µs give 500 µs per division.
    const ChannelModel m = playback && i == 0
                               ? playback->toChannelModel()
                               : resolve(maths[static_cast<std::size_t>(i - playbackCount())].a);
    return m.recordLength * m.sampleIntervalUs / 12;
}

double CompositeDevice::sampleIntervalOf(int i) const {
    if (i < 0 || i >= measurableCount())
        return 0;
    if (playback && i == 0)
        return playback->intervalUs;
    return resolve(maths[static_cast<std::size_t>(i - playbackCount())].a).sampleIntervalUs;
}

int CompositeDevice::rangeIndexOf(int i) const {
    if (i < 0 || i >= channelCount())
        return DefaultRangeIndex;
    if (playback && i == 0) {
        // A scale with no matching range yields a negative index, which falls back to the default
        // range.
        const int r = rangeIndexForMillivolts(playback->millivoltsPerDiv);
        return r < 0 ? DefaultRangeIndex : r;
    }
    if (i < measurableCount())
        return resolve(maths[static_cast<std::size_t>(i - playbackCount())].a).rangeIndex;
    return resolve(xSources[static_cast<std::size_t>(i - measurableCount())]).rangeIndex;
}

int CompositeDevice::zeroPositionOf(int i) const {
    if (i < 0 || i >= measurableCount())
        return -1;
    if (playback && i == 0)
        return playbackZero;
    // `mathZero` is indexed in step with `maths`; `addMath` starts each entry at -1.
    return mathZero[static_cast<std::size_t>(i - playbackCount())];
}

void CompositeDevice::setZeroPosition(int i, int z) {
    if (i < 0 || i >= measurableCount())
        return;
    if (playback && i == 0)
        playbackZero = z;
    else
        mathZero[static_cast<std::size_t>(i - playbackCount())] = z;
}

void CompositeDevice::setXyOffset(int k, int x, int y) {
    if (k < 0 || k >= static_cast<int>(xyTraces.size()))
        return;
    xyTraces[static_cast<std::size_t>(k)].offsetX = x;
    xyTraces[static_cast<std::size_t>(k)].offsetY = y;
}

// Both vectors grow together so the zero position of math channel k stays at `mathZero[k]`.
void CompositeDevice::addMath(const MathChannel& def) {
    maths.push_back(def);
    mathZero.push_back(-1);
}

void CompositeDevice::removeMath(int k) {
    if (k < 0 || k >= static_cast<int>(maths.size()))
        return;
    maths.erase(maths.begin() + k);
    mathZero.erase(mathZero.begin() + k);
}

// The three XY vectors share one index k; the new trace starts empty.
void CompositeDevice::addXy(const SynthSource& x, const SynthSource& y) {
    xSources.push_back(x);
    ySources.push_back(y);
    xyTraces.emplace_back();
}

void CompositeDevice::removeXy(int k) {
    if (k < 0 || k >= static_cast<int>(xyTraces.size()))
        return;
    xSources.erase(xSources.begin() + k);
    ySources.erase(ySources.begin() + k);
    xyTraces.erase(xyTraces.begin() + k);
}

void CompositeDevice::dropDevice(int id) {
    // Walking backwards means erasing entry k never shifts an entry still to be visited; the `k--
    // > 0` form stops after 0 without unsigned wraparound.
    for (std::size_t k = maths.size(); k-- > 0;)
        if (maths[k].a.device == id || maths[k].b.device == id)
            removeMath(static_cast<int>(k));
    for (std::size_t k = xyTraces.size(); k-- > 0;)
        if (xSources[k].device == id || ySources[k].device == id)
            removeXy(static_cast<int>(k));
}

void CompositeDevice::dropReference(int slot) {
    // A cursor or measurement that followed this reference slot is reset to -1 before the channels
    // built on it go.
    if (cursorReference == slot)
        cursorReference = -1;
    if (measureReference == slot)
        measureReference = -1;
    // A source matches only when it is the reference device and this exact slot.
    const SynthSource ref{ReferenceDevice, slot};
    for (std::size_t k = maths.size(); k-- > 0;)
        if (maths[k].a == ref || maths[k].b == ref)
            removeMath(static_cast<int>(k));
    for (std::size_t k = xyTraces.size(); k-- > 0;)
        if (xSources[k] == ref || ySources[k] == ref)
            removeXy(static_cast<int>(k));
}

void CompositeDevice::appendXy(int id) {
    // Every pair with either source on device id receives all of that device's latest paired
    // samples, truncated to the shorter source.
    for (std::size_t k = 0; k < xyTraces.size(); ++k) {
        if (xSources[k].device != id && ySources[k].device != id)
            continue;
        const ChannelModel xs = resolve(xSources[k]);
        const ChannelModel ys = resolve(ySources[k]);
        const std::size_t n = std::min(xs.samples.size(), ys.samples.size());
        for (std::size_t j = 0; j < n; ++j)
            xyTraces[k].push(xs.samples[j], ys.samples[j]);
    }
}

void CompositeDevice::reloadXyFromPlayback() {
    for (std::size_t k = 0; k < xyTraces.size(); ++k) {
        // Only pairs with at least one source on the recording (device 0) are rebuilt; live pairs
        // keep their rings.
        if (xSources[k].device != 0 && ySources[k].device != 0)
            continue;
        const ChannelModel xs = resolve(xSources[k]);
        const ChannelModel ys = resolve(ySources[k]);
        const std::size_t n = std::min(xs.samples.size(), ys.samples.size());
        XyTrace& t = xyTraces[k];
        t.clear();
        // Only the last Size pairs are pushed, since earlier ones would be overwritten anyway:
        // with n = Size + 100 the loop starts at 100.
        for (std::size_t j = n > XyTrace::Size ? n - XyTrace::Size : 0; j < n; ++j)
            t.push(xs.samples[j], ys.samples[j]);
    }
}

bool CompositeDevice::loadPlayback(const std::string& path, std::string* error) {
    // Reading into a fresh channel leaves the current recording untouched when the file fails to
    // read.
    auto next = std::make_unique<PlaybackChannel>();
    if (!readCsv(*next, path, error))
        return false;
    adoptPlayback(std::move(next));
    return true;
}

void CompositeDevice::adoptPlayback(std::unique_ptr<PlaybackChannel> next) {
    if (!next)
        return;
    // Only a first recording inserts index 0 and shifts the other channels up, so the cursor and
    // measurement choices move with them; replacing a recording keeps the indexes.
    if (!playback) {
        ++cursorChannel;
        ++measureChannel;
    }
    playback = std::move(next);
    playbackZero = -1;
}

void CompositeDevice::unloadPlayback() {
    playback.reset();
    playbackZero = -1;
    // Undoes the shift of `adoptPlayback`: a choice at 0 or 1 becomes 0, and higher ones move down
    // by one.
    cursorChannel = cursorChannel >= 2 ? cursorChannel - 1 : 0;
    measureChannel = measureChannel >= 2 ? measureChannel - 1 : 0;
}

std::string CompositeDevice::playbackLabel() const {
    return playback ? playback->fileName : std::string();
}

PulseMeter CompositeDevice::frequencyOf(int i) const {
    return compositeFrequency(channelModel(i));
}

LevelStats CompositeDevice::levelsOf(int i) const {
    // The levels are measured against the scale of the model's own samples.
    const ChannelModel m = channelModel(i);
    return levelStats(m.samples, m.millivoltsPerDiv);
}

bool resolveSource(const SynthSource& source, ChannelModel* out,
                   const std::function<std::shared_ptr<DeviceSession>(int tabId)>& sessionOf,
                   const CompositeDevice& composite) {
    // Sources are checked in the order: reference slot, then the composite's recording (device 0),
    // then a tab's session. A null `out` only tests whether the source resolves.
    if (source.device == ReferenceDevice) {
        if (!composite.references.at(source.channel))
            return false;
        if (out)
            *out = composite.references.channelModel(source.channel);
        return true;
    }
    if (source.device == 0) {
        if (!composite.playback)
            return false;
        if (out)
            *out = composite.playback->toChannelModel();
        return true;
    }
    const auto session = sessionOf ? sessionOf(source.device) : nullptr;
    if (!session)
        return false;
    auto channels = session->channelsSnapshot();
    // A channel index outside the session's snapshot fails instead of reading out of range.
    if (source.channel < 0 || source.channel >= static_cast<int>(channels.size()))
        return false;
    if (out)
        *out = std::move(channels[static_cast<std::size_t>(source.channel)]);
    return true;
}

SourceResolver makeSourceResolver(std::function<std::shared_ptr<DeviceSession>(int tabId)> sessionOf,
                                  const CompositeDevice& composite) {
    // `composite` is captured by reference, so the composite must outlive the returned resolver;
    // `sessionOf` is moved into the closure.
    return [sessionOf = std::move(sessionOf), &composite](const SynthSource& s, ChannelModel* out) {
        return resolveSource(s, out, sessionOf, composite);
    };
}

void SynthSelectors::clampTo(int count) {
    // `hi` is at least 0, so a count of 0 still gives `std::clamp` a valid range and the
    // selections become 0.
    const int hi = std::max(count - 1, 0);
    mathA = std::clamp(mathA, 0, hi);
    mathB = std::clamp(mathB, 0, hi);
    xyX = std::clamp(xyX, 0, hi);
    xyY = std::clamp(xyY, 0, hi);
}

void SynthSelectors::setOp(int index) {
    mathOp = mathOpAt(index);
}

bool SynthSelectors::addMath(CompositeDevice& composite, const std::vector<SourceChoice>& choices) {
    // The two selections may name the same choice; only the list size is checked.
    if (choices.size() < 2)
        return false;
    clampTo(static_cast<int>(choices.size()));
    const auto& a = choices[static_cast<std::size_t>(mathA)];
    const auto& b = choices[static_cast<std::size_t>(mathB)];
    composite.addMath({mathOp, {a.device, a.channel}, {b.device, b.channel}});
    return true;
}

bool SynthSelectors::addXy(CompositeDevice& composite, const std::vector<SourceChoice>& choices) {
    if (choices.size() < 2)
        return false;
    clampTo(static_cast<int>(choices.size()));
    const auto& x = choices[static_cast<std::size_t>(xyX)];
    const auto& y = choices[static_cast<std::size_t>(xyY)];
    composite.addXy({x.device, x.channel}, {y.device, y.channel});
    // A new pair with a source on the recording is filled at once; live sources fill it as frames
    // arrive through `appendXy`.
    composite.reloadXyFromPlayback();
    return true;
}

bool removeSynthChannel(CompositeDevice& composite, int index) {
    // Index 0 is the recording when one is loaded and cannot be removed here.
    if (index < 0 || index >= composite.channelCount() || (composite.playback && index == 0))
        return false;
    if (composite.isXyIndex(index))
        composite.removeXy(index - composite.measurableCount());
    else
        composite.removeMath(index - (composite.playback ? 1 : 0));
    return true;
}

} // namespace scope
