#pragma once

// The system's handle of a socket, wide enough for a descriptor here and a SOCKET on Windows.

#include <cstdint>

namespace scope {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle InvalidSocket = -1;

} // namespace scope
