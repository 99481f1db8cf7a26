// scopectl's messages follow the locale; its data on stdout does not.
#include "Language.h"
#include "RunScopectl.h"
#include "platform/AtomicFile.h"
#include "record/CsvRecorder.h"
#include "session/SessionFile.h"
#include "support/ScratchDir.h"
#include "support/Tr.h"
#include "tabs/References.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Error texts made in the core come out in English with the catalogue installed and in Chinese
// without it; the header lines of a recording are data and stay Chinese in both.
TEST(ScopectlLanguage, CoreTextsFollowTheInstalledCatalogue) {
    test::ScratchDir dir;
    const std::string folder = dir.file("folder");
    ASSERT_TRUE(writeFileAtomically(dir.file("empty.csv"), "", nullptr));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const auto sessionError = [](const std::string& text) {
        std::string error;
        EXPECT_FALSE(sessionFromText(text, &error));
        return error;
    };
    struct Case {
        const char* what;
        std::function<std::string()> text;
        std::string chinese;
        std::string english;
    };
    const std::vector<Case> cases = {
        {"session not JSON", [&] { return sessionError("{"); }, "会话文件已损坏：不是有效的 JSON",
         "Session file damaged: not valid JSON"},
        {"not a session", [&] { return sessionError("[]"); }, "不是 Scope 会话文件",
         "Not a Scope session file"},
        {"newer session", [&] { return sessionError(R"({"format": "scope-session", "version": 99})"); },
         "会话文件版本 99 比本程序新（本程序读取版本 1），请更新 Scope",
         "Session file version 99 is newer than this program reads (1). Please update Scope."},
        {"damaged member", [&] { return sessionError(R"({"format": "scope-session", "version": 0})"); },
         "会话文件已损坏：version", "Session file damaged: version"},
        {"folder read as a file",
         [&] {
             std::string out;
             std::string error;
             EXPECT_FALSE(readWholeFile(folder, 1024, &out, &error));
             return error;
         },
         "无法打开 " + folder + ": 不是文件", "Cannot open " + folder + ": not a file"},
        {"reference written into a missing folder",
         [&] {
             Reference r;
             r.trace.samples = {1, 2, 3};
             r.trace.millivoltsPerDiv = 500;
             r.trace.sampleIntervalUs = 10;
             std::string error;
             EXPECT_FALSE(writeReferenceFile(dir.file("none/r.csv"), r, &error));
             return error.substr(0, error.find(':'));
         },
         "无法写入 " + dir.file("none/r.csv"), "Cannot write " + dir.file("none/r.csv")},
        {"recording header", [] { return csvHeaderLines("台架", 7, 10.0, "CH1", 500).front(); },
         "设备: 台架 uniqueId=7", "设备: 台架 uniqueId=7"},
    };
    for (const bool english : {false, true}) {
        installTextTranslator(english ? &scopectl::englishText : nullptr);
        for (const auto& c : cases)
            EXPECT_EQ(c.text(), english ? c.english : c.chinese) << c.what << (english ? " (English)" : "");
    }
    installTextTranslator(nullptr);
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
