#pragma once

#include "platform/NetworkAdapters.h"

#include <string>
#include <vector>

namespace scope {

// The local address announced to the rendezvous server. Considers the IPv4 addresses of adapters
// that are up and not loopback, except 127.x and link-local 169.254.x; returns the first one
// whose on-link prefix (1 ... 32 bits) contains `target`, else the first considered one, else
// empty. An empty or non-dotted target means "no target".
std::string chooseLocalAddress(const std::vector<NetworkAdapter>& adapters, const std::string& target = {});
// The same over this machine's adapters.
std::string chooseLocalAddress(const std::string& target = {});

// Up to three usable local addresses joined with "、" (status bar): adapters up and not loopback,
// addresses not beginning with "127.".
std::string localAddressesText(const std::vector<NetworkAdapter>& adapters);

} // namespace scope
