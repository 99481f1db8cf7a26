/*
 * Checks the status-bar text, the diagnostics summary and the UTF-16 cut. The expected strings fix
 * the separators, labels and field order. They also show that a probe with nothing received prints
 * no message and that the active link's JSON message with a D field prints as a placeholder. Long
 * messages are bounded at 200 characters for the active link and 40 for a probe. cutUtf16 must
 * never split a four-byte sequence, and it returns empty for malformed UTF-8.
 */
#include "model/StatusText.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

TEST(StatusText, LineWithAndWithoutNotice) {
    const std::string m = measurementStatus("--", false, false);
    EXPECT_EQ(m, "采样率: --    |    运行状态: 已暂停    |    触发状态: 等待");
    // With no notice the link name stands alone; a notice joins it after " · ".
    EXPECT_EQ(statusLine("LAN", "", m), "LAN    |    " + m);
    EXPECT_EQ(statusLine("LAN", "设备地址无效", m), "LAN · 设备地址无效    |    " + m);
    EXPECT_EQ(measurementStatus("1 MSa/s", true, true),
              "采样率: 1 MSa/s    |    运行状态: 正在采集    |    触发状态: 已触发");
}

TEST(StatusText, DiagnosticsWithoutTabs) {
    EXPECT_EQ(diagnosticsText({}), "未连接");
}

TEST(StatusText, DiagnosticsOfActiveProbesAndLan) {
    DiagnosticsInput in;
    in.hasActive = true;
    // These values map in order onto A, I, CH, 帧, D, 点, 坏 and 异常 in the expected text.
    in.active = {1, 7, 2, 10, 1200, 600, 1, 0, "{\"D\":\"AAAA\"}"};
    in.probes.push_back({2, 5, 300, "{\"M\":5,\"P\":26}"});
    in.probes.push_back({3, 1, 0, "ignored while nothing was received"});
    in.lan.push_back({9, "127.0.0.5", 2, 4, 77});
    EXPECT_EQ(diagnosticsText(in), "A=1 I=7 CH=2 帧=10 D=1200 点=600 坏=1 异常=0 · <波形数据>"
                                   " · USB×2 步2 发5 收300 {\"M\":5,\"P\":26} / 步3 发1 收0"
                                   " · WiFi×1 9@127.0.0.5 步2 发4 收77");
}

TEST(StatusText, LongMessagesAreCut) {
    DiagnosticsInput in;
    in.hasActive = true;
    in.active.lastMessage = std::string(300, 'x');
    in.probes.push_back({2, 0, 1, std::string(100, 'y')});
    const std::string text = diagnosticsText(in);
    // The active message is cut to 200 characters, and a probe message is cut to 40.
    EXPECT_NE(text.find(" · " + std::string(200, 'x') + " · USB×1"), std::string::npos) << text;
    EXPECT_NE(text.find("收1 " + std::string(40, 'y')), std::string::npos);
    EXPECT_EQ(text.find(std::string(41, 'y')), std::string::npos);
}

TEST(StatusText, CutCountsUtf16Units) {
    const struct {
        std::string in;
        std::size_t units;
        std::string out;
    } rows[] = {
        {"abc", 2, "ab"},
        {"标签页", 2, "标签"},
        {"a\xF0\x9F\x98\x80z", 2, "a"}, // a surrogate pair is not split
        {"a\xF0\x9F\x98\x80z", 3, "a\xF0\x9F\x98\x80"},
        {"ab\xC3", 1, ""},       // truncated sequence: invalid text
        {"\xC0\xAF", 5, ""},     // overlong
        {"\xED\xA0\x80", 5, ""}, // encoded surrogate
        {"", 3, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(cutUtf16(r.in, r.units), r.out) << r.in;
}

} // namespace
} // namespace scope
