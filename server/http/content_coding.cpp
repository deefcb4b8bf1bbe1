/*
 * Chooses a compression coding from a client's Accept-Encoding value and compresses reply texts
 * with brotli or with zlib's gzip. qualitiesOf splits the field into items and parameters and
 * keeps, for each known coding, the q-value of the first item naming it, in thousandths.
 * preferredCoding weighs those values, and codedEtag keeps each coded form's tag distinct.
 * compressText runs the chosen library in one call over the whole text; no state is kept between
 * calls.
 */
#include "server/http/content_coding.h"

#define ZLIB_CONST
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "server/http/entity_tag.h"

namespace pk10 {
namespace {

// Texts are compressed once and sent many times: levels that are a few times slower than the
// fastest for a tenth smaller output, yet take about a millisecond for the largest page.
constexpr int kBrotliQuality = 5;
constexpr int kGzipLevel = 6;
// zlib's window bits, plus 16 for a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kZlibMemoryLevel = 8;

// Not named in the field.
constexpr int kUnnamed = -1;

// Only A–Z are folded, which is enough for coding tokens; strings of different lengths never
// match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A qvalue (RFC 9110 12.4.2: "0", "1", up to three decimals, at most 1) in thousandths.
std::optional<int> parseQuality(std::string_view text) {
    if (text.empty() || (text.front() != '0' && text.front() != '1')) {
        return std::nullopt;
    }
    int value = (text.front() - '0') * 1000;
    text.remove_prefix(1);
    if (text.empty()) {
        return value;
    }
    // A dot and at most three digits may follow the leading digit; longer fractions are refused
    // rather than rounded.
    if (text.front() != '.' || text.size() > 4) {
        return std::nullopt;
    }
    // Each decimal has scale 100, 10 or 1. For example, "0.75" gives 0 + 700 + 50 = 750, while
    // "1.5" gives 1500 and is refused by the final check.
    int scale = 100;
    for (const char digit : text.substr(1)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        value += (digit - '0') * scale;
        scale /= 10;
    }
    return value <= 1000 ? std::optional<int>(value) : std::nullopt;
}

// The q-values an Accept-Encoding value gives the codings the service knows, by the first item
// naming each.
struct Qualities {
    int brotli = kUnnamed;
    int gzip = kUnnamed;
    int identity = kUnnamed;
    int any = kUnnamed;  // "*": every coding not named
};

Qualities qualitiesOf(std::string_view field) {
    Qualities qualities;
    // Items are split at commas. An empty name or an unreadable q-value skips the whole item, so
    // that coding stays kUnnamed.
    while (!field.empty()) {
        const std::size_t comma = field.find(',');
        std::string_view item = field.substr(0, comma);
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view name = trimmedField(item.substr(0, semicolon));
        // An item without q is fully acceptable. If q is given twice, the last one read is kept.
        std::optional<int> quality = 1000;
        item =
            semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1);
        while (!item.empty()) {
            const std::size_t next = item.find(';');
            const std::string_view parameter = trimmedField(item.substr(0, next));
            item = next == std::string_view::npos ? std::string_view() : item.substr(next + 1);
            if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
                parameter[1] == '=') {
                quality = parseQuality(parameter.substr(2));
            }
        }
        if (name.empty() || !quality) {
            continue;
        }
        int* slot = nullptr;
        if (equalsIgnoringCase(name, "br")) {
            slot = &qualities.brotli;
        } else if (equalsIgnoringCase(name, "gzip") || equalsIgnoringCase(name, "x-gzip")) {
            slot = &qualities.gzip;
        } else if (equalsIgnoringCase(name, "identity")) {
            slot = &qualities.identity;
        } else if (name == "*") {
            slot = &qualities.any;
        }
        // Only the first item naming a coding sets it, so "gzip;q=0, gzip" leaves gzip at 0.
        // Codings the service does not know are ignored.
        if (slot != nullptr && *slot == kUnnamed) {
            *slot = *quality;
        }
    }
    return qualities;
}

std::optional<std::string> brotli(std::string_view text) {
    // The bound lets one call write all the output; 0 means the library can give no bound.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    if (size == 0) {
        return std::nullopt;
    }
    std::string out(size, '\0');
    if (BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
        return std::nullopt;
    }
    // On return, size holds the number of bytes actually written, not the capacity passed in.
    out.resize(size);
    return out;
}

std::optional<std::string> gzip(std::string_view text) {
    // Keeps both the input length and deflateBound's output size, which is somewhat larger, within
    // the uInt casts below.
    if (text.size() > std::numeric_limits<uInt>::max() / 2) {
        return std::nullopt;
    }
    z_stream stream{};
    if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kZlibMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // Room for the whole output: one call finishes the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(text.data());
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int finished = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // deflateEnd runs on both paths, so zlib's state is freed even when the stream did not finish.
    deflateEnd(&stream);
    if (finished != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

ContentCoding preferredCoding(std::string_view acceptEncoding) {
    const Qualities qualities = qualitiesOf(acceptEncoding);
    // An unnamed br or gzip takes the "*" value; with no "*" either, it stays kUnnamed (-1).
    const int brotli = qualities.brotli != kUnnamed ? qualities.brotli : qualities.any;
    const int gzip = qualities.gzip != kUnnamed ? qualities.gzip : qualities.any;
    const int best = std::max(brotli, gzip);
    // For example, "identity, gzip;q=0.5" gives identity 1000 > 500, so identity wins. An empty
    // field leaves best at -1, which also gives identity.
    if (best <= 0 || qualities.identity > best) {
        return ContentCoding::Identity;
    }
    // A tie goes to br: "gzip, br" sets both to 1000 and picks Brotli.
    return brotli >= gzip ? ContentCoding::Brotli : ContentCoding::Gzip;
}

std::string_view codingName(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::Brotli:
            return "br";
        case ContentCoding::Gzip:
            return "gzip";
        case ContentCoding::Identity:
            break;
    }
    return "";
}

std::string codedEtag(std::string_view etag, ContentCoding coding) {
    std::string coded(etag);
    // For example, "\"abc\"" with Brotli becomes "\"abc-br\"". A tag that does not end in a quote
    // is returned unchanged.
    if (coding == ContentCoding::Identity || !coded.ends_with('"')) {
        return coded;
    }
    coded.insert(coded.size() - 1, coding == ContentCoding::Brotli ? "-br" : "-gz");
    return coded;
}

std::optional<std::string> compressText(std::string_view text, ContentCoding coding) {
    switch (coding) {
        case ContentCoding::Brotli:
            return brotli(text);
        case ContentCoding::Gzip:
            return gzip(text);
        case ContentCoding::Identity:
            break;
    }
    return std::nullopt;
}

}  // namespace pk10
