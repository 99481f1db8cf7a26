#pragma once

#include "protocol/MessageCodec.h"

#include <optional>
#include <string>
#include <string_view>

namespace scope::test {

// The framing rule stated plainly: every call scans the whole buffer again, byte by byte, from
// each of the first `candidates` "{" in turn. FrameBuffer keeps its open scans between reads
// and skips strings with memchr; whatever the pieces, it must cut exactly what this cuts.
struct RescanningFramer {
    std::string buffer;

    void append(std::string_view bytes) {
        buffer += bytes;
        if (buffer.size() > FrameBuffer::Limit) {
            const std::size_t brace = buffer.find('{');
            if (brace != std::string::npos && brace > 0)
                buffer.erase(0, brace);
            else
                buffer.clear();
        }
    }
    std::optional<std::string> extract(int candidates) {
        std::size_t search = 0;
        for (int attempt = 0; attempt < candidates; ++attempt) {
            const std::size_t open = buffer.find('{', search);
            if (open == std::string::npos)
                return std::nullopt;
            int depth = 0;
            bool inString = false, escaped = false;
            for (std::size_t i = open; i < buffer.size(); ++i) {
                const char c = buffer[i];
                if (inString) {
                    if (escaped)
                        escaped = false;
                    else if (c == '\\')
                        escaped = true;
                    else if (c == '"')
                        inString = false;
                } else if (c == '"') {
                    inString = true;
                } else if (c == '{') {
                    ++depth;
                } else if (c == '}' && --depth == 0) {
                    std::string message = buffer.substr(open, i - open + 1);
                    buffer.erase(0, i + 1);
                    return message;
                }
            }
            search = open + 1;
        }
        return std::nullopt;
    }
};

} // namespace scope::test
