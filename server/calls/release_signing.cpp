/*
 * Creates release key pairs and signed manifests for the updater. Files are read whole and written
 * through writeNewFile, which sets the mode explicitly, syncs, and removes the file on any
 * failure. signRelease checks the key text, then the version, then signs, so nothing is written
 * unless all of these pass.
 */
#include "server/calls/release_signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/secure_random.h"
#include "base/text_rules.h"
#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/release_manifest.h"

namespace pk10 {
namespace {

// Hex is lowered whatever case bytesToHex gives, so key files are always written in one case.
std::string lowerHex(std::string_view bytes) {
    std::string hex = bytesToHex(bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return hex;
}

// Creates `path` with `mode` (never following or replacing an existing file when `exclusive`)
// and writes `content`; on failure nothing half-written is left behind.
bool writeNewFile(const std::string& path, const std::string& content, mode_t mode, bool exclusive,
                  std::string& error) {
    // With O_EXCL, open fails when the path exists, even as a symbolic link; otherwise O_TRUNC
    // empties an existing file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    // fchmod sets the exact mode, because open's mode is narrowed by the umask and ignored for an
    // existing file.
    bool ok = ::fchmod(fd, mode) == 0;
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write counts as failure rather than looping forever.
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    // The file is synced before closing, and errors from either fsync or close still fail the
    // write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
    }
    return ok;
}

bool readWholeFile(const std::string& path, std::string& content, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    content = buffer.str();
    return true;
}

}  // namespace

std::string ReleaseSigning::privateKeyFromText(const std::string& text) {
    // Surrounding spaces, tabs and line breaks are trimmed, so the file's trailing newline is
    // accepted; a text of only those gives empty.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const std::string hex = text.substr(first, last - first + 1);
    const bool allHex = std::all_of(hex.begin(), hex.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    // Exactly 2 * kEd25519KeySize hex digits in either case are required; any other length or
    // character gives empty, which signRelease treats as no key.
    if (!allHex || hex.size() != 2 * kEd25519KeySize) {
        return {};
    }
    return hexToBytes(hex);
}

bool ReleaseSigning::generateKey(const std::string& keyPath, std::string& error) {
    const std::string seed = secureRandomBytes(kEd25519KeySize);
    const std::string publicKey = ed25519PublicKey(seed);
    // The private key first and exclusively: an existing release key is never lost.
    return writeNewFile(keyPath, lowerHex(seed) + "\n", 0600, true, error) &&
           writeNewFile(keyPath + ".pub", lowerHex(publicKey) + "\n", 0644, false, error);
}

std::string ReleaseSigning::versionProblem(std::string_view version) {
    const std::string_view own = PK10_VERSION;
    const std::size_t ownPoint = own.find('.');
    // The count of digits after the point in the program's own version: 1.41 gives 2, and a
    // version without a point gives 0.
    const std::size_t fraction = ownPoint == std::string_view::npos ? 0 : own.size() - ownPoint - 1;
    const std::string shape =
        std::to_string(fraction) + " digits after the point, as " + std::string(own) + " has";
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t point = version.find('.');
    const std::string_view whole = version.substr(0, point);
    const std::string_view part =
        point == std::string_view::npos ? std::string_view() : version.substr(point + 1);
    // Digits only, no leading zero in the whole part (0 alone is allowed), and digits after a
    // point when there is one, so "1." and "01.50" both fail.
    const bool plain = digits(whole) && (whole.size() == 1 || whole.front() != '0') &&
                       (point == std::string_view::npos || digits(part));
    if (!plain) {
        // Say what the updater would make of it.
        char read[32];
        std::snprintf(read, sizeof read, "%g", static_cast<double>(versionNumber(version)));
        return "the release version \"" + std::string(version) + "\" is not digits, a point and " +
               std::to_string(fraction) + " digits, which the updater reads as " + read;
    }
    // With an own version of 1.41, "1.5" fails here while "1.50" passes.
    if (part.size() != fraction) {
        return "the release version \"" + std::string(version) + "\" must have " + shape +
               ": the updater compares versions as decimals (1.5 after 1.41) and dpkg the "
               "digits after the point as a number (1.5 before 1.41)";
    }
    // Catches versions that have the right shape but that versionNumber reads as zero or less.
    if (versionNumber(version) <= 0) {
        return "the release version \"" + std::string(version) + "\" is not newer than no version";
    }
    return {};
}

bool ReleaseSigning::signRelease(const std::string& keyPath, const std::string& filePath,
                                 const std::string& product, const std::string& version,
                                 std::string& error) {
    std::string keyText;
    std::string content;
    // The key is read before the release file; if either read fails, its message is left in error
    // and nothing is written.
    if (!readWholeFile(keyPath, keyText, error) || !readWholeFile(filePath, content, error)) {
        return false;
    }
    const std::string privateKey = privateKeyFromText(keyText);
    if (privateKey.empty()) {
        error = keyPath + " does not hold a private key (64 hex digits)";
        return false;
    }
    if (std::string problem = versionProblem(version); !problem.empty()) {
        error = std::move(problem);
        return false;
    }
    const auto manifest =
        signReleaseManifest(ReleaseManifest::of(product, version, content), privateKey);
    if (!manifest) {
        error = manifest.error();
        return false;
    }
    // Written without O_EXCL, so signing again replaces an earlier manifest of the same file.
    return writeNewFile(filePath + ".manifest", *manifest, 0644, false, error);
}

}  // namespace pk10
