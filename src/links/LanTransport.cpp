/*
 * Sends to and receives from one LAN device: writes go through the send hook with the ASCII-only
 * address copy, and received datagrams are passed on only while the link is open.
 */
#include "links/LanTransport.h"

namespace scope {

std::string asciiAddress(std::string_view address) {
    std::string out(address);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 1 || u > 127)
            c = '?';
    }
    return out;
}

// Reads address_, not the moved-from parameter; this works because address_ is declared before
// addressBytes_ and so is initialized first.
LanTransport::LanTransport(std::string address, unsigned short port)
    : address_(std::move(address)), addressBytes_(asciiAddress(address_)), port_(port) {}

void LanTransport::deliver(std::string_view datagram) {
    if (isOpen())
        passOn(datagram);
}

bool LanTransport::write(std::string_view bytes) {
    if (!isOpen())
        return false;
    const SendHook hook = sendHook();
    return hook ? hook(addressBytes_, port_, bytes) : false;
}

} // namespace scope
