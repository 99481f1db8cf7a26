#include "links/RelayTransport.h"

#include "links/LanTransport.h"
#include "protocol/MessageCodec.h"

namespace scope {

std::string relayEnvelope(std::string_view message, const std::string& deviceAddress, unsigned short devicePort) {
    auto object = parseMessage(message);
    if (!object || !object->is_object())
        return {};
    (*object)["DA"] = deviceAddress;
    (*object)["DP"] = static_cast<unsigned>(devicePort);
    return dumpCompact(*object);
}

RelayTransport::RelayTransport(std::string deviceAddress, unsigned short devicePort, std::string serverAddress,
                               unsigned short serverPort)
    : deviceAddress_(std::move(deviceAddress)), devicePort_(devicePort),
      serverAddress_(asciiAddress(serverAddress)), serverPort_(serverPort) {}

void RelayTransport::setSend(SendHook hook) {
    std::lock_guard lock(mutex_);
    send_ = std::move(hook);
}

void RelayTransport::setOnData(DataCallback cb) {
    std::lock_guard lock(mutex_);
    onData_ = std::move(cb);
}

void RelayTransport::setOnState(StateCallback cb) {
    std::lock_guard lock(mutex_);
    onState_ = std::move(cb);
}

bool RelayTransport::open() {
    open_ = true;
    return true;
}

void RelayTransport::close() {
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

void RelayTransport::deliver(std::string_view payload) {
    if (!open_)
        return;
    answered_ = true;
    DataCallback cb;
    {
        std::lock_guard lock(mutex_);
        cb = onData_;
    }
    if (cb)
        cb(payload.data(), payload.size());
}

bool RelayTransport::write(std::string_view bytes) {
    if (!open_)
        return false;
    SendHook hook;
    {
        std::lock_guard lock(mutex_);
        hook = send_;
    }
    const std::string wrapped = relayEnvelope(bytes, deviceAddress_, devicePort_);
    if (wrapped.empty() || !hook)
        return false;
    if (!answered_) {
        const std::string bind = relayEnvelope(makeBare(MessageClass::RelayBind), deviceAddress_, devicePort_);
        hook(serverAddress_, serverPort_, bind);
    }
    return hook(serverAddress_, serverPort_, wrapped);
}

} // namespace scope
