#pragma once

// The machine's network adapters and their IPv4 addresses, as the system lists them
// (getifaddrs; GetAdaptersAddresses on Windows).

#include <string>
#include <vector>

namespace scope {

struct AdapterAddress {
    std::string address;  // dotted IPv4
    int prefixLength = 0; // on-link prefix, 0 ... 32
};

struct NetworkAdapter {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<AdapterAddress> addresses; // IPv4 unicast addresses, in the order listed
};

// Adapters in the order the system lists them (one entry per interface name). Empty when the
// list cannot be read.
std::vector<NetworkAdapter> listNetworkAdapters();

} // namespace scope
