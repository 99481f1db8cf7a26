// The deployment file parser and the endpoint splitter: rows that are taken, rows that must fail
// (reported, nothing changed) and the override that never falls back to the shipped servers.
#include "support/Deployment.h"

#include "support/ScratchDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scope {
namespace {

// Appends every element followed by a comma, so {"a","b"} gives "a,b," and an empty list gives "",
// which keeps an empty list apart from a list holding one empty string.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v)
        s += e + ",";
    return s;
}
// Same for numbers: {0, 0, 65535} gives "0,0,65535,".
std::string join(const std::vector<int>& v) {
    std::string s;
    for (int e : v)
        s += std::to_string(e) + ",";
    return s;
}

// Every value of the settings as one text, so that "nothing changed" compares all of them.
std::string dump(const DeploymentSettings& d) {
    // One line per section, each starting with a letter; an empty field leaves two spaces in a
    // row, as the expected "A  0f1e…" line shows.
    return "R " + join(d.rendezvous.endpoints) + " " + d.rendezvous.passwd + " " + d.rendezvous.tokenPrefix +
           "\nF " + join(d.firmware.endpoints) + " " + d.firmware.accessKey + "\nA " +
           join(d.account.endpoints) + " " + d.account.token + "\nS " + d.service.website + " " +
           d.service.contact + " " + d.service.paymentImages + "\nL " + d.lan.bindAddress + " " +
           join(d.lan.ports) + " " + std::to_string(d.lan.devicePort) + "\nX " + join(d.serial.extraPorts);
}

// What an earlier file left: every field set, different from what the rows write.
DeploymentSettings shipped() {
    DeploymentSettings d;
    d.rendezvous = {
        {"192.168.1.2:1258", "rendezvous.scope.invalid:1258"}, "582931", "ScopeCloudRendezvous22"};
    d.firmware = {{"firmware.scope.invalid:1259"}, "7f3e1c05d92a64b8e0f1a7c39d5b2864"};
    d.account = {{"account.scope.invalid:6996"}, "c45e07a2b9d13f68e2a5c07d4b91f36e"};
    d.service = {"https://scope.invalid/", "scope-service", ""};
    // Three ports plus a device port, the shape that the Ports and DevicePort rows below check.
    d.lan = {"0.0.0.0", {1258, 6992, 1263}, 1258};
    d.serial = {{"/dev/ttyS9"}};
    return d;
}

// settings starts as shipped(), so a test sees exactly which fields the file changed; path is the
// full file path that every problem report must begin with.
struct Parsed {
    bool read = false;
    DeploymentSettings settings = shipped();
    std::vector<std::string> problems;
    std::string path;
};

// read holds the result of readDeploymentFile, which is true whenever the file could be opened,
// even when problems were reported.
Parsed parse(const test::ScratchDir& dir, const std::string& text) {
    Parsed p;
    p.path = dir.write("deployment.ini", text);
    p.read = readDeploymentFile(p.path, p.settings, &p.problems);
    return p;
}

TEST(DeploymentFile, EveryKeyIsTaken) {
    test::ScratchDir dir;
    // Exercises comment lines starting with ; and #, mixed CRLF and LF endings, spaces around =
    // and after commas, spaces inside "[ Firmware ]", a trailing comma in Endpoints and an empty
    // Endpoints value.
    const Parsed p = parse(dir, "\xEF\xBB\xBF; comment\r\n"
                                "# another\n"
                                "[Rendezvous]\n"
                                "Endpoints = 127.0.0.1:5001 , localhost:5002,\n"
                                "Passwd=123456\n"
                                "TokenPrefix=LoopbackTestPrefix0123\n"
                                "[ Firmware ]\n"
                                "Endpoints=127.0.0.2:5003\n"
                                "AccessKey=00112233445566778899aabbccddeeff\n"
                                "[Account]\n"
                                "Endpoints=\n"
                                "Token=0f1e2d3c4b5a69788796a5b4c3d2e1f0\r\n"
                                "[Service]\n"
                                "Website=http://127.0.0.1/\n"
                                "Contact=desk\n"
                                "PaymentImages=/srv/codes\n"
                                "[Lan]\n"
                                "BindAddress=127.0.0.1\n"
                                "Ports=0, 0,65535\n"
                                "DevicePort=65535\n"
                                "[Serial]\n"
                                "ExtraPorts=/dev/pts/3,/dev/pts/4\n");
    // The file was read and no row produced a problem.
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.problems, std::vector<std::string>());
    // The trailing comma yields two rendezvous endpoints, not three; the empty Account Endpoints
    // replaces the shipped list with an empty one; Ports accepts 0, while DevicePort accepts
    // 65535.
    EXPECT_EQ(dump(p.settings), "R 127.0.0.1:5001,localhost:5002, 123456 LoopbackTestPrefix0123\n"
                                "F 127.0.0.2:5003, 00112233445566778899aabbccddeeff\n"
                                "A  0f1e2d3c4b5a69788796a5b4c3d2e1f0\n"
                                "S http://127.0.0.1/ desk /srv/codes\n"
                                "L 127.0.0.1 0,0,65535, 65535\n"
                                "X /dev/pts/3,/dev/pts/4,");
}

// Without a translator the problem texts are their Chinese source; scopectl's language test
// checks them in English.
TEST(DeploymentFile, RowsThatMustFailAreReportedAndChangeNothing) {
    struct Row {
        const char* text;
        // problem is searched for as a substring, so a row may give the whole text after the path
        // or only its tail.
        const char* problem; // what the report says, after "path:line: "
    };
    const Row rows[] = {
        {"[Fimware]\nEndpoints=127.0.0.1:9\n", "1: 未知的节 [Fimware]"},
        {"[Firmware]\nEndpoint=127.0.0.1:9\n", "2: [Firmware] 中的未知键 Endpoint"},
        {"[Account]\n\nendpoints=127.0.0.1:9\n", "3: [Account] 中的未知键 endpoints"},
        {"Endpoints=127.0.0.1:9\n", "1: 键 Endpoints 不在任何节中"},
        {"[Account\nEndpoints=127.0.0.1:9\n", "1: 节标题行 \"[Account\" 格式不对"},
        {"[Account]\nEndpoints 127.0.0.1:9\n", "2: 这一行不是 键=值：\"Endpoints 127.0.0.1:9\""},
        {"[Lan]\nPorts=1258,6992\n",
         "2: [Lan] Ports 的值 \"1258,6992\" 格式不对（应为三个 0 ... 65535 的端口）"},
        {"[Lan]\nPorts=1258,6992,1263,1\n", "[Lan] Ports 的值"},
        {"[Lan]\nPorts=1258,x,1263\n", "[Lan] Ports 的值"},
        {"[Lan]\nPorts=1258,-1,1263\n", "[Lan] Ports 的值"},
        {"[Lan]\nPorts=1258,65536,1263\n", "[Lan] Ports 的值"},
        {"[Lan]\nDevicePort=0\n", "2: [Lan] DevicePort 的值 \"0\" 格式不对（应为 1 ... 65535 的端口）"},
        {"[Lan]\nDevicePort=12a\n", "[Lan] DevicePort 的值"},
        {"[Rendezvous]\nPasswd=12345\n", "2: 值 \"12345\" 格式不对（应为六位十进制数字）"},
        {"[Rendezvous]\nPasswd=12345x\n", "应为六位十进制数字）"},
        {"[Rendezvous]\nTokenPrefix=short\n", "应为22 个 ASCII 字符）"},
        {"[Firmware]\nAccessKey=00112233445566778899AABBCCDDEEFF\n", "应为32 个小写十六进制字符）"},
        {"[Account]\nToken=0f1e2d3c\n", "应为32 个小写十六进制字符）"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        test::ScratchDir dir;
        const Parsed p = parse(dir, row.text);
        ASSERT_TRUE(p.read);
        ASSERT_EQ(p.problems.size(), 1u) << join(p.problems);
        // rfind with position 0 matches only at the start, so this checks that the report begins
        // with path + ":".
        EXPECT_EQ(p.problems[0].rfind(p.path + ":", 0), 0u) << p.problems[0];
        EXPECT_NE(p.problems[0].find(row.problem), std::string::npos) << p.problems[0];
        // A rejected row changes no setting at all, even a Ports row whose two numbers would each
        // be valid.
        EXPECT_EQ(dump(p.settings), dump(shipped()));
    }
}

TEST(DeploymentFile, KeysOfAnUnknownSectionAreReportedOnceAndTheRestIsStillRead) {
    test::ScratchDir dir;
    const Parsed p =
        parse(dir, "[Acount]\nEndpoints=127.0.0.1:9\nToken=x\n[Lan]\nDevicePort=4000\nPorts=1\n");
    ASSERT_EQ(p.problems.size(), 2u) << join(p.problems);
    EXPECT_NE(p.problems[0].find(":1: 未知的节 [Acount]"), std::string::npos);
    EXPECT_NE(p.problems[1].find(":6: [Lan] Ports 的值"), std::string::npos);
    EXPECT_EQ(p.settings.lan.devicePort, 4000);
    // The unknown section's Endpoints key leaves the shipped account servers in place.
    EXPECT_EQ(p.settings.account.endpoints, shipped().account.endpoints);
}

TEST(DeploymentFile, AnEndpointThatDoesNotSplitIsReportedAndTheFileStillNamesItsOwn) {
    test::ScratchDir dir;
    // "nohost" fails the host:port split and is reported, yet the list is still stored as written,
    // both entries in their order.
    const Parsed p = parse(dir, "[Rendezvous]\nEndpoints=nohost, 127.0.0.1:9\n");
    ASSERT_EQ(p.problems.size(), 1u) << join(p.problems);
    EXPECT_NE(p.problems[0].find(":2: [Rendezvous] Endpoints 中的端点 \"nohost\" 格式不对（应为 主机:端口）"),
              std::string::npos);
    // Never the shipped servers in place of the file's own.
    EXPECT_EQ(p.settings.rendezvous.endpoints, (std::vector<std::string>{"nohost", "127.0.0.1:9"}));
}

// A missing file returns false with no problem and leaves every setting as it was.
TEST(DeploymentFile, AMissingFileIsNotRead) {
    test::ScratchDir dir;
    DeploymentSettings d = shipped();
    std::vector<std::string> problems;
    EXPECT_FALSE(readDeploymentFile(dir.file("absent.ini"), d, &problems));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(dump(d), dump(shipped()));
}

// Sets (or with an empty value removes) a variable of this process's environment.
void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // On POSIX an empty value removes the variable rather than setting it to an empty string.
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

// The override named by SCOPE_DEPLOYMENT: its values win; when it cannot be read no server is
// kept; a misspelt override is reported.
TEST(DeploymentFile, OverrideFromTheEnvironment) {
    test::ScratchDir dir;
    const char* before = std::getenv("SCOPE_DEPLOYMENT");
    // The value is copied at once, because setenv and unsetenv may invalidate the pointer getenv
    // returned.
    const std::string saved = before ? before : "";

    const std::string own = dir.write("own.ini", "[Account]\nEndpoints=127.0.0.1:7\n");
    setEnvironment("SCOPE_DEPLOYMENT", own.c_str());
    std::vector<std::string> problems;
    DeploymentSettings d = loadDeployment(&problems);
    EXPECT_TRUE(problems.empty()) << join(problems);
    EXPECT_EQ(d.account.endpoints, std::vector<std::string>{"127.0.0.1:7"});
    // The override replaced only the account servers; the firmware list comes from the shipped
    // file read before it.
    EXPECT_FALSE(d.firmware.endpoints.empty()); // the shipped file was read first

    setEnvironment("SCOPE_DEPLOYMENT", dir.file("absent.ini").c_str());
    problems.clear();
    d = loadDeployment(&problems);
    // An override that cannot be read gives one problem and empties the rendezvous, firmware and
    // account lists instead of keeping the shipped ones.
    ASSERT_EQ(problems.size(), 1u) << join(problems);
    EXPECT_EQ(problems[0], dir.file("absent.ini") + "：读不了 SCOPE_DEPLOYMENT 指定的文件，不使用任何服务器");
    EXPECT_TRUE(d.rendezvous.endpoints.empty());
    EXPECT_TRUE(d.firmware.endpoints.empty());
    EXPECT_TRUE(d.account.endpoints.empty());

    const std::string misspelt = dir.write("misspelt.ini", "[Account]\nEndpoint=127.0.0.1:7\n");
    setEnvironment("SCOPE_DEPLOYMENT", misspelt.c_str());
    problems.clear();
    d = loadDeployment(&problems);
    ASSERT_EQ(problems.size(), 1u) << join(problems);
    // A misspelt key in the override is reported with the override's own path and line number.
    EXPECT_EQ(problems[0], misspelt + ":2: [Account] 中的未知键 Endpoint");

    if (before)
        setEnvironment("SCOPE_DEPLOYMENT", saved.c_str());
    else
        setEnvironment("SCOPE_DEPLOYMENT", {});
}

// Which shipped file is taken for a program at <folder>/程序/bin/scopectl: the one beside it wins
// over ../share/scope/, and with neither the source tree's is read. Each file names its own
// account server, so the endpoint tells which one was read. The folder has Chinese characters:
// on Windows the path must reach the system as wide characters.
TEST(DeploymentFile, TheShippedFileIsFoundBesideTheProgram) {
    namespace fs = std::filesystem;
    // Builds the path from the UTF-8 bytes through u8string, so the Chinese folder name is read as
    // UTF-8 on every platform.
    const auto u8 = [](std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); };
    const char* before = std::getenv("SCOPE_DEPLOYMENT");
    const std::string saved = before ? before : "";
    // Clears the override so that only the lookup beside the program decides which file is read.
    setEnvironment("SCOPE_DEPLOYMENT", {});

    struct Row {
        bool beside, share;
        std::string endpoint; // the account server read, empty: the source tree's file
    };
    const Row rows[] = {
        {true, true, "127.0.0.1:11"},
        {true, false, "127.0.0.1:11"},
        {false, true, "127.0.0.1:22"},
        {false, false, ""},
    };
    for (const Row& row : rows) {
        // Each row gets its own scratch folder, so files left by an earlier row cannot be found.
        test::ScratchDir dir;
        const fs::path root = u8(dir.path()) / u8("程序");
        fs::create_directories(root / "bin");
        fs::create_directories(root / "share" / "scope");
        if (row.beside)
            std::ofstream(root / "bin" / "deployment.ini", std::ios::binary)
                << "[Account]\nEndpoints=127.0.0.1:11\n";
        if (row.share)
            std::ofstream(root / "share" / "scope" / "deployment.ini", std::ios::binary)
                << "[Account]\nEndpoints=127.0.0.1:22\n";
        // The UTF-8 bytes of the path are copied into a std::string unchanged and passed that way
        // to loadDeploymentBeside.
        const std::u8string program = (root / "bin" / "scopectl").u8string();
        std::vector<std::string> problems;
        const DeploymentSettings d =
            loadDeploymentBeside(std::string(program.begin(), program.end()), &problems);
        const std::string where =
            std::string("beside ") + (row.beside ? "yes" : "no") + ", share " + (row.share ? "yes" : "no");
        EXPECT_TRUE(problems.empty()) << where << ": " << join(problems);
        // With neither file present, the test only checks that the account server read is neither
        // of the two written here.
        if (row.endpoint.empty()) {
            ASSERT_FALSE(d.account.endpoints.empty()) << where;
            EXPECT_NE(d.account.endpoints[0], "127.0.0.1:11") << where;
            EXPECT_NE(d.account.endpoints[0], "127.0.0.1:22") << where;
        } else {
            EXPECT_EQ(d.account.endpoints, std::vector<std::string>{row.endpoint}) << where;
        }
    }

    if (before)
        setEnvironment("SCOPE_DEPLOYMENT", saved.c_str());
}

TEST(SplitEndpoint, RowsThatHoldAndRowsThatMustFail) {
    struct Row {
        const char* endpoint;
        bool ok;
        const char* host;
        unsigned short port;
    };
    const Row rows[] = {
        {"127.0.0.1:1258", true, "127.0.0.1", 1258},
        {"rendezvous.scope.invalid:1258", true, "rendezvous.scope.invalid", 1258},
        {"h:1", true, "h", 1},
        {"h:65535", true, "h", 65535},
        {"h: 80", true, "h", 80},
        {"", false, "", 0},
        {"nohost", false, "", 0},
        {":80", false, "", 0},
        {"h:", false, "", 0},
        {"h:0", false, "", 0},
        {"h:65536", false, "", 0},
        {"h:-1", false, "", 0},
        {"h:+80", false, "", 0},
        {"h:80x", false, "", 0},
        {"h:80:81", false, "", 0},
        {"h:99999999999", false, "", 0},
    };
    // host and port start as "unchanged" and 7 so that each failing row can show splitEndpoint
    // leaves them untouched.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.endpoint);
        std::string host = "unchanged";
        unsigned short port = 7;
        // The rows show that a space after the colon is accepted, while an empty host or port, a
        // sign, trailing text, a second colon, 0 and any value above 65535 are rejected, including
        // a digit string too long for an int.
        EXPECT_EQ(splitEndpoint(row.endpoint, host, port), row.ok);
        EXPECT_EQ(host, row.ok ? row.host : "unchanged");
        EXPECT_EQ(port, row.ok ? row.port : 7);
    }
}

} // namespace
} // namespace scope
