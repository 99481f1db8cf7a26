/*
 * Reads INI-style deployment files into DeploymentSettings, checking each value against the rules
 * of its section and key, and collects every problem as "path:line: text". readDeploymentFile
 * walks the file line by line, follows the current section and passes each key=value line of a
 * known section to applyKey. applyKey picks the field by section and then by key, and writes it
 * only when the value passes; endpoint lists are the exception and are stored even when an entry
 * is bad. loadDeploymentBeside reads the first candidate file that opens, then reads the
 * SCOPE_DEPLOYMENT file over it. splitEndpoint does both the endpoint checks here and the
 * splitting for callers.
 */
#include "support/Deployment.h"

#include "support/Tr.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace scope {

namespace {

// Spaces, tabs and CR are stripped at both ends, and LF only at the back; getline has already
// removed the line's own newline.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Empty items are dropped: "a,,b," gives {"a","b"}, and an empty or all-blank text gives an empty
// vector.
std::vector<std::string> splitList(std::string_view s) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = s.find(',');
        const auto item = trim(s.substr(0, comma));
        if (!item.empty())
            out.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

// The whole trimmed text must be one decimal int. "12x" fails because ptr stops before the end, ""
// fails, and a value beyond int fails on result_out_of_range. "-5" parses to -5, so callers check
// the range themselves.
bool parseInt(std::string_view s, int& out) {
    s = trim(s);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// These are the sections applyKey handles; any other header is reported once, and its keys are
// skipped.
bool isKnownSection(const std::string& s) {
    return s == "Rendezvous" || s == "Firmware" || s == "Account" || s == "Service" || s == "Lan" ||
           s == "Serial";
}

bool isDecimal(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool isLowerHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
// Space and control characters fail, and so do bytes of 0x7f and above, whether char is signed
// (negative values) or unsigned.
bool isPrintableAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::string inQuotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// An endpoint list; every entry must be host:port. The list is taken as written either way (a
// client skips what it cannot split), so the file's own servers replace the shipped ones.
std::string endpoints(std::vector<std::string>& into, std::string_view value, const std::string& section) {
    into = splitList(value);
    std::string host;
    unsigned short port = 0;
    // Only the first bad entry is reported: for "a:1,b,c:0" the report names "b".
    for (const auto& e : into)
        if (!splitEndpoint(e, host, port))
            return formatText(SCOPE_TR("Deployment", "[%2] Endpoints 中的端点 %1 格式不对（应为 主机:端口）"),
                              {inQuotes(e), section});
    return {};
}

// A fixed-format text: empty, or `size` characters that pass `valid`. A malformed value is not taken;
// `what` (marked with SCOPE_TR_NOOP) says what was expected.
std::string fixedText(std::string& into, std::string_view value, std::size_t size,
                      bool (*valid)(std::string_view), const char* what) {
    // An empty value passes and clears the field. For Passwd, "12345" fails on length and "12a456"
    // fails the digit check; in both cases the old value stays.
    if (!value.empty() && (value.size() != size || !valid(value)))
        return formatText(SCOPE_TR("Deployment", "值 %1 格式不对（应为%2）"),
                          {inQuotes(value), translateText("Deployment", what)});
    into = std::string(value);
    return {};
}

// Applies one key of a known section; the problem text when the key is unknown or its value
// malformed (then nothing changes), else empty.
std::string applyKey(DeploymentSettings& d, const std::string& section, const std::string& key,
                     std::string_view value) {
    const auto unknown = [&] {
        return formatText(SCOPE_TR("Deployment", "[%2] 中的未知键 %1"), {key, section});
    };
    if (section == "Rendezvous") {
        if (key == "Endpoints")
            return endpoints(d.rendezvous.endpoints, value, section);
        if (key == "Passwd")
            return fixedText(d.rendezvous.passwd, value, 6, isDecimal,
                             SCOPE_TR_NOOP("Deployment", "六位十进制数字"));
        if (key == "TokenPrefix")
            return fixedText(d.rendezvous.tokenPrefix, value, 22, isPrintableAscii,
                             SCOPE_TR_NOOP("Deployment", "22 个 ASCII 字符"));
        // "0", "46" and "3s" are rejected; only 1 to 45 is stored.
        if (key == "DirectSeconds") {
            int v = 0;
            if (!parseInt(value, v) || v < 1 || v > 45)
                return formatText(
                    SCOPE_TR("Deployment", "[Rendezvous] DirectSeconds 的值 %1 格式不对（应为 1 ... 45 秒）"),
                    {inQuotes(value)});
            d.rendezvous.directSeconds = v;
            return {};
        }
        return unknown();
    }
    if (section == "Firmware") {
        if (key == "Endpoints")
            return endpoints(d.firmware.endpoints, value, section);
        if (key == "AccessKey")
            return fixedText(d.firmware.accessKey, value, 32, isLowerHex,
                             SCOPE_TR_NOOP("Deployment", "32 个小写十六进制字符"));
        return unknown();
    }
    if (section == "Account") {
        if (key == "Endpoints")
            return endpoints(d.account.endpoints, value, section);
        if (key == "Token")
            return fixedText(d.account.token, value, 32, isLowerHex,
                             SCOPE_TR_NOOP("Deployment", "32 个小写十六进制字符"));
        return unknown();
    }
    if (section == "Service") {
        // Service values are stored as written, with no check, and an empty value clears the
        // field.
        if (key == "Website")
            d.service.website = std::string(value);
        else if (key == "Contact")
            d.service.contact = std::string(value);
        else if (key == "PaymentImages")
            d.service.paymentImages = std::string(value);
        else
            return unknown();
        return {};
    }
    if (section == "Lan") {
        if (key == "BindAddress") {
            d.lan.bindAddress = std::string(value);
            return {};
        }
        if (key == "Ports") {
            // 0 lets the system choose a free port (tests, a second instance).
            const auto malformed = [&] {
                return formatText(
                    SCOPE_TR("Deployment", "[Lan] Ports 的值 %1 格式不对（应为三个 0 ... 65535 的端口）"),
                    {inQuotes(value)});
            };
            std::vector<int> ports;
            // The first entry that is not an integer in 0 to 65535 rejects the whole value, and
            // d.lan.ports stays as it was.
            for (const auto& p : splitList(value)) {
                int v = 0;
                if (!parseInt(p, v) || v < 0 || v > 65535)
                    return malformed();
                ports.push_back(v);
            }
            // The count is checked after splitting, so "1,,2,3" gives three ports, while "80,81"
            // and "1,2,3,4" are rejected.
            if (ports.size() != 3)
                return malformed();
            d.lan.ports = ports;
            return {};
        }
        if (key == "DevicePort") {
            int v = 0;
            if (!parseInt(value, v) || v < 1 || v > 65535)
                return formatText(
                    SCOPE_TR("Deployment", "[Lan] DevicePort 的值 %1 格式不对（应为 1 ... 65535 的端口）"),
                    {inQuotes(value)});
            d.lan.devicePort = v;
            return {};
        }
        return unknown();
    }
    // Only known sections reach applyKey, and the five others return above, so the section here is
    // Serial. Its entries are not checked.
    if (key == "ExtraPorts") { // [Serial]
        d.serial.extraPorts = splitList(value);
        return {};
    }
    return unknown();
}

} // namespace

bool readDeploymentFile(const std::string& path, DeploymentSettings& d, std::vector<std::string>* problems) {
    // path is UTF-8; through a path object the name reaches Windows as wide characters.
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    // False only when the file cannot be opened. Every other problem is reported, and reading goes
    // on.
    if (!in)
        return false;
    // Blank and comment lines are counted too, so the reported number matches the line in an
    // editor.
    int lineNumber = 0;
    const auto report = [&](const std::string& what) {
        if (problems)
            problems->push_back(path + ":" + std::to_string(lineNumber) + ": " + what);
    };
    std::string line;
    std::string section;
    bool knownSection = true; // keys before any section are reported one by one
    while (std::getline(in, line)) {
        ++lineNumber;
        std::string_view l = line;
        // A UTF-8 byte-order mark is removed from the first line only.
        if (lineNumber == 1 && l.starts_with("\xEF\xBB\xBF"))
            l.remove_prefix(3);
        l = trim(l);
        // Only whole-line comments exist: in "a=1 ;x" the value is "1 ;x".
        if (l.empty() || l.front() == ';' || l.front() == '#')
            continue;
        if (l.front() == '[') {
            // For "[Lan" the header is reported, and every key up to the next good header is
            // skipped.
            if (l.back() != ']') {
                report(formatText(SCOPE_TR("Deployment", "节标题行 %1 格式不对"), {inQuotes(l)}));
                section.clear();
                knownSection = false; // its keys would land in the wrong place: skip them
                continue;
            }
            // "[ Lan ]" gives "Lan". "[]" gives an empty name, which is reported as an unknown
            // section, and its keys are skipped.
            section = std::string(trim(l.substr(1, l.size() - 2)));
            knownSection = isKnownSection(section);
            if (!knownSection)
                report(formatText(SCOPE_TR("Deployment", "未知的节 [%1]"), {section}));
            continue;
        }
        // The first '=' splits the line, so "Token=a=b" has the key Token and the value "a=b".
        const auto eq = l.find('=');
        if (eq == std::string_view::npos) {
            report(formatText(SCOPE_TR("Deployment", "这一行不是 键=值：%1"), {inQuotes(l)}));
            continue;
        }
        const std::string key(trim(l.substr(0, eq)));
        const auto value = trim(l.substr(eq + 1));
        // This holds only before the first header, since every header sets a section name or
        // clears knownSection. Each such key is reported on its own line.
        if (section.empty() && knownSection) {
            report(formatText(SCOPE_TR("Deployment", "键 %1 不在任何节中"), {key}));
            continue;
        }
        if (!knownSection)
            continue; // the section was reported once
        // A line such as "=x" reaches applyKey with an empty key and is reported as unknown.
        const std::string problem = applyKey(d, section, key, value);
        if (!problem.empty())
            report(problem);
    }
    return true;
}

DeploymentSettings loadDeploymentBeside(const std::string& programPath, std::vector<std::string>* problems) {
    // The defaults in DeploymentSettings apply to every field that no file sets.
    DeploymentSettings d;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Beside the program (build tree or relocated install), then the installed data folder,
    // then the source tree (running from a build folder). Paths go through UTF-8 both ways, so
    // a folder with Chinese characters works on Windows too.
    const auto pathOf = [](std::string_view utf8) {
        return fs::path(std::u8string(utf8.begin(), utf8.end()));
    };
    const auto utf8Of = [](const fs::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    };
    std::vector<fs::path> candidates;
    // An empty programPath skips the two candidates found from the program's folder.
    if (!programPath.empty()) {
        const fs::path folder = pathOf(programPath).parent_path();
        candidates.push_back(folder / "deployment.ini");
        // For /usr/bin/scope the candidates are /usr/bin/deployment.ini, then
        // /usr/share/scope/deployment.ini.
        candidates.push_back(folder.parent_path() / "share" / "scope" / "deployment.ini");
    }
    candidates.push_back(pathOf(SCOPE_DEFAULT_DEPLOYMENT));
    candidates.push_back(pathOf(SCOPE_SOURCE_DEPLOYMENT));
    bool shipped = false;
    // Only the first candidate that is a regular file and opens is read. ec absorbs filesystem
    // errors, so a folder that cannot be reached counts as having no file.
    for (const auto& c : candidates)
        if (fs::is_regular_file(c, ec) && readDeploymentFile(utf8Of(c), d, problems)) {
            shipped = true;
            break;
        }
    const char* over = std::getenv("SCOPE_DEPLOYMENT");
    // A variable that is set but empty counts as unset.
    const bool overridden = over != nullptr && *over != '\0';
    // A missing shipped file is reported only when there is no override, because the override file
    // alone can supply every value.
    if (!shipped && !overridden && problems)
        problems->push_back(
            formatText(SCOPE_TR("Deployment", "找不到部署文件（程序旁或 %1 中的 deployment.ini）"),
                       {SCOPE_DEFAULT_DEPLOYMENT}));
    // Keys in the override file replace shipped values, and the keys it leaves out keep them. When
    // the file cannot be read, only the three endpoint lists are cleared; passwords, keys and
    // tokens keep their shipped values.
    if (overridden && !readDeploymentFile(over, d, problems)) {
        // The file was meant to name its own servers: keep none rather than the shipped ones.
        d.rendezvous.endpoints.clear();
        d.firmware.endpoints.clear();
        d.account.endpoints.clear();
        if (problems)
            problems->push_back(formatText(
                SCOPE_TR("Deployment", "%1：读不了 SCOPE_DEPLOYMENT 指定的文件，不使用任何服务器"), {over}));
    }
    return d;
}

bool splitEndpoint(const std::string& endpoint, std::string& host, unsigned short& port) {
    // The text splits at the first colon: "host:80" passes, while "host", ":80", "host:0",
    // "::1:80" (colon at 0) and "a:b:80" (port text "b:80") fail. On failure host and port are
    // left as they were.
    const auto colon = endpoint.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    int p = 0;
    if (!parseInt(std::string_view(endpoint).substr(colon + 1), p) || p < 1 || p > 65535)
        return false;
    host = endpoint.substr(0, colon);
    port = static_cast<unsigned short>(p);
    return true;
}

} // namespace scope
