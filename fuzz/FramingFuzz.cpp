// Arbitrary bytes through FrameBuffer and through the plain rescanning framer of the tests, in
// the same pieces: they must cut the same messages and keep the same rest after every piece.
// The first input byte picks the piece size (0: sizes taken from the input as it goes), the
// second the number of candidates per call (1 ... 9), because FrameBuffer keeps its open scans
// from one piece to the next.

#include "protocol/MessageCodec.h"
#include "support/RescanningFramer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
    std::fprintf(stderr, "framing fuzz: %s after byte %zu\n", what, at);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The plain framer rescans everything at every call: longer inputs only slow the search.
    if (size < 2 || size > 1024)
        return 0;
    const std::size_t fixed = data[0];
    const int candidates = 1 + data[1] % 9;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    scope::FrameBuffer framer;
    scope::test::RescanningFramer reference;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Variable sizes: 1 ... 16 bytes, from the low bits of the piece's first byte.
        const std::size_t piece = fixed != 0 ? fixed : 1 + (static_cast<unsigned char>(bytes[at]) & 15u);
        const std::size_t n = std::min(piece, bytes.size() - at);
        framer.append(bytes.data() + at, n);
        reference.append(bytes.substr(at, n));
        at += n;
        std::string_view got;
        while (framer.extractNextView(got, candidates)) {
            const auto want = reference.extract(candidates);
            if (!want || got != *want)
                fail("a different message was cut", at);
        }
        if (reference.extract(candidates))
            fail("a message was missed", at);
        if (framer.contents() != reference.buffer)
            fail("a different rest was kept", at);
    }
    return 0;
}
