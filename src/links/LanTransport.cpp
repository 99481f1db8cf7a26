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

LanTransport::LanTransport(std::string address, unsigned short port)
    : address_(std::move(address)), addressBytes_(asciiAddress(address_)), port_(port) {}

void LanTransport::setSend(SendHook hook) {
    std::lock_guard lock(mutex_);
    send_ = std::move(hook);
}

void LanTransport::setOnData(DataCallback cb) {
    std::lock_guard lock(mutex_);
    onData_ = std::move(cb);
}

void LanTransport::setOnState(StateCallback cb) {
    std::lock_guard lock(mutex_);
    onState_ = std::move(cb);
}

bool LanTransport::open() {
    open_ = true;
    return true;
}

void LanTransport::close() {
    if (!open_.exchange(false))
        return;
    StateCallback cb;
    {
        std::lock_guard lock(mutex_);
        cb = onState_;
    }
    if (cb)
        cb(false);
}

void LanTransport::deliver(std::string_view datagram) {
    if (!open_)
        return;
    DataCallback cb;
    {
        std::lock_guard lock(mutex_);
        cb = onData_;
    }
    if (cb)
        cb(datagram.data(), datagram.size());
}

bool LanTransport::write(std::string_view bytes) {
    if (!open_)
        return false;
    SendHook hook;
    {
        std::lock_guard lock(mutex_);
        hook = send_;
    }
    return hook ? hook(addressBytes_, port_, bytes) : false;
}

} // namespace scope
