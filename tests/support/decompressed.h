#pragma once

// Reply bodies in br and gzip back to their text, to compare with the plain reply. Link the
// test with libbrotlidec (PkgConfig::BROTLIDEC); zlib comes with the test support.
#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pk10::testing {

// The text of a whole gzip member; nullopt when `bytes` are not one, or run past its end.
inline std::optional<std::string> gunzipped(std::string_view bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    // zlib takes its input through a pointer to non-const unless built with ZLIB_CONST.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string text;
    int status = Z_OK;
    while (status == Z_OK) {
        char chunk[16384];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(chunk, sizeof chunk - stream.avail_out);
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional<std::string>(text) : std::nullopt;
}

// The text of a whole brotli stream; nullopt when `bytes` are not one, or run past its end.
inline std::optional<std::string> unbrotlied(std::string_view bytes) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) {
        return std::nullopt;
    }
    std::size_t availableIn = bytes.size();
    const auto* nextIn = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::string text;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[16384];
        std::size_t availableOut = sizeof chunk;
        std::uint8_t* nextOut = chunk;
        result = BrotliDecoderDecompressStream(decoder, &availableIn, &nextIn, &availableOut,
                                               &nextOut, nullptr);
        text.append(reinterpret_cast<const char*>(chunk), sizeof chunk - availableOut);
    }
    BrotliDecoderDestroyInstance(decoder);
    const bool whole = result == BROTLI_DECODER_RESULT_SUCCESS && availableIn == 0;
    return whole ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace pk10::testing
