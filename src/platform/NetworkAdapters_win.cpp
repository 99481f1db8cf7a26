/*
 * Lists the system's IPv4 adapters through GetAdaptersAddresses. Each entry becomes a
 * NetworkAdapter with its friendly name in UTF-8, whether it is up, whether it is the software
 * loopback, and each IPv4 unicast address with its prefix length. utf8Of converts the system's
 * wide names. Any failure of the system call gives an empty list rather than a partial one.
 */
#include "platform/NetworkAdapters.h"
#include "platform/SocketApi.h"
#include "platform/UdpSocket.h"

// iphlpapi.h after the socket headers.
#include <iphlpapi.h>
#include <vector>

namespace scope {

namespace {

std::string utf8Of(const wchar_t* wide) {
    if (!wide || !*wide)
        return {};
    // With a length of -1 the count includes the terminating zero. So L"Ethernet" gives n = 9, and
    // the string is sized to 8. A result of 0 (failure) or 1 (only the terminator) returns empty.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

std::vector<NetworkAdapter> listNetworkAdapters() {
    std::vector<NetworkAdapter> out;
    // Starts at 16 KiB. On ERROR_BUFFER_OVERFLOW the call writes the size it needs into `size`, so
    // the next attempt resizes to that. After three overflows rc still is not NO_ERROR and the
    // list comes back empty.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR)
        return out;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        NetworkAdapter adapter;
        adapter.name = utf8Of(a->FriendlyName);
        // Falls back to the adapter's narrow internal name when the friendly name is missing or
        // converts to nothing.
        if (adapter.name.empty() && a->AdapterName)
            adapter.name = a->AdapterName;
        adapter.up = a->OperStatus == IfOperStatusUp;
        adapter.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (const auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET)
                continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
            // The address arrives in network order and is turned to host order before formatIPv4.
            // OnLinkPrefixLength is the mask length, such as 24.
            adapter.addresses.push_back({formatIPv4(ntohl(in->sin_addr.s_addr)), u->OnLinkPrefixLength});
        }
        out.push_back(std::move(adapter));
    }
    return out;
}

} // namespace scope
