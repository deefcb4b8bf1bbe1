/*
 * Installs a release in a fixed sequence in run: find the program, fetch and verify the signed
 * manifest, check its product and version, fetch the file, match it against the manifest and an
 * executable header, wait for the old program to exit, then replace the file and start it. Every
 * failing step goes through fail, which reports the reason and restarts the old program, so run
 * has a single success exit. All network and process work goes through the injected
 * UpdateEnvironment.
 */
#include "updater/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text_rules.h"
#include "protocol/codec.h"
#include "protocol/release_manifest.h"

namespace pk10 {
namespace {

// Reads errno, so it must be called before any other call can change errno.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::filesystem::path UpdateInstaller::findProgram(std::string_view programName) const {
    std::error_code error;
    const std::filesystem::path named =
        programDir_ / std::filesystem::path(std::string(programName));
    // The exact name is tried first; a name such as foo.exe then also matches a file named foo
    // without the extension.
    if (std::filesystem::is_regular_file(named, error)) {
        return named;
    }
    constexpr std::string_view kExe = ".exe";
    if (programName.ends_with(kExe)) {
        const auto bare =
            programDir_ / std::string(programName.substr(0, programName.size() - kExe.size()));
        if (std::filesystem::is_regular_file(bare, error)) {
            return bare;
        }
    }
    return {};
}

// Only the leading magic is checked: MZ on Windows, and elsewhere the ELF magic or a #! script
// line.
bool UpdateInstaller::looksExecutable(std::string_view bytes) {
#ifdef _WIN32
    return bytes.starts_with("MZ");
#else
    return bytes.starts_with(
               "\x7f"
               "ELF") ||
           bytes.starts_with("#!");
#endif
}

std::string UpdateInstaller::fetched(const std::string& url, TransferResult result,
                                     std::string& bytes) {
    if (!result.ok()) {
        // A failed transfer with no reason of its own still names the address.
        return result.reason.empty() ? "cannot reach " + url : result.reason;
    }
    // Only a 2xx reply yields a body; a 500, for example, becomes "<url> answered HTTP 500".
    if (result.status < 200 || result.status >= 300) {
        return url + " answered HTTP " + std::to_string(result.status);
    }
    bytes = std::move(result.body);
    return {};
}

std::string UpdateInstaller::replaceFile(const std::filesystem::path& target,
                                         std::string_view bytes) {
    // stat both proves that the target exists and yields the mode to copy onto the new file.
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) {
        return systemError("cannot read " + target.string());
    }
    // The temporary file sits in the target's directory, so the rename stays on one filesystem and
    // replaces the target atomically; mkstemp fills the six X with a unique suffix.
    std::string temporary = target.string() + ".update-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return systemError("cannot create a file beside " + target.string());
    }
    std::string failure;
    // write may write fewer bytes than asked, so the loop continues from the offset; EINTR just
    // retries.
    for (std::size_t written = 0; written < bytes.size() && failure.empty();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR) {
            failure = systemError("cannot write " + temporary);
        } else if (n > 0) {
            written += static_cast<std::size_t>(n);
        }
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    if (failure.empty() && ::fchmod(fd, old.st_mode & 07777) != 0) {
        failure = systemError("cannot set the permissions of " + temporary);
    }
    if (failure.empty() && ::fsync(fd) != 0) {
        failure = systemError("cannot flush " + temporary);
    }
    // close runs even after an earlier failure so the descriptor is released, but its own error is
    // kept only when nothing failed before it.
    if (::close(fd) != 0 && failure.empty()) {
        failure = systemError("cannot close " + temporary);
    }
    if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = systemError("cannot replace " + target.string());
    }
    // Any failure removes the temporary file; the target still holds the old file because the
    // rename is the last step.
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return failure;
    }
    // Make the rename itself durable.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

UpdateOutcome UpdateInstaller::fail(const UpdateRequest& request,
                                    const std::filesystem::path& program,
                                    const std::string& reason) {
    UpdateOutcome outcome;
    outcome.reason = request.title + " " + request.newVersion + " was not installed: " + reason;
    environment_->report(outcome.reason);
    // An empty path means findProgram found nothing, so there is nothing to restart.
    if (!program.empty()) {
        environment_->waitForProgramExit();
        environment_->startProgram(program);
    }
    return outcome;
}

UpdateOutcome UpdateInstaller::run(const UpdateRequest& request) {
    UpdateOutcome outcome;
    const std::filesystem::path program = findProgram(request.programName);
    if (program.empty()) {
        return fail(request, program,
                    "no program " + request.programName + " in " + programDir_.string());
    }
    // The manifest first: it is small, and it decides whether the file is worth fetching.
    const std::string manifestAddress = request.address + ".manifest";
    // The 404 is checked before fetched turns it into a generic HTTP error, so a missing manifest
    // gets the fuller explanation.
    TransferResult manifestReply = environment_->download(manifestAddress);
    if (manifestReply.ok() && manifestReply.status == 404) {
        return fail(request, program, missingManifestReason(request));
    }
    std::string manifestText;
    if (auto error = fetched(manifestAddress, std::move(manifestReply), manifestText);
        !error.empty()) {
        return fail(request, program, error);
    }
    auto manifest = readReleaseManifest(manifestText, publicKey_);
    if (!manifest) {
        return fail(request, program, manifestAddress + ": " + manifest.error());
    }
    if (manifest->product != request.title) {
        return fail(request, program,
                    "the release is of " + manifest->product + ", not of " + request.title);
    }
    // The running program's version is its own; what the service offered counts for nothing.
    if (!(versionNumber(manifest->version) > versionNumber(request.currentVersion))) {
        return fail(request, program,
                    "the release is version " + manifest->version +
                        ", which is not newer than the running " + request.currentVersion);
    }
    std::string bytes;
    if (auto error = fetched(request.address, environment_->download(request.address), bytes);
        !error.empty()) {
        return fail(request, program, error);
    }
    if (!manifest->describes(bytes)) {
        return fail(request, program, "the download is not the file its signed manifest names");
    }
    if (!looksExecutable(bytes)) {
        return fail(request, program, "the download is not a program");
    }
    // The old program must have exited before its file is replaced.
    environment_->waitForProgramExit();
    if (auto error = replaceFile(program, bytes); !error.empty()) {
        return fail(request, program, error);
    }
    outcome.installed = true;
    environment_->startProgram(program);
    return outcome;
}

std::string UpdateInstaller::missingManifestReason(const UpdateRequest& request) {
    // A release signed the old way has only a signature of its bytes, which says nothing of its
    // version: the operator learns what to do instead of a bare 404.
    const TransferResult old = environment_->download(request.address + ".sig");
    // A .sig fetch that fails or answers non-2xx falls back to the plain 404 message.
    if (old.ok() && old.status >= 200 && old.status < 300) {
        return request.address + ".sig signs the file alone, which says nothing of its version; " +
               "this updater installs only a release with a signed manifest (" + request.address +
               ".manifest, written by pk10-service sign)";
    }
    return request.address + ".manifest answered HTTP 404: the release has no signed manifest";
}

}  // namespace pk10
