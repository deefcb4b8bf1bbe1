#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pk10 {

// The codings the service compresses its reply texts in.
enum class ContentCoding { Identity, Brotli, Gzip };

// Reply texts longer than this go out compressed where the client takes it; shorter ones gain
// too little for the work and the fields it costs.
inline constexpr std::size_t kCompressAbove = 1024;

// The coding a reply to `acceptEncoding` (an Accept-Encoding value) goes out in: br or gzip,
// whichever has the higher q-value (br on a tie), each taken when named above q=0 or, unnamed,
// when "*" is; identity when neither is taken or "identity" is named with a higher q-value than
// both. A coding whose q-value cannot be read counts as not named.
ContentCoding preferredCoding(std::string_view acceptEncoding);

// The Content-Encoding value of `coding`; "" for identity.
std::string_view codingName(ContentCoding coding);

// The ETag of the representation in `coding`, given `etag` (quotes included, weak or strong)
// of the plain one: "-br" or "-gz" goes inside the quotes, so a cache never takes one
// representation for another; identity keeps it.
std::string codedEtag(std::string_view etag, ContentCoding coding);

// `text` compressed in `coding` (br, or gzip with its header); nullopt when the library fails
// or for identity.
std::optional<std::string> compressText(std::string_view text, ContentCoding coding);

}  // namespace pk10
