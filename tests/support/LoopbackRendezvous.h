#pragma once

// The simulated rendezvous server as the tests run it: on 127.0.0.1, a free port, with the
// pass number and token prefix of the tests' deployment files.

#include "sim/SimRendezvousServer.h"

namespace scope::test {

inline constexpr const char* RendezvousPasswd = "482913";
inline constexpr const char* RendezvousTokenPrefix = "LoopbackTestPrefix0123";

inline sim::SimRendezvousServer::Config loopbackRendezvous() {
    sim::SimRendezvousServer::Config config;
    config.bindAddress = "127.0.0.1";
    config.passwd = RendezvousPasswd;
    config.tokenPrefix = RendezvousTokenPrefix;
    return config;
}

} // namespace scope::test
