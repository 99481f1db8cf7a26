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
#include <optional>
#include <sys/stat.h>

namespace scope {
namespace {

// The rows pin the order of precedence. A non-empty LC_ALL decides alone, then a non-empty
// LC_MESSAGES, then LANG, and an empty variable falls through to the next one. Any zh locale
// counts as Chinese: zh_CN, zh_TW and plain zh. So LC_ALL "en_US.UTF-8" with LANG "zh_CN.UTF-8"
// gives false, because LC_ALL is checked first.
TEST(ScopectlLanguage, ChineseLocalesKeepTheSourceTexts) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        bool chinese;
    };
    // The all-empty row expects false, so with no locale variable set at all the messages are not
    // Chinese.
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
    // The streamed triple names the failing row, which EXPECT_EQ inside a loop would not do by
    // itself.
    for (const auto& c : cases)
        EXPECT_EQ(scopectl::chineseLocale(c.lcAll, c.lcMessages, c.lang), c.chinese)
            << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
}

// Here chineseLocale takes four arguments: LANGUAGE, LC_ALL, LC_MESSAGES (passed empty) and LANG.
// A non-empty LANGUAGE list overrides even a Chinese LC_ALL. Only its first colon-separated entry
// counts, so "en_GB:zh_CN" is English even with LC_ALL and LANG both set to zh_CN.
TEST(ScopectlLanguage, LanguageListComesFirstAsInTheWindow) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        bool chinese;
    };
    // In the last row the zh_CN after the leading colon is not taken as Chinese, so an empty first
    // entry does not let a later entry decide.
    const Case cases[] = {
        {"zh_CN:en_US", "C.UTF-8", "C.UTF-8", true},
        {"en_GB:zh_CN", "zh_CN.UTF-8", "zh_CN.UTF-8", false}, // its first entry only
        {"zh_TW", "", "", true},
        {"", "zh_CN.UTF-8", "C", true}, // empty: the locale variables decide
        {":zh_CN", "", "en_US.UTF-8", false},
    };
    // LC_MESSAGES is fixed to "" so that only LANGUAGE, LC_ALL and LANG take part in these rows.
    for (const auto& c : cases)
        EXPECT_EQ(scopectl::chineseLocale(c.language, c.lcAll, "", c.lang), c.chinese)
            << c.language << "|" << c.lcAll << "|" << c.lang;
}

// englishText looks a text up by its context and its Chinese source together. It returns an empty
// string when either of the two has no match, so a caller tells "no translation" from a
// translation by emptiness alone.
TEST(ScopectlLanguage, CatalogueFindsTextsByContextAndSource) {
    EXPECT_EQ(scopectl::englishText("CsvError", "打不开这个文件"), "Cannot open this file");
    // Same source, other context: its own translation.
    EXPECT_EQ(scopectl::englishText("LeftPanelLayout", "关闭"), "Off");
    // The same source as the line above gives "Close" here, because the lookup key includes the
    // context.
    EXPECT_EQ(scopectl::englishText("LeftPanel", "关闭"), "Close");
    // A %1 placeholder is carried over verbatim into the English text; the catalogue itself fills
    // in no arguments.
    EXPECT_EQ(scopectl::englishText("CloudPhase", "设备直连 %1/45"), "Direct link %1/45");
    EXPECT_EQ(scopectl::englishText("CsvError", "没有这句"), "");
    // A known source under an unknown context is a miss, just like an unknown source under a known
    // context.
    EXPECT_EQ(scopectl::englishText("NoSuchContext", "打不开这个文件"), "");
}

// Error texts made in the core come out in English with the catalogue installed and in Chinese
// without it; the header lines of a recording are data and stay Chinese in both.
TEST(ScopectlLanguage, CoreTextsFollowTheInstalledCatalogue) {
    test::ScratchDir dir;
    const std::string folder = dir.file("folder");
    ASSERT_TRUE(writeFileAtomically(dir.file("empty.csv"), "", nullptr));
    // A real directory, so that readWholeFile meets a path that exists but is not a regular file;
    // this gives the "not a file" error rather than a failure to open.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // sessionError checks that parsing fails and returns the error text that sessionFromText
    // wrote. It is called only from the case lambdas, so the text is made under whichever
    // translator is installed at that moment.
    const auto sessionError = [](const std::string& text) {
        std::string error;
        EXPECT_FALSE(sessionFromText(text, &error));
        return error;
    };
    struct Case {
        const char* what;
        // This is a function rather than a string because each error must be produced after the
        // loop below has installed the translator. A string built here would be fixed in the
        // language in force at construction.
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
             // The limit of 1024 bytes plays no part, since opening the folder already fails.
             EXPECT_FALSE(readWholeFile(folder, 1024, &out, &error));
             return error;
         },
         "无法打开 " + folder + ": 不是文件", "Cannot open " + folder + ": not a file"},
        {"reference written into a missing folder",
         [&] {
             // A valid three-sample reference, so that the only reason for the write to fail is
             // that the folder "none" was never created.
             Reference r;
             r.trace.samples = {1, 2, 3};
             r.trace.millivoltsPerDiv = 500;
             r.trace.sampleIntervalUs = 10;
             std::string error;
             EXPECT_FALSE(writeReferenceFile(dir.file("none/r.csv"), r, &error));
             // Only the part before the first ':' is compared. Whatever writeReferenceFile appends
             // after it is left out of this test.
             return error.substr(0, error.find(':'));
         },
         "无法写入 " + dir.file("none/r.csv"), "Cannot write " + dir.file("none/r.csv")},
        {"recording header", [] { return csvHeaderLines("台架", 7, 10.0, "CH1", 500).front(); },
         "设备: 台架 uniqueId=7", "设备: 台架 uniqueId=7"},
    };
    // Each case runs twice: first with no translator, where core texts come out as their Chinese
    // sources, then with englishText installed. The recording-header row expects the same text in
    // both passes, so csvHeaderLines does not pass its lines through the translator.
    for (const bool english : {false, true}) {
        installTextTranslator(english ? &scopectl::englishText : nullptr);
        for (const auto& c : cases)
            EXPECT_EQ(c.text(), english ? c.english : c.chinese) << c.what << (english ? " (English)" : "");
    }
    // The translator is process-wide, so it is cleared here to keep English from carrying over
    // into later tests in the same binary.
    installTextTranslator(nullptr);
}

// The same failing and succeeding runs in both languages: messages change, data does not.
TEST(ScopectlLanguage, MessagesFollowTheLocaleAndDataStaysTheSame) {
    test::ScratchDir dir;
    const std::string path = dir.file("rec.csv");
    CsvRecorder rec;
    // A real recording with one column, CH1_mV, at 500 mV per division. The csv-info run further
    // down must report its 100 points.
    ASSERT_TRUE(rec.open(path, csvHeaderLines("台架", 7, 10.0, "CH1", 500), {"CH1_mV"}, 10.0));
    ChannelModel frame;
    for (int i = 0; i < 100; ++i)
        frame.samples.push_back(static_cast<std::int16_t>(i - 50));
    ASSERT_TRUE(rec.appendFrame(frame, 500));
    ASSERT_TRUE(rec.close());
    // This file is never created, so csv-info on it always fails.
    const std::string missing = dir.file("missing.csv");

    struct Case {
        const char* locale;
        std::string err;
    };
    // Only the reason after the path changes language. The "scopectl csv-info: " prefix and the
    // path stay byte for byte the same, and C.UTF-8 counts as English.
    const Case cases[] = {
        {"zh_CN.UTF-8", "scopectl csv-info: " + missing + ": 打不开这个文件\n"},
        {"C.UTF-8", "scopectl csv-info: " + missing + ": Cannot open this file\n"},
        {"en_US.UTF-8", "scopectl csv-info: " + missing + ": Cannot open this file\n"},
    };
    // This holds the stdout of the first locale's successful run. Every later locale must
    // reproduce it exactly.
    std::string firstOut;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        test::RunOptions options;
        // Only LC_ALL is given, and by the precedence tested above it decides the language alone.
        options.env = {{"LC_ALL", c.locale}};
        const auto failed = test::runScopectl({"csv-info", missing}, options);
        // Exit code 3 with an empty stdout: a failed run writes nothing to stdout in any language.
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

// takeLanguageOption takes out every --lang, whether as two words or as --lang=VALUE, wherever it
// stands. It keeps the other words in their order and fills `chosen`, and the last --lang wins. A
// missing, empty or unknown value makes it return false. Without --lang, `chosen` stays nullopt.
TEST(ScopectlLanguage, LangOptionIsTakenWhereverItStands) {
    struct Case {
        std::vector<std::string> words;
        bool ok;
        std::optional<scopectl::Language> chosen;
        std::vector<std::string> left;
    };
    using L = scopectl::Language;
    // "--language" is left alone, so the match is on the exact word "--lang" or the "--lang="
    // prefix, not on any word that begins with "--lang".
    const Case cases[] = {
        {{"--lang", "zh", "list"}, true, L::Chinese, {"list"}},
        {{"csv-info", "f.csv", "--lang=en"}, true, L::English, {"csv-info", "f.csv"}},
        {{"--lang", "en", "probe", "--lang", "zh", "p"}, true, L::Chinese, {"probe", "p"}}, // the last wins
        {{"probe", "p"}, true, std::nullopt, {"probe", "p"}},
        {{"list", "--lang"}, false, std::nullopt, {}},
        {{"--lang", "fr", "list"}, false, std::nullopt, {}},
        {{"--lang=", "list"}, false, std::nullopt, {}},
        {{"--language", "zh"}, true, std::nullopt, {"--language", "zh"}}, // not this option
    };
    for (const auto& c : cases) {
        // The words are copied because takeLanguageOption edits its vector in place, and c.words
        // is still needed for the trace.
        auto words = c.words;
        std::optional<scopectl::Language> chosen;
        const bool ok = scopectl::takeLanguageOption(words, chosen);
        // Every row has at least one word, so front() is always valid here.
        SCOPED_TRACE(c.words.front() + " " + (c.words.size() > 1 ? c.words[1] : ""));
        EXPECT_EQ(ok, c.ok);
        // After a failure neither `chosen` nor the remaining words are checked; the empty values
        // in those rows are never compared.
        if (!ok)
            continue;
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(words, c.left);
    }
}

TEST(ScopectlLanguage, OwnMessagesAreTranslatedWithTheirArguments) {
    // chineseText maps scopectl's own English source text to Chinese, and returns "" when the text
    // is not in its catalogue.
    EXPECT_EQ(scopectl::chineseText("interrupted"), "已中断");
    EXPECT_EQ(scopectl::chineseText("no such message"), "");
    // installMessageLanguage sets the language for SCOPECTL_TR. As the translateText check shows,
    // it also reaches the core texts: under English, translateText returns the English catalogue
    // entry.
    for (const auto language : {scopectl::Language::Chinese, scopectl::Language::English}) {
        scopectl::installMessageLanguage(language);
        const bool zh = language == scopectl::Language::Chinese;
        // Arguments go where the translation puts them, even in another order.
        EXPECT_EQ(SCOPECTL_TR("saved %1 bytes of %2 to %3 (MD5 %4)", {"10", "v1.3.0", "f.bin", "ab"}),
                  zh ? "已将 v1.3.0 的 10 字节保存到 f.bin（MD5 ab）"
                     : "saved 10 bytes of v1.3.0 to f.bin (MD5 ab)");
        // A text the catalogue lacks shows in English.
        EXPECT_EQ(SCOPECTL_TR("not in the catalogue %1", {"x"}), "not in the catalogue x");
        // Core texts go the other way: Chinese source, English from the window's catalogue.
        EXPECT_EQ(translateText("CsvError", "打不开这个文件"),
                  zh ? "打不开这个文件" : "Cannot open this file");
    }
    // Clear the core translator that installMessageLanguage set for English, so later tests see
    // untranslated core texts.
    installTextTranslator(nullptr);
}

// scopectl's own messages and the core's texts in one language, chosen by the locale or by
// --lang, which wins; the data on stdout is the same bytes in every language.
TEST(ScopectlLanguage, MessagesFollowLangAndLocaleWhileDataStaysTheSame) {
    test::ScratchDir dir;
    const std::string path = dir.file("rec.csv");
    CsvRecorder rec;
    // The recording is long enough, and periodic enough, for measure and fft to produce output
    // that can be compared across languages.
    ASSERT_TRUE(rec.open(path, csvHeaderLines("台架", 7, 10.0, "CH1", 500), {"CH1_mV"}, 10.0));
    ChannelModel frame;
    for (int i = 0; i < 200; ++i)
        frame.samples.push_back(static_cast<std::int16_t>((i % 20) * 5 - 50));
    ASSERT_TRUE(rec.appendFrame(frame, 500));
    ASSERT_TRUE(rec.close());
    const std::string missing = dir.file("missing.csv");

    // Four runs: the locale alone in each language, then --lang overriding the locale in both
    // directions. `chinese` selects which column of each Failure is expected.
    struct Language {
        const char* what;
        const char* locale;
        std::vector<std::string> lang; // the option, before the command
        bool chinese;
    };
    const Language languages[] = {
        {"Chinese locale", "zh_CN.UTF-8", {}, true},
        {"English locale", "en_US.UTF-8", {}, false},
        {"--lang en on a Chinese locale", "zh_CN.UTF-8", {"--lang", "en"}, false},
        {"--lang zh on the C locale", "C.UTF-8", {"--lang=zh"}, true},
    };
    // The whole line on stderr, or its start where a reason from SQLite or a list follows.
    struct Failure {
        // `whole` says whether all of stderr must equal the expected text or only start with it.
        // `env` is added on top of LC_ALL for that one run.
        std::vector<std::string> args;
        int exitCode;
        std::string chinese;
        std::string english;
        bool whole;
        std::vector<std::pair<std::string, std::string>> env = {}; // beside the locale
    };
    // A misspelt deployment file: its problems, then the command's own failure.
    const std::string ini = dir.write("deployment.ini", "[Account]\nEndpoint=127.0.0.1:7\n[Rendezvous]\n"
                                                        "Passwd=12345\n[Lan]\nPorts=1,2\n");
    // Its parent folders do not exist, so the store cannot be opened and the log run ends with
    // exit code 1.
    const std::string noDb = dir.file("no/such/folder/log.db");
    // The exit codes expected below: 2 for usage errors, 3 for a missing file or recording, 1 for
    // the measurement store.
    const Failure failures[] = {
        {{"frobnicate"},
         2,
         "scopectl: 未知命令“frobnicate”（scopectl --help 列出全部命令）\n",
         "scopectl: unknown command \"frobnicate\" (scopectl --help lists them)\n",
         true},
        {{"export", "rec:" + path, "--channel", "0", "--frames", "2", "--format", "csv", "--out",
          dir.file("x.csv")},
         2,
         "scopectl export: --frames 只用于端口，录制文件整个导出\n",
         "scopectl export: --frames is for a PORT; a recording is exported whole\n",
         true},
        {{"fft", "rec:" + missing, "--channel", "0"},
         3,
         "scopectl fft: 没有录制文件 " + missing + "\n",
         "scopectl fft: no recording " + missing + "\n",
         true},
        // scopectl's words around a core text: both in the same language.
        {{"csv-info", missing},
         3,
         "scopectl csv-info: " + missing + ": 打不开这个文件\n",
         "scopectl csv-info: " + missing + ": Cannot open this file\n",
         true},
        {{"csv-summary", missing},
         3,
         "scopectl csv-summary: " + missing + ": 打不开这个文件\n",
         "scopectl csv-summary: " + missing + ": Cannot open this file\n",
         true},
        {{"log", "lan:127.0.0.1", "--every", "1", "--measure", "nonsense"},
         2,
         "scopectl log: 未知测量项“nonsense”（frequencyHz",
         "scopectl log: unknown measurement \"nonsense\" (frequencyHz",
         false},
        {{"log", "lan:127.0.0.1", "--every", "1", "--measure", "vppMv", "--mqtt", "127.0.0.1:1", "--topic",
          "lab/#"},
         2,
         "scopectl log: --topic：主题前缀不能含“+”或“#”（usage: scopectl log PORT...",
         "scopectl log: --topic: a topic prefix may not hold \"+\" or \"#\" (usage: scopectl log PORT...",
         false},
        // The measurement log's store: its error, and SQLite's reason after it.
        {{"log", "lan:127.0.0.1", "--every", "1", "--measure", "vppMv", "--db", noDb},
         1,
         "scopectl log: 无法打开测量记录 " + noDb + "：" + noDb + "：",
         "scopectl log: cannot open the log " + noDb + ": " + noDb + ": ",
         false},
        // The deployment file's problems after scopectl's prefix, a description of what was
        // expected translated inside its sentence.
        {{"csv-info", missing},
         3,
         "scopectl csv-info: 部署文件：" + ini +
             ":2: [Account] 中的未知键 Endpoint\n"
             "scopectl csv-info: 部署文件：" +
             ini +
             ":4: 值 \"12345\" 格式不对（应为六位十进制数字）\n"
             "scopectl csv-info: 部署文件：" +
             ini +
             ":6: [Lan] Ports 的值 \"1,2\" 格式不对（应为三个 0 ... 65535 的端口）\n"
             "scopectl csv-info: " +
             missing + ": 打不开这个文件\n",
         "scopectl csv-info: deployment: " + ini +
             ":2: unknown key Endpoint in [Account]\n"
             "scopectl csv-info: deployment: " +
             ini +
             ":4: malformed value \"12345\" (six decimal digits expected)\n"
             "scopectl csv-info: deployment: " +
             ini +
             ":6: malformed [Lan] Ports \"1,2\" (three ports 0 ... 65535 expected)\n"
             "scopectl csv-info: " +
             missing + ": Cannot open this file\n",
         true,
         {{"SCOPE_DEPLOYMENT", ini}}},
    };
    // Three successful commands on the same recording. Their stdout must be the same bytes under
    // all four language settings.
    const std::vector<std::vector<std::string>> dataCommands = {
        {"csv-info", path},
        {"measure", "rec:" + path, "--channel", "0"},
        {"fft", "rec:" + path, "--channel", "0"},
    };
    // One stored output per data command, filled by whichever language runs first.
    std::vector<std::string> firstOut(dataCommands.size());
    for (const auto& language : languages) {
        SCOPED_TRACE(language.what);
        test::RunOptions options;
        options.env = {{"LC_ALL", language.locale}};
        // The --lang words go before the command's own arguments, where the `lang` field says they
        // stand.
        const auto withLang = [&](const std::vector<std::string>& args) {
            auto all = language.lang;
            all.insert(all.end(), args.begin(), args.end());
            return all;
        };
        for (const auto& f : failures) {
            // A copy, so that a failure's extra variables such as SCOPE_DEPLOYMENT reach only that
            // run and not the data commands that reuse `options`.
            test::RunOptions withEnv = options;
            withEnv.env.insert(withEnv.env.end(), f.env.begin(), f.env.end());
            const auto r = test::runScopectl(withLang(f.args), withEnv);
            EXPECT_EQ(r.exitCode, f.exitCode) << f.args.front() << ": " << r.err;
            EXPECT_EQ(r.out, "");
            const std::string& expected = language.chinese ? f.chinese : f.english;
            // Prefix rows end where text from SQLite or a generated list begins. That text is not
            // part of scopectl's catalogue.
            if (f.whole)
                EXPECT_EQ(r.err, expected);
            else
                EXPECT_TRUE(r.err.starts_with(expected)) << r.err;
        }
        for (std::size_t i = 0; i < dataCommands.size(); ++i) {
            const auto r = test::runScopectl(withLang(dataCommands[i]), options);
            ASSERT_EQ(r.exitCode, 0) << dataCommands[i].front() << ": " << r.err;
            ASSERT_FALSE(r.out.empty()) << dataCommands[i].front();
            if (firstOut[i].empty())
                firstOut[i] = r.out;
            EXPECT_EQ(r.out, firstOut[i]) << dataCommands[i].front();
        }
    }
    // A language scopectl does not have is a usage error, said in the locale's language.
    test::RunOptions english;
    english.env = {{"LC_ALL", "C.UTF-8"}};
    // An unknown value cannot choose a language, so this error is worded in the locale's language,
    // which is English under C.UTF-8.
    const auto bad = test::runScopectl({"--lang", "fr", "list"}, english);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err, "scopectl: --lang takes zh or en\n");
    test::RunOptions chinese;
    chinese.env = {{"LC_ALL", "zh_CN.UTF-8"}};
    // A --lang at the very end with no value fails the same way, here in Chinese because of the
    // locale.
    EXPECT_EQ(test::runScopectl({"list", "--lang"}, chinese).err, "scopectl: --lang 只能是 zh 或 en\n");
}

} // namespace
} // namespace scope
