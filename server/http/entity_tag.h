#pragma once

#include <string>
#include <string_view>

namespace pk10 {

// 16 hex digits of a 64-bit FNV-1a hash of `bytes`: a tag that changes whenever they do.
std::string contentHash(std::string_view bytes);

// Whether an If-None-Match value names `etag` (weak comparison, RFC 9110 13.1.2): "*", or any
// listed tag equal to it once "W/" is set aside on both.
bool ifNoneMatchHolds(std::string_view ifNoneMatch, std::string_view etag);

// `text` without the spaces and tabs around it.
std::string_view trimmedField(std::string_view text);

}  // namespace pk10
