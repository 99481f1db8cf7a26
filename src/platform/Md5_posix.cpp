/*
 * Computes MD5 through OpenSSL's EVP digest interface in a single update. A unique_ptr frees the
 * context on every return path.
 */
#include "platform/Md5.h"

#include <memory>
#include <openssl/evp.h>

namespace scope {

std::string md5Hex(const void* data, std::size_t length) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Any digest length other than 16 counts as failure, so the result is either 32 characters or
    // empty.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data, length) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 || digestLength != 16)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned int i = 0; i < digestLength; ++i) {
        // High nibble first: byte 0xa5 becomes "a5".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace scope
