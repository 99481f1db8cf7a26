/*
 * Picks and lists this machine's IPv4 addresses from an adapter list: chooseLocalAddress prefers
 * the address whose subnet contains a target, and localAddressesText builds the short status-bar
 * text.
 */
#include "links/LocalAddress.h"

#include "platform/UdpSocket.h"

#include <cstdint>

namespace scope {

std::string chooseLocalAddress(const std::vector<NetworkAdapter>& adapters, const std::string& target) {
    std::uint32_t targetValue = 0;
    const bool haveTarget = parseIPv4(target, targetValue);
    std::string fallback;
    for (const auto& adapter : adapters) {
        if (!adapter.up || adapter.loopback)
            continue;
        for (const auto& a : adapter.addresses) {
            std::uint32_t value = 0;
            if (!parseIPv4(a.address, value) || a.address.starts_with("127.") ||
                a.address.starts_with("169.254."))
                continue;
            if (fallback.empty())
                fallback = a.address;
            if (haveTarget && a.prefixLength >= 1 && a.prefixLength <= 32) {
                const std::uint32_t mask =
                    a.prefixLength == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> a.prefixLength);
                if ((value & mask) == (targetValue & mask))
                    return a.address;
            }
        }
    }
    return fallback;
}

std::string chooseLocalAddress(const std::string& target) {
    return chooseLocalAddress(listNetworkAdapters(), target);
}

std::string localAddressesText(const std::vector<NetworkAdapter>& adapters) {
    std::string out;
    int count = 0;
    for (const auto& adapter : adapters) {
        if (!adapter.up || adapter.loopback)
            continue;
        for (const auto& a : adapter.addresses) {
            // The limit is checked before the next address is looked at, so the text stops after
            // three entries. Unlike chooseLocalAddress, this makes no IPv4 or link-local check.
            if (count == 3)
                return out;
            if (a.address.starts_with("127."))
                continue;
            if (count > 0)
                out += "、";
            out += a.address;
            ++count;
        }
    }
    return out;
}

} // namespace scope
