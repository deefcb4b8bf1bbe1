#include "server/http/file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pk10 {

std::shared_ptr<const FileBody> FileBody::open(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO put in place of a file cannot hold the thread that opens it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::shared_ptr<const FileBody>(
        new FileBody(descriptor, static_cast<std::uint64_t>(status.st_size)));
}

FileBody::FileBody(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}

FileBody::~FileBody() {
    ::close(descriptor_);
}

bool FileBody::appendTo(std::string& out) const {
    const std::size_t start = out.size();
    out.resize(start + size_);
    std::uint64_t done = 0;
    while (done < size_) {
        // pread leaves the descriptor's offset alone: sendfile calls on it use their own.
        const ssize_t n =
            ::pread(descriptor_, out.data() + start + done, size_ - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            out.resize(start + done);
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace pk10
