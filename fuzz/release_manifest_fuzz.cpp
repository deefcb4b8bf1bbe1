// What the updater reads before anything else: a release manifest. Text that no one signed
// never reads; text signed by the key reads only as what signing the same fields writes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/release_manifest.h"
#include "updater/update_installer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string privateKey(32, '\x5a');
    static const std::string publicKey = pk10::ed25519PublicKey(privateKey);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (pk10::readReleaseManifest(text, publicKey).ok()) {
        __builtin_trap();  // the input never carries the key's signature
    }
    // The input as the signed part of a manifest, signed here: the fields past the signature
    // are parsed, and what parses must be exactly what was signed.
    const std::string signedText = std::string(text) + "signature: " + [&] {
        std::string hex = pk10::bytesToHex(pk10::ed25519Sign(privateKey, text));
        for (char& c : hex) {
            c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        }
        return hex;
    }() + "\n";
    const auto manifest = pk10::readReleaseManifest(signedText, publicKey);
    if (manifest.ok()) {
        const auto again = pk10::signReleaseManifest(*manifest, privateKey);
        if (!again.ok() || *again != signedText) {
            __builtin_trap();
        }
    }
    (void)pk10::UpdateInstaller::looksExecutable(text);
    return 0;
}
