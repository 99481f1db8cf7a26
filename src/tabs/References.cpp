/*
 * Keeps up to `Slots` stored reference traces in fixed slots and converts them for display, option
 * lists and files. `store` puts a trace in the first free slot and `put` writes a given slot; both
 * reject empty traces and non-positive scales and clamp the zero position. `channelModel` rescales
 * the stored samples to the slot's chosen range. The option helpers map a combined list of device
 * channels followed by the occupied slots. Files are rendered in memory through `CsvRecorder` and
 * written in one step, and they are read back through `readCsv`.
 */
#include "tabs/References.h"

#include "platform/AtomicFile.h"
#include "protocol/MessageCodec.h"
#include "record/CsvRecorder.h"
#include "record/PlaybackChannel.h"
#include "support/Tr.h"

#include <algorithm>
#include <cmath>

namespace scope {
namespace {

// The recorder writes into memory; the file is then replaced in one step.
class TextSink : public RecordSink {
public:
    explicit TextSink(std::string* out) : out_(out) {}
    // Appends to the caller's string, and none of its operations fail.
    bool write(std::string_view bytes) override {
        out_->append(bytes);
        return true;
    }
    bool flush() override { return true; }
    bool close() override { return true; }

private:
    std::string* out_;
};

bool validSlot(int slot) {
    return slot >= 0 && slot < ReferenceSet::Slots;
}

} // namespace

int referenceAtOption(const ReferenceSet& references, int option, int channelCount) {
    // Options list the device channels first, then occupied slots in slot order. With 4 channels
    // and slots 0 and 2 occupied, option 4 is slot 0, option 5 is slot 2 and option 6 is -1.
    int k = option - std::max(channelCount, 0);
    if (k < 0)
        return -1;
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot)
        if (references.at(slot) && k-- == 0)
            return slot;
    return -1;
}

int optionOfReference(const ReferenceSet& references, int slot, int channelCount) {
    if (!references.at(slot))
        return -1;
    // The inverse of `referenceAtOption`: with 4 channels and slot 0 occupied, slot 2 maps to 4 +
    // 1 = 5.
    int option = std::max(channelCount, 0);
    for (int s = 0; s < slot; ++s)
        option += references.at(s) ? 1 : 0;
    return option;
}

std::vector<std::string> referenceOptionNames(const ReferenceSet& references) {
    std::vector<std::string> names;
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot)
        if (references.at(slot))
            names.push_back(ReferenceSet::nameOf(slot));
    return names;
}

std::string ReferenceSet::nameOf(int slot) {
    return "R" + std::to_string(slot + 1);
}

int ReferenceSet::store(const ChannelModel& trace, std::string source) {
    // Returns the first free slot, or -1 for an empty trace, a non-positive scale or a full set.
    if (trace.samples.empty() || trace.millivoltsPerDiv <= 0)
        return -1;
    for (int slot = 0; slot < Slots; ++slot) {
        if (slots_[static_cast<std::size_t>(slot)])
            continue;
        Reference r;
        r.source = std::move(source);
        r.trace = trace;
        // A reference keeps one axis only, so any Y samples of an XY trace are dropped.
        r.trace.ySamples.clear();
        r.zeroPosition = std::clamp(trace.zeroPosition, 0, PlotHeightUnits);
        const int index = rangeIndexForMillivolts(trace.millivoltsPerDiv);
        // A scale that matches no range falls back to the default range.
        r.rangeIndex = index >= 0 ? index : DefaultRangeIndex;
        slots_[static_cast<std::size_t>(slot)] = std::move(r);
        return slot;
    }
    return -1;
}

bool ReferenceSet::put(int slot, Reference reference) {
    // Unlike `store`, this overwrites an occupied slot and clamps an out-of-range zero position
    // and range index instead of rejecting them.
    if (!validSlot(slot) || reference.trace.samples.empty() || reference.trace.millivoltsPerDiv <= 0)
        return false;
    reference.zeroPosition = std::clamp(reference.zeroPosition, 0, PlotHeightUnits);
    reference.rangeIndex = std::clamp(reference.rangeIndex, 0, static_cast<int>(RangeTable.size()) - 1);
    slots_[static_cast<std::size_t>(slot)] = std::move(reference);
    return true;
}

bool ReferenceSet::remove(int slot) {
    if (!at(slot))
        return false;
    slots_[static_cast<std::size_t>(slot)].reset();
    return true;
}

const Reference* ReferenceSet::at(int slot) const {
    if (!validSlot(slot) || !slots_[static_cast<std::size_t>(slot)])
        return nullptr;
    return &*slots_[static_cast<std::size_t>(slot)];
}

Reference* ReferenceSet::at(int slot) {
    if (!validSlot(slot) || !slots_[static_cast<std::size_t>(slot)])
        return nullptr;
    return &*slots_[static_cast<std::size_t>(slot)];
}

int ReferenceSet::count() const {
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& r) { return r.has_value(); }));
}

bool ReferenceSet::setVisible(int slot, bool visible) {
    Reference* r = at(slot);
    if (!r)
        return false;
    r->visible = visible;
    return true;
}

bool ReferenceSet::setZero(int slot, int zeroPosition) {
    Reference* r = at(slot);
    if (!r)
        return false;
    r->zeroPosition = std::clamp(zeroPosition, 0, PlotHeightUnits);
    return true;
}

bool ReferenceSet::stepRange(int slot, bool up) {
    Reference* r = at(slot);
    if (!r)
        return false;
    const int next = r->rangeIndex + (up ? 1 : -1);
    if (next < 0 || next >= static_cast<int>(RangeTable.size()))
        return false;
    r->rangeIndex = next;
    return true;
}

ChannelModel ReferenceSet::channelModel(int slot) const {
    const Reference* r = at(slot);
    if (!r)
        return {};
    ChannelModel m = r->trace;
    m.name = nameOf(slot);
    m.zeroPosition = r->zeroPosition;
    const int shown = millivoltsForRange(r->rangeIndex);
    // Samples stored at one scale are redrawn at the chosen one. Stored at 500 mV/div and shown at
    // 1000, the factor is 0.5, so 200 becomes 100; results are clamped to int16.
    if (shown != r->trace.millivoltsPerDiv && r->trace.millivoltsPerDiv > 0) {
        const double factor = static_cast<double>(r->trace.millivoltsPerDiv) / shown;
        for (auto& s : m.samples)
            s = static_cast<std::int16_t>(
                std::clamp<long long>(roundHalfAway(s * factor), INT16_MIN, INT16_MAX));
    }
    m.millivoltsPerDiv = shown;
    m.rangeIndex = r->rangeIndex;
    return m;
}

void appendReferenceChoices(std::vector<SourceChoice>& choices, const ReferenceSet& references, int device) {
    // Each occupied slot becomes a choice named after the slot, with the caller's device number
    // and the slot as channel.
    for (int slot = 0; slot < ReferenceSet::Slots; ++slot)
        if (references.at(slot))
            choices.push_back({ReferenceSet::nameOf(slot), device, slot});
}

bool writeReferenceFile(const std::string& path, const Reference& reference, std::string* error) {
    const ChannelModel& t = reference.trace;
    // A reference without a source name is written under the column "REF".
    const std::string column = reference.source.empty() ? "REF" : reference.source;
    std::string bytes;
    CsvRecorder recorder;
    // The whole CSV is rendered into `bytes` first, so a failure while rendering never touches an
    // existing file at path.
    if (!recorder.open(
            std::make_unique<TextSink>(&bytes), path,
            csvHeaderLines(SCOPE_UNTRANSLATED("参考"), 0, t.sampleIntervalUs, column, t.millivoltsPerDiv),
            {column + "_mV"}, t.sampleIntervalUs) ||
        !recorder.appendFrame(t, t.millivoltsPerDiv) || !recorder.close()) {
        if (error)
            *error = formatText(SCOPE_TR("References", "无法写入 %1"), {path});
        return false;
    }
    return writeFileAtomically(path, bytes, error);
}

std::optional<Reference> readReferenceFile(const std::string& path, std::string* error) {
    PlaybackChannel channel;
    if (!readCsv(channel, path, error))
        return std::nullopt;
    if (channel.samples.empty() || channel.millivoltsPerDiv <= 0) {
        if (error)
            *error = SCOPE_TR("References", "文件中没有波形");
        return std::nullopt;
    }
    // The window is reset to start at the first sample and cover at most `PlotPoints` of them, so
    // the model holds the start of the file.
    channel.offset = 0;
    channel.window = static_cast<int>(std::min<std::size_t>(channel.samples.size(), PlotPoints));
    Reference r;
    r.trace = channel.toChannelModel();
    // The column name is used as the source when present, otherwise the file name.
    r.source = channel.columnName.empty() ? channel.fileName : channel.columnName;
    r.trace.name = r.source;
    const int index = rangeIndexForMillivolts(channel.millivoltsPerDiv);
    r.rangeIndex = index >= 0 ? index : DefaultRangeIndex;
    return r;
}

} // namespace scope
