#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

// Strict RFC 4648 decoder: standard alphabet, length a multiple of 4, "=" only in the last group
// and only after at least two data characters; anything else (white space included) fails.
// Empty input decodes to empty output. On failure the output content is unspecified.
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& out);
bool decodeBase64(std::string_view text, std::string& out);
// Decodes into a caller buffer of at least text.size() / 4 * 3 bytes; returns the byte count
// or -1 when the text is not valid.
long decodeBase64To(std::string_view text, std::uint8_t* out);

// Decodes a waveform text straight into 12-bit samples: every three decoded bytes b0 b1 b2 are
// the samples b0 + 256 x (b1 & 15) and (b1 >> 4) + 16 x b2; one or two bytes that do not fill a
// triple are ignored. `out` holds at least text.size() / 4 * 2 entries. Returns the number of
// samples, or -1 when the text is not valid base64 (then `out` holds garbage).
long decodeBase64Samples12(std::string_view text, std::int16_t* out);

std::string encodeBase64(const void* data, std::size_t length);

} // namespace scope
