#pragma once

#include <cstdint>
#include <string>

namespace pk10 {

// The fixed key the client and the service share: inner layer of every request, outer layer of
// reply data and of the call-key reply. Assembled at run time so it never sits in the binary as
// one text.
std::string protocolKey();
class Rc4Key;
// The schedule of protocolKey(), made once: every request and reply passes through it.
const Rc4Key& protocolCipher();

// A call's reply data is keyed with the decimal text of nonce x this factor.
inline constexpr std::int32_t kReplyKeyFactor = 7919;

std::string replyKey(std::int32_t nonce);
// The schedule of replyKey(nonce). Those of the client's nonces (0..9999) are made once each,
// on first use, and kept: every reply is keyed by one of them.
Rc4Key replyCipher(std::int32_t nonce);

}  // namespace pk10
