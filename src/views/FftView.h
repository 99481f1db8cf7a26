#pragma once

// The spectrum of one channel in the plot area: frequency from 0 to half the sample rate across
// (zoomable with the wheel, around the pointer), level down (dBV, 10 dB per division from
// +20 dBV, or volts RMS), a grid with frequency and level labels, the five largest peaks marked
// and listed, and two cursors (left click A, right click B) reading frequency and level. It only
// shows a spectrum the core computed; nothing is computed while painting.

#include "analysis/Fft.h"

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace scope {

class SpectrumView : public QWidget {
public:
    static constexpr double TopDbV = 20;
    static constexpr double DbPerDivision = 10;
    static constexpr int Divisions = 12;
    static constexpr double Margin = 40; // room for the labels left and below

    explicit SpectrumView(QWidget* parent = nullptr);

    void setSpectrum(const Spectrum& spectrum, std::uint32_t color, const std::string& channel);
    void setScale(SpectrumScale scale);
    // Shown frequency span; clamped to 0 ... half the sample rate, at least four bins wide.
    void setFrequencyRange(double lowHz, double highHz);
    void resetZoom();
    void setCursors(std::optional<double> aHz, std::optional<double> bHz);

    double lowHz() const { return lowHz_; }
    double highHz() const { return highHz_; }
    std::optional<double> cursorA() const { return cursorA_; }
    std::optional<double> cursorB() const { return cursorB_; }
    // Level of the shown spectrum at a frequency (linear between bins), in the current scale.
    std::optional<double> levelAt(double hz) const;
    // The readout texts as painted: peaks ("1  1.00 kHz  -3.0 dBV") and cursors.
    std::vector<std::string> peakTexts() const;
    std::vector<std::string> cursorTexts() const;

    QRectF plotRect() const;
    double xOf(double hz) const;
    double yOf(double level) const;
    double frequencyAt(double x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double nyquist() const;
    double levelOf(float dbv) const;
    std::string levelText(double level) const;
    double linearTop() const;

    std::vector<float> dbv_;
    double binHz_ = 0;
    std::vector<SpectrumPeak> peaks_;
    std::uint32_t color_ = 0xFF2196F3u;
    std::string channel_;
    SpectrumScale scale_ = SpectrumScale::DbV;
    double lowHz_ = 0;
    double highHz_ = 0;
    bool zoomed_ = false;
    std::optional<double> cursorA_, cursorB_;
};

} // namespace scope
