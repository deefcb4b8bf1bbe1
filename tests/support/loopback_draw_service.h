/*
 * Runs the draw-service side of the protocol over a LoopbackHttpServer whose handler is route. A
 * POST to /draw either hands out a call key (a body starting DATA=GETRAND?) or decrypts a function
 * request with the key bound to its PK10SID cookie, records it as a Call and answers with the
 * test's handler. A GET to /newphase returns newphaseBody. Each key serves one function request
 * and is then dropped. callKeyMode, functionMode and failFirstCalls swap either answer for a
 * canned failure, and the counters are atomics so a test can read them while the server threads
 * run.
 */
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "tests/support/loopback_http_server.h"

namespace pk10::testing {

// A small stand-in for the draw service on a free 127.0.0.1 port, following the protocol: it
// issues call keys bound to a PK10SID cookie, decrypts function requests and answers them with
// what the test's handler returns. Each step can be told to misbehave.
class LoopbackDrawService {
public:
    // What the test sees of one function request.
    struct Call {
        std::string funname;
        std::string rand;
        std::string appid;
        std::vector<std::string> params;
        std::string bodyJson;
    };
    // What the handler answers: a raw body, or an envelope built by the helpers below.
    using Handler = std::function<std::string(const Call&)>;

    // How the call-key step or the function step answers.
    enum class Mode { Normal, EmptyBody, NotJson, ServiceError };

    // Copying is deleted because the server's handler captures this, so a copy would route its
    // requests into the original's state.
    LoopbackDrawService() = default;
    LoopbackDrawService(const LoopbackDrawService&) = delete;
    LoopbackDrawService& operator=(const LoopbackDrawService&) = delete;

    std::string baseUrl() const { return server_.baseUrl(); }
    std::string drawUrl() const { return baseUrl() + "/draw"; }
    std::string newphaseUrl() const { return baseUrl() + "/newphase"; }

    // Builds the errcode/msg/data envelope that both steps answer with; envelope("0", "", "") is
    // the default handler's empty success.
    static std::string envelope(std::string_view errcode, std::string_view msg,
                                std::string_view data) {
        JsonValue reply;
        reply.reset();
        reply.setMember("errcode", errcode);
        reply.setMember("msg", msg);
        reply.setMember("data", data);
        return reply.toText();
    }
    // The reply data layers: hex(RC4 protocol key(hex(RC4 reply key(text)))).
    static std::string encryptData(std::string_view text, std::string_view rand) {
        // rand must be decimal text, since std::stoi throws on anything else. The reply key comes
        // from that number, so a reply must be built with the rand of the call it answers.
        const std::string inner = bytesToHex(rc4(replyKey(std::stoi(std::string(rand))), text));
        return bytesToHex(rc4(protocolKey(), inner));
    }
    // A success envelope with the encrypted JSON payload.
    static std::string okEncrypted(const Call& call, std::string_view payloadJson) {
        return envelope("0", "", encryptData(payloadJson, call.rand));
    }

    // A successful "init" reply pointing the client at this stand-in.
    std::string initReply(const Call& call, std::string_view version,
                          std::string_view advert) const {
        JsonValue settings;
        settings.reset();
        settings.setMember("drawurl", drawUrl());
        settings.setMember("newphase", newphaseUrl());
        settings.setMember("advert1", advert);
        settings.setMember("version", version);
        return okEncrypted(call, settings.toText());
    }

    // Set before the calls; read after them.
    Handler handler = [](const Call&) { return envelope("0", "", ""); };
    Mode callKeyMode = Mode::Normal;
    Mode functionMode = Mode::Normal;
    int failFirstCalls = 0;  // the first N function requests answer as functionMode
    std::string newphaseBody = "20170426001";

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Counted before callKeyMode is applied, so key requests answered with a canned failure count
    // too.
    int keyRequests() const { return keyRequests_; }
    // Every request that reached the service, whatever its path.
    int requests() const { return requests_; }
    // Function requests whose cookie named no live key, whether the cookie was missing, unknown or
    // already used.
    int cookieMismatches() const { return cookieMismatches_; }

private:
    // Turns each '%' that has two characters after it into one byte via parseNumber, and copies
    // every other character as it is.
    static std::string urlDecode(std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(parseNumber(text.substr(i + 1, 2), 0) & 0xFF);
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    using Reply = LoopbackHttpServer::Reply;

    static Reply jsonReply(std::string body) {
        return {200, "application/json", std::move(body), {}};
    }

    // Fills response with the canned failure for mode and returns true. For Normal it returns
    // false, so the caller goes on to the real answer.
    static bool answerAs(Mode mode, Reply& response) {
        switch (mode) {
            case Mode::Normal:
                return false;
            case Mode::EmptyBody:
                response = {200, "text/plain", "", {}};
                return true;
            case Mode::NotJson:
                response = {404, "text/html", "<html><body>404 Not Found</body></html>", {}};
                return true;
            case Mode::ServiceError:
                // A well-formed envelope with a nonzero errcode, so the client sees valid JSON
                // that still reports failure.
                response = jsonReply(envelope("1001", "应用不存在", ""));
                return true;
        }
        return false;
    }

    // Counts every request, then dispatches on the method and the path without its query. Any
    // other pair gets a bare 404 with no Content-Type, since its contentType is empty.
    Reply route(const LoopbackHttpServer::Request& request) {
        ++requests_;
        const std::string path = request.path();
        if (request.method == "POST" && path == "/draw") {
            Reply response;
            handle(request, response);
            return response;
        }
        if (request.method == "GET" && path == "/newphase") {
            std::lock_guard lock(mutex_);
            return {200, "text/plain", newphaseBody, {}};
        }
        return {404, "", "", {}};
    }

    void handle(const LoopbackHttpServer::Request& request, Reply& response) {
        constexpr std::string_view kKeyRequest = "DATA=GETRAND?";
        constexpr std::string_view kData = "DATA=";
        const std::string_view body = request.body;
        // The lock is held for the whole step, handler call included, so requests from the
        // server's two threads are handled one at a time. The handler must not call calls(), which
        // takes this same lock.
        std::lock_guard lock(mutex_);
        if (body.substr(0, kKeyRequest.size()) == kKeyRequest) {
            ++keyRequests_;
            if (answerAs(callKeyMode, response)) {
                return;
            }
            // The session and key come from the running count: the second key request gets session
            // "s2" and key "key-15554". The key goes out RC4-encrypted with the protocol key and
            // hex-encoded, and its session goes out in the cookie.
            const std::string session = "s" + std::to_string(keyRequests_);
            const std::string key = "key-" + std::to_string(keyRequests_ * 7777);
            keys_[session] = key;
            response = jsonReply(envelope("0", "", bytesToHex(rc4(protocolKey(), key))));
            response.headers.emplace_back("Set-Cookie",
                                          "PK10SID=" + session + "; path=/; HttpOnly");
            return;
        }
        // A body that starts with neither prefix gets errcode 9 and leaves the keys untouched.
        if (body.substr(0, kData.size()) != kData) {
            response = jsonReply(envelope("9", "bad request", ""));
            return;
        }
        std::string session;
        const std::string cookie = request.header("Cookie");
        // The token runs from just after PK10SID= to the next ';', or to the end of the header
        // when none follows. With no cookie, session stays empty, which never names a key since
        // keys are "s<n>".
        if (const auto at = cookie.find("PK10SID="); at != std::string::npos) {
            session = cookie.substr(at + 8, cookie.find(';', at) - at - 8);
        }
        const auto key = keys_.find(session);
        if (key == keys_.end()) {
            ++cookieMismatches_;
            response = jsonReply(envelope("2", "会话无效", ""));
            return;
        }
        // The body after DATA= is hex of RC4 under the session key. Decrypting it gives hex of RC4
        // under the protocol key, which in turn yields the URL-escaped JSON.
        const std::string inner = rc4(key->second, hexToBytes(body.substr(kData.size())));
        // Erasing makes each key single-use: a second request with the same cookie fails as a
        // mismatch.
        keys_.erase(key);
        Call call;
        call.bodyJson = urlDecode(rc4(protocolKey(), hexToBytes(inner)));
        JsonValue json;
        JsonArray params;
        json.parse(call.bodyJson);
        call.funname = json.memberText("funname");
        call.rand = json.memberText("rand");
        call.appid = json.memberText("appid");
        // The param elements are read at indices 1 through size.
        if (json.memberValue("param", params)) {
            for (int i = 1; i <= params.size(); ++i) {
                call.params.push_back(params.elementText(i));
            }
        }
        // Recorded before any canned failure, so calls() also lists requests that were made to
        // fail.
        calls_.push_back(call);
        // With failFirstCalls 0, a non-Normal functionMode answers every call. With failFirstCalls
        // 2 and ServiceError, calls 1 and 2 get errcode 1001 and call 3 reaches the handler. A
        // Normal mode always falls through to the handler.
        if (static_cast<int>(calls_.size()) <= failFirstCalls ||
            (failFirstCalls == 0 && functionMode != Mode::Normal)) {
            if (answerAs(functionMode, response)) {
                return;
            }
        }
        response = jsonReply(handler(call));
    }

    // Guards keys_, calls_ and the whole handle step. keys_ maps each session token to its
    // still-unused call key.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> keys_;
    std::vector<Call> calls_;
    std::atomic<int> keyRequests_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> cookieMismatches_{0};
    // Last, so it stops before what its handler uses goes.
    LoopbackHttpServer server_{
        [this](const LoopbackHttpServer::Request& request) { return route(request); }};
};

}  // namespace pk10::testing
