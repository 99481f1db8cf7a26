#pragma once

// The oscilloscope screen: a 12 x 8 division plot with one trace per visible channel of every
// source (connection tabs and the composite device), zero tags, XY point clouds, level-limit
// lines, the active tab's trigger markers, two cursors and a title badge; and the drags on it.
//
// The main window pushes what to show through the setters and is told about finished drags
// through the callbacks. Device data are read at paint time: every paint snapshots each source
// (a tab's session under its mutex, or the composite's channels), so new frames need only
// markDirty(). A 33 ms timer repaints when the view is dirty; nothing else paints it, however
// often data arrive. The timer runs only while the view is dirty or blinking (and for a few idle
// ticks after). UI thread only.

#include "model/LevelLimits.h"
#include "model/Measure.h"
#include "views/PlotPainter.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace scope {

class DeviceSession;
class CompositeDevice;

// One source of traces: a connection tab (id > 0, its session) or the composite device (id 0).
struct ViewSource {
    int id = 0;
    std::weak_ptr<DeviceSession> session;
    const CompositeDevice* composite = nullptr;

    // Same id, same session object and same composite pointer.
    bool sameAs(const ViewSource& other) const;
};

// One trace: channel `channel` of sources[source], its zero line at zeroPosition (screen units).
struct TraceEntry {
    int source = 0;
    int channel = 0;
    int zeroPosition = 200;
    bool operator==(const TraceEntry&) const = default;
};

// The trace list for sources with the given stored zero positions (one list per source, one
// entry per channel, negative = none stored). Traces without a stored position spread evenly
// around the middle: running number g of t traces gets (800 + 400 g) / (t + 3).
std::vector<TraceEntry> buildTraceEntries(const std::vector<std::vector<int>>& storedZeroPositions);

class WaveformView : public QWidget {
public:
    // What the mouse is over, in the order the hit tests try them.
    enum class Hit {
        None,
        TriggerPosition, // the marker on the top edge
        TriggerLevel,    // the marker on the right edge
        ZeroTag,         // a Y-T trace's zero tag (active source only)
        XyOrigin,        // an XY trace's origin (active source only)
        UpperLimit,
        LowerLimit,
        CursorTimeA,
        CursorTimeB,
        CursorRowA,
        CursorRowB,
        ReferenceTag, // a reference's tag (trace: its index in setReferences)
    };
    struct HitResult {
        Hit kind = Hit::None;
        int trace = -1; // drawn-trace index for tags, origins and limit lines
    };

    using LevelCallback = std::function<void(int)>; // trigger level (mV) or position (points 0 ... 600)
    using CardsCallback = std::function<void(const std::vector<MeasureCard>&)>;
    using LimitStatesCallback = std::function<void(const std::vector<LevelLimitChannel>&)>;
    using LimitDraggedCallback = std::function<void(int channel, bool upper, int millivolts)>;
    using ZeroDraggedCallback = std::function<void(int deviceId, int channel, int zeroPosition)>;
    using XyOffsetDraggedCallback = std::function<void(int deviceId, int channel, int column, int row)>;

    explicit WaveformView(QWidget* parent = nullptr);
    ~WaveformView() override;

    // Replaces the sources and traces unless both equal the current ones.
    void setSources(std::vector<ViewSource> sources, std::vector<TraceEntry> traces);
    // The tab whose title, trigger, cursors and limits are shown (0 composite, -1 none).
    void setActiveSource(int id);
    void setCursorMode(CursorMode mode);
    void setCursorChannel(int channel); // channel of the active source the voltage cursors read
    // A reference (slot) the cursor readouts follow instead of that channel; -1: the channel.
    void setCursorReference(int slot);
    void setTriggerSource(int channel);
    void setTriggerLevel(int millivolts);
    void setTriggerPosition(int points);
    // One record per channel of the active tab.
    void setLimits(std::vector<LevelLimitChannel> limits);
    // New data somewhere: repaint at the next timer tick. The timer runs only while the view is
    // dirty or blinking. UI thread only.
    void markDirty();
    // Called on every tick of the repaint timer, before it looks at the dirty flag (the window
    // takes in the frames waiting for it there and marks the view dirty when there were any).
    void setOnTick(std::function<void()> cb) { onTick_ = std::move(cb); }

    // Called when a trigger drag ends.
    void setOnTriggerLevel(LevelCallback cb) { onTriggerLevel_ = std::move(cb); }
    void setOnTriggerPosition(LevelCallback cb) { onTriggerPosition_ = std::move(cb); }
    // Cursor readouts, after every paint while a source is active.
    void setOnCards(CardsCallback cb) { onCards_ = std::move(cb); }
    // Optional: changes a device source's snapshot before a paint shows it (acquisition averaging).
    using SnapshotAdjust = std::function<void(int sourceId, std::vector<ChannelModel>&)>;
    void setSnapshotAdjust(SnapshotAdjust adjust) { adjustSnapshot_ = std::move(adjust); }
    // Exceeded flags per channel of the active tab, whenever they change.
    void setOnLimitStates(LimitStatesCallback cb) { onLimitStates_ = std::move(cb); }
    // Called when a drag ends: a limit line (channel of the active tab), a zero tag, an XY origin.
    void setOnLimitDragged(LimitDraggedCallback cb) { onLimitDragged_ = std::move(cb); }
    void setOnZeroDragged(ZeroDraggedCallback cb) { onZeroDragged_ = std::move(cb); }
    void setOnXyOffsetDragged(XyOffsetDraggedCallback cb) { onXyOffsetDragged_ = std::move(cb); }

    // Kept traces drawn dimmed under the live ones, each a model with its name, zero position and
    // scale set (ReferenceSet::channelModel); slot is what the callbacks report.
    struct ViewReference {
        int slot = 0;
        ChannelModel model;
    };
    void setReferences(std::vector<ViewReference> references);
    // A reference tag dragged to a new zero line, or the wheel turned over it (up: larger scale).
    void setOnReferenceZeroDragged(std::function<void(int slot, int zeroPosition)> cb) {
        onReferenceZeroDragged_ = std::move(cb);
    }
    void setOnReferenceScaleStep(std::function<void(int slot, bool up)> cb) {
        onReferenceScaleStep_ = std::move(cb);
    }

    // Drops a drag under way without reporting it (the window lost the mouse, e.g. to a dialog).
    void cancelDrag();

    // Hit test against the last paint; p in logical pixels of this widget.
    HitResult hitTest(QPointF p) const;
    // The mouse cursor shape for p (Qt::ArrowCursor where nothing can be dragged).
    Qt::CursorShape cursorShapeAt(QPointF p) const;

    bool isDirty() const { return dirty_.load(); }
    const std::vector<TraceEntry>& drawnTraces() const { return drawnTraces_; }
    const PlotGeometry& lastGeometry() const { return painter_.geometry(); }
    // Device pixels of the graticule layer the last paint put back (all of them: a whole copy).
    long long restoredPixels() const { return painter_.restoredPixels(); }
    // Cursor positions live in the view (0 ... 10000 across the plot; rows in screen units).
    int cursorTimeA() const { return cursors_.timeA; }
    int cursorTimeB() const { return cursors_.timeB; }
    int cursorRowA() const { return cursors_.rowA; }
    int cursorRowB() const { return cursors_.rowB; }
    // Puts the cursors where a stored setting had them.
    void setCursorPositions(int timeA, int timeB, int rowA, int rowB);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum TriggerDrag { NoTriggerDrag = 0, PositionDrag = 1, LevelDrag = 2 };
    enum CursorDrag { NoCursorDrag = 0, TimeADrag = 1, TimeBDrag = 2, RowADrag = 3, RowBDrag = 4 };

    void invalidate();
    void onTick();
    // A visible widget of the same window over the view's area: a child or a sibling.
    bool overlapped() const;
    // Follows the siblings' showing, hiding, moves and stacking: each may draw on the view's part
    // of the backing store without the view painting.
    void watchSiblings();
    void dragTo(QPointF p);
    bool dragging() const;
    PlotScene buildScene(std::vector<MeasureCard>* cards, bool* cardsComputed,
                         std::vector<LevelLimitChannel>* activeStates, bool* activeIsTab);

    // Value conversions from a point, against the last paint.
    int triggerPositionAt(QPointF p) const;
    int triggerLevelAt(QPointF p) const;
    int zeroAt(QPointF p) const;
    int xyColumnAt(QPointF p) const;
    int xyRowAt(QPointF p) const;
    int limitValueAt(QPointF p, int trace) const;
    int cursorTimeAt(QPointF p) const;
    int cursorRowAt(QPointF p) const;
    int referenceIndexOfDrawn(int drawn) const;

    std::vector<ViewSource> sources_;
    std::vector<TraceEntry> traces_;
    int activeId_ = -1;
    std::vector<TraceEntry> drawnTraces_;
    int drawnActiveSource_ = -1; // index of the active source at the last paint
    std::atomic<bool> dirty_{true};
    QTimer timer_;
    int idleTicks_ = 0; // ticks in a row with nothing to paint
    std::function<void()> onTick_;

    int triggerLevel_ = 0;
    int triggerPosition_ = 300;
    int triggerSource_ = 0;
    int triggerDrag_ = NoTriggerDrag;
    int draggedLevel_ = 0;
    int draggedPosition_ = 300;
    LevelCallback onTriggerLevel_;
    LevelCallback onTriggerPosition_;

    CursorMode cursorMode_ = CursorMode::Off;
    int cursorChannel_ = 0;
    int cursorReference_ = -1;
    CursorSet cursors_;
    int cursorDrag_ = NoCursorDrag;
    CardsCallback onCards_;
    SnapshotAdjust adjustSnapshot_;

    std::vector<LevelLimitChannel> limits_;
    int limitDrag_ = 0; // 1 upper, 2 lower
    int limitDragIndex_ = -1;
    int limitDragValue_ = 0;
    std::vector<LevelLimitChannel> lastLimitStates_;
    LimitStatesCallback onLimitStates_;
    LimitDraggedCallback onLimitDragged_;

    int zeroDragIndex_ = -1;
    bool xyDrag_ = false;
    int draggedZero_ = 0;
    int draggedColumn_ = 0;
    int draggedRow_ = 0;
    ZeroDraggedCallback onZeroDragged_;
    XyOffsetDraggedCallback onXyOffsetDragged_;

    std::vector<ViewReference> references_;
    int referenceDrag_ = -1; // index into references_
    int draggedReferenceZero_ = 200;
    std::function<void(int, int)> onReferenceZeroDragged_;
    std::function<void(int, bool)> onReferenceScaleStep_;

    PlotPainter painter_;
    // Since the last paint, only the view drew on its part of the backing store (the painter may
    // put back just what it drew over the graticule there).
    bool kept_ = false;
    QPointer<QWidget> watchedParent_;
};

} // namespace scope
