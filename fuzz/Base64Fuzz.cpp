// The strict base64 decoder against a plain reference written from the rules: both must agree
// on acceptance and on the bytes. Every form of the decoder is checked (vector, string, caller
// buffer), and the input taken as raw bytes must survive encode -> decode unchanged.

#include "protocol/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Character by character: length a multiple of 4, "=" only at the end of the last group
// ("xx==" or "xxx="), every other character from the standard alphabet.
std::optional<std::vector<std::uint8_t>> referenceDecode(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (std::size_t g = 0; g < text.size(); g += 4) {
        const bool last = g + 4 == text.size();
        int pad = 0;
        if (last && text[g + 3] == '=')
            pad = text[g + 2] == '=' ? 2 : 1;
        unsigned bits = 0;
        for (int i = 0; i < 4; ++i) {
            int v = 0;
            if (i < 4 - pad) {
                v = valueOf(text[g + static_cast<std::size_t>(i)]);
                if (v < 0)
                    return std::nullopt;
            }
            bits = bits << 6 | static_cast<unsigned>(v);
        }
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "base64 fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto expected = referenceDecode(text);

    std::vector<std::uint8_t> asVector;
    const bool okVector = scope::decodeBase64(text, asVector);
    std::string asString;
    const bool okString = scope::decodeBase64(text, asString);
    std::vector<std::uint8_t> buffer(size / 4 * 3 + 1);
    const long n = scope::decodeBase64To(text, buffer.data());

    if (okVector != expected.has_value() || okString != expected.has_value() ||
        (n >= 0) != expected.has_value())
        fail("acceptance differs from the reference");
    if (expected) {
        if (asVector != *expected)
            fail("vector output differs");
        if (asString.size() != expected->size() ||
            (!asString.empty() && std::memcmp(asString.data(), expected->data(), asString.size()) != 0))
            fail("string output differs");
        if (static_cast<std::size_t>(n) != expected->size() ||
            (n > 0 && std::memcmp(buffer.data(), expected->data(), expected->size()) != 0))
            fail("buffer output differs");
    }

    const std::string encoded = scope::encodeBase64(data, size);
    std::vector<std::uint8_t> back;
    if (!scope::decodeBase64(encoded, back) || back.size() != size ||
        (size > 0 && std::memcmp(back.data(), data, size) != 0))
        fail("encode -> decode does not give the input back");
    return 0;
}
