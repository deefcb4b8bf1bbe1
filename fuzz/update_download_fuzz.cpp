// What the updater downloads: the signature file's text and the program's bytes. A signature
// that reads is 64 bytes, and no downloaded bytes verify under the release key without the
// release key's signature.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/crypto.h"
#include "updater/update_installer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string publicKey =
        pk10::ed25519PublicKey(std::string(32, '\x5a'));  // a key the input never signs with
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first line is the signature file, the rest the program.
    const std::size_t end = bytes.find('\n');
    const std::string_view signatureText = bytes.substr(0, end);
    const std::string_view program =
        end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);

    const std::string signature = pk10::signatureFromText(signatureText);
    if (!signature.empty() && signature.size() != 64) {
        __builtin_trap();
    }
    (void)pk10::UpdateInstaller::looksExecutable(program);
    (void)pk10::UpdateInstaller::looksExecutable(bytes);
    if (!signature.empty() && pk10::ed25519Verify(publicKey, program, signature)) {
        __builtin_trap();
    }
    return 0;
}
