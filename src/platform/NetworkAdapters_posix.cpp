/*
 * Walks the getifaddrs list, which repeats an interface once per address and family, and merges
 * the entries by name into one NetworkAdapter each. A unique_ptr frees the list when the function
 * returns.
 */
#include "platform/NetworkAdapters.h"
#include "platform/SocketApi.h"
#include "platform/UdpSocket.h"

#include <bit>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>

namespace scope {

std::vector<NetworkAdapter> listNetworkAdapters() {
    std::vector<NetworkAdapter> out;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return out;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    for (const ifaddrs* a = raw; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        NetworkAdapter* adapter = nullptr;
        for (auto& known : out)
            if (known.name == a->ifa_name)
                adapter = &known;
        // The up and loopback flags come from the first entry seen for a name.
        if (!adapter) {
            out.push_back(
                {a->ifa_name, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, {}});
            adapter = &out.back();
        }
        // Entries with no address or another family still create the adapter, so an interface
        // without IPv4 is listed with no addresses.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* sa = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        int prefix = 0;
        if (a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET)
            prefix =
                std::popcount(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
        adapter->addresses.push_back({formatIPv4(ntohl(sa->sin_addr.s_addr)), prefix});
    }
    return out;
}

} // namespace scope
