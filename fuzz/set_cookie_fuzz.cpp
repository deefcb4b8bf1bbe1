// Set-Cookie header lines from the service (or anyone on the plain-HTTP path), as the client's
// transport keeps them for the next request of the call. Lines are split at LF as libcurl hands
// them over. A kept cookie has a name, no two share one, and none carries a line break into the
// Cookie header it is sent back in.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/curl_transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    pk10::HttpCookies cookies;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        pk10::readSetCookieHeader(text.substr(0, length), cookies);
        text.remove_prefix(length);
    }
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        const auto& [name, value] = cookies[i];
        if (name.empty() || name.find_first_of("=;\n") != std::string::npos ||
            value.find_first_of(";\n") != std::string::npos) {
            __builtin_trap();
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (cookies[j].first == name) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
