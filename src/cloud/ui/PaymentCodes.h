#pragma once

// The eight payment-code images (ids 110 ... 117: 110 + 4 * (channel - 1) + amount index). The
// program carries marked sample images as resources; a deployment replaces them with its own
// from a folder holding 110.jpg ... 117.jpg. Each image is decoded once, on first use, and the
// outcome (image or failure) is kept.

#include <QImage>
#include <QString>
#include <array>

namespace scope {

class PaymentCodes {
public:
    static constexpr int FirstId = 110;
    static constexpr int Count = 8;
    // Larger images are refused rather than decoded.
    static constexpr int MaxSide = 8192;

    // `folder` empty: the built-in samples.
    explicit PaymentCodes(QString folder = {});

    static int imageId(int amountIndex, int channel) { return FirstId + 4 * (channel - 1) + amountIndex; }
    // The decoded image, or nullptr when it is missing or does not decode.
    const QImage* image(int id);
    // Where image `id` is read from.
    QString source(int id) const;

private:
    QString folder_;
    std::array<QImage, Count> images_;
    std::array<bool, Count> tried_{};
};

} // namespace scope
