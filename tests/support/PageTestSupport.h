#pragma once

// Helpers of the page tests: clicks on laid-out items, rendering and colour counts.

#include "views/PagePaint.h"

#include <QImage>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <vector>

namespace scope::test {

// The first item with this kind (and parameter, when given); nullptr when there is none.
inline const page::PageItem* findItem(const std::vector<page::PageItem>& items, int kind, int param = -999) {
    for (const auto& item : items)
        if (item.kind == kind && (param == -999 || item.param == param))
            return &item;
    return nullptr;
}

inline int countKind(const std::vector<page::PageItem>& items, int kind) {
    int n = 0;
    for (const auto& item : items)
        n += item.kind == kind;
    return n;
}

inline void clickAt(QWidget& w, QPoint pos) {
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, pos);
}

inline QImage render(QWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    w.render(&img);
    return img;
}

// Pixels of `rect` within `tolerance` of `rgb` in every channel.
inline int countColour(const QImage& img, const QRect& rect, QRgb rgb, int tolerance = 8) {
    int n = 0;
    const QRect r = rect.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (std::abs(qRed(c) - qRed(rgb)) <= tolerance &&
                std::abs(qGreen(c) - qGreen(rgb)) <= tolerance &&
                std::abs(qBlue(c) - qBlue(rgb)) <= tolerance)
                ++n;
        }
    return n;
}

} // namespace scope::test
