#pragma once

// Helpers of the view tests: a real DeviceSession over the in-memory link, brought to a ready
// state with n channels at one scale and fed whole frames, and pixel checks on rendered images.

#include "protocol/Base64.h"
#include "protocol/DeviceSession.h"
#include "support/TestLink.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scope::test {

// A ready session whose channels show `mvPerDiv` per division, with calibration chosen so that
// one raw code is one screen unit: value = 2048 - code.
struct FakeDevice {
    std::shared_ptr<TestLink> link = std::make_shared<TestLink>();
    std::shared_ptr<DeviceSession> session;

    FakeDevice(int channels, int mvPerDiv, std::string id = "TEST") {
        session = TestLink::makeSession(link, DeviceKey{DeviceKind::Usb, std::move(id)});
        session->start();
        EXPECT_TRUE(link->waitForWrites(1, std::chrono::milliseconds(2000)));
        link->feed(R"({"A":1,"I":9,"CHAMOUNT":)" + std::to_string(channels) + "}");
        for (int i = 0; i < channels; ++i)
            link->feed(R"({"ChType":1,"M":4,"P":27,"S":)" + std::to_string(i) + "}");
        for (int i = 0; i < channels; ++i) {
            const std::string s = std::to_string(i);
            link->feed(R"({"M":4,"P":5,"VDIVV":)" + std::to_string(mvPerDiv) + R"(,"S":)" + s + "}");
            link->feed(R"({"M":4,"P":36,"VAcc":)" + std::to_string(mvPerDiv * 2) + R"(,"Zero":2048,"S":)" +
                       s + "}");
        }
        link->feed(R"({"M":4,"P":4,"C":100})"); // 1 us per sample
        this->channels = channels;
    }
    ~FakeDevice() {
        session->close();
        session->waitClosed(2000);
    }

    // One frame: samples[c] are channel c's screen values (all the same length).
    void feedFrame(const std::vector<std::vector<int>>& samples) {
        std::vector<int> codes;
        for (std::size_t i = 0; i < samples.front().size(); ++i)
            for (const auto& channel : samples)
                codes.push_back(2048 - channel[i]);
        for (std::size_t start = 0; start < codes.size(); start += 240) {
            std::string bytes;
            for (std::size_t i = start; i + 1 < codes.size() && i < start + 240; i += 2) {
                const int a = codes[i], b = codes[i + 1];
                bytes += char(a & 0xFF);
                bytes += char(((a >> 8) & 0x0F) | ((b & 0x0F) << 4));
                bytes += char((b >> 4) & 0xFF);
            }
            link->feed(R"({"D":")" + encodeBase64(bytes.data(), bytes.size()) + R"("})");
        }
        link->feed(R"({"D":""})");
    }
    // Every channel flat at `value` for 600 points.
    void feedFlat(int value) {
        feedFrame(std::vector<std::vector<int>>(std::size_t(channels), std::vector<int>(600, value)));
    }

    int channels = 0;
};

// Counts the paints a shown widget really gets (scheduled by update() or a timer), as opposed
// to the renders a test asks for.
struct PaintCounter : QObject {
    int paints = 0;
    explicit PaintCounter(QWidget& w) { w.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    // Waits until at least n paints have arrived, or a generous time has passed.
    bool waitFor(int n, int ms = 3000) {
        QElapsedTimer t;
        t.start();
        while (paints < n && t.elapsed() < ms)
            QTest::qWait(5);
        return paints >= n;
    }
};

// Delivers every event posted so far, scheduled paints included: Qt posts a widget's update
// request at low priority, and a marker posted after it at the same priority arrives after it.
// A check that no paint was scheduled runs after this, and a paint that was scheduled is seen.
inline bool deliverPendingPaints(int ms = 3000) {
    struct Marker : QObject {
        bool seen = false;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            seen = true;
            return true;
        }
    } marker;
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User), Qt::LowEventPriority);
    return QTest::qWaitFor([&] { return marker.seen; }, ms);
}

inline QImage render(QWidget& w) {
    QImage image(w.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    w.render(&image);
    return image;
}

// Colour distance per channel (max of |dr|, |dg|, |db|).
inline int colorDistance(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

inline ::testing::AssertionResult pixelNear(const QImage& image, int x, int y, QRgb expected,
                                            int tolerance = 40) {
    const QRgb got = image.pixel(x, y);
    if (colorDistance(got, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is #" << std::hex
                                         << (got & 0xFFFFFF) << ", expected #" << (expected & 0xFFFFFF);
}

// How many pixels in the rectangle are within tolerance of the colour.
inline int countNear(const QImage& image, QRect r, QRgb color, int tolerance = 40) {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += colorDistance(image.pixel(x, y), color) <= tolerance;
    return n;
}

// How many pixels in the rectangle satisfy pred(QRgb).
template <class Pred> int countWhere(const QImage& image, QRect r, Pred pred) {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += pred(image.pixel(x, y)) ? 1 : 0;
    return n;
}
inline bool reddish(QRgb c) {
    return qRed(c) > qGreen(c) + 40 && qRed(c) > qBlue(c) + 20;
}
inline bool bluish(QRgb c) {
    return qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c) + 20;
}

} // namespace scope::test
