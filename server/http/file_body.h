#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace pk10 {

// A reply body that stays in its file: the server hands it to the socket with sendfile(2), so
// a download costs the service no memory however large the file or many the clients. Owns an
// open descriptor; the size is taken when it is opened.
class FileBody {
public:
    // Null when `path` cannot be opened for reading or is not a regular file.
    static std::shared_ptr<const FileBody> open(const std::filesystem::path& path);

    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    int descriptor() const { return descriptor_; }
    std::uint64_t size() const { return size_; }

    // Appends the content to `out`, read from the start of the file whatever was sent before.
    // False when the file no longer holds size() bytes.
    bool appendTo(std::string& out) const;

private:
    FileBody(int descriptor, std::uint64_t size);

    int descriptor_;
    std::uint64_t size_;
};

}  // namespace pk10
