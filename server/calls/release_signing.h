#pragma once

#include <string>
#include <string_view>

namespace pk10 {

// Release keys and signatures for the updater. A key file holds the 32-byte Ed25519 private
// seed as 64 hex digits and a line break; KEY.pub beside it the public key the same way (what
// the updater is built to trust). A release FILE is published with FILE.manifest beside it: its
// product, version, size and SHA-256, signed with the key (what the updater downloads first).
class ReleaseSigning {
public:
    // Writes a fresh key pair to `keyPath` (mode 0600) and `keyPath`.pub. Refuses to overwrite
    // an existing key file. False with a message on failure.
    static bool generateKey(const std::string& keyPath, std::string& error);
    // Writes `filePath`.manifest: the file as release `version` of `product`, signed with the
    // key in `keyPath`.
    static bool signRelease(const std::string& keyPath, const std::string& filePath,
                            const std::string& product, const std::string& version,
                            std::string& error);
    // Why `version` cannot be a release's, "" when it can: the updater reads a version as a
    // decimal number and dpkg compares the digits after the point as a whole number, so only a
    // text both read whole, with as many digits after the point as the program's own version
    // (1.41: 1.42, 2.00), orders alike for both.
    static std::string versionProblem(std::string_view version);
    // The private seed in a key file's text; empty when the text is not 64 hex digits.
    static std::string privateKeyFromText(const std::string& text);
};

}  // namespace pk10
