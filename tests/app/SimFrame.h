#pragma once

// A main window with simulated instruments on pseudo-terminals, listed through the extra-ports
// setting, and its profile and record folder in a temporary directory.
#include "app/MainFrame.h"
#include "sim/PtyServer.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

namespace scope {

using namespace std::chrono_literals;

// The widget of the window under `p` (window coordinates): where the user's click lands.
inline QWidget* widgetAt(QWidget* frame, QPoint p) {
    QWidget* w = frame->childAt(p);
    return w ? w : frame;
}

// A click at `p` in window coordinates, on the widget under it.
inline void clickAt(QWidget* frame, QPoint p) {
    QWidget* w = widgetAt(frame, p);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(frame, p));
}

struct SimPort {
    std::shared_ptr<sim::Instrument> instrument;
    std::unique_ptr<sim::PtyServer> server;
    DeviceKey key;

    SimPort(const QString& link, sim::InstrumentConfig config) {
        instrument = std::make_shared<sim::Instrument>(std::move(config));
        server = std::make_unique<sim::PtyServer>(instrument, sim::PtyOptions{link.toStdString()});
        std::string error;
        EXPECT_TRUE(server->start(&error)) << error;
        key = extraPortEntry(link.toStdString()).key;
    }
    // Waits until the instrument heard a message containing `text`.
    bool heard(const std::string& text, std::chrono::milliseconds timeout = 6000ms) const {
        return instrument->waitReceived(
            [&](const auto& list) {
                return std::any_of(list.begin(), list.end(),
                                   [&](const auto& r) { return r.text.find(text) != std::string::npos; });
            },
            timeout);
    }
    // The same with the window's event loop running meanwhile: for what the window sends only
    // once it has handled an event still on its way (a session that became ready).
    bool heardSoon(const std::string& text, int timeoutMs = 6000) const {
        return QTest::qWaitFor([&] { return heard(text, 0ms); }, timeoutMs);
    }
};

// A steady clock the test moves by hand (the window's notices and throttled rebuilds).
struct ManualClock {
    std::shared_ptr<std::atomic<long long>> offset = std::make_shared<std::atomic<long long>>(0);
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::function<std::chrono::steady_clock::time_point()> source() const {
        return
            [offset = offset, origin = origin] { return origin + std::chrono::nanoseconds(offset->load()); };
    }
    void advance(std::chrono::nanoseconds by) const { *offset += by.count(); }
};

inline sim::InstrumentConfig instrumentNamed(std::string name, int uniqueId) {
    sim::InstrumentConfig c;
    c.name = std::move(name);
    c.uniqueId = uniqueId;
    c.framesPerSecond = 25;
    return c;
}

struct DeviceFrame {
    // Opens the first instrument and waits until its session is ready and knows its channels and
    // sample interval; the tab id or -1.
    int openFirst() {
        if (!listed(ports[0]->key))
            return -1;
        frame->connectDevice(ports[0]->key);
        if (frame->tabs().empty())
            return -1;
        const int id = frame->tabs().back()->id;
        const auto& session = frame->tabs().back()->session;
        const bool configured =
            ready(id) &&
            QTest::qWaitFor(
                [&] { return session->shownChannelCount() > 0 && session->sampleIntervalUs() > 0; }, 4000);
        return configured ? id : -1;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimPort>> ports;
    std::unique_ptr<MainFrame> frame;

    // `tweak` changes the options before the window is made.
    explicit DeviceFrame(std::vector<sim::InstrumentConfig> configs,
                         const std::function<void(MainFrame::Options&)>& tweak = {}) {
        MainFrame::Options o;
        o.profilePath = dir.filePath("profile.ini");
        o.recordDir = dir.filePath("records");
        o.deployment.lan.bindAddress = "127.0.0.1";
        o.deployment.lan.ports = {0, 0, 0};
        for (std::size_t i = 0; i < configs.size(); ++i) {
            const QString link = dir.filePath(QStringLiteral("ttySim%1").arg(i));
            ports.push_back(std::make_unique<SimPort>(link, configs[i]));
            o.deployment.serial.extraPorts.push_back(link.toStdString());
        }
        if (tweak)
            tweak(o);
        frame = std::make_unique<MainFrame>(std::move(o));
        EXPECT_TRUE(frame->create());
        frame->resize(1200, 800);
        frame->show();
    }
    ~DeviceFrame() {
        frame.reset();
        setExtraSerialPorts({});
    }
    const DeviceEntry* row(const DeviceKey& key) const {
        for (const auto& e : frame->deviceList())
            if (e.key == key)
                return &e;
        return nullptr;
    }
    // The background probe identified the device and the list shows it.
    bool listed(const DeviceKey& key, int timeoutMs = 6000) {
        return QTest::qWaitFor([&] { return row(key) && row(key)->online; }, timeoutMs);
    }
    bool ready(int tabId, int timeoutMs = 6000) {
        return QTest::qWaitFor(
            [&] {
                DeviceTab* t = frame->findTab(tabId);
                return t && t->session && t->session->state() == SessionState::Ready;
            },
            timeoutMs);
    }
};

} // namespace scope
