#include "server/http/http_connection.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace pk10 {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::use_awaitable;
constexpr std::size_t kLingerBytes = 1024 * 1024;
// The most one sendfile call sends before the connection lets the thread's others have a turn.
constexpr std::uint64_t kSendfileChunk = 1024 * 1024;

void appendPrintable(std::string& out, std::string_view text) {
    text = text.substr(0, 64);
    const std::size_t at = out.size();
    out += text;
    for (std::size_t i = at; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) < 0x20 || out[i] == 0x7F) {
            out[i] = '?';
        }
    }
}

bool isParseError(const error_code& error) {
    static const auto& category = http::make_error_code(http::error::bad_target).category();
    return error.category() == category && error != http::error::end_of_stream &&
           error != http::error::partial_message && error != http::error::need_more;
}

// Bytes sent on the socket that its peer has not yet acknowledged, -1 when unknown.
int unsentBytes(tcp::socket& socket) {
    int queued = 0;
    if (!socket.is_open() || ::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) {
        return -1;
    }
    return queued;
}

}  // namespace

HttpConnection::HttpConnection(tcp::socket socket, const HttpLimits& limits, HttpHandler& handler,
                               const std::atomic<bool>& stopping, Reports reports,
                               StreamWaker& waker)
    : socket_(std::move(socket)),
      limits_(limits),
      handler_(handler),
      stopping_(stopping),
      reports_(reports),
      waker_(waker) {}

asio::awaitable<void> HttpConnection::run() {
    bool lingering = false;
    while (!stopping_) {
        if (!co_await awaitRequest()) {
            break;
        }
        const auto start = SteadyClock::now();
        Parser parser;
        http_message::limit(parser, limits_);
        error_code error = co_await readHead(parser);
        if (!error && !parser.is_done()) {
            error = co_await readBody(parser);
        }
        if (error && !isParseError(error)) {
            break;  // timed out, closed by the peer or by a stop
        }
        const Answer reply = answer(error, parser);
        error = co_await write(reply);
        report(reply, start);
        answering_ = false;
        if (reply.stream) {
            if (!error) {
                co_await sendStream(*reply.stream, reply.chunked);
            }
            reply.stream->detach();
            break;
        }
        if (error) {
            break;
        }
        if (reply.close) {
            lingering = true;
            break;
        }
        keepAlive();
    }
    if (lingering && !stopping_) {
        co_await linger();
    }
    close();
}

asio::awaitable<bool> HttpConnection::awaitRequest() {
    if (buffer_.size() > 0) {
        co_return true;
    }
    expireAfter(limits_.idleTimeout);
    error_code error;
    const std::size_t n = co_await socket_.async_read_some(buffer_.prepare(1024),
                                                           asio::redirect_error(kAwait, error));
    if (error) {
        co_return false;
    }
    buffer_.commit(n);
    co_return true;
}

asio::awaitable<error_code> HttpConnection::readHead(Parser& parser) {
    expireAfter(limits_.headTimeout);
    // Even a request already whole in the buffer, just read or left behind the last one, goes
    // through the event loop: parsing it at once lets a busy connection run ahead of the others
    // and stretches their tail latency (with 1,000 kept-alive connections, p99 2 to 20 times
    // nginx's).
    error_code error;
    co_await http::async_read_header(socket_, buffer_, parser, asio::redirect_error(kAwait, error));
    co_return error;
}

asio::awaitable<error_code> HttpConnection::readBody(Parser& parser) {
    error_code error;
    if (http_message::expectsContinue(parser)) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(socket_, asio::buffer(kContinue),
                                   asio::redirect_error(kAwait, error));
        if (error) {
            co_return error;
        }
    } else if (buffer_.size() > 0) {
        // The body usually arrives with the head: what is already here is taken at once.
        buffer_.consume(parser.put(buffer_.data(), error));
        if (error == http::error::need_more) {
            error = {};
        }
        if (error || parser.is_done()) {
            co_return error;
        }
    }
    expireAfter(limits_.bodyTimeout);
    co_await http::async_read(socket_, buffer_, parser, asio::redirect_error(kAwait, error));
    co_return error;
}

HttpConnection::Answer HttpConnection::answer(const error_code& error, Parser& parser) {
    answering_ = true;
    deadline_.reset();
    return error ? http_message::answerFailure(error, parser, handler_)
                 : http_message::answerRequest(parser, handler_);
}

asio::awaitable<error_code> HttpConnection::write(const Answer& answer) {
    // Each part of the reply must leave within the limit; a large download may take longer as
    // a whole.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(answer.head),
                                                  asio::buffer(answer.body)};
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> unsent(parts);
    error_code error;
    while (!error && beast::buffer_bytes(unsent) > 0) {
        expireAfter(limits_.bodyTimeout);
        const std::size_t n =
            co_await socket_.async_write_some(unsent, asio::redirect_error(kAwait, error));
        unsent.consume(n);
    }
    if (!error && answer.file) {
        error = co_await sendFile(*answer.file);
    }
    co_return error;
}

asio::awaitable<error_code> HttpConnection::sendFile(const FileBody& file) {
    error_code error;
    socket_.native_non_blocking(true, error);
    off_t offset = 0;
    const auto size = static_cast<off_t>(file.size());
    while (!error && offset < size) {
        // The handle is asked for each time: once the sweep has closed the socket it is -1, and
        // sendfile fails rather than write to a descriptor reused since.
        const ssize_t n =
            ::sendfile(socket_.native_handle(), file.descriptor(), &offset,
                       static_cast<std::size_t>(std::min<std::uint64_t>(
                           static_cast<std::uint64_t>(size - offset), kSendfileChunk)));
        if (n > 0) {
            // As with a written part of a string body, progress renews the limit.
            expireAfter(limits_.bodyTimeout);
            if (offset < size) {
                co_await asio::post(socket_.get_executor(), kAwait);
            }
        } else if (n == 0) {
            error = asio::error::eof;  // the file was cut short since it was opened
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The client's side is full: a reader that stops for the limit is closed by the sweep.
            expireAfter(limits_.bodyTimeout);
            queued_ = unsentBytes(socket_);
            co_await socket_.async_wait(tcp::socket::wait_write,
                                        asio::redirect_error(kAwait, error));
            queued_.reset();
        } else if (errno != EINTR) {
            error = error_code(errno, boost::system::system_category());
        }
    }
    co_return error;
}

std::shared_ptr<StreamWakeTarget> HttpConnection::attachStream(HttpStream& stream, bool chunked) {
    // Lives as long as sendStream: a wake served after the stream's end finds it gone.
    struct Target final : StreamWakeTarget {
        Target(HttpConnection& owner, HttpStream& sent, bool directly)
            : connection(owner), stream(sent), direct(directly) {}
        void streamWoken() override { connection.streamWoken(stream, direct); }
        HttpConnection& connection;
        HttpStream& stream;
        const bool direct;
    };
    // Chunks are framed by the coroutine; events go out as they are.
    auto target = std::make_shared<Target>(*this, stream, !chunked);
    stream.attach(
        [&waker = waker_, weak = std::weak_ptr<StreamWakeTarget>(target)] { waker.wake(weak); });
    error_code ignoredError;
    // Direct writes must never block the thread.
    socket_.non_blocking(true, ignoredError);
    // What the kernel holds for a client that stopped reading is bounded like the queue, so a
    // stuck client fills the queue soon, and costs little meanwhile.
    socket_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(std::min<std::size_t>(
                           std::max<std::size_t>(stream.maxPending(), 4096), 1 << 20))),
                       ignoredError);
    return target;
}

void HttpConnection::streamWoken(HttpStream& stream, bool direct) {
    if (streamTimer_ == nullptr) {
        return;
    }
    // A dropped stream closes the connection even in the middle of a write.
    if (!direct || !streamParked_ || !streamCarry_.empty()) {
        streamTimer_->cancel();
        if (stream.dropped()) {
            close();
        }
        return;
    }
    const HttpStream::State state = stream.take(streamCarry_);
    if (state == HttpStream::State::Dropped) {
        close();
        return;
    }
    if (!streamCarry_.empty()) {
        error_code error;
        const std::size_t sent = socket_.write_some(asio::buffer(streamCarry_), error);
        if (error && error != asio::error::would_block && error != asio::error::try_again) {
            close();
            return;
        }
        streamCarry_.erase(0, sent);
        streamLastSent_ = SteadyClock::now();
    }
    if (!streamCarry_.empty() || state != HttpStream::State::Open) {
        streamTimer_->cancel();
    }
}

asio::awaitable<HttpConnection::Wake> HttpConnection::waitForStream(asio::steady_timer& timer) {
    const auto woken = co_await asio::experimental::make_parallel_group(
                           timer.async_wait(asio::deferred),
                           socket_.async_wait(tcp::socket::wait_read, asio::deferred))
                           .async_wait(asio::experimental::wait_for_one(), kAwait);
    if (std::get<0>(woken)[0] == 1) {
        co_return std::get<2>(woken) ? Wake::Gone : Wake::Readable;
    }
    co_return std::get<1>(woken) ? Wake::Woken : Wake::Timer;
}

asio::awaitable<void> HttpConnection::sendStream(HttpStream& stream, bool chunked) {
    asio::steady_timer timer(socket_.get_executor());
    streamTimer_ = &timer;
    streamLastSent_ = SteadyClock::now();
    std::shared_ptr<StreamWakeTarget> target = attachStream(stream, chunked);
    // However the coroutine ends (its frame destroyed with the event loop too), no wake follows.
    struct Detach {
        HttpStream& stream;
        asio::steady_timer*& timer;
        bool& parked;
        ~Detach() {
            stream.detach();
            timer = nullptr;
            parked = false;
        }
    } const detach{stream, streamTimer_, streamParked_};
    deadline_.reset();
    std::string out;
    std::size_t ignored = 0;
    error_code error;
    bool whole = false;  // the last chunk is going out
    while (!whole && !stopping_ && socket_.is_open()) {
        out.clear();
        out.swap(streamCarry_);  // what a direct write left goes first
        const HttpStream::State state = stream.take(out);
        if (state == HttpStream::State::Dropped) {
            break;
        }
        if (out.empty()) {
            if (state == HttpStream::State::Failed) {
                break;
            }
            if (state == HttpStream::State::Ended) {
                if (!chunked) {
                    break;
                }
                out = "0\r\n\r\n";
                whole = true;
            } else {
                timer.expires_at(streamLastSent_ + stream.heartbeatEvery());
                // The socket is watched too: a client that goes frees its stream at once
                // rather than at the next write.
                streamParked_ = true;
                const Wake wake = co_await waitForStream(timer);
                streamParked_ = false;
                if (wake != Wake::Timer && wake != Wake::Woken) {
                    if (wake == Wake::Gone) {
                        break;
                    }
                    // Nothing is asked of the client now; what it sends is read and dropped,
                    // up to a limit.
                    char sink[1024];
                    const std::size_t n = co_await socket_.async_read_some(
                        asio::buffer(sink), asio::redirect_error(kAwait, error));
                    ignored += n;
                    if (error || ignored > limits_.maxHeadBytes) {
                        break;
                    }
                    continue;
                }
                if (wake == Wake::Woken) {
                    continue;  // something to send, or closed
                }
                // Direct writes went out meanwhile: the silence is not over yet.
                if (stream.heartbeat().empty() ||
                    SteadyClock::now() < streamLastSent_ + stream.heartbeatEvery()) {
                    continue;
                }
                out = stream.heartbeat();
                if (chunked) {
                    http_message::frameChunk(out);
                }
            }
        } else if (chunked) {
            http_message::frameChunk(out);
        }
        expireAfter(limits_.bodyTimeout);
        co_await asio::async_write(socket_, asio::buffer(out), asio::redirect_error(kAwait, error));
        deadline_.reset();
        if (error) {
            break;
        }
        streamLastSent_ = SteadyClock::now();
    }
}

void HttpConnection::report(const Answer& answer, SteadyClock::time_point start) {
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start);
    reports_.metrics.answered(reports_.shard, reports_.port, answer.route, answer.status, took);
    if (!reports_.log) {
        return;
    }
    thread_local std::string line;
    line.clear();
    appendPrintable(line, answer.method);
    line += ' ';
    appendPrintable(line, answer.path);
    line += " function=";
    appendPrintable(line, answer.function);
    char number[24];
    line += " status=";
    line.append(number, std::to_chars(number, number + sizeof number, answer.status).ptr);
    line += " errcode=";
    appendPrintable(line, answer.errcode);
    line += ' ';
    line.append(
        number,
        std::to_chars(number, number + sizeof number, static_cast<long long>(took.count())).ptr);
    line += "us\n";
    reports_.log(line);
}

void HttpConnection::keepAlive() {
    if (buffer_.size() == 0 && buffer_.capacity() > 16 * 1024) {
        buffer_.shrink_to_fit();
    }
}

asio::awaitable<void> HttpConnection::linger() {
    error_code error;
    socket_.shutdown(tcp::socket::shutdown_send, error);
    expireAfter(kLingerTime);
    std::size_t drained = 0;
    char sink[4096];
    while (drained < kLingerBytes) {
        const std::size_t n = co_await socket_.async_read_some(asio::buffer(sink),
                                                               asio::redirect_error(kAwait, error));
        if (error) {
            break;
        }
        drained += n;
    }
}

void HttpConnection::expireAfter(std::chrono::milliseconds limit) {
    deadline_ = SteadyClock::now() + limit;
}

void HttpConnection::checkDeadline(SteadyClock::time_point now) {
    if (!deadline_ || *deadline_ > now) {
        return;
    }
    if (queued_) {
        const int queued = unsentBytes(socket_);
        if (queued >= 0 && queued < *queued_) {
            queued_ = queued;
            deadline_ = now + limits_.bodyTimeout;
            return;
        }
    }
    deadline_.reset();
    close();
}

void HttpConnection::close() {
    error_code ignored;
    socket_.close(ignored);
    if (streamTimer_ != nullptr) {
        streamTimer_->cancel();
    }
}

}  // namespace pk10
