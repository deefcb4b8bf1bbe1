#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// rc4(replyKey(nonce), data) into `out` (data.size() bytes; it may be data itself). The
// schedules of the client's nonces (0..9999) are made once each, on first use, and kept with
// the start of their key streams: every reply is keyed by one of them.
void replyCrypt(std::int32_t nonce, std::string_view data, char* out);
std::string replyCrypt(std::int32_t nonce, std::string_view data);

}  // namespace pk10
