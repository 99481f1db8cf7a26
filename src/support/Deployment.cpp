#include "support/Deployment.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace scope {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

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

bool parseInt(std::string_view s, int& out) {
    s = trim(s);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

} // namespace

bool readDeploymentFile(const std::string& path, DeploymentSettings& d) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    std::string section;
    bool first = true;
    while (std::getline(in, line)) {
        std::string_view l = line;
        if (first && l.starts_with("\xEF\xBB\xBF"))
            l.remove_prefix(3);
        first = false;
        l = trim(l);
        if (l.empty() || l.front() == ';' || l.front() == '#')
            continue;
        if (l.front() == '[') {
            const auto close = l.find(']');
            section = std::string(trim(l.substr(1, close == std::string_view::npos ? l.size() - 1 : close - 1)));
            continue;
        }
        const auto eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        const auto key = trim(l.substr(0, eq));
        const auto value = trim(l.substr(eq + 1));
        if (section == "Rendezvous") {
            if (key == "Endpoints")
                d.rendezvous.endpoints = splitList(value);
            else if (key == "Passwd")
                d.rendezvous.passwd = std::string(value);
            else if (key == "TokenPrefix")
                d.rendezvous.tokenPrefix = std::string(value);
            else if (key == "DirectSeconds") {
                int v = 0;
                if (parseInt(value, v) && v >= 1 && v <= 45)
                    d.rendezvous.directSeconds = v;
            }
        } else if (section == "Firmware") {
            if (key == "Endpoints")
                d.firmware.endpoints = splitList(value);
            else if (key == "AccessKey")
                d.firmware.accessKey = std::string(value);
        } else if (section == "Account") {
            if (key == "Endpoints")
                d.account.endpoints = splitList(value);
            else if (key == "Token")
                d.account.token = std::string(value);
        } else if (section == "Service") {
            if (key == "Website")
                d.service.website = std::string(value);
            else if (key == "Contact")
                d.service.contact = std::string(value);
            else if (key == "PaymentImages")
                d.service.paymentImages = std::string(value);
        } else if (section == "Lan") {
            if (key == "BindAddress")
                d.lan.bindAddress = std::string(value);
            else if (key == "Ports") {
                std::vector<int> ports;
                // 0 lets the system choose a free port (tests, a second instance).
                for (const auto& p : splitList(value)) {
                    int v = 0;
                    if (parseInt(p, v) && v >= 0 && v < 65536)
                        ports.push_back(v);
                }
                if (ports.size() == 3)
                    d.lan.ports = ports;
            } else if (key == "DevicePort") {
                int v = 0;
                if (parseInt(value, v) && v > 0 && v < 65536)
                    d.lan.devicePort = v;
            }
        } else if (section == "Serial") {
            if (key == "ExtraPorts")
                d.serial.extraPorts = splitList(value);
        }
    }
    return true;
}

DeploymentSettings loadDeployment() {
    DeploymentSettings d;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Beside the program (build tree or relocated install), then the installed data folder,
    // then the source tree (running from a build folder).
    std::vector<fs::path> candidates;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(exe.parent_path() / "deployment.ini");
        candidates.push_back(exe.parent_path().parent_path() / "share/scope/deployment.ini");
    }
    candidates.emplace_back(SCOPE_DEFAULT_DEPLOYMENT);
    candidates.emplace_back(SCOPE_SOURCE_DEPLOYMENT);
    for (const auto& c : candidates)
        if (fs::is_regular_file(c, ec) && readDeploymentFile(c.string(), d))
            break;
    if (const char* over = std::getenv("SCOPE_DEPLOYMENT"); over != nullptr && *over != '\0')
        readDeploymentFile(over, d);
    return d;
}

bool splitEndpoint(const std::string& endpoint, std::string& host, unsigned short& port) {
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
