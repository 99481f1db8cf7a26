#pragma once

// A cloud instrument for the window's tests: the simulated rendezvous server on 127.0.0.1 with
// the tests' pass number and token prefix, and a UDP instrument registered with it under its
// cloud id. Tests that change the server's behaviour do so before the window asks for it.

#include "links/CloudTestSupport.h"
#include "support/Deployment.h"
#include "support/LoopbackRendezvous.h"

#include <memory>
#include <string>

namespace scope::test {

struct CloudInstrument {
    // The instrument listens at address (a loopback address of its own).
    CloudInstrument(int cloudId, const std::string& address, const std::string& name = "云端示波器")
        : id(cloudId), device(startUdpInstrument(address, cloudId, name)) {}

    // Starts the server and lists the instrument on it; false when the server could not start.
    bool start() {
        if (!server.start())
            return false;
        server.addDevice({id, device->address(), device->port(), {}, 0});
        return true;
    }

    // Points a deployment's rendezvous settings at the server.
    void into(DeploymentSettings& deployment) const {
        deployment.rendezvous.endpoints = {server.endpoint()};
        deployment.rendezvous.passwd = RendezvousPasswd;
        deployment.rendezvous.tokenPrefix = RendezvousTokenPrefix;
    }

    int id;
    std::unique_ptr<sim::UdpServer> device;
    sim::SimRendezvousServer server{loopbackRendezvous()};
};

} // namespace scope::test
