// The CSV reader on arbitrary bytes: it must never crash, whatever it accepts must satisfy the
// playback invariants (sample count, window, offset) through zooming and scrolling, and the
// streaming parser fed in chunks (of a size taken from the input) must read what the whole
// buffer reads.

#include "record/PlaybackChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void checkWindow(const scope::PlaybackChannel& pb) {
    const long long size = static_cast<long long>(pb.samples.size());
    check(pb.window >= 1 && pb.offset >= 0);
    check(pb.offset <= std::max(0LL, size - pb.window));
    const auto model = pb.toChannelModel();
    check(model.samples.size() <= 1200);
    check(model.recordLength == pb.window);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    scope::PlaybackChannel pb;
    std::string error;
    const bool read = scope::readCsvBytes(pb, bytes, "fuzz.csv", &error);
    if (size > 0) {
        const std::size_t chunk = 1 + data[size - 1] % 64;
        scope::CsvStreamParser parser(scope::PlaybackChannel::MaxSamples);
        std::vector<std::int16_t> out;
        bool ok = true;
        for (std::size_t at = 0; ok && at < size; at += chunk)
            ok = parser.feed(bytes.substr(at, chunk), out);
        ok = ok && parser.finish(out);
        check(ok == read);
        check(ok ? out == pb.samples : error == parser.error());
    }
    if (!read) {
        check(!error.empty());
        return 0;
    }
    check(!pb.samples.empty() && pb.samples.size() <= scope::PlaybackChannel::MaxSamples);
    check(pb.intervalUs > 0 && pb.millivoltsPerDiv >= 0 && !pb.columnName.empty());
    check(pb.window == static_cast<int>(std::min<std::size_t>(pb.samples.size(), 600)));
    checkWindow(pb);
    // Drive the window with the input's first bytes as key presses.
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 64); ++i) {
        switch (data[i] % 4) {
        case 0:
            pb.zoomIn();
            break;
        case 1:
            pb.zoomOut();
            break;
        case 2:
            pb.scrollBy(pb.pageStep());
            break;
        default:
            pb.scrollBy(-pb.scrollStep() * 7);
            break;
        }
        checkWindow(pb);
    }
    return 0;
}
