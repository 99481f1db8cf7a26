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

std::string encodeBase64(const void* data, std::size_t length);

} // namespace scope
