#pragma once

// Colours and fonts shared by every view. Sizes are Qt logical pixels (device-independent
// pixels); fonts name the Windows face first and then the Linux fallbacks, so the same layout
// reads the same on either system.

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <string>

namespace scope::theme {

inline constexpr QRgb Background = qRgb(10, 13, 16);
inline constexpr QRgb Card = qRgb(20, 24, 29);
inline constexpr QRgb Hover = qRgb(28, 34, 40);
inline constexpr QRgb Pressed = qRgb(35, 43, 51);
inline constexpr QRgb Separator = qRgb(38, 45, 52);
inline constexpr QRgb SecondaryText = qRgb(138, 147, 156);
inline constexpr QRgb PrimaryText = qRgb(200, 205, 210);
inline constexpr QRgb SelectionBlue = qRgb(33, 150, 243);
inline constexpr QRgb AccentOrange = qRgb(255, 140, 26);
inline constexpr QRgb SuccessGreen = qRgb(76, 175, 80);
inline constexpr QRgb AlertRed = qRgb(229, 72, 77);

// Trace colours, indexed by drawn-trace number modulo 8.
inline constexpr QRgb TracePalette[8] = {0xFF2196F3u, 0xFF4CAF50u, 0xFFFF9800u, 0xFFE91E63u,
                                         0xFF9C27B0u, 0xFF00BCD4u, 0xFFFFEB3Bu, 0xFF795548u};
inline constexpr QRgb traceColor(int drawnIndex) {
    return TracePalette[((drawnIndex % 8) + 8) % 8];
}

// Ordinary text ("Microsoft YaHei UI"; CJK fallback). Default 13, small 11, large 14.
QFont uiFont(qreal pixelSize = 13);
// Numbers and diagnostics ("Consolas"; DejaVu Sans Mono).
QFont monoFont(qreal pixelSize = 14);
// Latin labels on the plot ("Segoe UI"; Noto Sans, DejaVu Sans).
QFont latinFont(qreal pixelSize = 12);

// ARGB (alpha in the top byte) as the core keeps colours.
inline QColor argbColor(std::uint32_t argb) {
    return QColor::fromRgba(argb);
}
inline QString toQString(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace scope::theme
