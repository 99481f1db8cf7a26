#pragma once

// The simulated instrument's firmware image: the magic "SCFW", the version code as a 32-bit
// little-endian integer, then filler bytes. The simulated bootloader reports the carried
// version after it restarts; an image without the magic leaves the version unknown (-1).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scope::sim {

inline constexpr std::size_t SimImageHeader = 8;

// An image of `size` bytes (at least the 8-byte header) carrying `version`; the filler depends
// on `seed` so that two images of the same version can differ.
std::vector<std::uint8_t> makeSimFirmwareImage(int version, std::size_t size, std::uint32_t seed = 1);
// The version an image carries, or nullopt when it is not a simulator image.
std::optional<int> simFirmwareVersion(const std::uint8_t* data, std::size_t size);

} // namespace scope::sim
