/*
 * Computes MD5 with Nettle, either as the raw 16 bytes or as lower-case hex built from them.
 */
#include "base/hashing.h"

#include <nettle/md5.h>

namespace pk10 {

Md5Digest md5(std::string_view data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    Md5Digest digest{};
    md5_digest(&ctx, digest.size(), digest.data());
    return digest;
}

std::string md5Hex(std::string_view data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (const std::uint8_t byte : md5(data)) {
        // Each byte gives two digits, high nibble first: 0xA7 becomes 'a' then '7'.
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

}  // namespace pk10
