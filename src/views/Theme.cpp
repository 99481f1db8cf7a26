/*
 * Builds the three shared fonts from ordered family lists through one helper that fixes size,
 * weight, style, stretch and hinting. As a result, the fonts differ only in family list and pixel
 * size, and Qt uses the first family in the list that is installed.
 */
#include "views/Theme.h"

#include <QStringList>

namespace scope::theme {

namespace {
QFont makeFont(const QStringList& families, qreal pixelSize) {
    QFont f;
    f.setFamilies(families);
    // The size is rounded and held at 1 or more, so a request of 0.4 gives 1 rather than 0.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(QFont::Normal);
    f.setStyle(QFont::StyleNormal);
    f.setStretch(QFont::Unstretched);
    // Cached QStaticText keeps its glyphs; hinting would change widths between sizes.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}
} // namespace

QFont uiFont(qreal pixelSize) {
    return makeFont({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
                     QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")},
                    pixelSize);
}

QFont monoFont(qreal pixelSize) {
    return makeFont(
        {QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans CJK SC")},
        pixelSize);
}

QFont latinFont(qreal pixelSize) {
    return makeFont({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                     QStringLiteral("Noto Sans CJK SC")},
                    pixelSize);
}

} // namespace scope::theme
