#include "server/calls/request_decoder.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"

namespace pk10 {
namespace {

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decodes hex text into its own start; false when a digit is not hex or the count is odd.
bool hexToBytesInPlace(std::string& text) {
    if (!strictHexInto(text, text.data())) {
        return false;
    }
    text.resize(text.size() / 2);
    return true;
}

// Percent escapes undone in place (the text only shrinks). False on a broken escape.
bool percentDecodeInPlace(std::string& text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++out) {
        if (text[i] != '%') {
            text[out] = text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if ((high | low) < 0) {
            return false;
        }
        text[out] = static_cast<char>(high * 16 + low);
        i += 2;
    }
    text.resize(out);
    return true;
}

// Reads the members of a usual request while the JSON parser checks the text, without
// building a document: "rand", "funname" and "appid" once each as strings, and "param" once as
// an array of strings; other members are passed over. Anything else (a repeated or differently
// typed member, deep nesting) is left to the document reader, which gives the exact error and
// log text for it.
class UsualCallReader : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    // Depth of the document reader's own limit: deeper texts go to it to be refused.
    static constexpr int kMaxDepth = 512;

    std::string rand;
    FunctionCall& call;
    bool unusual = false;

    explicit UsualCallReader(FunctionCall& target) : call(target) {}

    bool complete() const { return !unusual && seen_ == kAll; }

    bool null() override { return plain(); }
    bool boolean(bool) override { return plain(); }
    bool number_integer(number_integer_t) override { return plain(); }
    bool number_unsigned(number_unsigned_t) override { return plain(); }
    bool number_float(number_float_t, const string_t&) override { return plain(); }
    bool binary(binary_t&) override { return plain(); }
    bool string(string_t& value) override {
        if (depth_ == 2 && inParams_) {
            call.params.push_back(value);
            return true;
        }
        if (depth_ != 1) {
            return true;
        }
        switch (member_) {
            case Member::Rand:
                rand = value;
                break;
            case Member::Funname:
                call.funname = value;
                break;
            case Member::AppId:
                call.appId = value;
                break;
            case Member::Param:
                return giveUp();
            case Member::Other:
                break;
        }
        return true;
    }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ != 1) {
            return true;
        }
        member_ = name == "rand"      ? Member::Rand
                  : name == "funname" ? Member::Funname
                  : name == "appid"   ? Member::AppId
                  : name == "param"   ? Member::Param
                                      : Member::Other;
        const unsigned bit = bitOf(member_);
        if ((seen_ & bit) != 0) {
            return giveUp();
        }
        seen_ |= bit;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Member { Rand, Funname, AppId, Param, Other };
    static constexpr unsigned kAll = 0xF;
    static unsigned bitOf(Member member) {
        return member == Member::Other ? 0 : 1U << static_cast<unsigned>(member);
    }

    bool giveUp() {
        unusual = true;
        return false;
    }
    // A value other than a string.
    bool plain() {
        const bool knownMember = depth_ == 1 && member_ != Member::Other;
        const bool param = depth_ == 2 && inParams_;
        return !(knownMember || param) || giveUp();
    }
    bool open(bool array) {
        if (++depth_ > kMaxDepth) {
            return giveUp();
        }
        if (depth_ == 1) {
            return !array || giveUp();  // the root is an object
        }
        if (depth_ == 2 && member_ != Member::Other) {
            if (!array || member_ != Member::Param) {
                return giveUp();
            }
            inParams_ = true;
            return true;
        }
        return !(inParams_ && depth_ == 3) || giveUp();
    }
    bool close() {
        if (depth_ == 2) {
            inParams_ = false;
        }
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool inParams_ = false;
    Member member_ = Member::Other;
    unsigned seen_ = 0;
};

// The members from the document reader, for requests the usual reader leaves to it.
ServiceError readCallDocument(std::string_view json, std::string& rand, FunctionCall& call) {
    JsonValue request;
    if (!request.parse(json) || request.type() != json_type::kObject) {
        return ServiceError::Undecryptable;
    }
    int randType = json_type::kNone;
    int funType = json_type::kNone;
    int appType = json_type::kNone;
    rand = request.memberText("rand", &randType);
    call.funname = request.memberText("funname", &funType);
    call.appId = request.memberText("appid", &appType);
    JsonArray params;
    if (randType != json_type::kString || funType != json_type::kString ||
        appType != json_type::kString || !request.memberValue("param", params)) {
        return ServiceError::Malformed;
    }
    std::vector<int> types;
    if (params.elements(call.params, types) < 0 ||
        std::any_of(types.begin(), types.end(), [](int t) { return t != json_type::kString; })) {
        return ServiceError::Malformed;
    }
    return ServiceError::None;
}

}  // namespace

std::optional<FormBody> parseFormBody(std::string_view body) {
    constexpr std::string_view kField = "DATA=";
    constexpr std::string_view kCallKey = "GETRAND?";
    if (!body.starts_with(kField)) {
        return std::nullopt;
    }
    body.remove_prefix(kField.size());
    if (body.starts_with(kCallKey)) {
        std::string_view seconds = body.substr(kCallKey.size());
        // The client's clock may be set before 1970 local time; a sign is allowed.
        if (!isDigits(seconds.starts_with('-') ? seconds.substr(1) : seconds)) {
            return std::nullopt;
        }
        return FormBody{FormBody::Kind::CallKey, seconds};
    }
    if (body.empty()) {
        return std::nullopt;
    }
    return FormBody{FormBody::Kind::Function, body};
}

bool strictHexInto(std::string_view hex, char* out) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    const std::size_t count = hex.size() / 2;
    // A bad digit is seen once at the end: no branch per byte. Each byte is written after both
    // of its digits are read, so `out` may be the start of `hex`.
    int bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int high = hexDigitValue(hex[2 * i]);
        const int low = hexDigitValue(hex[2 * i + 1]);
        bad |= high | low;
        out[i] = static_cast<char>(high * 16 + low);
    }
    return bad >= 0;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out(text);
    if (!percentDecodeInPlace(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> decodeBodyHex(std::string_view hex) {
    std::string bytes(hex);
    if (!hexToBytesInPlace(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

DecodedCall decodeFunctionRequest(std::string_view hex, std::string_view callKey) {
    std::optional<std::string> bytes = decodeBodyHex(hex);
    if (!bytes) {
        DecodedCall result;
        result.error = ServiceError::BadHex;
        return result;
    }
    return decodeFunctionBytes(std::move(*bytes), callKey);
}

DecodedCall decodeFunctionBytes(std::string text, std::string_view callKey) {
    DecodedCall result;
    // Every step works in this one buffer, each leaving its output at the start.
    rc4InPlace(callKey, text.data(), text.size());
    if (!hexToBytesInPlace(text)) {
        result.error = ServiceError::Undecryptable;
        return result;
    }
    protocolCipher().crypt(text, text.data());
    // A NUL byte is never valid JSON, but the parser would stop reading at it.
    if (!percentDecodeInPlace(text) || !text.starts_with('{') ||
        text.find('\0') != std::string::npos) {
        result.error = ServiceError::Undecryptable;
        return result;
    }

    UsualCallReader reader(result.call);
    std::string rand;
    const bool parsed = nlohmann::ordered_json::sax_parse(text, &reader);
    if (parsed && reader.complete()) {
        rand = std::move(reader.rand);
    } else if (!parsed && !reader.unusual) {
        result.call = FunctionCall{};
        result.error = ServiceError::Undecryptable;
        return result;
    } else {
        result.call = FunctionCall{};
        result.error = readCallDocument(text, rand, result.call);
        if (result.error != ServiceError::None) {
            return result;
        }
    }
    // The client's nonce is 0..9999; more digits could not come from it.
    if (!isDigits(rand) || rand.size() > 4) {
        result.error = ServiceError::BadParameters;
        return result;
    }
    result.call.nonce = std::stoi(rand);
    return result;
}

std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
    }
    return {};
}

}  // namespace pk10
