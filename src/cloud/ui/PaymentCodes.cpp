#include "cloud/ui/PaymentCodes.h"

#include <QDir>
#include <QImageReader>

// The resources live in a static library: make sure they are registered before first use.
static void initPaymentResources() {
    Q_INIT_RESOURCE(payment_codes);
}

namespace scope {

PaymentCodes::PaymentCodes(QString folder) : folder_(std::move(folder)) {
    initPaymentResources();
}

QString PaymentCodes::source(int id) const {
    const QString name = QString::number(id) + QStringLiteral(".jpg");
    if (folder_.isEmpty())
        return QStringLiteral(":/payment/") + name;
    return QDir(folder_).filePath(name);
}

const QImage* PaymentCodes::image(int id) {
    const int index = id - FirstId;
    if (index < 0 || index >= Count)
        return nullptr;
    auto& img = images_[std::size_t(index)];
    if (!tried_[std::size_t(index)]) {
        tried_[std::size_t(index)] = true;
        QImageReader reader(source(id));
        const QSize size = reader.size();
        // Check the announced size before decoding, so a hostile file cannot make a huge bitmap.
        if (size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= MaxSide &&
            size.height() <= MaxSide) {
            QImage decoded;
            if (reader.read(&decoded) && !decoded.isNull() && decoded.width() <= MaxSide &&
                decoded.height() <= MaxSide)
                img = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    return img.isNull() ? nullptr : &img;
}

} // namespace scope
