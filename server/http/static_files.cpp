/*
 * Serves a folder's files from memory. load walks the folder once, reads each regular file, pairs
 * it with its .gz and .br siblings, and records a content type, an ETag of the plain bytes and a
 * cache policy. Any unreadable or oversized file, or one file too many, fails the whole load.
 * answer looks a name up, picks the smallest encoding the client accepts, marks the ETag with that
 * encoding, and answers 304 when If-None-Match matches.
 */
#include "server/http/static_files.h"

#include "server/http/entity_tag.h"

#include <array>
#include <utility>

namespace pk10 {
namespace {

// Caches keep the file but must check with the server before each use, and the ETag lets that
// check end in a 304.
constexpr std::string_view kRevalidate = "no-cache";
// 31536000 seconds is 365 days. Only files under kImmutableFolder get this policy.
constexpr std::string_view kForever = "public, max-age=31536000, immutable";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Suffixes match case-sensitively, and the first match wins. A lone app.gz, with no app beside it,
// gets application/octet-stream.
std::string_view contentTypeFor(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".json", "application/json; charset=utf-8"},
        {".webmanifest", "application/manifest+json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
    }};
    for (const auto& [extension, type] : kTypes) {
        if (name.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

bool acceptsEncoding(std::string_view acceptEncoding, std::string_view coding) {
    bool star = false;
    // Example: "gzip;q=0, *" refuses gzip at once even though * accepts, yet accepts br through *.
    // With no match and no *, the coding is refused.
    while (!acceptEncoding.empty()) {
        const std::size_t comma = acceptEncoding.find(',');
        const std::string_view item = acceptEncoding.substr(0, comma);
        acceptEncoding =
            comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view name = trimmedField(item.substr(0, semicolon));
        bool refused = false;
        if (semicolon != std::string_view::npos) {
            std::string_view parameter = trimmedField(item.substr(semicolon + 1));
            if (parameter.starts_with("q=") || parameter.starts_with("Q=")) {
                parameter.remove_prefix(2);
                // q=0, q=0.0, q=0.000: refused; anything else above zero.
                refused = !parameter.empty() &&
                          parameter.find_first_not_of("0.") == std::string_view::npos;
            }
        }
        if (equalsIgnoringCase(name, coding)) {
            return !refused;
        }
        if (name == "*") {
            star = !refused;
        }
    }
    return star;
}

Result<StaticFiles> StaticFiles::load(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return Error{folder.string() + " is no folder"};
    }
    StaticFiles files;
    std::map<std::string, std::shared_ptr<const FileBody>, std::less<>> opened;
    // increment(ec) ends the loop on a listing error, which is reported below instead of thrown.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are not served, even links to files inside the folder.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) {
            continue;
        }
        // Checked before adding, so file number kMaxFiles+1 fails the load. Compressed siblings
        // count toward the limit too.
        if (opened.size() >= kMaxFiles) {
            return Error{folder.string() + " holds more than " + std::to_string(kMaxFiles) +
                         " files"};
        }
        auto body = FileBody::open(it->path());
        if (!body) {
            return Error{"cannot read " + it->path().string()};
        }
        if (body->size() > kMaxFileBytes) {
            return Error{it->path().string() + " is larger than " + std::to_string(kMaxFileBytes) +
                         " bytes"};
        }
        // Keyed by the path under the folder with forward slashes: folder/assets/app.js becomes
        // assets/app.js.
        opened.emplace(std::filesystem::relative(it->path(), folder).generic_string(),
                       std::move(body));
    }
    if (ec) {
        return Error{"cannot list " + folder.string() + ": " + ec.message()};
    }
    const auto sibling = [&](const std::string& name, std::string_view suffix) {
        const auto found = opened.find(name + std::string(suffix));
        return found == opened.end() ? nullptr : found->second;
    };
    for (const auto& [name, body] : opened) {
        // A .gz or .br is skipped only when its plain file exists; without one it is served as a
        // file of its own.
        const bool compressed =
            (name.ends_with(".gz") && opened.contains(name.substr(0, name.size() - 3))) ||
            (name.ends_with(".br") && opened.contains(name.substr(0, name.size() - 3)));
        if (compressed) {
            continue;  // served in place of the file it was made from
        }
        File file;
        file.plain = body;
        file.gzip = sibling(name, ".gz");
        file.brotli = sibling(name, ".br");
        file.contentType = contentTypeFor(name);
        std::string content;
        // Every encoding shares the hash of the plain bytes, and answer adds a suffix. When
        // appendTo fails, the tag is empty.
        file.etag = body->appendTo(content) ? contentHash(content) : std::string();
        file.immutable = name.starts_with(kImmutableFolder);
        files.files_.emplace(name, std::move(file));
    }
    return files;
}

HttpReply StaticFiles::answer(std::string_view name, const HttpRequest& request) const {
    HttpReply reply;
    const auto found = files_.find(name.empty() ? std::string_view("index.html") : name);
    if (found == files_.end()) {
        reply.status = 404;
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = "not found\n";
        return reply;
    }
    const File& file = found->second;
    std::string_view suffix;
    reply.file = file.plain;
    // Brotli is tried first, and each encoding is used only when it is smaller than the plain
    // file. Example: plain 1000, br 300, gzip 350, and a client accepting both gets br.
    if (file.brotli && acceptsEncoding(request.acceptEncoding, "br") &&
        file.brotli->size() < reply.file->size()) {
        reply.file = file.brotli;
        reply.contentEncoding = "br";
        suffix = "-br";
    } else if (file.gzip && acceptsEncoding(request.acceptEncoding, "gzip") &&
               file.gzip->size() < reply.file->size()) {
        reply.file = file.gzip;
        reply.contentEncoding = "gzip";
        suffix = "-gz";
    }
    // Set even when the plain file is sent, because another Accept-Encoding could get another
    // body.
    if (file.gzip || file.brotli) {
        reply.vary = "Accept-Encoding";
    }
    reply.contentType = file.contentType;
    reply.cacheControl = file.immutable ? kForever : kRevalidate;
    // Example: hash abc sent as brotli gives "abc-br", so caches keep the encodings apart.
    reply.etag = "\"" + file.etag + std::string(suffix) + "\"";
    // The 304 keeps the ETag, Cache-Control and Vary, but drops the body, the type and the
    // encoding.
    if (ifNoneMatchHolds(request.ifNoneMatch, reply.etag)) {
        reply.status = 304;
        reply.file.reset();
        reply.contentType.clear();
        reply.contentEncoding.clear();
    }
    return reply;
}

}  // namespace pk10
