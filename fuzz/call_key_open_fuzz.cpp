// The PK10SID cookie as any client may send it, opened by the service. Bytes the service did not
// seal never open; a key it sealed opens exactly once, whatever the key's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/calls/call_key_sealer.h"
#include "tests/support/fake_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pk10::testing::FakeUptime uptime;
    static pk10::CallKeySealer sealer("fuzz secret", uptime);
    // The sealer's time: the uptime it has seen advance since it was made.
    static std::int64_t elapsed = 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    uptime.now += 1000;
    elapsed += 1000;

    // Every token the service sealed here was opened at once, so none opens again.
    if (sealer.open(bytes).status == pk10::CallKeySealer::OpenStatus::Ok) {
        __builtin_trap();
    }

    // A key is sealed as its first 16 bytes, filled up with NULs.
    std::string key(bytes.substr(0, pk10::CallKeySealer::kKeyLength));
    key.resize(pk10::CallKeySealer::kKeyLength, '\0');
    const std::string token = sealer.seal(key, elapsed + 30'000);
    const pk10::CallKeySealer::Opened own = sealer.open(token);
    if (own.status != pk10::CallKeySealer::OpenStatus::Ok || own.callKey != key ||
        sealer.open(token).status != pk10::CallKeySealer::OpenStatus::Reused) {
        __builtin_trap();
    }
    return 0;
}
