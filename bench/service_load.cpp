// Full-call load on a running pk10-service: "newestdraw" calls, each a call-key exchange plus
// the encrypted call, with the reply decrypted and checked.
//   client mode: the desktop program's ServiceClient over libcurl, a new connection per call,
//   THREADS threads;
//   keepalive mode: the same two requests built with the client's own codec (a fresh call key
//   and its own encryption for every call), on THREADS kept-alive connections served by one
//   epoll loop per core, as wrk drives its connections: the figure is the service's, not the
//   load client's or the TCP handshakes'. Each request leaves in one write, as libcurl sends a
//   small POST.
// Usage: pk10-service-load INIT_URL [THREADS] [SECONDS] [client|keepalive] [LOOPS];
// prints "calls/s N failures N client-cpu-us N" (the load client's own CPU time per call).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/curl_transport.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_client.h"
#include "protocol/service_request.h"

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The text of member `name` in a reply envelope the service wrote ({"errcode":..,"msg":"",
// "data":"HEX"}): its strings are hex or plain, so the first `"name":"` and the next quote
// bound it. nullopt when the reply is no success or has no such member.
std::optional<std::string_view> successData(std::string_view body) {
    if (!body.starts_with(R"({"errcode":0,)") && !body.starts_with(R"({"errcode":"0",)")) {
        return std::nullopt;
    }
    constexpr std::string_view kData = R"("data":")";
    const std::size_t at = body.find(kData);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    body.remove_prefix(at + kData.size());
    const std::size_t end = body.find('"');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return body.substr(0, end);
}

struct Target {
    sockaddr_in address{};
    std::string path;
    std::string hostHeader;  // HOST:PORT
};

// One kept-alive connection making full calls one after another: call key, call, check. A
// step starts when the whole reply to the last one is in; replies are parsed in place.
class CallConnection {
public:
    CallConnection(const Target& target, int nonce) : target_(target), nonce_(nonce) {}
    ~CallConnection() { disconnect(); }
    CallConnection(const CallConnection&) = delete;
    CallConnection& operator=(const CallConnection&) = delete;

    int fd() const { return sock_; }

    // Connects and sends the first request; false when the service cannot be reached.
    bool begin(int epoll) {
        epoll_ = epoll;
        return connectNow() && sendKeyRequest();
    }

    // The socket is readable: reads once and goes on with every whole reply. Counts each
    // finished call in `calls` or `failures`.
    void onReadable(long& calls, long& failures) {
        if (in_.size() - end_ < kReadSize) {
            // Move what is left of the last reply to the front (replies are small).
            std::copy(in_.begin() + static_cast<std::ptrdiff_t>(consumed_),
                      in_.begin() + static_cast<std::ptrdiff_t>(end_), in_.begin());
            end_ -= consumed_;
            consumed_ = 0;
            if (in_.size() - end_ < kReadSize) {
                in_.resize(end_ + kReadSize);
            }
        }
        const ssize_t n = ::recv(sock_, in_.data() + end_, in_.size() - end_, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            ++failures;  // closed in the middle of a call
            reconnect(failures);
            return;
        }
        end_ += static_cast<std::size_t>(n);
        Reply reply;
        while (takeReply(reply)) {
            bool ok = false;
            if (!waitingCall_) {
                ok = !closeAfter_ && sendCall(reply);
                if (!ok) {
                    ++failures;
                }
            } else {
                ++(checkCall(reply.body) ? calls : failures);
                ok = !closeAfter_ && sendKeyRequest();
            }
            if (!ok) {
                reconnect(failures);
                return;
            }
        }
    }

private:
    static constexpr std::size_t kReadSize = 16 * 1024;

    struct Reply {
        std::string_view setCookie;
        std::string_view body;
    };

    bool connectNow() {
        sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        if (sock_ < 0 || ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            ::connect(sock_, reinterpret_cast<const sockaddr*>(&target_.address),
                      sizeof target_.address) != 0) {
            disconnect();
            return false;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = this;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock_, &event) != 0) {
            disconnect();
            return false;
        }
        consumed_ = 0;
        end_ = 0;
        return true;
    }
    void disconnect() {
        if (sock_ >= 0) {
            ::close(sock_);  // also leaves the epoll set
        }
        sock_ = -1;
    }
    void reconnect(long& failures) {
        disconnect();
        if (!connectNow() || !sendKeyRequest()) {
            ++failures;
            disconnect();
        }
    }

    // The request as the earlier blocking client wrote it, in one buffer and one write.
    bool sendPost(std::string_view body, std::string_view cookie) {
        out_.clear();
        out_ += "POST ";
        out_ += target_.path;
        out_ += " HTTP/1.1\r\nAccept: */*\r\nContent-Length: ";
        char digits[24];
        out_.append(digits, std::to_chars(digits, digits + sizeof digits, body.size()).ptr);
        out_ += "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
        if (!cookie.empty()) {
            out_ += "Cookie: ";
            out_ += cookie;
            out_ += "\r\n";
        }
        out_ += "Host: ";
        out_ += target_.hostHeader;
        out_ += "\r\nUser-Agent: pk10-service-load\r\n\r\n";
        out_ += body;
        // A few hundred bytes on an idle connection: the kernel takes them at once, and the
        // service answers only after the whole request, so blocking here never deadlocks.
        std::string_view data = out_;
        while (!data.empty()) {
            const ssize_t n = ::send(sock_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool sendKeyRequest() {
        waitingCall_ = false;
        return sendPost("DATA=GETRAND?1500000000", {});
    }

    bool sendCall(const Reply& keyReply) {
        const auto data = successData(keyReply.body);
        if (!data) {
            return false;
        }
        const std::string key = pk10::protocolCipher().crypt(pk10::hexToBytes(*data));
        nonce_ = (nonce_ + 7) % 10000;
        json_.assign(R"({"rand":")");
        char digits[16];
        json_.append(digits, std::to_chars(digits, digits + sizeof digits, nonce_).ptr);
        json_ += R"(","funname":"newestdraw","appid":"1112","param":[]})";
        body_.assign("DATA=");
        body_ += pk10::ServiceRequest::encryptBody(pk10::urlEscape(json_), key);
        const std::string_view cookie = keyReply.setCookie.substr(0, keyReply.setCookie.find(';'));
        cookie_.assign(cookie);
        waitingCall_ = true;
        return sendPost(body_, cookie_);
    }

    bool checkCall(std::string_view body) const {
        const auto data = successData(body);
        if (!data) {
            return false;
        }
        const std::string payload = pk10::ServiceRequest::decryptData(*data, nonce_);
        return payload.starts_with(R"({"data":")") &&
               std::count(payload.begin(), payload.end(), '|') == 14;
    }

    // The next whole reply in the buffer; its views live until the next read.
    bool takeReply(Reply& reply) {
        if (consumed_ == end_) {
            consumed_ = 0;
            end_ = 0;
        }
        const std::string_view buffered(in_.data() + consumed_, end_ - consumed_);
        const std::size_t headerEnd = buffered.find("\r\n\r\n");
        if (headerEnd == std::string_view::npos) {
            return false;
        }
        const std::string_view head = buffered.substr(0, headerEnd);
        if (!head.starts_with("HTTP/1.1 200")) {
            reply = {};
            closeAfter_ = true;  // the service refused; start afresh
            return true;
        }
        std::size_t length = 0;
        reply = {};
        closeAfter_ = false;
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
            const std::size_t next = head.find("\r\n", at + 2);
            const std::string_view line = head.substr(at + 2, next - (at + 2));
            at = next;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            const std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            if (sameLetters(name, "Content-Length")) {
                std::from_chars(value.data(), value.data() + value.size(), length);
            } else if (sameLetters(name, "Set-Cookie")) {
                reply.setCookie = value;
            } else if (sameLetters(name, "Connection")) {
                closeAfter_ = sameLetters(value, "close");
            }
        }
        const std::size_t bodyStart = headerEnd + 4;
        if (buffered.size() < bodyStart + length) {
            return false;
        }
        reply.body = buffered.substr(bodyStart, length);
        consumed_ += bodyStart + length;
        return true;
    }

    const Target& target_;
    int nonce_;
    int epoll_ = -1;
    int sock_ = -1;
    std::vector<char> in_ = std::vector<char>(4 * kReadSize);
    std::size_t consumed_ = 0;  // what the replies taken used of in_
    std::size_t end_ = 0;       // what was received
    std::string out_;
    std::string json_;
    std::string body_;
    std::string cookie_;
    bool waitingCall_ = false;
    bool closeAfter_ = false;
};

// One event loop driving `connections` connections until `stop`.
void runLoop(const Target& target, int connections, int firstNonce, const std::atomic<bool>& stop,
             std::atomic<long>& callsTotal, std::atomic<long>& failuresTotal) {
    long calls = 0;
    long failures = 0;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<std::unique_ptr<CallConnection>> open;
    for (int i = 0; i < connections; ++i) {
        open.push_back(std::make_unique<CallConnection>(target, firstNonce + i));
        if (!open.back()->begin(epoll)) {
            ++failures;
        }
    }
    epoll_event events[256];
    while (!stop.load(std::memory_order_relaxed)) {
        const int n = ::epoll_wait(epoll, events, 256, 50);
        for (int i = 0; i < n; ++i) {
            static_cast<CallConnection*>(events[i].data.ptr)->onReadable(calls, failures);
        }
    }
    open.clear();
    ::close(epoll);
    callsTotal += calls;
    failuresTotal += failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: pk10-service-load INIT_URL [THREADS] [SECONDS] [client|keepalive] "
                     "[LOOPS]\n");
        return 2;
    }
    const std::string initUrl = argv[1];
    const int threads = argc > 2 ? std::stoi(argv[2]) : 4;
    const int seconds = argc > 3 ? std::stoi(argv[3]) : 10;
    const bool keepAlive = argc > 4 && std::string(argv[4]) == "keepalive";
    const int loops = std::clamp(
        argc > 5 ? std::stoi(argv[5]) : static_cast<int>(std::thread::hardware_concurrency()), 1,
        std::max(1, threads));

    std::atomic<long> calls{0};
    std::atomic<long> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    Target target;
    if (keepAlive) {
        // http://HOST:PORT/PATH
        const std::size_t hostEnd = initUrl.find('/', 7);
        const std::size_t colon = initUrl.rfind(':', hostEnd);
        const std::string host = initUrl.substr(7, colon - 7);
        const int port = std::stoi(initUrl.substr(colon + 1, hostEnd - colon - 1));
        target.address.sin_family = AF_INET;
        target.address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &target.address.sin_addr) != 1) {
            std::fprintf(stderr, "not an IPv4 address: %s\n", host.c_str());
            return 2;
        }
        target.path = initUrl.substr(hostEnd);
        target.hostHeader = host + ":" + std::to_string(port);
        for (int i = 0; i < loops; ++i) {
            const int share = threads / loops + (i < threads % loops ? 1 : 0);
            workers.emplace_back(
                [&, i, share] { runLoop(target, share, i * 1000, stop, calls, failures); });
        }
    }
    for (int i = 0; i < threads && !keepAlive; ++i) {
        workers.emplace_back([&] {
            pk10::NoEventPump pump;
            pk10::SystemClock clock;
            pk10::SystemUptime uptime;
            pk10::CurlTransport transport(pump);
            pk10::ServiceClient client(transport, clock, uptime, pump);
            if (!client.init(initUrl, 1112)) {
                std::fprintf(stderr, "init failed: %s\n", client.lastError().c_str());
                ++failures;
                return;
            }
            std::vector<std::string> fields;
            while (!stop) {
                if (client.newestDraw(fields) && fields.size() == 8) {
                    ++calls;
                } else {
                    ++failures;
                }
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpuMicros =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    std::printf("calls/s %.0f failures %ld client-cpu-us %.1f\n",
                static_cast<double>(calls) / elapsed, failures.load(),
                calls > 0 ? cpuMicros / static_cast<double>(calls) : 0.0);
    return failures == 0 ? 0 : 1;
}
