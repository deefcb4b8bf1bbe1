#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "server/http/file_body.h"
#include "server/http/http_exchange.h"

namespace pk10 {

// A folder of files served as they are (the browser page), each opened once when the folder
// is loaded and sent from its descriptor, so a request never looks in the file system. A file
// NAME may come precompressed beside it, as NAME.br and NAME.gz; the client gets the smallest
// its Accept-Encoding takes. Files under assets/ carry a hash of their content in their names
// and are cached for good; the others (the page, its manifest and service worker) are
// revalidated by their ETag every time.
class StaticFiles {
public:
    static constexpr std::size_t kMaxFiles = 512;
    static constexpr std::uint64_t kMaxFileBytes = 32 * 1024 * 1024;
    static constexpr std::string_view kImmutableFolder = "assets/";

    // The regular files under `folder` (symbolic links are not followed); an error when it is
    // no folder, holds too many files or one too large.
    static Result<StaticFiles> load(const std::filesystem::path& folder);

    // The reply for `name` (relative to the folder; "" is index.html) to a GET or HEAD with
    // `request`'s Accept-Encoding and If-None-Match; 404 when there is no such file.
    HttpReply answer(std::string_view name, const HttpRequest& request) const;

    std::size_t size() const { return files_.size(); }

private:
    struct File {
        std::shared_ptr<const FileBody> plain;
        std::shared_ptr<const FileBody> gzip;
        std::shared_ptr<const FileBody> brotli;
        std::string contentType;
        std::string etag;  // of the plain content; each encoding adds its own suffix
        bool immutable = false;
    };

    std::map<std::string, File, std::less<>> files_;
};

// The MIME type a file name's extension stands for ("application/octet-stream" for others).
std::string_view contentTypeFor(std::string_view name);

// Whether an Accept-Encoding value takes `coding` (named with a q-value above 0, or by "*").
bool acceptsEncoding(std::string_view acceptEncoding, std::string_view coding);

}  // namespace pk10
