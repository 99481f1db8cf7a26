// scopectl's messages follow the locale; its data on stdout does not.
#include "Language.h"
#include "RunScopectl.h"
#include "record/CsvRecorder.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

namespace scope {
namespace {

TEST(ScopectlLanguage, ChineseLocalesKeepTheSourceTexts) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        bool chinese;
    };
    const Case cases[] = {
        {"", "", "zh_CN.UTF-8", true},
        {"", "", "zh_TW.UTF-8", true},
        {"", "", "zh", true},
        {"", "", "C.UTF-8", false},
        {"", "", "", false},
        {"", "", "de_DE.UTF-8", false},
        {"en_US.UTF-8", "", "zh_CN.UTF-8", false}, // LC_ALL wins
        {"zh_CN.UTF-8", "", "C", true},
        {"", "en_GB.UTF-8", "zh_CN.UTF-8", false}, // then LC_MESSAGES
        {"", "zh_CN.UTF-8", "en_GB.UTF-8", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scopectl::chineseLocale(c.lcAll, c.lcMessages, c.lang), c.chinese)
            << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
}

TEST(ScopectlLanguage, CatalogueFindsTextsByContextAndSource) {
    EXPECT_EQ(scopectl::englishText("CsvError", "打不开这个文件"), "Cannot open this file");
    // Same source, other context: its own translation.
    EXPECT_EQ(scopectl::englishText("LeftPanelLayout", "关闭"), "Off");
    EXPECT_EQ(scopectl::englishText("LeftPanel", "关闭"), "Close");
    EXPECT_EQ(scopectl::englishText("CloudPhase", "设备直连 %1/45"), "Direct link %1/45");
    EXPECT_EQ(scopectl::englishText("CsvError", "没有这句"), "");
    EXPECT_EQ(scopectl::englishText("NoSuchContext", "打不开这个文件"), "");
}

// The same failing and succeeding runs in both languages: messages change, data does not.
TEST(ScopectlLanguage, MessagesFollowTheLocaleAndDataStaysTheSame) {
    test::ScratchDir dir;
    const std::string path = dir.file("rec.csv");
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(path, csvHeaderLines("台架", 7, 10.0, "CH1", 500), {"CH1_mV"}, 10.0));
    ChannelModel frame;
    for (int i = 0; i < 100; ++i)
        frame.samples.push_back(static_cast<std::int16_t>(i - 50));
    ASSERT_TRUE(rec.appendFrame(frame, 500));
    ASSERT_TRUE(rec.close());
    const std::string missing = dir.file("missing.csv");

    struct Case {
        const char* locale;
        std::string err;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", "scopectl csv-info: " + missing + ": 打不开这个文件\n"},
        {"C.UTF-8", "scopectl csv-info: " + missing + ": Cannot open this file\n"},
        {"en_US.UTF-8", "scopectl csv-info: " + missing + ": Cannot open this file\n"},
    };
    std::string firstOut;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        test::RunOptions options;
        options.env = {{"LC_ALL", c.locale}};
        const auto failed = test::runScopectl({"csv-info", missing}, options);
        EXPECT_EQ(failed.exitCode, 3);
        EXPECT_EQ(failed.err, c.err);
        EXPECT_EQ(failed.out, "");
        const auto ok = test::runScopectl({"csv-info", path}, options);
        ASSERT_EQ(ok.exitCode, 0) << ok.err;
        EXPECT_NE(ok.out.find("\"points\":100"), std::string::npos) << ok.out;
        if (firstOut.empty())
            firstOut = ok.out;
        EXPECT_EQ(ok.out, firstOut);
    }
}

} // namespace
} // namespace scope
