#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>

namespace scope {

// The colours and fonts the main window and its strips paint with.
namespace framepaint {

inline constexpr QColor Background(10, 13, 16);
inline constexpr QColor Card(20, 24, 29);
inline constexpr QColor Hover(28, 34, 40);
inline constexpr QColor Active(35, 43, 51);
inline constexpr QColor Border(38, 45, 52);
inline constexpr QColor Secondary(138, 147, 156);
inline constexpr QColor Primary(200, 205, 210);
inline constexpr QColor Accent(255, 140, 26);

// The design's face first, then what a Debian desktop has.
inline QFont uiFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(13);
    return f;
}

inline QFont monoFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
    f.setPixelSize(14);
    f.setStyleHint(QFont::Monospace);
    return f;
}

inline QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace framepaint
} // namespace scope
