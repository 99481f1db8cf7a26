/*
 * Builds and reads simulator firmware images. makeSimFirmwareImage writes the magic, the version
 * and filler derived from the seed, and simFirmwareVersion reads that version back from any buffer
 * that starts with the magic.
 */
#include "sim/SimFirmwareImage.h"

namespace scope::sim {

std::vector<std::uint8_t> makeSimFirmwareImage(int version, std::size_t size, std::uint32_t seed) {
    // A size below the 8-byte header is raised to it, so size 0 gives a header-only image with no
    // filler.
    std::vector<std::uint8_t> image(size < SimImageHeader ? SimImageHeader : size);
    image[0] = 'S';
    image[1] = 'C';
    image[2] = 'F';
    image[3] = 'W';
    // A negative version keeps its bit pattern: -1 is written as FF FF FF FF, and
    // simFirmwareVersion reads it back as -1.
    const auto v = static_cast<std::uint32_t>(version);
    for (int i = 0; i < 4; ++i)
        image[4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    std::uint32_t x = seed * 2654435761U + 1U; // xorshift: any bytes will do, all 256 values occur
    for (std::size_t i = SimImageHeader; i < image.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<std::uint8_t>(x);
    }
    return image;
}

std::optional<int> simFirmwareVersion(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < SimImageHeader || data[0] != 'S' || data[1] != 'C' || data[2] != 'F' ||
        data[3] != 'W')
        return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(data[4 + i]) << (8 * i);
    return static_cast<int>(v);
}

} // namespace scope::sim
