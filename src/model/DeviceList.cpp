/*
 * Builds the control panel's device rows from five sources, each with a priority: ready USB tabs
 * 0, background USB sessions 1, LAN devices 2 or 3, USB sessions left without a row 4, and the
 * account's cloud devices 5. Candidates sharing a nonzero unique number collapse to one winner;
 * those with number 0 all stay. Each kept row is then pointed at a ready tab of its number, given
 * the cloud status text, named from the store when unnamed, suffixed with its number, and forced
 * offline when a tab on it is silent.
 */
#include "model/DeviceList.h"

#include "support/Tr.h"

#include <algorithm>
#include <map>

namespace scope {

namespace {

constexpr const char* UnnamedText = SCOPE_TR_NOOP("DeviceList", "(未命名)");

struct Candidate {
    DeviceEntry entry;
    int uniqueId = 0;
    int priority = 0;
};

// Number 0 and empty names are never stored, and an unchanged name is not written again.
void rememberName(DeviceNameStore& names, int uniqueId, const std::string& name) {
    if (uniqueId == 0 || name.empty())
        return;
    if (names.storedName(uniqueId) != name)
        names.storeName(uniqueId, name);
}

std::string portOf(const DeviceListInputs& in, const DeviceKey& key) {
    auto it = in.usbPorts.find(key.id);
    return it == in.usbPorts.end() ? std::string() : it->second;
}

// The port of an open tab: enumerated, or else the one its row showed (an unplugged port leaves
// the enumeration before the tab's session notices, and the offline row keeps what it showed).
std::string tabPortOf(const DeviceListInputs& in, const DeviceKey& key,
                      const std::vector<DeviceEntry>& previous) {
    std::string port = portOf(in, key);
    if (port.empty())
        for (const auto& p : previous)
            if (p.key == key)
                return p.detail;
    return port;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string cloudDeviceName(const std::vector<DeviceEntry>& list, int uniqueId,
                            const DeviceNameStore& names) {
    // Strips the ending that buildDeviceList appends: a row named "Bench · ID 42" yields "Bench"
    // for number 42.
    const std::string suffix = " · ID " + std::to_string(uniqueId);
    for (const auto& e : list) {
        if (!e.key.isWifi() || e.name.empty() || e.key.uniqueId() != uniqueId)
            continue;
        return endsWith(e.name, suffix) ? e.name.substr(0, e.name.size() - suffix.size()) : e.name;
    }
    std::string stored = names.storedName(uniqueId);
    return stored.empty() ? translateText("DeviceList", UnnamedText) : stored;
}

std::vector<DeviceEntry> buildDeviceList(const DeviceListInputs& in, const std::vector<DeviceEntry>& previous,
                                         DeviceNameStore& names) {
    const std::string unnamed = translateText("DeviceList", UnnamedText);
    std::vector<Candidate> all;

    // A ready USB device without a unique number hides the online LAN devices without one: the
    // same instrument may be announcing itself on the LAN as well.
    bool usbWithoutId = false;
    for (const auto& p : in.probes)
        usbWithoutId = usbWithoutId || (p.ready && p.uniqueId == 0);
    for (const auto& t : in.tabs)
        usbWithoutId = usbWithoutId || (t.key.isUsb() && t.ready && t.uniqueId == 0);

    // Ready USB tabs get priority 0 and are online and connected.
    for (const auto& t : in.tabs) {
        if (!t.key.isUsb() || !t.ready)
            continue;
        Candidate c;
        c.entry = {
            t.key, t.name.empty() ? unnamed : t.name, tabPortOf(in, t.key, previous), "USB", true, true,
            false};
        c.uniqueId = t.uniqueId;
        c.priority = 0;
        rememberName(names, t.uniqueId, t.name);
        all.push_back(std::move(c));
    }
    // Ready background sessions get priority 1: online but not connected.
    for (const auto& p : in.probes) {
        if (!p.ready)
            continue;
        Candidate c;
        c.entry = {p.key, p.name.empty() ? unnamed : p.name, portOf(in, p.key), "USB", true, false, false};
        c.uniqueId = p.uniqueId;
        c.priority = 1;
        rememberName(names, p.uniqueId, p.name);
        all.push_back(std::move(c));
    }
    // A LAN row ranks 2 when a ready tab has its key and 3 otherwise; an offline one shows the
    // offline label instead of its address.
    for (const auto& d : in.lan) {
        const int uid = d.key.uniqueId();
        if (d.online && uid == 0 && usbWithoutId)
            continue;
        const bool connected = std::any_of(in.tabs.begin(), in.tabs.end(),
                                           [&](const auto& t) { return t.key == d.key && t.ready; });
        Candidate c;
        c.entry = {d.key,    d.name.empty() ? unnamed : d.name,
                   "",       d.online ? "LAN · " + d.address : SCOPE_TR("DeviceList", "离线"),
                   d.online, connected,
                   false};
        c.uniqueId = uid;
        c.priority = connected ? 2 : 3;
        all.push_back(std::move(c));
    }
    // A tab whose session has a USB key with no row yet gets an offline placeholder at priority 4,
    // taking the previous row's detail and, when the session reports no name, its name.
    for (const auto& t : in.tabs) {
        if (!t.hasSession || !t.sessionKey.isUsb())
            continue;
        const bool listed = std::any_of(all.begin(), all.end(),
                                        [&](const Candidate& c) { return c.entry.key == t.sessionKey; });
        if (listed)
            continue;
        Candidate c;
        c.entry = {t.sessionKey, t.name, "", SCOPE_TR("DeviceList", "离线"), false, false, false};
        for (const auto& p : previous) {
            if (p.key == t.sessionKey) {
                c.entry.detail = p.detail;
                if (c.entry.name.empty())
                    c.entry.name = p.name;
                break;
            }
        }
        if (c.entry.name.empty())
            c.entry.name = SCOPE_TR("DeviceList", "(已断开)");
        c.uniqueId = t.uniqueId;
        c.priority = 4;
        all.push_back(std::move(c));
    }
    // Cloud rows rank last and start unnamed; a stored or reported name may replace that below.
    for (int id : in.cloudIds) {
        Candidate c;
        c.entry = {DeviceKey::cloud(id), unnamed, "", SCOPE_TR("DeviceList", "云端"), false, false, false};
        c.uniqueId = id;
        c.priority = 5;
        all.push_back(std::move(c));
    }

    // The winner of each unique number: the lowest priority, the first collected among equals.
    std::map<int, std::size_t> winner;
    // Example: number 42 seen as a probe (1) and a LAN device (3) keeps the probe's index; among
    // equal ranks the first stays, since only a strictly lower priority replaces it.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].uniqueId == 0)
            continue;
        auto [it, inserted] = winner.try_emplace(all[i].uniqueId, i);
        if (!inserted && all[i].priority < all[it->second].priority)
            it->second = i;
    }

    // Ready tabs by unique number; a later tab replaces an earlier one.
    std::map<int, const DeviceListInputs::Tab*> readyTabs;
    for (const auto& t : in.tabs) {
        if (!t.hasSession || !t.ready || t.uniqueId == 0)
            continue;
        // Network tabs' names are stored here too, which the candidate loops above do not do.
        rememberName(names, t.uniqueId, t.name);
        readyTabs[t.uniqueId] = &t;
    }

    std::vector<DeviceEntry> list;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const int uid = all[i].uniqueId;
        // Losers of a number are skipped; rows with number 0 are always kept, and the output
        // follows collection order.
        if (uid != 0 && winner[uid] != i)
            continue;
        DeviceEntry e = all[i].entry;
        const DeviceKind originalKind = e.key.kind;
        if (auto t = readyTabs.find(uid); uid != 0 && t != readyTabs.end()) {
            const auto& tab = *t->second;
            // A USB row keeps its own key when the ready tab recorded for its number is a network
            // tab; otherwise it takes the tab's key and a label for how that tab is connected.
            if (!(originalKind == DeviceKind::Usb && tab.key.isWifi())) {
                // Choosing the row activates the open tab.
                e.key = tab.key;
                if (tab.relay)
                    e.label = SCOPE_TR("DeviceList", "已连接（服务中转）");
                else if (tab.key.isWifi())
                    e.label = "LAN · " + tab.key.address();
                else
                    e.label = "USB";
                e.connected = true;
                // An open tab marks a cloud row online and supplies the reported name.
                if (originalKind == DeviceKind::Cloud) {
                    e.online = true;
                    if (!tab.name.empty())
                        e.name = tab.name;
                }
            }
        }
        if (uid != 0) {
            // The cloud status text relabels only the non-USB row of the requested number, which
            // counts as connecting in the attempting, direct handshake and relay phases.
            if (uid == in.cloud.requestedId && !e.key.isUsb() && !in.cloud.text.empty()) {
                e.label = in.cloud.text;
                e.connecting = in.cloud.phase == CloudPhase::Attempting ||
                               in.cloud.phase == CloudPhase::DirectHandshake ||
                               in.cloud.phase == CloudPhase::Relay;
            }
            // A numbered row's name falls back from its own name to the stored one, then to the
            // unnamed text.
            if (e.name.empty() || e.name == unnamed) {
                const std::string stored = names.storedName(uid);
                if (!stored.empty())
                    e.name = stored;
            }
            if (e.name.empty())
                e.name = unnamed;
            const std::string suffix = " · ID " + std::to_string(uid);
            // The ending is appended only when missing, so "Bench" for 42 becomes "Bench · ID 42"
            // and a name already ending so is not doubled.
            if (!endsWith(e.name, suffix))
                e.name += suffix;
        }
        // A tab whose network session hears nothing shows its device offline, even while the
        // device's last announcement still counts as fresh.
        const bool silent = std::any_of(in.tabs.begin(), in.tabs.end(), [&](const DeviceListInputs::Tab& t) {
            return t.silent && (t.key == e.key || (uid != 0 && t.uniqueId == uid));
        });
        // Matching by number as well as by key also reaches rows whose key was not switched to the
        // tab.
        if (silent) {
            e.label = SCOPE_TR("DeviceList", "离线");
            e.online = e.connected = e.connecting = false;
        }
        list.push_back(std::move(e));
    }
    return list;
}

} // namespace scope
