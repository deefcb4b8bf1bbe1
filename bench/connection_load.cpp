// Connection-shaped load on a running service (bench/service_load.sh drives it):
//   herd  HOST PORT N full|get PATH  N clients released at one instant, each on new
//         connections: "full" is a newestdraw call (call key, then the encrypted call),
//         "get" two GETs of PATH. Prints served/failed and latency percentiles.
//   slow  HOST PORT N SECONDS        N clients sending a request head one line every 2 s.
//   idle  HOST PORT N SECONDS        N connections opened and held without a request; prints
//         "holding N" once they are all open.
//   probe HOST PORT N PATH           N GETs of PATH one after another (10 ms apart), each on a
//         new connection, as an ordinary client polls: latency percentiles.
//   herd-poll HOST PORT N http|https [CAFILE] [ROUNDS] [--step]  ROUNDS (2) herds one after
//         another of N clients released at one instant, each doing one poll of the desktop
//         program on one kept-alive connection: GET /newphase.php, then a full call on
//         /draw.php. With https the certificate is checked against CAFILE and the host, and
//         each client resumes in a round the TLS session of its previous one. Prints per round
//         served/failed, latency percentiles, full handshakes and resumed sessions. --step
//         prints "ready R" before each round and starts it on a line from stdin, so a caller
//         can read CPU counters around each round.
#include <openssl/ssl.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "percentiles.h"
#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_request.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using pk10::bench::Percentiles;
using pk10::bench::percentiles;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Clock = std::chrono::steady_clock;
constexpr auto kAwait = asio::use_awaitable;

struct Target {
    tcp::endpoint endpoint;
    std::string host;     // the Host header: address and port
    std::string address;  // the name the certificate must carry
};

// The first thing that went wrong, for the summary line.
std::string firstFailure;
void noteFailure(const std::string& what) {
    if (firstFailure.empty()) {
        firstFailure = what;
    }
}

// One request on a new connection; nullopt when it fails.
asio::awaitable<std::optional<Response>> exchange(const Target& target, Request request) {
    boost::system::error_code error;
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(std::chrono::seconds(30));
    co_await stream.async_connect(target.endpoint, asio::redirect_error(kAwait, error));
    if (error) {
        noteFailure("connect: " + error.message());
        co_return std::nullopt;
    }
    request.set(http::field::host, target.host);
    request.prepare_payload();
    co_await http::async_write(stream, request, asio::redirect_error(kAwait, error));
    beast::flat_buffer buffer;
    Response response;
    if (!error) {
        co_await http::async_read(stream, buffer, response, asio::redirect_error(kAwait, error));
    }
    if (error || response.result_int() != 200) {
        noteFailure(error ? "exchange: " + error.message()
                          : "status " + std::to_string(response.result_int()));
        co_return std::nullopt;
    }
    stream.socket().shutdown(tcp::socket::shutdown_both, error);
    co_return response;
}

Request post(const std::string& path, std::string body, const std::string& cookie = {}) {
    Request request{http::verb::post, path, 11};
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    if (!cookie.empty()) {
        request.set(http::field::cookie, cookie);
    }
    request.body() = std::move(body);
    return request;
}

// A call key, then the encrypted "newestdraw" with the key's cookie; send(request) is one
// exchange, on a connection of its own or on the caller's.
template <class Send>
asio::awaitable<bool> fullCall(Send send, const std::string& path, int nonce) {
    auto keyReply = co_await send(post(path, "DATA=GETRAND?1500000000"));
    pk10::JsonReply reply;
    if (!keyReply || !reply.parse(keyReply->body()) || !reply.isOk()) {
        co_return false;
    }
    const std::string key =
        pk10::rc4(pk10::protocolKey(), pk10::hexToBytes(reply.memberText("data")));
    const std::string cookie(keyReply->at(http::field::set_cookie));
    const std::string json = R"({"rand":")" + std::to_string(nonce) +
                             R"(","funname":"newestdraw","appid":"1112","param":[]})";
    auto callReply = co_await send(
        post(path, "DATA=" + pk10::ServiceRequest::encryptBody(pk10::urlEscape(json), key),
             cookie.substr(0, cookie.find(';'))));
    co_return callReply&& reply.parse(callReply->body()) && reply.isOk();
}

asio::awaitable<bool> fullCall(const Target& target, const std::string& path, int nonce) {
    co_return co_await fullCall(
        [&](Request request) { return exchange(target, std::move(request)); }, path, nonce);
}

asio::awaitable<bool> twoGets(const Target& target, const std::string& path) {
    for (int i = 0; i < 2; ++i) {
        if (!co_await exchange(target, {http::verb::get, path, 11})) {
            co_return false;
        }
    }
    co_return true;
}

int herd(const Target& target, int count, bool full, const std::string& path) {
    asio::io_context context;
    std::vector<double> millis;
    int failed = 0;
    const Clock::time_point release = Clock::now();
    for (int i = 0; i < count; ++i) {
        asio::co_spawn(
            context,
            [&, i]() -> asio::awaitable<void> {
                const bool ok = full ? co_await fullCall(target, path, i % 10000)
                                     : co_await twoGets(target, path);
                if (ok) {
                    millis.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - release).count());
                } else {
                    ++failed;
                }
            },
            asio::detached);
    }
    context.run();
    const Percentiles latency = percentiles(millis);
    std::printf("served %zu failed %d p50 %.1f ms p99 %.1f ms max %.1f ms%s%s\n", millis.size(),
                failed, latency.p50, latency.p99, latency.max,
                firstFailure.empty() ? "" : ", first failure: ", firstFailure.c_str());
    return failed == 0 ? 0 : 1;
}

// Ordinary clients meanwhile: GETs one after another, each on a new connection.
int probe(const Target& target, int count, const std::string& path) {
    asio::io_context context;
    std::vector<double> millis;
    int failed = 0;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            for (int i = 0; i < count; ++i) {
                const Clock::time_point start = Clock::now();
                if (co_await exchange(target, {http::verb::get, path, 11})) {
                    millis.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                } else {
                    ++failed;
                }
                pause.expires_after(std::chrono::milliseconds(10));
                boost::system::error_code error;
                co_await pause.async_wait(asio::redirect_error(kAwait, error));
            }
        },
        asio::detached);
    context.run();
    const Percentiles latency = percentiles(millis);
    std::printf("answered %zu failed %d p50 %.2f ms p99 %.2f ms max %.2f ms%s%s\n", millis.size(),
                failed, latency.p50, latency.p99, latency.max,
                firstFailure.empty() ? "" : ", first failure: ", firstFailure.c_str());
    return failed == 0 ? 0 : 1;
}

int hold(const Target& target, int count, int seconds, bool slow) {
    asio::io_context context;
    int open = 0;
    int closedEarly = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < count; ++i) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                boost::system::error_code error;
                tcp::socket socket(co_await asio::this_coro::executor);
                co_await socket.async_connect(target.endpoint, asio::redirect_error(kAwait, error));
                if (error) {
                    ++closedEarly;
                    co_return;
                }
                if (++open == count) {
                    std::printf("holding %d\n", open);
                    std::fflush(stdout);
                }
                asio::steady_timer timer(socket.get_executor());
                std::string line = "GET / HTTP/1.1\r\n";
                int lines = 0;
                while (Clock::now() < end) {
                    if (slow) {
                        co_await asio::async_write(socket, asio::buffer(line),
                                                   asio::redirect_error(kAwait, error));
                        if (error) {
                            ++closedEarly;
                            co_return;
                        }
                        line = "X-Line-" + std::to_string(++lines) + ": slow\r\n";
                    }
                    timer.expires_at(std::min(end, Clock::now() + std::chrono::seconds(2)));
                    co_await timer.async_wait(asio::redirect_error(kAwait, error));
                }
            },
            asio::detached);
    }
    context.run();
    std::printf("open %d closed-early %d\n", open, closedEarly);
    return 0;
}

// One client's connection, kept alive for every request of its poll.
template <class Stream>
class Connection {
public:
    Connection(Stream& stream, const Target& target) : stream_(stream), target_(target) {}

    asio::awaitable<std::optional<Response>> send(Request request) {
        request.set(http::field::host, target_.host);
        request.keep_alive(true);
        request.prepare_payload();
        boost::system::error_code error;
        co_await http::async_write(stream_, request, asio::redirect_error(kAwait, error));
        Response response;
        if (!error) {
            co_await http::async_read(stream_, buffer_, response,
                                      asio::redirect_error(kAwait, error));
        }
        if (error || response.result_int() != 200) {
            noteFailure(error ? "exchange: " + error.message()
                              : "status " + std::to_string(response.result_int()));
            co_return std::nullopt;
        }
        co_return response;
    }

private:
    Stream& stream_;
    const Target& target_;
    beast::flat_buffer buffer_;
};

// What the desktop program does when its countdown has run out: the newest period, then the
// draw, all on one connection.
template <class Stream>
asio::awaitable<bool> pollOn(Stream& stream, const Target& target, int nonce) {
    Connection<Stream> connection(stream, target);
    if (!co_await connection.send({http::verb::get, "/newphase.php", 11})) {
        co_return false;
    }
    co_return co_await fullCall(
        [&](Request request) { return connection.send(std::move(request)); }, "/draw.php", nonce);
}

struct PollResult {
    bool ok = false;
    bool handshaken = false;  // over TLS: whether a handshake was completed
    bool resumed = false;
    Clock::time_point answered;
};

asio::awaitable<PollResult> plainPoll(const Target& target, int nonce) {
    boost::system::error_code error;
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(std::chrono::seconds(30));
    co_await stream.async_connect(target.endpoint, asio::redirect_error(kAwait, error));
    if (error) {
        noteFailure("connect: " + error.message());
        co_return PollResult{};
    }
    PollResult result;
    result.ok = co_await pollOn(stream, target, nonce);
    result.answered = Clock::now();
    stream.socket().shutdown(tcp::socket::shutdown_both, error);
    co_return result;
}

struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

// Over TLS, offering the session this client kept from its previous poll.
asio::awaitable<PollResult> tlsPoll(const Target& target, ssl::context& tls, Session& session,
                                    int nonce) {
    boost::system::error_code error;
    beast::ssl_stream<beast::tcp_stream> stream(co_await asio::this_coro::executor, tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    SSL* handle = stream.native_handle();
    // An address is checked against the certificate's IP entries, a name against its DNS ones.
    if (SSL_set1_host(handle, target.address.c_str()) != 1 ||
        (session && SSL_set_session(handle, session.get()) != 1)) {
        noteFailure("TLS set-up");
        co_return PollResult{};
    }
    co_await beast::get_lowest_layer(stream).async_connect(target.endpoint,
                                                           asio::redirect_error(kAwait, error));
    if (!error) {
        co_await stream.async_handshake(ssl::stream_base::client,
                                        asio::redirect_error(kAwait, error));
    }
    if (error) {
        noteFailure("connect: " + error.message());
        co_return PollResult{};
    }
    PollResult result;
    result.handshaken = true;
    result.resumed = SSL_session_reused(handle) == 1;
    result.ok = co_await pollOn(stream, target, nonce);
    result.answered = Clock::now();
    if (result.ok) {
        // Taken after the replies: TLS 1.3 sends its session tickets after the handshake.
        session.reset(SSL_get1_session(handle));
    }
    // close_notify, so the session stays resumable.
    co_await stream.async_shutdown(asio::redirect_error(kAwait, error));
    co_return result;
}

int herdPoll(const Target& target, int count, std::optional<std::string> caFile, int rounds,
             bool step) {
    std::optional<ssl::context> tls;
    if (caFile) {
        tls.emplace(ssl::context::tls_client);
        tls->load_verify_file(*caFile);
        tls->set_verify_mode(ssl::verify_peer);
        // A peer that closes without close_notify must not spoil the session kept.
        SSL_CTX_set_options(tls->native_handle(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    std::vector<Session> sessions(static_cast<std::size_t>(count));
    int status = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (step) {
            std::printf("ready %d\n", round);
            std::fflush(stdout);
            std::string line;
            std::getline(std::cin, line);
        }
        asio::io_context context;
        std::vector<double> millis;
        int failed = 0;
        int full = 0;
        int resumed = 0;
        firstFailure.clear();
        const Clock::time_point release = Clock::now();
        for (int i = 0; i < count; ++i) {
            asio::co_spawn(
                context,
                [&, i]() -> asio::awaitable<void> {
                    const PollResult result =
                        tls ? co_await tlsPoll(target, *tls, sessions[static_cast<std::size_t>(i)],
                                               i % 10000)
                            : co_await plainPoll(target, i % 10000);
                    if (result.handshaken) {
                        ++(result.resumed ? resumed : full);
                    }
                    if (result.ok) {
                        millis.push_back(
                            std::chrono::duration<double, std::milli>(result.answered - release)
                                .count());
                    } else {
                        ++failed;
                    }
                },
                asio::detached);
        }
        context.run();
        const Percentiles latency = percentiles(millis);
        std::printf(
            "round %d served %zu failed %d p50 %.1f ms p99 %.1f ms full-handshakes %d resumed "
            "%d%s%s\n",
            round, millis.size(), failed, latency.p50, latency.p99, full, resumed,
            firstFailure.empty() ? "" : ", first failure: ", firstFailure.c_str());
        std::fflush(stdout);
        status = failed == 0 ? status : 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: pk10-connection-load herd HOST PORT N full|get PATH\n"
                     "       pk10-connection-load slow|idle HOST PORT N SECONDS\n"
                     "       pk10-connection-load probe HOST PORT N PATH\n"
                     "       pk10-connection-load herd-poll HOST PORT N http|https [CAFILE] "
                     "[ROUNDS] [--step]\n");
        return 2;
    }
    const std::string mode = argv[1];
    Target target{
        {asio::ip::make_address(argv[2]), static_cast<unsigned short>(std::stoi(argv[3]))},
        std::string(argv[2]) + ":" + argv[3],
        argv[2]};
    const int count = std::stoi(argv[4]);
    if (mode == "herd-poll" && argc >= 6) {
        const std::string scheme = argv[5];
        std::vector<std::string> rest(argv + 6, argv + argc);
        const bool step = std::erase(rest, "--step") > 0;
        std::optional<std::string> caFile;
        if (scheme == "https" && !rest.empty()) {
            caFile = rest.front();
            rest.erase(rest.begin());
        }
        if ((scheme == "http" || caFile) && rest.size() <= 1) {
            return herdPoll(target, count, caFile, rest.empty() ? 2 : std::stoi(rest.front()),
                            step);
        }
    }
    if (mode == "herd" && argc >= 7) {
        return herd(target, count, std::string(argv[5]) == "full", argv[6]);
    }
    if (mode == "probe" && argc >= 6) {
        return probe(target, count, argv[5]);
    }
    if (argc >= 6 && (mode == "slow" || mode == "idle")) {
        return hold(target, count, std::stoi(argv[5]), mode == "slow");
    }
    std::fprintf(stderr, "pk10-connection-load: unknown mode %s\n", mode.c_str());
    return 2;
}
