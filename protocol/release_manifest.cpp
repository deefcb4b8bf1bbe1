/*
 * Writes and reads the signed text of a release manifest. signReleaseManifest checks the product,
 * version and digest, builds the fixed-order body with signedPart and appends an Ed25519 signature
 * as lowercase hex. readReleaseManifest works the other way: it splits off the last signature
 * line, verifies it over every byte before that line, and only then parses the four fields in
 * order with takeField. Both directions share the lowercase-hex and field-value rules, so a
 * manifest signed here passes the reader's checks.
 */
#include "protocol/release_manifest.h"

#include <charconv>
#include <optional>

#include "protocol/codec.h"
#include "protocol/crypto.h"

namespace pk10 {
namespace {

constexpr std::string_view kHeader = "pk10 release manifest 1\n";
constexpr std::string_view kSignatureKey = "signature: ";

// An empty text also passes, so each caller checks the length first.
bool isLowerHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Folds any A-F to a-f, so the digest and signature are written in the only form isLowerHex
// accepts on reading.
std::string lowerHex(std::string_view bytes) {
    std::string hex = bytesToHex(bytes);
    for (char& c : hex) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return hex;
}

// A field's value: printable on one line, without surrounding blanks to argue over.
bool isFieldValue(std::string_view value) {
    // takeField keeps everything after ": " up to the line end, so an edge space would become part
    // of the value that was read back.
    if (value.empty() || value.front() == ' ' || value.back() == ' ') {
        return false;
    }
    for (const char c : value) {
        // Every byte below 0x20 is refused, including "\n", so a value can never end its own line
        // early. Bytes from 0x80 up pass, which lets UTF-8 through.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// These are exactly the signed bytes. For example, a size of 1234 is written "size: 1234\n" by
// std::to_string, with no leading zeros, which is the form the reader insists on.
std::string signedPart(const ReleaseManifest& m) {
    return std::string(kHeader) + "product: " + m.product + "\nversion: " + m.version +
           "\nsize: " + std::to_string(m.size) + "\nsha256: " + lowerHex(m.sha256) + "\n";
}

// The value of the line "KEY: value" at `text`, advancing past it; nullopt when the next line
// is anything else.
std::optional<std::string_view> takeField(std::string_view& text, std::string_view key) {
    // The key must be followed directly by ": ". So for key "product", the line "products: x"
    // fails, because what follows is "s: x".
    if (!text.starts_with(key) || !text.substr(key.size()).starts_with(": ")) {
        return std::nullopt;
    }
    text.remove_prefix(key.size() + 2);
    const auto end = text.find('\n');
    // A value without a closing "\n" is refused, so the last field must end its line as well.
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view value = text.substr(0, end);
    text.remove_prefix(end + 1);
    return value;
}

}  // namespace

ReleaseManifest ReleaseManifest::of(std::string product, std::string version,
                                    std::string_view fileBytes) {
    // The size and the digest come from the same bytes, so describes() holds for them.
    return {std::move(product), std::move(version), fileBytes.size(), pk10::sha256(fileBytes)};
}

bool ReleaseManifest::describes(std::string_view fileBytes) const {
    // The size is compared first, so a file of the wrong length is refused without being hashed.
    return fileBytes.size() == size && pk10::sha256(fileBytes) == sha256;
}

Result<std::string> signReleaseManifest(const ReleaseManifest& manifest,
                                        std::string_view privateKey) {
    if (!isFieldValue(manifest.product) || !isFieldValue(manifest.version)) {
        return Error{"a release's product and version are each one line of text"};
    }
    if (manifest.sha256.size() != kSha256Size) {
        return Error{"a release's digest is 32 bytes"};
    }
    const std::string text = signedPart(manifest);
    const std::string signature = ed25519Sign(privateKey, text);
    if (signature.empty()) {
        return Error{"not a release key"};
    }
    return text + std::string(kSignatureKey) + lowerHex(signature) + "\n";
}

Result<ReleaseManifest> readReleaseManifest(std::string_view text, std::string_view publicKey) {
    const Error notAManifest{"not a release manifest"};
    // The length cap is checked before any search or verification, so oversized input is refused
    // at once.
    if (text.size() > kMaxReleaseManifestBytes || !text.starts_with(kHeader)) {
        return notAManifest;
    }
    // The last "\nsignature: " is taken. signedText keeps that "\n", so the signed bytes end with
    // the sha256 line just as signedPart wrote them.
    const auto signatureAt = text.rfind(std::string("\n") + std::string(kSignatureKey));
    if (signatureAt == std::string_view::npos) {
        return notAManifest;
    }
    const std::string_view signedText = text.substr(0, signatureAt + 1);
    std::string_view signatureLine = text.substr(signatureAt + 1 + kSignatureKey.size());
    // Everything after "signature: " must be exactly 128 hex digits and one "\n", so nothing may
    // follow the signature line.
    if (!signatureLine.ends_with('\n')) {
        return notAManifest;
    }
    signatureLine.remove_suffix(1);
    if (signatureLine.size() != 2 * kEd25519SignatureSize || !isLowerHex(signatureLine)) {
        return notAManifest;
    }
    // Verification comes before any field is parsed, so unsigned text is never read as fields.
    if (!ed25519Verify(publicKey, signedText, hexToBytes(signatureLine))) {
        return Error{"the release manifest is not signed by the maker"};
    }
    // Signed by the maker: what follows is the maker's own writing, read strictly all the same.
    std::string_view rest = signedText.substr(kHeader.size());
    const auto product = takeField(rest, "product");
    const auto version = takeField(rest, "version");
    const auto size = takeField(rest, "size");
    const auto digest = takeField(rest, "sha256");
    // An empty rest means no extra line may sit between the sha256 line and the signature.
    if (!product || !version || !size || !digest || !rest.empty() || !isFieldValue(*product) ||
        !isFieldValue(*version) || digest->size() != 2 * kSha256Size || !isLowerHex(*digest)) {
        return notAManifest;
    }
    ReleaseManifest manifest{std::string(*product), std::string(*version), 0, hexToBytes(*digest)};
    // A value above the range of uint64 gives result_out_of_range and is refused. Trailing
    // non-digits leave end short of the value's end.
    const auto [end, error] =
        std::from_chars(size->data(), size->data() + size->size(), manifest.size);
    // One way to write each size ("123", never "0123"), so a manifest reads as it was written.
    if (error != std::errc{} || end != size->data() + size->size() || size->empty() ||
        (size->size() > 1 && size->front() == '0')) {
        // The value "0" alone is allowed, since the leading-zero check needs at least two
        // characters.
        return notAManifest;
    }
    return manifest;
}

}  // namespace pk10
