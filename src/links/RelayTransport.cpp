/*
 * Wraps each outgoing message for the rendezvous relay and sends it to the server through the send
 * hook. Until the first relayed reply arrives, each message is preceded by a bind request.
 */
#include "links/RelayTransport.h"

#include "links/LanTransport.h"
#include "protocol/MessageCodec.h"

namespace scope {

std::string relayEnvelope(std::string_view message, const std::string& deviceAddress,
                          unsigned short devicePort) {
    auto object = parseMessage(message);
    if (!object || !object->is_object())
        return {};
    (*object)["DA"] = deviceAddress;
    (*object)["DP"] = static_cast<unsigned>(devicePort);
    return dumpCompact(*object);
}

RelayTransport::RelayTransport(std::string deviceAddress, unsigned short devicePort,
                               std::string serverAddress, unsigned short serverPort)
    : deviceAddress_(std::move(deviceAddress)), devicePort_(devicePort),
      serverAddress_(asciiAddress(serverAddress)), serverPort_(serverPort) {}

void RelayTransport::deliver(std::string_view payload) {
    if (!isOpen())
        return;
    // The first relayed message ends the bind prefixes in write; rebind() turns them on again.
    answered_ = true;
    passOn(payload);
}

bool RelayTransport::write(std::string_view bytes) {
    if (!isOpen())
        return false;
    const SendHook hook = sendHook();
    const std::string wrapped = relayEnvelope(bytes, deviceAddress_, devicePort_);
    if (wrapped.empty() || !hook)
        return false;
    // The bind's own send result is ignored, so write reports only whether the wrapped message
    // went out. A message that is not a JSON object sends nothing, not even the bind.
    if (!answered_) {
        const std::string bind =
            relayEnvelope(makeBare(MessageClass::RelayBind), deviceAddress_, devicePort_);
        hook(serverAddress_, serverPort_, bind);
    }
    return hook(serverAddress_, serverPort_, wrapped);
}

} // namespace scope
