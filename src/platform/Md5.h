#pragma once

// MD5 by the system's crypto library (OpenSSL here, BCrypt on Windows). The instrument's
// firmware index and the rendezvous token use it; it protects nothing.

#include <cstddef>
#include <string>

namespace scope {

// Lower-case hex digest of the bytes (32 characters); empty when the library fails.
std::string md5Hex(const void* data, std::size_t length);

} // namespace scope
