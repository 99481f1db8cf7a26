/*
 * Connects the per-tab analysis to the window. It keeps one TabAnalysis per tab id plus a
 * composite tab, each with the key its settings are stored under in the profile's analysis
 * section; openTab and keyByInstrument choose that key and load from it, and apply stores every
 * change back. onFrame and onComposite feed a tab's analysis, but the statistics table and
 * spectrum view refresh only for the active tab. place lays those widgets and the mode button over
 * the plot area, and openMenu builds actions that all go through apply.
 */
#include "app/AnalysisPane.h"

#include "app/Profile.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QKeyEvent>

namespace scope {

namespace {

// Profile section holding one settings text per tab key.
constexpr const char* ProfileSection = "Analysis";
constexpr std::uint32_t SpectrumTraceColor = 0xFF2196F3u;
constexpr int ButtonMargin = 8;

// What the plot-mode button shows: the mode the plot is in.
const char* modeText(PlotMode mode) {
    switch (mode) {
    case PlotMode::Spectrum:
        return QT_TRANSLATE_NOOP("AnalysisPane", "频谱");
    case PlotMode::Split:
        return QT_TRANSLATE_NOOP("AnalysisPane", "分屏");
    case PlotMode::Time:
        break;
    }
    return QT_TRANSLATE_NOOP("AnalysisPane", "时域");
}

// Profile keys: the device key with anything but letters and digits as "_".
std::string profileKey(const DeviceKey& key) {
    // Characters outside letters and digits become "_", so an id "12:34" ends as "12_34".
    std::string out = std::string(deviceKindText(key.kind)) + "_" + key.id;
    for (char& c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    return out;
}

} // namespace

AnalysisPane::AnalysisPane(QWidget* parent, std::function<void()> changed)
    : parent_(parent), changed_(std::move(changed)), spectrum_(parent), stats_(parent), modeButton_(parent) {
    // The composite tab exists from the start under a fixed key; device tabs are added by openTab.
    tabs_[CompositeTab].profileKey = "composite_window";
    // The three widgets stay hidden until place shows them.
    spectrum_.hide();
    stats_.hide();
    modeButton_.hide();
    modeButton_.setClickHandler([this] { cycleMode(); });
    // Reset acts on whichever tab is active when pressed, and does nothing with none.
    stats_.setResetHandler([this] {
        if (TabAnalysis* a = active()) {
            a->resetStatistics();
            if (changed_)
                changed_();
        }
    });
}

void AnalysisPane::setProfile(Profile* profile) {
    profile_ = profile;
    // Only the composite tab loads here; device tabs load when openTab gives them a key.
    load(tabs_[CompositeTab]);
}

void AnalysisPane::load(Tab& t) {
    // Without a profile the tab keeps its current settings.
    if (profile_)
        t.analysis.setSettings(analysisSettingsFromText(profile_->value(ProfileSection, t.profileKey)));
}

void AnalysisPane::openTab(int tabId, const DeviceKey& key) {
    // Ids at or below CompositeTab are not device tabs and are ignored.
    if (tabId <= CompositeTab)
        return;
    // operator[] creates the tab or reuses an open one, which then reloads under the new key.
    Tab& t = tabs_[tabId];
    t.profileKey = profileKey(key);
    load(t);
}

void AnalysisPane::keyByInstrument(int tabId, int uniqueId) {
    const auto it = tabs_.find(tabId);
    // Unknown tabs, the composite and a unique id of 0 keep their key.
    if (tabId <= CompositeTab || it == tabs_.end() || uniqueId == 0)
        return;
    Tab& t = it->second;
    const std::string key = "unit_" + std::to_string(uniqueId);
    if (t.profileKey == key)
        return;
    const std::string previous = t.profileKey;
    // The key changes even without a profile, so a later apply writes under it.
    t.profileKey = key;
    if (!profile_)
        return;
    const std::string stored = profile_->value(ProfileSection, key);
    // Nothing stored for this unit yet: the current settings stay and are copied under the unit
    // key, but only when the previous key had stored text, so untouched defaults are not written.
    if (stored.empty()) {
        if (!profile_->value(ProfileSection, previous).empty())
            profile_->setValue(ProfileSection, key, analysisSettingsText(t.analysis.settings()));
        return;
    }
    // Stored settings for the unit replace the current ones, and the window is told.
    t.analysis.setSettings(analysisSettingsFromText(stored));
    if (changed_)
        changed_();
}

void AnalysisPane::closeTab(int tabId) {
    if (tabId <= CompositeTab)
        return;
    tabs_.erase(tabId);
    // With the active tab gone, active() finds nothing until setActive picks another.
    if (activeId_ == tabId)
        activeId_ = -1;
}

void AnalysisPane::setActive(int tabId) {
    // Every id at or below CompositeTab means the composite.
    const int next = tabId <= CompositeTab ? CompositeTab : tabId;
    if (next == activeId_)
        return;
    activeId_ = next;
    // The composite has no frames of its own to wait for: its values are there at once.
    if (activeId_ == CompositeTab)
        onComposite();
}

std::vector<std::string> AnalysisPane::namesOf(const std::vector<std::string>& deviceNames) const {
    // Device tabs use the window's names; the composite names its own measurable channels, and
    // none without a composite.
    if (activeId_ != CompositeTab)
        return deviceNames;
    std::vector<std::string> names;
    for (int i = 0; composite_ && i < composite_->measurableCount(); ++i)
        names.push_back(composite_->channelName(i));
    return names;
}

bool AnalysisPane::onComposite() {
    TabAnalysis& a = tabs_[CompositeTab].analysis;
    if (!composite_ || !a.active())
        return false;
    const CompositeInputs in = compositeInputs(*composite_);
    // The composite is analysed even when another tab is active, but its views refresh only while
    // it is the active one.
    if (!a.onInputs(in.inputs) || activeId_ != CompositeTab)
        return false;
    refreshViews(in.names);
    // True only when the cards need a redraw, that is when some measurement is shown.
    return !a.settings().shown.empty();
}

TabAnalysis* AnalysisPane::active() {
    // An empty composite tab is no tab: nothing to choose or show.
    if (activeId_ == CompositeTab && (!composite_ || !composite_->holdsSomething()))
        return nullptr;
    const auto it = tabs_.find(activeId_);
    return it == tabs_.end() ? nullptr : &it->second.analysis;
}

QRect AnalysisPane::place(const QRect& area, bool visible, int activeId) {
    // Setting the active tab first makes the layout follow the tab being shown.
    setActive(activeId);
    const TabAnalysis* a = active();
    // With no active tab the default settings hide the table and the spectrum.
    const AnalysisSettings s = a ? a->settings() : AnalysisSettings{};
    QRect rest = area;
    const bool statsShown = visible && s.statsShown && !s.shown.empty();
    if (statsShown) {
        // One row per shown measurement, known before the first frame fills the rows in.
        const int h = std::min(StatsTable::heightFor(s.shown.size()), area.height() / 3);
        stats_.setGeometry(QRect(area.left(), area.bottom() - h + 1, area.width(), h));
        rest.setBottom(area.bottom() - h);
    }
    stats_.setVisible(statsShown);
    const bool spectrumShown = visible && s.plot != PlotMode::Time;
    if (spectrumShown) {
        if (s.plot == PlotMode::Split) {
            // The waveform keeps the upper half and the spectrum the lower one, which gets the odd
            // pixel: 401 rows give 200 and 201.
            const int half = rest.height() / 2;
            spectrum_.setGeometry(QRect(rest.left(), rest.top() + half, rest.width(), rest.height() - half));
            rest.setHeight(half);
        } else {
            spectrum_.setGeometry(rest);
            // The spectrum alone takes the whole remaining area, so the waveform gets an empty
            // rect.
            rest = QRect();
        }
        spectrum_.setScale(s.spectrum.scale);
    }
    spectrum_.setVisible(spectrumShown);
    // The button over whatever the plot's top right corner shows (waveform or spectrum).
    const bool buttonShown = visible && a && buttonEnabled();
    if (buttonShown) {
        const QStringList texts{QCoreApplication::translate("AnalysisPane", modeText(PlotMode::Time)),
                                QCoreApplication::translate("AnalysisPane", modeText(PlotMode::Spectrum)),
                                QCoreApplication::translate("AnalysisPane", modeText(PlotMode::Split))};
        // Sized from all three texts, so the button keeps one size as the mode cycles.
        const QSize size = modeButton_.sizeFor(texts);
        // QRect's right edge is inclusive, hence the + 1 when placing the button ButtonMargin in
        // from the area's right.
        modeButton_.setGeometry(QRect(area.right() - ButtonMargin - size.width() + 1,
                                      area.top() + ButtonMargin, size.width(), size.height()));
        modeButton_.setText(QCoreApplication::translate("AnalysisPane", modeText(s.plot)));
        modeButton_.raise();
    }
    modeButton_.setVisible(buttonShown);
    return rest;
}

bool AnalysisPane::analyses(int tabId) const {
    const auto it = tabs_.find(tabId);
    return it != tabs_.end() && it->second.analysis.active();
}

bool AnalysisPane::onFrame(int tabId, const std::vector<ChannelModel>& snapshot,
                           const std::vector<int>& ranges, double dtUs,
                           const std::vector<std::string>& names) {
    const auto it = tabs_.find(tabId);
    // Frames of inactive tabs are still analysed, so their statistics and averages keep up.
    if (it == tabs_.end() || !it->second.analysis.onFrame(snapshot, ranges, dtUs))
        return false;
    if (tabId != activeId_)
        return false;
    refreshViews(names);
    return !it->second.analysis.settings().shown.empty();
}

void AnalysisPane::refreshViews(const std::vector<std::string>& names) {
    const TabAnalysis* a = active();
    if (!a)
        return;
    const AnalysisSettings& s = a->settings();
    // The table rows are only built while the table is shown.
    if (s.statsShown)
        stats_.setRows(a->statsRows(names));
    // An empty spectrum leaves the view as it was.
    if (s.plot != PlotMode::Time && !a->spectrum().empty()) {
        const std::size_t c = static_cast<std::size_t>(s.spectrumChannel);
        // A spectrum channel beyond the names gets an empty name.
        spectrum_.setSpectrum(a->spectrum(), SpectrumTraceColor, c < names.size() ? names[c] : std::string());
    }
}

void AnalysisPane::showAveraged(int tabId, std::vector<ChannelModel>& channels) const {
    const auto it = tabs_.find(tabId);
    if (it == tabs_.end() || it->second.analysis.settings().averageFrames == 0)
        return;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const auto* mean = it->second.analysis.averaged(static_cast<int>(c));
        // The average replaces the shown samples only when the lengths match, so a frame of
        // another length keeps its own samples.
        if (mean && mean->size() == channels[c].samples.size())
            channels[c].samples = *mean;
    }
}

void AnalysisPane::appendCards(const std::vector<std::string>& names, std::vector<MeasureCard>& cards) const {
    const auto it = tabs_.find(activeId_);
    if (it == tabs_.end())
        return;
    // Names go through namesOf, so composite cards use the composite's channel names.
    for (MeasureCard& c : it->second.analysis.cards(namesOf(names)))
        cards.push_back(std::move(c));
}

void AnalysisPane::apply(const AnalysisSettings& s) {
    const auto it = tabs_.find(activeId_);
    if (it == tabs_.end())
        return;
    it->second.analysis.setSettings(s);
    // Every change is stored under the tab's current key at once.
    if (profile_)
        profile_->setValue(ProfileSection, it->second.profileKey, analysisSettingsText(s));
    // The composite receives no frames, so it is recomputed here to show the change.
    if (activeId_ == CompositeTab)
        onComposite();
    if (changed_)
        changed_();
}

bool AnalysisPane::handleKey(int key, bool autoRepeat) {
    // Only a fresh press of F with a tab active cycles; auto-repeat is ignored so holding the key
    // does not spin through the modes.
    if (key != Qt::Key_F || autoRepeat || !active())
        return false;
    cycleMode();
    return true;
}

bool AnalysisPane::buttonEnabled() const {
    // The button appears only when the profile's Extensions/Analysis value is "1".
    return profile_ && profile_->value("Extensions", "Analysis") == "1";
}

void AnalysisPane::cycleMode() {
    TabAnalysis* a = active();
    if (!a)
        return;
    AnalysisSettings s = a->settings();
    // Time, Spectrum, Split, then back to Time.
    s.plot = s.plot == PlotMode::Time       ? PlotMode::Spectrum
             : s.plot == PlotMode::Spectrum ? PlotMode::Split
                                            : PlotMode::Time;
    apply(s);
}

QMenu* AnalysisPane::openMenu(const std::vector<std::string>& deviceNames, const QPoint* globalPos) {
    TabAnalysis* a = active();
    if (!a)
        return nullptr;
    const std::vector<std::string> names = namesOf(deviceNames);
    // A previous menu is scheduled for deletion before the new one replaces it in menu_.
    if (menu_)
        menu_->deleteLater();
    auto* menu = new QMenu(QCoreApplication::translate("AnalysisPane", "测量"), parent_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = menu;
    // This copy only sets the check marks.
    const AnalysisSettings s = a->settings();
    // Each action applies a copy of the settings with its one change.
    auto act = [&](QMenu* into, const QString& text, bool checked,
                   std::function<void(AnalysisSettings&)> change) {
        QAction* action = into->addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        // At trigger time the action reads the settings of whichever tab is active then, so it
        // changes that tab's current values rather than the copy the menu was built from.
        QObject::connect(action, &QAction::triggered, menu, [this, change] {
            if (TabAnalysis* t = active()) {
                AnalysisSettings next = t->settings();
                change(next);
                apply(next);
            }
        });
        return action;
    };
    // One submenu per channel name, listing every quantity with a check where it is shown.
    for (std::size_t c = 0; c < names.size(); ++c) {
        QMenu* sub = menu->addMenu(QString::fromStdString(names[c]));
        for (Quantity q : allQuantities())
            act(sub, QString::fromStdString(quantityLabel(q)), s.isShown(static_cast<int>(c), q),
                [c, q](AnalysisSettings& n) { n.toggle(static_cast<int>(c), q); });
    }
    menu->addSeparator();
    act(menu, QCoreApplication::translate("AnalysisPane", "统计表"), s.statsShown,
        [](AnalysisSettings& n) { n.statsShown = !n.statsShown; });
    QAction* reset = menu->addAction(QCoreApplication::translate("AnalysisPane", "重置统计"));
    // Like the table's reset, this acts on the active tab and tells the window.
    QObject::connect(reset, &QAction::triggered, menu, [this] {
        if (TabAnalysis* t = active()) {
            t->resetStatistics();
            if (changed_)
                changed_();
        }
    });

    QMenu* spectrum = menu->addMenu(QCoreApplication::translate("AnalysisPane", "频谱"));
    const std::pair<PlotMode, const char*> modes[] = {
        {PlotMode::Time, QT_TRANSLATE_NOOP("AnalysisPane", "时域")},
        {PlotMode::Spectrum, QT_TRANSLATE_NOOP("AnalysisPane", "频谱")},
        {PlotMode::Split, QT_TRANSLATE_NOOP("AnalysisPane", "分屏")}};
    for (const auto& [mode, text] : modes)
        act(spectrum, QCoreApplication::translate("AnalysisPane", text), s.plot == mode,
            [mode = mode](AnalysisSettings& n) { n.plot = mode; });
    spectrum->addSeparator();
    // Entries follow the names list, so a channel is chosen by its position.
    for (std::size_t c = 0; c < names.size(); ++c)
        act(spectrum, QString::fromStdString(names[c]), s.spectrumChannel == static_cast<int>(c),
            [c](AnalysisSettings& n) { n.spectrumChannel = static_cast<int>(c); });
    spectrum->addSeparator();
    const std::pair<WindowKind, const char*> windows[] = {
        {WindowKind::Rectangular, QT_TRANSLATE_NOOP("AnalysisPane", "矩形窗")},
        {WindowKind::Hann, QT_TRANSLATE_NOOP("AnalysisPane", "汉宁窗")},
        {WindowKind::Hamming, QT_TRANSLATE_NOOP("AnalysisPane", "汉明窗")},
        {WindowKind::BlackmanHarris, QT_TRANSLATE_NOOP("AnalysisPane", "布莱克曼-哈里斯窗")},
        {WindowKind::FlatTop, QT_TRANSLATE_NOOP("AnalysisPane", "平顶窗")}};
    for (const auto& [w, text] : windows)
        act(spectrum, QCoreApplication::translate("AnalysisPane", text), s.spectrum.window == w,
            [w = w](AnalysisSettings& n) { n.spectrum.window = w; });
    spectrum->addSeparator();
    act(spectrum, QStringLiteral("dBV"), s.spectrum.scale == SpectrumScale::DbV,
        [](AnalysisSettings& n) { n.spectrum.scale = SpectrumScale::DbV; });
    act(spectrum, QCoreApplication::translate("AnalysisPane", "线性 (V)"),
        s.spectrum.scale == SpectrumScale::LinearVolts,
        [](AnalysisSettings& n) { n.spectrum.scale = SpectrumScale::LinearVolts; });
    spectrum->addSeparator();
    const std::pair<SpectrumAveraging, const char*> averaging[] = {
        {SpectrumAveraging::Off, QT_TRANSLATE_NOOP("AnalysisPane", "不平均")},
        {SpectrumAveraging::Rms, QT_TRANSLATE_NOOP("AnalysisPane", "RMS 平均")},
        {SpectrumAveraging::PeakHold, QT_TRANSLATE_NOOP("AnalysisPane", "峰值保持")}};
    for (const auto& [m, text] : averaging)
        act(spectrum, QCoreApplication::translate("AnalysisPane", text), s.spectrum.averaging == m,
            [m = m](AnalysisSettings& n) { n.spectrum.averaging = m; });

    QMenu* average = menu->addMenu(QCoreApplication::translate("AnalysisPane", "平均"));
    act(average, QCoreApplication::translate("AnalysisPane", "关"), s.averageFrames == 0,
        [](AnalysisSettings& n) { n.averageFrames = 0; });
    // Counts double from 2 while within FrameAverager::MaxFrames: 2, 4, 8 and so on.
    for (int frames = 2; frames <= FrameAverager::MaxFrames; frames *= 2)
        act(average, QString::number(frames), s.averageFrames == frames,
            [frames](AnalysisSettings& n) { n.averageFrames = frames; });

    // Without a position the menu is built and returned but not shown.
    if (globalPos)
        menu->popup(*globalPos);
    return menu;
}

} // namespace scope
