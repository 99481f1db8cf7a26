/*
 * Keeps the shared datagram-link state: the setters store hooks under the mutex, while close and
 * passOn copy the callback under it and call the copy only after releasing it, so a callback that
 * sets hooks again cannot deadlock on the non-recursive mutex.
 */
#include "links/DatagramLink.h"

namespace scope {

void DatagramLink::setSend(SendHook hook) {
    std::lock_guard lock(mutex_);
    send_ = std::move(hook);
}

void DatagramLink::setOnData(DataCallback cb) {
    std::lock_guard lock(mutex_);
    onData_ = std::move(cb);
}

void DatagramLink::setOnState(StateCallback cb) {
    std::lock_guard lock(mutex_);
    onState_ = std::move(cb);
}

bool DatagramLink::open() {
    open_ = true;
    return true;
}

void DatagramLink::close() {
    // The exchange means only the first close after an open reports the link down; repeated closes
    // return at once.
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

DatagramLink::SendHook DatagramLink::sendHook() const {
    std::lock_guard lock(mutex_);
    return send_;
}

void DatagramLink::passOn(std::string_view bytes) {
    DataCallback cb;
    {
        std::lock_guard lock(mutex_);
        cb = onData_;
    }
    if (cb)
        cb(bytes.data(), bytes.size());
}

} // namespace scope
