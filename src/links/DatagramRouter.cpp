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

std::shared_ptr<DatagramLink> DatagramRouter::findLocked(std::vector<Entry>& registry,
                                                         const std::string& address) {
    // Addresses are unique in a registry (addLocked replaces), and entries of closed sessions
    // go when another is added; so a datagram costs one comparison per entry, not a lock of
    // every entry's pointers.
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (it->address != address)
            continue;
        auto link = it->link.lock();
        if (!link || it->session.expired()) {
            registry.erase(it);
            return nullptr;
        }
        return link;
    }
    return nullptr;
}

void DatagramRouter::addLocked(std::vector<Entry>& registry, const std::string& address,
                               const std::weak_ptr<DeviceSession>& session,
                               const std::shared_ptr<DatagramLink>& link) {
    std::erase_if(registry, [&](const Entry& e) { return e.address == address || e.session.expired(); });
    registry.push_back({address, session, link});
}

bool DatagramRouter::routeDatagram(const std::string& address, unsigned short port, std::string_view bytes) {
    std::shared_ptr<DatagramLink> lanLink;
    Inspector inspector;
    {
        std::lock_guard lock(mutex_);
        lanLink = findLocked(lanRegistry_, address);
        inspector = inspector_;
    }
    if (inspector && inspector(address, bytes))
        return true;

    std::string_view stripped = bytes;
    while (!stripped.empty() && stripped.back() == '\0')
        stripped.remove_suffix(1);
    // Only relay traffic names "SA" (written plainly, or with escapes in the name); a LAN
    // instrument's waveform data, the bulk of what arrives, is not parsed here a first time.
    const bool mayBeRelay =
        stripped.find("\"SA\"") != std::string_view::npos || stripped.find("\\u") != std::string_view::npos;
    if (mayBeRelay) {
        const auto message = parseMessage(stripped);
        const bool isObject = message && message->is_object();
        const auto sa = isObject ? message->find("SA") : Json::const_iterator{};
        if (isObject && sa != message->cend() && sa->is_string()) {
            std::shared_ptr<DatagramLink> relayLink;
            {
                std::lock_guard lock(mutex_);
                relayLink = findLocked(relayRegistry_, sa->get<std::string>());
            }
            const auto relay = std::dynamic_pointer_cast<RelayTransport>(relayLink);
            // Only the relay server of that session may speak for the device: anyone else
            // could otherwise inject messages into the session by naming its address.
            if (relay && relay->serverAddress() == address && relay->serverPort() == port) {
                const auto e = message->find("E");
                if (e != message->end() && e->is_string())
                    relay->deliver(e->get_ref<const std::string&>());
                else
                    relay->deliver(stripped);
            }
            return true; // relay traffic never counts as an announcement
        }
    }

    // Another port of the device's address is not the instrument: a forged datagram would
    // otherwise reach the session.
    if (const auto lan = std::dynamic_pointer_cast<LanTransport>(lanLink); lan && lan->port() == port) {
        lan->deliver(bytes);
        return true;
    }
    return false;
}

void DatagramRouter::addLanSession(const std::string& address,
                                   const std::shared_ptr<DeviceSession>& session) {
    const auto link = session ? std::dynamic_pointer_cast<LanTransport>(session->link()) : nullptr;
    if (!link)
        return;
    std::lock_guard lock(mutex_);
    addLocked(lanRegistry_, address, session, link);
}

void DatagramRouter::addRelaySession(const std::string& deviceAddress,
                                     const std::shared_ptr<DeviceSession>& session) {
    const auto link = session ? std::dynamic_pointer_cast<RelayTransport>(session->link()) : nullptr;
    if (!link)
        return;
    std::lock_guard lock(mutex_);
    addLocked(relayRegistry_, deviceAddress, session, link);
}

void DatagramRouter::addLanLink(const std::string& address, const std::weak_ptr<DeviceSession>& session,
                                const std::shared_ptr<LanTransport>& link) {
    std::lock_guard lock(mutex_);
    addLocked(lanRegistry_, address, session, link);
}

std::shared_ptr<LanTransport> DatagramRouter::lanLinkOf(const DeviceSession* session,
                                                        const std::string& address) {
    std::lock_guard lock(mutex_);
    for (const auto& e : lanRegistry_) {
        const auto s = e.session.lock();
        if (s && s.get() == session && e.address == address)
            return std::dynamic_pointer_cast<LanTransport>(e.link.lock());
    }
    return nullptr;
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

namespace {

// The listener's sendTo, reached through a weak reference: a session's writer may still run
// briefly after the window has let the listener go.
template <typename Link> void wireSend(Link& link, const std::shared_ptr<LanListener>& listener) {
    link.setSend([weak = std::weak_ptr<LanListener>(listener)](
                     const std::string& address, unsigned short port, std::string_view message) {
        const auto l = weak.lock();
        return l ? l->sendTo(address, port, message) : false;
    });
}

// Received bytes and the link's state go to the session.
void wireToSession(DatagramLink& link, const std::weak_ptr<DeviceSession>& weak) {
    link.setOnData([weak](const char* data, std::size_t length) {
        if (const auto s = weak.lock())
            s->onBytes(data, length);
    });
    link.setOnState([weak](bool up) {
        if (const auto s = weak.lock())
            s->onLinkState(up);
    });
}

std::function<bool()> openHook(const std::shared_ptr<DatagramLink>& link) {
    return [weak = std::weak_ptr<DatagramLink>(link)] {
        const auto l = weak.lock();
        return l ? l->open() : false;
    };
}

// Closes every link the session has used. The hook also owns them: the router holds links
// weakly, and a link that no longer carries the session's writes (the relay after a move, the
// receiving direct link beside a relay) must live on to deliver what still comes for it. The
// links refer to the session only weakly, so this makes no cycle.
std::function<void()> closeHook(std::vector<std::shared_ptr<DatagramLink>> links) {
    return [links = std::move(links)] {
        for (const auto& l : links)
            l->close();
    };
}

template <typename Link>
std::shared_ptr<DeviceSession> wireSession(const DeviceKey& key, const std::shared_ptr<Link>& link) {
    auto session = DeviceSession::create(key, link);
    session->setOpenLink(openHook(link));
    session->setCloseLink(closeHook({link}));
    wireToSession(*link, session);
    return session;
}

} // namespace

std::shared_ptr<DeviceSession> createLanSession(const std::shared_ptr<LanListener>& listener,
                                                const DeviceKey& key, const std::string& address,
                                                unsigned short port) {
    auto link = std::make_shared<LanTransport>(address, port);
    wireSend(*link, listener);
    return wireSession(key, link);
}

std::shared_ptr<DeviceSession> createRelaySession(const std::shared_ptr<LanListener>& listener,
                                                  DatagramRouter& router, const DeviceKey& key,
                                                  const std::string& deviceAddress, unsigned short devicePort,
                                                  const std::string& serverAddress,
                                                  unsigned short serverPort) {
    auto link = std::make_shared<RelayTransport>(deviceAddress, devicePort, serverAddress, serverPort);
    wireSend(*link, listener);
    auto session = wireSession(key, link);
    router.addRelaySession(deviceAddress, session);

    // The direct path, receiving only until the session moves onto it. Its state is not the
    // session's: closing it alone must not end the session.
    auto direct = std::make_shared<LanTransport>(deviceAddress, devicePort);
    wireSend(*direct, listener);
    direct->setOnData([weak = std::weak_ptr<DeviceSession>(session)](const char* data, std::size_t length) {
        if (const auto s = weak.lock())
            s->onBytes(data, length);
    });
    direct->open();
    router.addLanLink(deviceAddress, session, direct);
    session->setCloseLink(closeHook({link, direct}));
    return session;
}

bool moveSessionToDirect(const std::shared_ptr<LanListener>& listener, DatagramRouter& router,
                         const std::shared_ptr<DeviceSession>& session, const std::string& address,
                         unsigned short port) {
    if (!session)
        return false;
    const auto relay = std::dynamic_pointer_cast<RelayTransport>(session->link());
    if (!relay)
        return false;
    auto direct = router.lanLinkOf(session.get(), address);
    if (!direct || direct->port() != port) {
        direct = std::make_shared<LanTransport>(address, port);
        wireSend(*direct, listener);
        router.addLanLink(address, session, direct);
    }
    wireToSession(*direct, session);
    direct->open();
    // The relay link no longer speaks for the session's state; it only delivers what the relay
    // still carries.
    relay->setOnState({});
    std::vector<std::shared_ptr<DatagramLink>> all{direct, relay};
    if (const auto standby = router.lanLinkOf(session.get(), relay->deviceAddress());
        standby && standby != direct)
        all.push_back(standby);
    if (!session->replaceLink(direct, openHook(direct), closeHook(std::move(all))))
        return false;
    session->send(makeBare(MessageClass::Probe));
    session->send(makeBare(MessageClass::Heartbeat));
    return true;
}

} // namespace scope
