// Connection-shaped load on a running service (bench/service_load.sh drives it):
//   herd  HOST PORT N full|get PATH  N clients released at one instant, each on new
//         connections: "full" is a newestdraw call (call key, then the encrypted call),
//         "get" two GETs of PATH. Prints served/failed and latency percentiles.
//   slow  HOST PORT N SECONDS        N clients sending a request head one line every 2 s.
//   idle  HOST PORT N SECONDS        N connections opened and held without a request; prints
//         "holding N" once they are all open.
//   probe HOST PORT N PATH           N GETs of PATH one after another (10 ms apart), each on a
//         new connection, as an ordinary client polls: latency percentiles.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/crypto.h"
#include "protocol/json_value.h"
#include "protocol/protocol_keys.h"
#include "protocol/service_request.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAwait = asio::use_awaitable;

struct Target {
    tcp::endpoint endpoint;
    std::string host;
};

// The first thing that went wrong, for the summary line.
std::string firstFailure;
void noteFailure(const std::string& what) {
    if (firstFailure.empty()) {
        firstFailure = what;
    }
}

// One request on a new connection; nullopt when it fails.
asio::awaitable<std::optional<http::response<http::string_body>>> exchange(
    const Target& target, http::request<http::string_body> request) {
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
    http::response<http::string_body> response;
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

http::request<http::string_body> post(const std::string& path, std::string body,
                                      const std::string& cookie = {}) {
    http::request<http::string_body> request{http::verb::post, path, 11};
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    if (!cookie.empty()) {
        request.set(http::field::cookie, cookie);
    }
    request.body() = std::move(body);
    return request;
}

asio::awaitable<bool> fullCall(const Target& target, const std::string& path, int nonce) {
    auto keyReply = co_await exchange(target, post(path, "DATA=GETRAND?1500000000"));
    pk10::JsonReply reply;
    if (!keyReply || !reply.parse(keyReply->body()) || !reply.isOk()) {
        co_return false;
    }
    const std::string key =
        pk10::rc4(pk10::protocolKey(), pk10::hexToBytes(reply.memberText("data")));
    const std::string cookie(keyReply->at(http::field::set_cookie));
    const std::string json = R"({"rand":")" + std::to_string(nonce) +
                             R"(","funname":"newestdraw","appid":"1112","param":[]})";
    auto callReply = co_await exchange(
        target, post(path, "DATA=" + pk10::ServiceRequest::encryptBody(pk10::urlEscape(json), key),
                     cookie.substr(0, cookie.find(';'))));
    co_return callReply&& reply.parse(callReply->body()) && reply.isOk();
}

asio::awaitable<bool> twoGets(const Target& target, const std::string& path) {
    for (int i = 0; i < 2; ++i) {
        if (!co_await exchange(target, {http::verb::get, path, 11})) {
            co_return false;
        }
    }
    co_return true;
}

struct Latencies {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Percentiles of the times in milliseconds (sorted in place); zeros when there are none.
Latencies latencies(std::vector<double>& millis) {
    if (millis.empty()) {
        return {};
    }
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) {
        return millis[std::min(millis.size() - 1, static_cast<std::size_t>(q * millis.size()))];
    };
    return {at(0.5), at(0.99), millis.back()};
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
    const Latencies latency = latencies(millis);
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
    const Latencies latency = latencies(millis);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: pk10-connection-load herd HOST PORT N full|get PATH\n"
                     "       pk10-connection-load slow|idle HOST PORT N SECONDS\n"
                     "       pk10-connection-load probe HOST PORT N PATH\n");
        return 2;
    }
    const std::string mode = argv[1];
    Target target{
        {asio::ip::make_address(argv[2]), static_cast<unsigned short>(std::stoi(argv[3]))},
        std::string(argv[2]) + ":" + argv[3]};
    const int count = std::stoi(argv[4]);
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
