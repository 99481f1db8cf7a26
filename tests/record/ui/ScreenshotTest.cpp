// Screenshots of a real widget tree written to real files in a per-test folder: what the PNG
// holds, where it may be written, and the texts a failure shows.
#include "record/ui/Screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>
#include <QWidget>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace scope {
namespace {

// A 120 x 80 window filled dark blue with a 30 x 20 orange child at (10, 10).
struct Window {
    QWidget top;
    QWidget child{&top};
    Window() {
        top.resize(120, 80);
        colour(top, QColor(10, 20, 160));
        child.setGeometry(10, 10, 30, 20);
        colour(child, QColor(255, 140, 26));
    }
    static void colour(QWidget& w, QColor c) {
        QPalette p = w.palette();
        p.setColor(QPalette::Window, c);
        w.setPalette(p);
        w.setAutoFillBackground(true);
    }
};

TEST(Screenshot, PngHoldsTheWindowAndItsChildren) {
    QTemporaryDir dir;
    Window w;
    w.top.show();
    // The record folder may not exist yet: one missing level is made.
    const std::string path = dir.filePath("records/shot.png").toStdString();
    std::string error = "untouched";
    ASSERT_TRUE(captureWindowPng(&w.top, path, &error)) << error;
    EXPECT_EQ(error, "untouched");
    const QImage img(QString::fromStdString(path), "png");
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), w.top.size() * w.top.devicePixelRatio());
    EXPECT_FALSE(img.hasAlphaChannel());
    EXPECT_EQ(img.pixel(100, 60), qRgb(10, 20, 160));
    EXPECT_EQ(img.pixel(25, 20), qRgb(255, 140, 26));
}

TEST(Screenshot, FailureTexts) {
    QTemporaryDir dir;
    // A folder that cannot be made: its parent is a file.
    const QString blocker = dir.filePath("file");
    std::ofstream(blocker.toStdString()) << "x";
    const std::string underFile = (blocker + "/shot.png").toStdString();
    // Only one missing level is made, as the record folder needs; two are a write failure.
    const std::string twoLevels = dir.filePath("a/b/shot.png").toStdString();

    QWidget empty, flat, minimised;
    empty.resize(0, 0);
    flat.resize(50, 0);
    minimised.resize(50, 40);
    minimised.showMinimized();
    Window ok;

    struct Row {
        const char* what;
        QWidget* window;
        std::string path;
        std::string error;
    } rows[] = {
        {"no window", nullptr, dir.filePath("x.png").toStdString(), "窗口无效，截图没有做"},
        {"empty client", &empty, dir.filePath("x.png").toStdString(), "窗口还没有可截的内容"},
        {"no height", &flat, dir.filePath("x.png").toStdString(), "窗口还没有可截的内容"},
        {"minimised", &minimised, dir.filePath("x.png").toStdString(), "窗口还没有可截的内容"},
        // QImageWriter::DeviceError (1) stands where the platform's error code would.
        {"folder under a file", &ok.top, underFile, "写 PNG 失败（0x00000001）：" + underFile},
        {"two missing folders", &ok.top, twoLevels, "写 PNG 失败（0x00000001）：" + twoLevels},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string error;
        EXPECT_FALSE(captureWindowPng(row.window, row.path, &error));
        EXPECT_EQ(error, row.error);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(row.path)));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a")));
}

} // namespace
} // namespace scope
