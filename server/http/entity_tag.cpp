/*
 * Helpers for entity tags: a content hash for making tags, the If-None-Match test, and the
 * whitespace trimming used by the header parsers.
 */
#include "server/http/entity_tag.h"

#include <cstdint>
#include <cstdio>

namespace pk10 {
namespace {

std::string_view opaque(std::string_view tag) {
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

}  // namespace

// Each byte is xored into the hash, which is then multiplied. The result is printed as 16
// lowercase hex digits, and 17 bytes hold them with the terminating NUL.
std::string contentHash(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool ifNoneMatchHolds(std::string_view ifNoneMatch, std::string_view etag) {
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        const std::string_view tag = trimmedField(ifNoneMatch.substr(0, comma));
        // "W/" is stripped from both sides, so the comparison is weak: W/"x" matches "x". "*"
        // matches any tag, and empty items such as those from ",," are skipped.
        if (tag == "*" || (!tag.empty() && opaque(tag) == opaque(etag))) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

std::string_view trimmedField(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace pk10
