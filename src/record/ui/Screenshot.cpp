#include "record/ui/Screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

namespace scope {

namespace {
void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}
} // namespace

bool captureWindowPng(QWidget* window, const std::string& path, std::string* error) {
    if (!window) {
        setError(error, QCoreApplication::translate("Screenshot", "窗口无效，截图没有做").toStdString());
        return false;
    }
    if (window->width() < 1 || window->height() < 1 || window->isMinimized()) {
        setError(error, QCoreApplication::translate("Screenshot", "窗口还没有可截的内容").toStdString());
        return false;
    }
    // Current content: pending layout and paint work is done by the render itself.
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (image.isNull() || image.width() < 1) {
        setError(error, QCoreApplication::translate("Screenshot", "创建内存位图失败").toStdString());
        return false;
    }
    const QString file = QString::fromStdString(path);
    // One level of missing folder is made; a failure shows up as a write error below.
    QDir().mkdir(QFileInfo(file).absolutePath());

    QImageWriter writer(file, "png");
    if (writer.write(image))
        return true;
    // The writer's error code stands where the platform error code would.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(writer.error()));
    setError(error, QCoreApplication::translate("Screenshot", "写 PNG 失败（%1）：%2")
                        .arg(QString::fromLatin1(code), QString::fromStdString(path))
                        .toStdString());
    return false;
}

} // namespace scope
