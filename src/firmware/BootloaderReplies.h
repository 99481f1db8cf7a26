#pragma once

// The bootloader's replies as the updater reads them: {"M0":246} acknowledges an erase,
// {"C":0,"M0":245,"P":i} acknowledges block i. "M0", "P" and "C" count only as integer numbers
// within the 32-bit range; anything else (floats, texts, other members) does not acknowledge.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scope::bootloader {

inline constexpr int EraseMessage = 246;
inline constexpr int WriteMessage = 245;
inline constexpr int FinishMessage = 244;

bool isEraseAck(std::string_view text);
bool isBlockAck(std::string_view text, int index);

// {"C":base64 of the block,"CK":sum of its bytes,"M":245,"P":index}
std::string blockWriteMessage(const std::uint8_t* data, std::size_t length, int index);

} // namespace scope::bootloader
