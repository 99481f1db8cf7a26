// Waveform intake: a recorded stream of waveform messages through DeviceSession::onBytes of a
// ready session, to committed frames, in MB/s of stream. Beside it, in the same run, OpenSSL's
// EVP_DecodeBlock over the same base64 payloads: the reference the intake is measured against
// (its MB/s count payload characters).
//
// The stream is what the instrument sends for two shown channels: per frame 600 points per
// channel, interleaved and packed two 12-bit samples to three bytes (1800 bytes), split over
// several {"D":"<base64>"} messages and closed by {"D":""}.
//
// Also: the LAN routing of such messages, one per datagram, against one JSON parse of each.

#include "links/DatagramRouter.h"
#include "links/LanTransport.h"
#include "protocol/Base64.h"
#include "protocol/MessageCodec.h"
#include "support/TestLink.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int PointsPerChannel = 600;
constexpr int FramesInStream = 64;

struct Stream {
    std::string bytes;                 // everything the link delivers
    std::vector<std::string> payloads; // the base64 texts of the data messages
    std::size_t payloadChars = 0;
};

// Interleaved CH1/CH2 codes of one frame: a noisy sine and a square wave, shifted per frame so
// no two frames are alike.
std::vector<std::uint16_t> frameSamples(int frame) {
    std::vector<std::uint16_t> s;
    s.reserve(2 * PointsPerChannel);
    std::uint32_t noise = 0x9E3779B9u * static_cast<std::uint32_t>(frame + 1);
    for (int i = 0; i < PointsPerChannel; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double sine = 2048.0 + 1500.0 * std::sin(2.0 * M_PI * (i + 7 * frame) / 150.0);
        s.push_back(static_cast<std::uint16_t>(static_cast<int>(sine) + static_cast<int>(noise >> 29) - 4));
        s.push_back(((i + 3 * frame) / 60) % 2 ? 3500 : 600);
    }
    return s;
}

Stream makeStream(int messagesPerFrame) {
    Stream st;
    for (int f = 0; f < FramesInStream; ++f) {
        const auto s = frameSamples(f);
        std::vector<std::uint8_t> packed;
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
            packed.push_back(static_cast<std::uint8_t>(s[i] & 0xFF));
            packed.push_back(static_cast<std::uint8_t>(((s[i] >> 8) & 0x0F) | ((s[i + 1] & 0x0F) << 4)));
            packed.push_back(static_cast<std::uint8_t>(s[i + 1] >> 4));
        }
        // Split on whole sample pairs (triples), so every message starts with CH1.
        const std::size_t triples = packed.size() / 3;
        const std::size_t per = (triples + messagesPerFrame - 1) / messagesPerFrame;
        for (std::size_t t = 0; t < triples; t += per) {
            const std::size_t n = std::min(per, triples - t);
            std::string payload = scope::encodeBase64(packed.data() + 3 * t, 3 * n);
            st.bytes += "{\"D\":\"" + payload + "\"}";
            st.payloadChars += payload.size();
            st.payloads.push_back(std::move(payload));
        }
        st.bytes += "{\"D\":\"\"}";
    }
    return st;
}

constexpr std::string_view Preamble =
    R"({"A":1,"B":1020300,"CHAMOUNT":2,"I":4660,"M":4,"N":"bench","P":26})"
    R"({"ChType":0,"M":4,"P":27,"S":0}{"ChType":1,"M":4,"P":27,"S":1})"
    R"({"M":4,"P":36,"S":0,"VAcc":250,"Zero":2048}{"M":4,"P":36,"S":1,"VAcc":250,"Zero":2048})"
    R"({"M":4,"P":5,"S":0,"VDIVV":1000}{"M":4,"P":5,"S":1,"VDIVV":1000}{"C":100,"M":4,"P":4})";

// Arguments: data messages per frame, bytes per onBytes call (the size of one link read).
// Small reads of long messages (2 per frame, 1200 characters each, in 64-byte reads) show the
// cost of framing a message that arrives in many pieces.
void BM_Intake(benchmark::State& state) {
    const auto stream = makeStream(static_cast<int>(state.range(0)));
    const auto chunk = static_cast<std::size_t>(state.range(1));
    auto link = std::make_shared<scope::test::TestLink>();
    link->setLan(true);
    auto session = scope::test::TestLink::makeSession(link);
    session->start();
    link->feed(Preamble);
    if (!session->isReady() || session->shownChannelCount() != 2) {
        state.SkipWithError("session not ready with two channels");
        return;
    }
    const int framesBefore = session->statistics().frames;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.bytes.size(); at += chunk)
            session->onBytes(stream.bytes.data() + at, std::min(chunk, stream.bytes.size() - at));
    }
    const auto stats = session->statistics();
    const auto expectedFrames = static_cast<long long>(state.iterations()) * FramesInStream;
    if (stats.frames - framesBefore != expectedFrames || stats.badFrames != 0) {
        state.SkipWithError("not every frame was committed");
        return;
    }
    const auto channels = session->channelsSnapshot();
    if (channels.size() != 2 || channels[0].samples.size() != PointsPerChannel) {
        state.SkipWithError("committed frames do not hold 600 points per channel");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.bytes.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(expectedFrames), benchmark::Counter::kIsRate);
    state.counters["stream_bytes"] = static_cast<double>(stream.bytes.size());
}
BENCHMARK(BM_Intake)
    ->ArgNames({"msgs", "chunk"})
    ->Args({6, 4096})
    ->Args({6, 512})
    ->Args({2, 4096})
    ->Args({12, 64})
    ->Args({2, 64});

void BM_ReferenceDecode(benchmark::State& state) {
    const auto stream = makeStream(static_cast<int>(state.range(0)));
    std::vector<unsigned char> out(4096);
    for (auto _ : state) {
        for (const auto& p : stream.payloads) {
            const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(p.data()),
                                          static_cast<int>(p.size()));
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.payloadChars));
}
BENCHMARK(BM_ReferenceDecode)->ArgNames({"msgs"})->Arg(6)->Arg(2)->Arg(12);

// The project's own decoder over the same payloads, to show where the intake's time goes.
void BM_DecodeBase64To(benchmark::State& state) {
    const auto stream = makeStream(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> out(4096);
    for (auto _ : state) {
        for (const auto& p : stream.payloads)
            benchmark::DoNotOptimize(scope::decodeBase64To(p, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.payloadChars));
}
BENCHMARK(BM_DecodeBase64To)->ArgNames({"msgs"})->Arg(6)->Arg(2)->Arg(12);

} // namespace

namespace {

// The LAN receive thread's routing of device datagrams (one message each) to a registered LAN
// link, in datagrams per second. Beside it, in the same run, one JSON parse per datagram: what
// routing cost on top when it parsed every datagram to look for relay members.
std::vector<std::string> deviceDatagrams() {
    const auto stream = makeStream(6);
    std::vector<std::string> out;
    for (const auto& p : stream.payloads)
        out.push_back("{\"D\":\"" + p + "\"}");
    return out;
}

void BM_RouteDeviceDatagrams(benchmark::State& state) {
    const auto datagrams = deviceDatagrams();
    auto holder = scope::test::TestLink::makeSession(std::make_shared<scope::test::TestLink>());
    auto link = std::make_shared<scope::LanTransport>("127.0.0.100", 1258);
    std::size_t delivered = 0;
    link->setOnData([&delivered](const char*, std::size_t length) { delivered += length; });
    link->open();
    scope::DatagramRouter router;
    router.addLanLink("127.0.0.100", holder, link);
    const std::string address = "127.0.0.100";
    for (auto _ : state)
        for (const auto& d : datagrams)
            benchmark::DoNotOptimize(router.routeDatagram(address, 1258, d));
    if (delivered == 0) {
        state.SkipWithError("nothing reached the link");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * datagrams.size()));
}
BENCHMARK(BM_RouteDeviceDatagrams);

void BM_ReferenceParseEachDatagram(benchmark::State& state) {
    const auto datagrams = deviceDatagrams();
    for (auto _ : state)
        for (const auto& d : datagrams)
            benchmark::DoNotOptimize(scope::parseMessage(d));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * datagrams.size()));
}
BENCHMARK(BM_ReferenceParseEachDatagram);

} // namespace
