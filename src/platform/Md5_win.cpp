/*
 * Computes MD5 through Windows CNG. It opens the MD5 provider, creates a hash object, feeds the
 * data in chunks and finishes into a 16-byte digest. The digest is then formatted as lower-case
 * hex, or the result is empty if any step failed.
 */
#include "platform/Md5.h"

#include <windows.h>
// bcrypt.h after windows.h.
#include <bcrypt.h>

namespace scope {

std::string md5Hex(const void* data, std::size_t length) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
        return {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[16];
    bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes at most ULONG bytes a call.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (ok && length > 0) {
        // At most 1 GiB goes per call, since the count is a ULONG: 3 GiB of input takes three
        // BCryptHashData calls.
        const ULONG chunk = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        ok = BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0));
        bytes += chunk;
        length -= chunk;
    }
    ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    // The hash handle exists only if creation worked. Once opened, the provider is closed on every
    // path.
    if (hash)
        ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace scope
