/*
 * Checks each display formatter against a table of input and expected text, then checks that the
 * formatters still write a dot when the process locale uses a decimal comma.
 */
#include "model/Format.h"

#include <clocale>
#include <functional>
#include <gtest/gtest.h>

namespace scope {
namespace {

// One formatter call, deferred in a function so that all cases run in one loop and a failure names
// its case.
struct FormatCase {
    const char* what;
    std::function<std::string()> run;
    const char* expected;
};

TEST(Format, EveryFormatterFollowsItsRule) {
    // The inputs for time per division and for time are in microseconds (0.5 gives 500 ns). Units
    // switch at 1000: 999.9 mV stays in mV, while 1000 Hz and 1000 mV switch to kHz and V.
    // Negative zero prints without a sign. Range indices -1 and 15 and zero rates or times give
    // "--".
    const FormatCase cases[] = {
        {"range 0", [] { return formatVoltsPerDiv(0); }, "10 mV/div"},
        {"range 5", [] { return formatVoltsPerDiv(5); }, "500 mV/div"},
        {"range 7", [] { return formatVoltsPerDiv(7); }, "2 V/div"},
        {"range 14", [] { return formatVoltsPerDiv(14); }, "500 V/div"},
        {"range -1", [] { return formatVoltsPerDiv(-1); }, "--"},
        {"range 15", [] { return formatVoltsPerDiv(15); }, "--"},
        {"rate 0", [] { return formatSampleRate(0); }, "--"},
        {"rate 500", [] { return formatSampleRate(500); }, "500 Sa/s"},
        {"rate 12345", [] { return formatSampleRate(12345); }, "12.345 kSa/s"},
        {"rate 2.5M", [] { return formatSampleRate(2.5e6); }, "2.5 MSa/s"},
        {"tdiv 0", [] { return formatTimePerDiv(0); }, "--"},
        {"tdiv 0.5", [] { return formatTimePerDiv(0.5); }, "500 ns/div"},
        {"tdiv 50", [] { return formatTimePerDiv(50); }, "50 \u00B5s/div"},
        {"tdiv 1000", [] { return formatTimePerDiv(1000); }, "1 ms/div"},
        {"tdiv 2.5e6", [] { return formatTimePerDiv(2.5e6); }, "2.5 s/div"},
        {"duty", [] { return formatDuty(50); }, "50.00 %"},
        {"freq 999.94", [] { return formatFrequency(999.94); }, "999.9 Hz"},
        {"freq 1000", [] { return formatFrequency(1000); }, "1.00 kHz"},
        {"freq 50000", [] { return formatFrequency(50000); }, "50.00 kHz"},
        {"volt 0", [] { return formatVoltage(0); }, "0.0 mV"},
        {"volt -0", [] { return formatVoltage(-0.0); }, "0.0 mV"},
        {"volt 999.9", [] { return formatVoltage(999.9); }, "999.9 mV"},
        {"volt 2000", [] { return formatVoltage(2000); }, "2.00 V"},
        {"volt -1500", [] { return formatVoltage(-1500); }, "-1.50 V"},
        {"time 0", [] { return formatTime(0); }, "--"},
        {"time 199.98", [] { return formatTime(199.98); }, "199.98 \u00B5s"},
        {"time 1500", [] { return formatTime(1500); }, "1.50 ms"},
        {"time 2.5e6", [] { return formatTime(2.5e6); }, "2.50 s"},
        {"mv 500", [] { return formatMillivolts(500); }, "500 mV"},
        {"mv -999", [] { return formatMillivolts(-999); }, "-999 mV"},
        {"mv 1000", [] { return formatMillivolts(1000); }, "1.00 V"},
        {"mv -1000", [] { return formatMillivolts(-1000); }, "-1.00 V"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(Format, DecimalPointStaysADotUnderACommaLocale) {
    // The current locale is saved so that it can be restored at the end and later tests are
    // unaffected.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup generates it)";
    char probe[16];
    // printf goes through the C locale, so "1,5" here proves that de_DE is really in force before
    // the formatters are checked.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the locale really is in force
    EXPECT_EQ(formatVoltage(-1500), "-1.50 V");
    EXPECT_EQ(formatTimePerDiv(2.5e6), "2.5 s/div");
    // 12.345 comes out as "12.35 %" with a dot.
    EXPECT_EQ(formatDuty(12.345), "12.35 %");
    std::setlocale(LC_ALL, previous.c_str());
}

} // namespace
} // namespace scope
