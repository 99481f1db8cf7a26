// Arbitrary bytes through the receive path of a session that is Ready with two calibrated,
// shown channels, so waveform data is really decoded and appended. The first input byte picks
// the size of the pieces the rest is delivered in (0: all at once), because framing faults sit
// at piece boundaries. After the input the session must still be consistent.

#include "support/TestLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

constexpr std::string_view Preamble =
    R"({"A":1,"B":1020300,"CHAMOUNT":2,"I":4660,"M":4,"N":"fuzz","P":26})"
    R"({"ChType":0,"M":4,"P":27,"S":0}{"ChType":1,"M":4,"P":27,"S":1})"
    R"({"M":4,"P":36,"S":0,"VAcc":250,"Zero":2048}{"M":4,"P":36,"S":1,"VAcc":180,"Zero":1900})"
    R"({"M":4,"P":5,"S":0,"VDIVV":1000}{"M":4,"P":5,"S":1,"VDIVV":2000}{"C":100,"M":4,"P":4})";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "session fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    auto link = std::make_shared<scope::test::TestLink>();
    link->setLan(true); // no 20 ms pacing between queued replies: keeps each run short
    auto session = scope::test::TestLink::makeSession(link);
    session->start();
    link->feed(Preamble);
    if (!session->isReady() || session->shownChannelCount() != 2)
        fail("the preamble did not make the session ready with two channels");

    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const std::size_t rest = size - 1;
    const std::size_t piece = data[0] == 0 ? rest : data[0];
    for (std::size_t at = 0; at < rest; at += piece)
        link->feed(std::string_view(bytes + at, std::min(piece, rest - at)));

    // Only a handshake or the link going down may change the state.
    if (!session->isReady())
        fail("the session left Ready on received bytes");
    const auto stats = session->statistics();
    if (stats.rxBytes != static_cast<long long>(Preamble.size() + rest))
        fail("rxBytes does not count every received byte");
    if (stats.frames < 0 || stats.badFrames < 0 || stats.lastPoints < 0 || stats.lastDataLength < 0)
        fail("a counter went negative");
    const auto channels = session->channelsSnapshot();
    if (channels.size() != static_cast<std::size_t>(session->shownChannelCount()))
        fail("channel list and shown channel count disagree");
    return 0;
}
