#include "links/DatagramRouter.h"

#include "links/LanListener.h"
#include "links/LanTransport.h"
#include "links/RelayTransport.h"
#include "protocol/DeviceSession.h"
#include "protocol/MessageCodec.h"

namespace scope {

void DatagramRouter::setInspector(Inspector inspector) {
    std::lock_guard lock(mutex_);
    inspector_ = std::move(inspector);
}

std::shared_ptr<DeviceSession> DatagramRouter::findLocked(std::vector<Entry>& registry, const std::string& address) {
    std::shared_ptr<DeviceSession> found;
    for (auto it = registry.begin(); it != registry.end();) {
        auto session = it->session.lock();
        if (!session) {
            it = registry.erase(it);
            continue;
        }
        if (!found && it->address == address)
            found = std::move(session);
        ++it;
    }
    return found;
}

bool DatagramRouter::routeDatagram(const std::string& address, std::string_view bytes) {
    std::shared_ptr<DeviceSession> lanSession;
    Inspector inspector;
    {
        std::lock_guard lock(mutex_);
        lanSession = findLocked(lanRegistry_, address);
        inspector = inspector_;
    }
    if (inspector && inspector(address, bytes))
        return true;

    std::string_view stripped = bytes;
    while (!stripped.empty() && stripped.back() == '\0')
        stripped.remove_suffix(1);
    if (!stripped.empty()) {
        const auto message = parseMessage(stripped);
        const bool isObject = message && message->is_object();
        const auto sa = isObject ? message->find("SA") : Json::const_iterator{};
        if (isObject && sa != message->cend() && sa->is_string()) {
            std::shared_ptr<DeviceSession> relaySession;
            {
                std::lock_guard lock(mutex_);
                relaySession = findLocked(relayRegistry_, sa->get<std::string>());
            }
            const auto relay = relaySession ? std::dynamic_pointer_cast<RelayTransport>(relaySession->link()) : nullptr;
            // Only the relay server of that session may speak for the device: anyone else
            // could otherwise inject messages into the session by naming its address.
            if (relay && relay->serverAddress() == address) {
                const auto e = message->find("E");
                if (e != message->end() && e->is_string())
                    relay->deliver(e->get_ref<const std::string&>());
                else
                    relay->deliver(stripped);
            }
            return true; // relay traffic never counts as an announcement
        }
    }

    if (lanSession) {
        if (const auto lan = std::dynamic_pointer_cast<LanTransport>(lanSession->link())) {
            lan->deliver(bytes);
            return true;
        }
    }
    return false;
}

void DatagramRouter::addLanSession(const std::string& address, const std::weak_ptr<DeviceSession>& session) {
    std::lock_guard lock(mutex_);
    std::erase_if(lanRegistry_, [&](const Entry& e) { return e.address == address || e.session.expired(); });
    lanRegistry_.push_back({address, session});
}

void DatagramRouter::addRelaySession(const std::string& deviceAddress, const std::weak_ptr<DeviceSession>& session) {
    std::lock_guard lock(mutex_);
    std::erase_if(relayRegistry_, [&](const Entry& e) { return e.address == deviceAddress || e.session.expired(); });
    relayRegistry_.push_back({deviceAddress, session});
}

void DatagramRouter::removeSession(const DeviceSession* session) {
    std::lock_guard lock(mutex_);
    const auto gone = [&](const Entry& e) {
        const auto s = e.session.lock();
        return !s || s.get() == session;
    };
    std::erase_if(lanRegistry_, gone);
    std::erase_if(relayRegistry_, gone);
}

std::string wifiKeyAddress(const DeviceKey& key) {
    const auto at = key.id.find('@');
    return at == std::string::npos ? std::string() : key.id.substr(at + 1);
}

namespace {

// The listener's sendTo, reached through a weak reference: a session's writer may still run
// briefly after the window has let the listener go.
template <typename Link>
void wireSend(Link& link, const std::shared_ptr<LanListener>& listener) {
    link.setSend([weak = std::weak_ptr<LanListener>(listener)](const std::string& address, unsigned short port,
                                                               std::string_view message) {
        const auto l = weak.lock();
        return l ? l->sendTo(address, port, message) : false;
    });
}

template <typename Link>
std::shared_ptr<DeviceSession> wireSession(const DeviceKey& key, const std::shared_ptr<Link>& link) {
    auto session = DeviceSession::create(key, link);
    std::weak_ptr<DeviceSession> weak = session;
    std::weak_ptr<Link> weakLink = link;
    session->setOpenLink([weakLink] {
        const auto l = weakLink.lock();
        return l ? l->open() : false;
    });
    session->setCloseLink([weakLink] {
        if (const auto l = weakLink.lock())
            l->close();
    });
    link->setOnData([weak](const char* data, std::size_t length) {
        if (const auto s = weak.lock())
            s->onBytes(data, length);
    });
    link->setOnState([weak](bool up) {
        if (const auto s = weak.lock())
            s->onLinkState(up);
    });
    return session;
}

} // namespace

std::shared_ptr<DeviceSession> createLanSession(const std::shared_ptr<LanListener>& listener, const DeviceKey& key,
                                                const std::string& address, unsigned short port) {
    auto link = std::make_shared<LanTransport>(address, port);
    wireSend(*link, listener);
    return wireSession(key, link);
}

std::shared_ptr<DeviceSession> createRelaySession(const std::shared_ptr<LanListener>& listener, DatagramRouter& router,
                                                  const DeviceKey& key, const std::string& deviceAddress,
                                                  unsigned short devicePort, const std::string& serverAddress,
                                                  unsigned short serverPort) {
    auto link = std::make_shared<RelayTransport>(deviceAddress, devicePort, serverAddress, serverPort);
    wireSend(*link, listener);
    auto session = wireSession(key, link);
    router.addRelaySession(deviceAddress, session);
    return session;
}

} // namespace scope
