/*
 * Draws the traces of several sources, reference traces, trigger markers, limit lines and cursors
 * into one plot, and lets the user drag them. On each paint, buildScene snapshots every source
 * once and builds a PlotScene and cursor cards; painter_ draws the scene and keeps the geometry
 * that hitTest and the ...At converters use to turn mouse points back into plot units. A press
 * starts one kind of drag, moves update a dragged value that buildScene shows in place of the
 * stored one, and the release reports the final value through a handler. A timer drives repaints:
 * markDirty starts it, each tick paints if dirty_ is set, and it stops after a few idle ticks.
 * kept_ is handed to the painter and cleared by anything that could draw over the view or move it.
 */
#include "views/WaveformView.h"

#include "model/Format.h"
#include "protocol/DeviceSession.h"
#include "protocol/MessageCodec.h"
#include "tabs/CompositeDevice.h"
#include "views/Theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace scope {

namespace {
// 33 ms gives about 30 ticks a second.
constexpr int RepaintIntervalMs = 33;
constexpr int IdleTicksBeforeSleep = 3;
// Limits for a dragged zero line, in plot units from the top; zeroAt clamps to them.
constexpr int ZeroMin = 14;
constexpr int ZeroMax = 386;

int roundToInt(double v) {
    return int(roundHalfAway(v));
}
} // namespace

bool ViewSource::sameAs(const ViewSource& other) const {
    // owner_before in both directions: the same control block, also after the session died.
    const bool sameSession = !session.owner_before(other.session) && !other.session.owner_before(session);
    return id == other.id && sameSession && composite == other.composite;
}

std::vector<TraceEntry> buildTraceEntries(const std::vector<std::vector<int>>& storedZeroPositions) {
    // Each source's list holds one stored zero per channel, and a negative value means none is
    // stored.
    int total = 0;
    for (const auto& source : storedZeroPositions)
        total += int(source.size());
    std::vector<TraceEntry> entries;
    entries.reserve(std::size_t(total));
    int g = 0;
    for (std::size_t s = 0; s < storedZeroPositions.size(); ++s) {
        for (std::size_t c = 0; c < storedZeroPositions[s].size(); ++c, ++g) {
            const int stored = storedZeroPositions[s][c];
            // Missing zeros are spread by global trace number g over all sources. With 2 traces in
            // total, g = 0 gives 800 / 5 = 160 and g = 1 gives 1200 / 5 = 240; a single trace gets
            // 800 / 4 = 200.
            entries.push_back({int(s), int(c), stored >= 0 ? stored : (800 + 400 * g) / (total + 3)});
        }
    }
    return entries;
}

namespace {

// The image behind the painter where the raster engine draws (the window's backing store, or the
// image of a grab), so that traces are stroked straight into it. Only for a paint of one
// rectangle under a plain offset and scale; anything else strokes through the painter.
RasterTarget rasterTarget(QPainter& p, const QRegion& region) {
    // Every condition must hold or the empty target is returned: an image device, one rectangle in
    // the region, a transform with no more than translation and scale, and an origin on a whole
    // pixel.
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    const QTransform t = p.deviceTransform();
    if (!device || device->devType() != QInternal::Image || region.rectCount() != 1 ||
        t.type() > QTransform::TxScale)
        return {};
    auto* image = static_cast<QImage*>(device);
    const QPointF origin = t.map(QPointF(0, 0));
    const QPoint whole(qRound(origin.x()), qRound(origin.y()));
    // An origin of (10.5, 0), for example, is refused, since the image cannot be addressed at a
    // half pixel.
    if (QPointF(whole) != origin)
        return {};
    // The region is mapped to device pixels and cut to the image, so any writes stay inside both.
    return {image, whole,
            t.mapRect(QRectF(region.boundingRect())).toAlignedRect().intersected(image->rect())};
}

} // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WaveformView"));
    // The view paints every pixel itself, so Qt need not clear the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true); // the cursor shape follows what is under the mouse
    // A child, named: tests find it and count its ticks.
    timer_.setParent(this);
    timer_.setObjectName(QStringLiteral("repaintTimer"));
    timer_.setInterval(RepaintIntervalMs);
    // Every timeout runs onTick, which decides whether to paint and when to stop.
    connect(&timer_, &QTimer::timeout, this, [this] { onTick(); });
}

WaveformView::~WaveformView() {
    // cancelDrag can call markDirty and restart the timer, so the timer is stopped after it.
    cancelDrag();
    timer_.stop();
}

void WaveformView::invalidate() {
    // Unlike markDirty, this asks Qt for a paint right away. That paint clears dirty_, so the next
    // tick does not paint the same state again.
    dirty_.store(true);
    update();
}

void WaveformView::markDirty() {
    dirty_.store(true);
    // The timer is only started, never restarted, so a burst of marks folds into the next tick's
    // single paint.
    if (!timer_.isActive()) {
        idleTicks_ = 0;
        timer_.start();
    }
}

void WaveformView::onTick() {
    if (onTick_)
        onTick_(); // may mark the view dirty
    // The flag is read and cleared in one step, so a mark set after this point is kept for the
    // following tick.
    if (dirty_.exchange(false)) {
        idleTicks_ = 0;
        // Painted now, inside the tick: update() would post a request that wakes the event
        // loop once more for every paint.
        repaint();
        return;
    }
    // Nothing to show and nothing blinking: after a few such ticks the timer sleeps until the
    // next markDirty. The few keep a steady stream (20 frames/s leaves ticks without a frame)
    // on the same tick phase, so a frame waits at most one tick for its paint.
    if (++idleTicks_ >= IdleTicksBeforeSleep)
        timer_.stop();
}

void WaveformView::setSources(std::vector<ViewSource> sources, std::vector<TraceEntry> traces) {
    // Sources compare by sameAs, element by element, and trace entries by ==. A repeat of the
    // current setup does not repaint.
    const bool sameSources = sources.size() == sources_.size() &&
                             std::equal(sources.begin(), sources.end(), sources_.begin(),
                                        [](const ViewSource& a, const ViewSource& b) { return a.sameAs(b); });
    if (sameSources && traces == traces_)
        return;
    sources_ = std::move(sources);
    traces_ = std::move(traces);
    invalidate();
}

void WaveformView::setActiveSource(int id) {
    if (id == activeId_)
        return;
    activeId_ = id;
    invalidate();
}

void WaveformView::setCursorMode(CursorMode mode) {
    if (mode == cursorMode_)
        return;
    cursorMode_ = mode;
    invalidate();
}

void WaveformView::setCursorChannel(int channel) {
    if (channel == cursorChannel_)
        return;
    cursorChannel_ = channel;
    invalidate();
}

void WaveformView::setCursorReference(int slot) {
    if (slot == cursorReference_)
        return;
    cursorReference_ = slot;
    invalidate();
}

void WaveformView::setTriggerSource(int channel) {
    if (channel == triggerSource_)
        return;
    triggerSource_ = channel;
    invalidate();
}

// Unlike the setters above, trigger level, trigger position and limits repaint even when the value
// is unchanged.
void WaveformView::setTriggerLevel(int millivolts) {
    triggerLevel_ = millivolts;
    invalidate();
}

void WaveformView::setTriggerPosition(int points) {
    triggerPosition_ = points;
    invalidate();
}

void WaveformView::setLimits(std::vector<LevelLimitChannel> limits) {
    limits_ = std::move(limits);
    invalidate();
}

// paintEvent passes all four outputs. *activeIsTab and *cardsComputed are always written; cards
// and activeStates are filled only when the active source is found.
PlotScene WaveformView::buildScene(std::vector<MeasureCard>* cards, bool* cardsComputed,
                                   std::vector<LevelLimitChannel>* activeStates, bool* activeIsTab) {
    PlotScene scene;
    // Snapshots of every source, each taken once per paint.
    std::vector<std::vector<ChannelModel>> snapshots(sources_.size());
    int active = -1;
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        // A composite gives all its channels. A session is locked just for the snapshot, and a
        // dead one leaves an empty list, so its traces are skipped below. Only session snapshots
        // go through adjustSnapshot_.
        if (sources_[s].composite) {
            snapshots[s] = sources_[s].composite->allChannels();
        } else if (auto session = sources_[s].session.lock()) {
            snapshots[s] = toChannelModels(session->channelsSnapshot());
            if (adjustSnapshot_)
                adjustSnapshot_(sources_[s].id, snapshots[s]);
        }
        // The first source with the active id wins; active stays -1 when none matches.
        if (active < 0 && sources_[s].id == activeId_)
            active = int(s);
    }
    // Kept for hitTest, which runs between paints and must know which drawn traces may be dragged.
    drawnActiveSource_ = active;
    const std::vector<ChannelModel>* activeChannels = active >= 0 ? &snapshots[std::size_t(active)] : nullptr;

    // Drawn traces, with the value of a zero or origin drag in place of the stored one.
    drawnTraces_.clear();
    // Entries with a bad source or channel, a hidden channel or no samples are skipped. j
    // therefore counts drawn traces only, which keeps scene.traces and drawnTraces_ parallel;
    // zeroDragIndex_, limitDragIndex_ and the colour all use this drawn index.
    for (const TraceEntry& e : traces_) {
        if (e.source < 0 || std::size_t(e.source) >= snapshots.size())
            continue;
        const auto& channels = snapshots[std::size_t(e.source)];
        if (e.channel < 0 || std::size_t(e.channel) >= channels.size())
            continue;
        const ChannelModel& channel = channels[std::size_t(e.channel)];
        if (!channel.visible || channel.samples.empty())
            continue;
        ChannelModel model = channel;
        model.zeroPosition = e.zeroPosition;
        const int j = int(drawnTraces_.size());
        if (j == zeroDragIndex_) {
            if (xyDrag_) {
                model.xyOffsetX = draggedColumn_;
                model.xyOffsetY = draggedRow_;
            } else {
                model.zeroPosition = draggedZero_;
            }
        }
        // The colour follows the drawn position, so hiding an earlier trace shifts the colours of
        // later ones.
        model.color = theme::traceColor(j);
        scene.traces.push_back(std::move(model));
        drawnTraces_.push_back(e);
    }
    for (std::size_t r = 0; r < references_.size(); ++r) {
        const ViewReference& ref = references_[r];
        if (!ref.model.visible || ref.model.samples.empty())
            continue;
        ChannelModel model = ref.model;
        // referenceDrag_ indexes references_ itself, not the drawn references.
        if (int(r) == referenceDrag_)
            model.zeroPosition = draggedReferenceZero_;
        // References are coloured by their slot, so their colour does not depend on which others
        // are shown.
        model.color = theme::traceColor(ref.slot);
        scene.references.push_back(std::move(model));
    }
    // Returns the drawn index of a channel of the active source, or -1 when that channel is not
    // drawn.
    auto drawnIndexOf = [&](int channel) {
        for (std::size_t j = 0; j < drawnTraces_.size(); ++j) {
            if (drawnTraces_[j].source == active && drawnTraces_[j].channel == channel)
                return int(j);
        }
        return -1;
    };
    int firstActiveDrawn = -1;
    for (std::size_t j = 0; j < drawnTraces_.size() && active >= 0; ++j) {
        if (drawnTraces_[j].source == active) {
            firstActiveDrawn = int(j);
            break;
        }
    }

    // Title.
    if (activeChannels && !activeChannels->empty()) {
        const ChannelModel& first = activeChannels->front();
        int rangeIndex = rangeIndexForMillivolts(first.millivoltsPerDiv);
        if (rangeIndex < 0)
            rangeIndex = DefaultRangeIndex;
        const std::string text = first.name + " " + formatVoltsPerDiv(rangeIndex) + "  \u2503  " +
                                 formatTimePerDiv(first.recordLength * first.sampleIntervalUs / 12);
        scene.title = theme::toQString(text);
        const bool firstIsChannel0 =
            firstActiveDrawn >= 0 && drawnTraces_[std::size_t(firstActiveDrawn)].channel == 0;
        // The dot takes the first active trace's colour only when that trace is channel 0;
        // otherwise it takes palette colour 0.
        scene.titleDot = theme::traceColor(firstIsChannel0 ? firstActiveDrawn : 0);
    }

    // Trigger markers of a tab.
    *activeIsTab = active >= 0 && sources_[std::size_t(active)].composite == nullptr && activeId_ > 0;
    if (*activeIsTab) {
        const int j = drawnIndexOf(triggerSource_);
        if (j >= 0) {
            scene.trigger.shown = true;
            scene.trigger.position = triggerDrag_ == PositionDrag ? draggedPosition_ : triggerPosition_;
            scene.trigger.level = triggerDrag_ == LevelDrag ? draggedLevel_ : triggerLevel_;
            scene.trigger.mvPerDiv = scene.traces[std::size_t(j)].millivoltsPerDiv;
            scene.trigger.zero = scene.traces[std::size_t(j)].zeroPosition;
        }
    }

    // Cursors.
    if (firstActiveDrawn >= 0) {
        // Cursors need at least one drawn trace of the active source to be read against.
        scene.cursors = cursors_;
        scene.cursors.mode = cursorMode_;
        scene.cursors.shown = cursorMode_ != CursorMode::Off;
    }

    // Limits: the active source's drawn traces carry the tab's records; everything else is off.
    scene.limits.assign(scene.traces.size(), LevelLimitChannel{});
    if (activeChannels) {
        // Every channel of the active source starts with its record and both exceeded flags off.
        // Drawn traces overwrite this below, so a hidden channel is always reported as not
        // exceeded.
        activeStates->assign(activeChannels->size(), LevelLimitChannel{});
        for (std::size_t c = 0; c < activeStates->size() && c < limits_.size(); ++c) {
            (*activeStates)[c] = limits_[c];
            (*activeStates)[c].upperExceeded = (*activeStates)[c].lowerExceeded = false;
        }
    }
    for (std::size_t j = 0; j < scene.traces.size(); ++j) {
        const TraceEntry& e = drawnTraces_[j];
        if (e.source != active || e.channel < 0 || std::size_t(e.channel) >= limits_.size())
            continue;
        LevelLimitChannel record = limits_[std::size_t(e.channel)];
        // limitDrag_ 1 replaces the upper value and 2 the lower one, only on the trace being
        // dragged.
        if (limitDrag_ != 0 && int(j) == limitDragIndex_)
            (limitDrag_ == 1 ? record.upper : record.lower) = limitDragValue_;
        const LimitFlags flags = evaluateLimits(scene.traces[j], record);
        record.upperExceeded = flags.upperExceeded;
        record.lowerExceeded = flags.lowerExceeded;
        scene.limits[j] = record;
        if (std::size_t(e.channel) < activeStates->size())
            (*activeStates)[std::size_t(e.channel)] = record;
    }

    // Cursor readouts.
    *cardsComputed = false;
    if (activeChannels) {
        *cardsComputed = true;
        const ChannelModel* cursorChannel =
            cursorChannel_ >= 0 && std::size_t(cursorChannel_) < activeChannels->size()
                ? &(*activeChannels)[std::size_t(cursorChannel_)]
                : nullptr;
        std::vector<ChannelModel> hidden;
        const std::vector<ChannelModel>* channels = &scene.traces;
        int index = -1;
        // A reference chosen as the cursors' source: read at its own scale and zero line.
        const ViewReference* reference = nullptr;
        // A reference in the chosen slot takes the cursors over from the chosen channel, read at
        // its own scale and with any dragged zero.
        for (std::size_t r = 0; r < references_.size(); ++r) {
            if (references_[r].slot != cursorReference_ || cursorReference_ < 0)
                continue;
            reference = &references_[r];
            hidden.push_back(reference->model);
            if (int(r) == referenceDrag_)
                hidden.back().zeroPosition = draggedReferenceZero_;
        }
        if (reference) {
            cursorChannel = &reference->model;
            channels = &hidden;
            index = 0;
        } else if (cursorChannel) {
            index = drawnIndexOf(cursorChannel_);
            // A channel chosen for the cursors but not drawn is still read. It gets its trace
            // entry's zero, or 200 when the channel has no entry.
            if (index < 0) {
                ChannelModel copy = *cursorChannel;
                copy.zeroPosition = 200;
                for (const TraceEntry& e : traces_) {
                    if (e.source == active && e.channel == cursorChannel_) {
                        copy.zeroPosition = e.zeroPosition;
                        break;
                    }
                }
                hidden.push_back(std::move(copy));
                channels = &hidden;
                index = 0;
            }
        }
        // Without a channel the voltage readouts assume 1000 mV per division.
        const int mv = cursorChannel ? cursorChannel->millivoltsPerDiv : 1000;
        // The record length comes from the first drawn active trace, then from the first active
        // channel, and a chosen reference overrides both. The sample interval is taken the same
        // way from the cursor channel.
        int n = 0;
        if (firstActiveDrawn >= 0)
            n = scene.traces[std::size_t(firstActiveDrawn)].recordLength;
        else if (!activeChannels->empty())
            n = activeChannels->front().recordLength;
        if (reference)
            n = reference->model.recordLength;
        double t = 0;
        if (cursorChannel)
            t = cursorChannel->sampleIntervalUs;
        else if (!activeChannels->empty())
            t = activeChannels->front().sampleIntervalUs;
        *cards = cursorCards(*channels, cursorMode_, cursorTimeUs(cursors_.timeA, n, t),
                             cursorTimeUs(cursors_.timeB, n, t), cursors_.rowA, cursors_.rowB, mv,
                             index < 0 ? int(channels->size()) : index);
    }

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // The flag changes every 250 ms of the steady clock: 0 … 249 on, 250 … 499 off. The 33 ms
    // ticks sample it often enough to show each phase.
    scene.blinkOn = (ms / 250) % 2 == 0;
    return scene;
}

void WaveformView::paintEvent(QPaintEvent* event) {
    // This paint shows whatever made the view dirty, so the next tick need not paint it again.
    dirty_.store(false);
    std::vector<MeasureCard> cards;
    bool cardsComputed = false;
    std::vector<LevelLimitChannel> activeStates;
    bool activeIsTab = false;
    const PlotScene scene = buildScene(&cards, &cardsComputed, &activeStates, &activeIsTab);

    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // An empty size clears the painter's geometry, so hitTest and the converters see it as invalid
    // and fall back to their defaults.
    if (pixels.isEmpty()) {
        painter_.clearGeometry();
        return;
    }
    // Watching is set up before the overlap check, so filters sit on the current parent and its
    // children.
    watchSiblings();
    const bool alone = !overlapped();
    {
        QPainter p(this);
        // The flag passed is true only when the previous paint was also alone and nothing has
        // cleared kept_ since.
        painter_.paint(p, pixels, dpr, scene, rasterTarget(p, event->region()), kept_ && alone);
    }
    kept_ = alone;

    // Limit states are reported only for a tab and not during a limit drag, so a value being
    // dragged is never reported. Only a change in the exceeded flags counts.
    if (activeIsTab && onLimitStates_ && limitDrag_ == 0) {
        const bool changed =
            activeStates.size() != lastLimitStates_.size() ||
            !std::equal(activeStates.begin(), activeStates.end(), lastLimitStates_.begin(),
                        [](const LevelLimitChannel& a, const LevelLimitChannel& b) {
                            return a.upperExceeded == b.upperExceeded && a.lowerExceeded == b.lowerExceeded;
                        });
        if (changed) {
            lastLimitStates_ = activeStates;
            onLimitStates_(lastLimitStates_);
        }
    }
    for (const auto& limit : scene.limits) {
        if (limit.upperExceeded || limit.lowerExceeded) {
            // markDirty rather than invalidate: the next paint comes from the timer, not straight
            // away.
            markDirty(); // keep the blinking going at the timer rate
            break;
        }
    }
    // Cards are sent on every paint that computed them, even when they are unchanged.
    if (cardsComputed && onCards_)
        onCards_(cards);
}

void WaveformView::resizeEvent(QResizeEvent* event) {
    kept_ = false;
    QWidget::resizeEvent(event);
    invalidate();
}

// ---- interaction ----

WaveformView::HitResult WaveformView::hitTest(QPointF p) const {
    // hitTest scales the point itself, unlike the converters below. The order of the tests sets
    // the priority: trigger markers, reference tags, zero tags and XY origins, limit lines, then
    // cursors.
    const PlotGeometry& g = painter_.geometry();
    p *= g.scale;
    if (!g.valid)
        return {};
    const QRectF& plot = g.plot;
    if (g.trigger.shown) {
        // The position marker takes points within 15 pixels of its column, from 6 above the plot
        // top to 18 below it. The level marker is the same turned sideways at the right edge.
        if (std::abs(p.x() - g.triggerColumn) <= 15 && p.y() >= plot.top() - 6 && p.y() <= plot.top() + 18)
            return {Hit::TriggerPosition, -1};
        if (std::abs(p.y() - g.triggerLevelRow) <= 15 && p.x() >= plot.right() - 18 &&
            p.x() <= plot.right() + 6)
            return {Hit::TriggerLevel, -1};
    }
    for (std::size_t r = 0; r < g.references.size(); ++r)
        if (g.references[r].tagBox.contains(p))
            return {Hit::ReferenceTag, referenceIndexOfDrawn(int(r))};
    {
        int best = -1;
        double bestDistance = 0;
        for (std::size_t j = 0; j < g.traces.size(); ++j) {
            const TraceGeometry& t = g.traces[j];
            double distance = -1;
            if (!t.xy) {
                // A normal trace's tag takes points in a 36-pixel strip at the plot's left edge,
                // within the tag's height. Distance is measured to the tag's centre row, or to the
                // origin for an XY trace.
                if (p.x() >= plot.left() && p.x() <= plot.left() + 36 && p.y() >= t.tagBox.top() &&
                    p.y() <= t.tagBox.bottom())
                    distance = std::abs(p.y() - t.tagBox.center().y());
            } else if (t.tagBox.contains(p)) {
                distance = std::hypot(p.x() - t.origin.x(), p.y() - t.origin.y());
            }
            if (distance >= 0 && (best < 0 || distance < bestDistance)) {
                best = int(j);
                bestDistance = distance;
            }
        }
        // Only the nearest tag is looked at. If it belongs to another source, the test falls
        // through to the limit lines instead of trying the next nearest tag.
        if (best >= 0 && std::size_t(best) < drawnTraces_.size() &&
            drawnTraces_[std::size_t(best)].source == drawnActiveSource_ && drawnActiveSource_ >= 0)
            return {g.traces[std::size_t(best)].xy ? Hit::XyOrigin : Hit::ZeroTag, best};
    }
    if (p.x() >= plot.left() && p.x() <= plot.right()) {
        HitResult best;
        double bestDistance = 0;
        for (std::size_t j = 0; j < g.traces.size(); ++j) {
            const TraceGeometry& t = g.traces[j];
            auto consider = [&](bool shown, double row, Hit kind) {
                const double d = std::abs(row - p.y());
                // A line is taken within 6 pixels, and a tie goes to the later line. On one trace
                // the lower line is tested after the upper, so it wins when both share a row.
                if (shown && d <= 6 && (best.kind == Hit::None || d <= bestDistance)) {
                    best = {kind, int(j)};
                    bestDistance = d;
                }
            };
            consider(t.upperShown, t.upperRow, Hit::UpperLimit);
            consider(t.lowerShown, t.lowerRow, Hit::LowerLimit);
        }
        if (best.kind != Hit::None)
            return best;
    }
    if (g.cursors.shown && g.cursors.mode != CursorMode::Off) {
        if (g.cursors.mode == CursorMode::Voltage) {
            if (p.x() >= plot.left() && p.x() <= plot.right()) {
                const double da = std::abs(g.rowA - p.y()), db = std::abs(g.rowB - p.y());
                // B wins only when it is in range and either A is not or B is strictly closer.
                // With both 3 pixels away, A is chosen.
                if (db <= 6 && (da > 6 || db < da))
                    return {Hit::CursorRowB, -1};
                if (da <= 6)
                    return {Hit::CursorRowA, -1};
            }
        } else if (p.y() >= plot.top() - 6 && p.y() <= plot.bottom() + 6) {
            const double da = std::abs(g.columnA - p.x()), db = std::abs(g.columnB - p.x());
            if (db <= 6 && (da > 6 || db < da))
                return {Hit::CursorTimeB, -1};
            if (da <= 6)
                return {Hit::CursorTimeA, -1};
        }
    }
    return {};
}

Qt::CursorShape WaveformView::cursorShapeAt(QPointF p) const {
    switch (hitTest(p).kind) {
    case Hit::TriggerPosition:
    case Hit::CursorTimeA:
    case Hit::CursorTimeB:
        return Qt::SizeHorCursor;
    case Hit::TriggerLevel:
    case Hit::ZeroTag:
    case Hit::ReferenceTag:
    case Hit::UpperLimit:
    case Hit::LowerLimit:
    case Hit::CursorRowA:
    case Hit::CursorRowB:
        return Qt::SizeVerCursor;
    case Hit::XyOrigin:
        return Qt::SizeAllCursor;
    case Hit::None:
        break;
    }
    return Qt::ArrowCursor;
}

// Positions run from 0 at the left edge to PlotPoints at the right and are clamped to that range;
// a point a quarter of the way across gives PlotPoints / 4. Without trigger geometry the result is
// 300.
int WaveformView::triggerPositionAt(QPointF p) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || !g.trigger.shown || g.plot.width() <= 0)
        return 300;
    return roundToInt(std::clamp((p.x() - g.plot.left()) / g.plot.width(), 0.0, 1.0) * PlotPoints);
}

int WaveformView::triggerLevelAt(QPointF p) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || !g.trigger.shown || g.unitY <= 0)
        return 0;
    const int mv = g.trigger.mvPerDiv == 0 ? 1000 : g.trigger.mvPerDiv;
    const double y = std::clamp(p.y(), g.plot.top(), g.plot.bottom());
    // Rows above the trigger trace's zero line give positive millivolts, one division being unitY
    // × UnitsPerDiv pixels. At 500 mV per division, 1.5 divisions above zero gives 750. A scale of
    // 0 is read as 1000.
    return roundToInt(-(y - g.triggerZeroRow) * mv / (g.unitY * UnitsPerDiv));
}

int WaveformView::zeroAt(QPointF p) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || g.unitY <= 0)
        return 200;
    const double y = std::clamp(p.y(), g.plot.top(), g.plot.bottom());
    // The zero is the row in plot units from the top. With unitY 1.5, a point 300 pixels down
    // gives 200; a point near the top gives 14, not less.
    return std::clamp(roundToInt((y - g.plot.top()) / g.unitY), ZeroMin, ZeroMax);
}

int WaveformView::xyColumnAt(QPointF p) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || g.unitX <= 0)
        return 300;
    // The pointer is held 14 pixels inside each edge so the origin stays grabbable; the max keeps
    // the range valid on a plot narrower than 28 pixels.
    const double x = std::clamp(p.x(), g.plot.left() + 14, std::max(g.plot.left() + 14, g.plot.right() - 14));
    return roundToInt((x - g.plot.left()) / g.unitX);
}

int WaveformView::xyRowAt(QPointF p) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || g.unitY <= 0)
        return 200;
    const double y = std::clamp(p.y(), g.plot.top() + 14, std::max(g.plot.top() + 14, g.plot.bottom() - 14));
    return roundToInt((y - g.plot.top()) / g.unitY);
}

int WaveformView::limitValueAt(QPointF p, int trace) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || g.unitY <= 0 || trace < 0 || std::size_t(trace) >= g.traces.size())
        return 0;
    const TraceGeometry& t = g.traces[std::size_t(trace)];
    if (t.mvPerDiv <= 0)
        return 0;
    const double y = std::clamp(p.y(), g.plot.top(), g.plot.bottom());
    // Works like triggerLevelAt, but uses the dragged trace's own scale and zero line. A trace
    // with no scale gives 0.
    const double zeroRow = t.zero * g.unitY + g.plot.top();
    return roundToInt(-(y - zeroRow) * t.mvPerDiv / (g.unitY * UnitsPerDiv));
}

int WaveformView::cursorTimeAt(QPointF p) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || !g.cursors.shown || g.plot.width() <= 0)
        return 5000;
    // Cursor times are in ten-thousandths of the plot width, so the centre is 5000, which is also
    // the value without geometry.
    return roundToInt(std::clamp((p.x() - g.plot.left()) / g.plot.width(), 0.0, 1.0) * 10000);
}

int WaveformView::cursorRowAt(QPointF p) const {
    const PlotGeometry& g = painter_.geometry();
    if (!g.valid || !g.cursors.shown || g.plot.height() <= 0)
        return 200;
    return roundToInt(std::clamp((p.y() - g.plot.top()) / g.plot.height(), 0.0, 1.0) * PlotHeightUnits);
}

bool WaveformView::dragging() const {
    return triggerDrag_ != NoTriggerDrag || cursorDrag_ != NoCursorDrag || limitDrag_ != 0 ||
           zeroDragIndex_ >= 0 || referenceDrag_ >= 0;
}

void WaveformView::mousePressEvent(QMouseEvent* event) {
    // A second button or a press during a drag goes to the base class, so only one drag runs at a
    // time.
    if (event->button() != Qt::LeftButton || dragging()) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The converters expect points already scaled to the geometry, while hitTest takes the raw
    // point and scales it itself.
    const QPointF p = event->position() * painter_.geometry().scale;
    const HitResult hit = hitTest(event->position());
    switch (hit.kind) {
    case Hit::None:
        QWidget::mousePressEvent(event);
        return;
    case Hit::TriggerPosition:
        triggerDrag_ = PositionDrag;
        draggedPosition_ = triggerPositionAt(p);
        break;
    case Hit::TriggerLevel:
        triggerDrag_ = LevelDrag;
        draggedLevel_ = triggerLevelAt(p);
        break;
    case Hit::ZeroTag:
    case Hit::XyOrigin:
        zeroDragIndex_ = hit.trace;
        xyDrag_ = hit.kind == Hit::XyOrigin;
        draggedZero_ = zeroAt(p);
        // All three values are set for either kind, so the first paint of the drag already shows
        // the pointer's position.
        draggedColumn_ = xyColumnAt(p);
        draggedRow_ = xyRowAt(p);
        break;
    case Hit::ReferenceTag:
        referenceDrag_ = hit.trace;
        draggedReferenceZero_ = zeroAt(p);
        break;
    case Hit::UpperLimit:
    case Hit::LowerLimit:
        limitDrag_ = hit.kind == Hit::UpperLimit ? 1 : 2;
        limitDragIndex_ = hit.trace;
        limitDragValue_ = limitValueAt(p, hit.trace);
        break;
    case Hit::CursorTimeA:
        cursorDrag_ = TimeADrag;
        cursors_.timeA = cursorTimeAt(p);
        break;
    case Hit::CursorTimeB:
        cursorDrag_ = TimeBDrag;
        cursors_.timeB = cursorTimeAt(p);
        break;
    case Hit::CursorRowA:
        cursorDrag_ = RowADrag;
        cursors_.rowA = cursorRowAt(p);
        break;
    case Hit::CursorRowB:
        cursorDrag_ = RowBDrag;
        cursors_.rowB = cursorRowAt(p);
        break;
    }
    event->accept();
    invalidate();
}

void WaveformView::dragTo(QPointF p) {
    // Only one drag state can be set, since a press during a drag is refused, so the order of
    // these tests does not matter.
    if (referenceDrag_ >= 0) {
        draggedReferenceZero_ = zeroAt(p);
    } else if (zeroDragIndex_ >= 0) {
        if (xyDrag_) {
            draggedColumn_ = xyColumnAt(p);
            draggedRow_ = xyRowAt(p);
        } else {
            draggedZero_ = zeroAt(p);
        }
    } else if (triggerDrag_ == PositionDrag) {
        draggedPosition_ = triggerPositionAt(p);
    } else if (triggerDrag_ == LevelDrag) {
        draggedLevel_ = triggerLevelAt(p);
    } else if (limitDrag_ != 0) {
        limitDragValue_ = limitValueAt(p, limitDragIndex_);
    } else if (cursorDrag_ == TimeADrag) {
        cursors_.timeA = cursorTimeAt(p);
    } else if (cursorDrag_ == TimeBDrag) {
        cursors_.timeB = cursorTimeAt(p);
    } else if (cursorDrag_ == RowADrag) {
        cursors_.rowA = cursorRowAt(p);
    } else if (cursorDrag_ == RowBDrag) {
        cursors_.rowB = cursorRowAt(p);
    }
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging()) {
        // Hovering changes nothing on the plot, so it sets only the mouse cursor, not dirty.
        const Qt::CursorShape shape = cursorShapeAt(event->position());
        // A cursor is set only when none is set yet or the shape differs, which avoids a cursor
        // change on every move.
        if (shape == Qt::ArrowCursor)
            unsetCursor();
        else if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != shape)
            setCursor(shape);
        QWidget::mouseMoveEvent(event);
        return;
    }
    dragTo(event->position() * painter_.geometry().scale);
    event->accept();
    invalidate();
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Each branch clears its drag state before calling the handler, so a handler that calls back
    // into the view finds no drag in progress.
    if (referenceDrag_ >= 0) {
        const int index = referenceDrag_;
        referenceDrag_ = -1;
        if (std::size_t(index) < references_.size()) {
            // The dropped zero is written into the local copy, so it stays on screen until
            // setReferences brings the stored one.
            references_[std::size_t(index)].model.zeroPosition = draggedReferenceZero_;
            if (onReferenceZeroDragged_)
                onReferenceZeroDragged_(references_[std::size_t(index)].slot, draggedReferenceZero_);
        }
    } else if (triggerDrag_ != NoTriggerDrag) {
        const int kind = triggerDrag_;
        triggerDrag_ = NoTriggerDrag;
        if (kind == PositionDrag && onTriggerPosition_)
            onTriggerPosition_(draggedPosition_);
        else if (kind == LevelDrag && onTriggerLevel_)
            onTriggerLevel_(draggedLevel_);
    } else if (limitDrag_ != 0) {
        const bool upper = limitDrag_ == 1;
        const int index = limitDragIndex_;
        limitDrag_ = 0;
        limitDragIndex_ = -1;
        // The limit is reported for the dragged trace's channel of the active source.
        if (index >= 0 && std::size_t(index) < drawnTraces_.size() && onLimitDragged_)
            onLimitDragged_(drawnTraces_[std::size_t(index)].channel, upper, limitDragValue_);
    } else if (cursorDrag_ != NoCursorDrag) {
        cursorDrag_ = NoCursorDrag; // cursor positions live in the view only
    } else if (zeroDragIndex_ >= 0) {
        const int index = zeroDragIndex_;
        zeroDragIndex_ = -1;
        // Indexes are checked again because sources or traces may have changed since the press. A
        // zero or origin is reported by source id and channel.
        if (std::size_t(index) < drawnTraces_.size()) {
            const TraceEntry& e = drawnTraces_[std::size_t(index)];
            if (e.source >= 0 && std::size_t(e.source) < sources_.size()) {
                const int id = sources_[std::size_t(e.source)].id;
                if (xyDrag_) {
                    if (onXyOffsetDragged_)
                        onXyOffsetDragged_(id, e.channel, draggedColumn_, draggedRow_);
                } else if (onZeroDragged_) {
                    onZeroDragged_(id, e.channel, draggedZero_);
                }
            }
        }
        xyDrag_ = false;
    }
    event->accept();
    invalidate();
}

void WaveformView::cancelDrag() {
    // A dropped drag reports nothing. markDirty lets the stored values show again on the next
    // tick.
    if (!dragging())
        return;
    triggerDrag_ = NoTriggerDrag;
    cursorDrag_ = NoCursorDrag;
    limitDrag_ = 0;
    limitDragIndex_ = -1;
    zeroDragIndex_ = -1;
    referenceDrag_ = -1;
    xyDrag_ = false;
    markDirty();
}

void WaveformView::setCursorPositions(int timeA, int timeB, int rowA, int rowB) {
    // Times are clamped to 0 … 10000 and rows to 0 … PlotHeightUnits, the same ranges the drag
    // converters produce.
    cursors_.timeA = std::clamp(timeA, 0, 10000);
    cursors_.timeB = std::clamp(timeB, 0, 10000);
    cursors_.rowA = std::clamp(rowA, 0, PlotHeightUnits);
    cursors_.rowB = std::clamp(rowB, 0, PlotHeightUnits);
    markDirty();
}

void WaveformView::setReferences(std::vector<ViewReference> references) {
    // Only a change in count drops a reference drag; with the same count, the dragged index stays
    // in use.
    if (referenceDrag_ >= 0 && references.size() != references_.size())
        referenceDrag_ = -1; // the dragged one may be gone
    references_ = std::move(references);
    markDirty();
}

// Index into references_ of the r-th drawn reference (hidden ones are not drawn).
int WaveformView::referenceIndexOfDrawn(int drawn) const {
    int seen = 0;
    // Uses the same skip rule as buildScene. With the references visible, hidden, visible, drawn
    // number 1 is index 2.
    for (std::size_t r = 0; r < references_.size(); ++r) {
        if (!references_[r].model.visible || references_[r].model.samples.empty())
            continue;
        if (seen++ == drawn)
            return int(r);
    }
    return -1;
}

void WaveformView::wheelEvent(QWheelEvent* event) {
    const HitResult hit = hitTest(event->position());
    // Other wheel events are ignored so the parent can handle them. A positive vertical delta
    // steps up.
    if (hit.kind != Hit::ReferenceTag || hit.trace < 0 || event->angleDelta().y() == 0) {
        event->ignore(); // the window's own wheel handling
        return;
    }
    if (onReferenceScaleStep_)
        onReferenceScaleStep_(references_[std::size_t(hit.trace)].slot, event->angleDelta().y() > 0);
    event->accept();
}

void WaveformView::hideEvent(QHideEvent* event) {
    // A hidden view cannot get the release, so a drag in progress is dropped.
    cancelDrag();
    kept_ = false;
    QWidget::hideEvent(event);
}

void WaveformView::showEvent(QShowEvent* event) {
    kept_ = false; // others drew where the view was while it was hidden
    QWidget::showEvent(event);
}

void WaveformView::moveEvent(QMoveEvent* event) {
    kept_ = false;
    QWidget::moveEvent(event);
}

bool WaveformView::overlapped() const {
    // Any child widget counts as overlap. A sibling counts when it is visible, is not a window and
    // intersects the view's geometry, whatever its stacking order.
    for (const QObject* child : children())
        if (child->isWidgetType())
            return true;
    const QWidget* parent = parentWidget();
    if (!parent || isWindow())
        return false;
    for (const QObject* o : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(o);
        if (sibling && sibling != this && !sibling->isWindow() && sibling->isVisible() &&
            sibling->geometry().intersects(geometry()))
            return true;
    }
    return false;
}

void WaveformView::watchSiblings() {
    QWidget* parent = isWindow() ? nullptr : parentWidget();
    // Filters are moved only when the parent changes: the old parent and its widget children lose
    // them, and the new ones get them.
    if (parent == watchedParent_)
        return;
    if (watchedParent_) {
        watchedParent_->removeEventFilter(this);
        for (QObject* o : watchedParent_->children())
            if (o != this && o->isWidgetType())
                o->removeEventFilter(this);
    }
    watchedParent_ = parent;
    // A new parent means new surroundings, so kept_ starts false.
    kept_ = false;
    if (!parent)
        return;
    parent->installEventFilter(this);
    for (QObject* o : parent->children())
        if (o != this && o->isWidgetType())
            o->installEventFilter(this);
}

bool WaveformView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedParent_) {
        if (event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            // Widgets added later to the parent are watched as well, so their moves and resizes
            // also clear kept_.
            if (child != this && child->isWidgetType())
                child->installEventFilter(this);
            kept_ = false;
        } else if (event->type() == QEvent::ChildRemoved) {
            kept_ = false;
        }
    } else {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
            kept_ = false;
            break;
        default:
            break;
        }
    }
    // Events are only observed, never consumed.
    return QWidget::eventFilter(watched, event);
}

bool WaveformView::event(QEvent* event) {
    // The mouse went elsewhere in the middle of a drag (a dialog, another window): drop the drag.
    switch (event->type()) {
    case QEvent::ParentChange:
        // A new parent means other surroundings, so kept_ is cleared.
        kept_ = false;
        break;
    case QEvent::WindowDeactivate:
    case QEvent::UngrabMouse:
    case QEvent::WindowBlocked:
        cancelDrag();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace scope
