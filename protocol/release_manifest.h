#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pk10 {

// What a release is, signed by the maker's release key: the product it is for, its version,
// and the size and SHA-256 of its file. The updater installs a file only under a manifest that
// verifies, so neither the service's word on versions nor a signature of a file's bytes alone
// (which an old release also has) can bring an older program back.
//
// The text is UTF-8 lines, each ended by "\n", in this order:
//   pk10 release manifest 1
//   product: NAME
//   version: VERSION
//   size: BYTES
//   sha256: 64 hex digits
//   signature: 128 hex digits
// The signature is Ed25519 over every byte before the "signature: " line.
struct ReleaseManifest {
    std::string product;
    std::string version;
    std::uint64_t size = 0;
    std::string sha256;  // the 32 digest bytes

    // The manifest of `fileBytes`.
    static ReleaseManifest of(std::string product, std::string version, std::string_view fileBytes);
    // True when `fileBytes` are the file this manifest describes.
    bool describes(std::string_view fileBytes) const;
};

// The signed text; an error when a field cannot be written on one line or the key is no key.
Result<std::string> signReleaseManifest(const ReleaseManifest& manifest,
                                        std::string_view privateKey);
// The manifest a text holds, only when its signature verifies against `publicKey`.
Result<ReleaseManifest> readReleaseManifest(std::string_view text, std::string_view publicKey);

// A manifest is a few lines; anything longer is not one.
inline constexpr std::size_t kMaxReleaseManifestBytes = 4096;

}  // namespace pk10
