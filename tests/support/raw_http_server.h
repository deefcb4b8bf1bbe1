/*
 * Serves one connection at a time on a single thread: serve polls the listener every 20 ms so it
 * notices stopping_, reads a whole request into a Connection, hands it to the handler, then
 * half-closes and closes the socket. The handler writes raw bytes through send and waits through
 * pause. Both give up once the destructor sets stopping_, so even a stalled handler lets the
 * server shut down. The byte and connection counters are atomics, readable from the test thread.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pk10::testing {

// A stand-in HTTP server on a free loopback port that answers with whatever bytes a test
// writes, as fast or as slowly as it likes: plain sockets, one connection at a time, so a test
// can play a broken or hostile service.
class RawHttpServer {
public:
    class Connection {
    public:
        // The request line and headers (and the body when it has a Content-Length).
        const std::string& request() const { return request_; }
        // False once the client is gone or the server stops.
        bool send(std::string_view bytes) {
            while (!bytes.empty()) {
                // Each round waits at most 20 ms for the socket to become writable, then checks
                // stopping_ again, so a client that never reads cannot hold the thread past
                // shutdown.
                pollfd ready{fd_, POLLOUT, 0};
                if (server_.stopping_) {
                    return false;
                }
                if (::poll(&ready, 1, 20) <= 0) {
                    continue;
                }
                // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising
                // SIGPIPE. A partial write leaves the rest of the bytes for the next round.
                const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    return false;
                }
                bytes.remove_prefix(static_cast<std::size_t>(n));
                server_.sent_ += static_cast<std::uint64_t>(n);
            }
            return true;
        }
        // Waits, unless the server stops first (then false).
        bool pause(std::chrono::milliseconds time) {
            std::unique_lock lock(server_.mutex_);
            // Returns true only when the whole time passed. stopping_ is set under this mutex, so
            // the destructor's wake-up cannot be missed.
            return !server_.wake_.wait_for(lock, time, [this] { return server_.stopping_.load(); });
        }

    private:
        friend class RawHttpServer;
        Connection(RawHttpServer& server, int fd) : server_(server), fd_(fd) {}
        RawHttpServer& server_;
        int fd_;
        std::string request_;
    };
    using Handler = std::function<void(Connection&)>;

    explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0 from zero-initialising address, so the system picks a free port, which
        // getsockname then reads back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // join waits for a running handler to return, and send and pause return false once stopping_
    // is set.
    ~RawHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        ::close(listener_);
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    // Bytes written to all clients so far.
    std::uint64_t bytesSent() const { return sent_; }
    int connections() const { return connections_; }

    // A reply head with the status line and the given header lines (each ending in CRLF).
    static std::string head(int status, const std::string& headers = "") {
        // Connection: close comes after the caller's headers, matching the server closing every
        // connection after one handler.
        return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
               "Connection: close\r\n\r\n";
    }
    // `size` bytes of zeros compressed with zlib, as "Content-Encoding: deflate" carries them.
    static std::string deflatedZeros(std::uint64_t size) {
        z_stream stream{};
        deflateInit(&stream, Z_BEST_COMPRESSION);
        // Input goes in slices of up to 1 MiB of zeros, so a large size needs no buffer of its own
        // size. For example, 3 MiB takes three rounds, the last with Z_FINISH, and size 0 takes
        // one round that only finishes the stream.
        const std::string zeros(1 << 20, '\0');
        std::string out;
        char buffer[1 << 16];
        for (std::uint64_t left = size;;) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            left -= piece;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = static_cast<uInt>(piece);
            const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            // A completely filled output buffer means deflate may have more to give, so the loop
            // drains until a call leaves room.
            do {
                stream.next_out = reinterpret_cast<Bytef*>(buffer);
                stream.avail_out = sizeof buffer;
                deflate(&stream, flush);
                out.append(buffer, sizeof buffer - stream.avail_out);
            } while (stream.avail_out == 0);
            if (left == 0) {
                break;
            }
        }
        deflateEnd(&stream);
        return out;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // Counted on accept, so connections whose request never arrived in full count as well.
            ++connections_;
            Connection connection(*this, fd);
            // The handler runs only for a complete request. Either way the socket is half-closed
            // and closed before the next accept.
            if (readRequest(connection)) {
                handler_(connection);
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    bool readRequest(Connection& connection) {
        std::string& request = connection.request_;
        char buffer[4096];
        while (!stopping_) {
            const auto end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                // The Content-Length match is case- and spacing-sensitive and counts only inside
                // the head. For example, a length of 5 with the blank line starting at offset 100
                // needs 109 bytes in all.
                const auto at = request.find("Content-Length: ");
                const std::size_t length =
                    at != std::string::npos && at < end ? std::stoul(request.substr(at + 16)) : 0;
                if (request.size() >= end + 4 + length) {
                    return true;
                }
            }
            pollfd ready{connection.fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(connection.fd_, buffer, sizeof buffer, 0);
            // A client that closes or fails before the request is complete makes this return
            // false, so the handler is skipped.
            if (got <= 0) {
                return false;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    // Set only by the destructor; every polling loop checks it between its 20 ms waits.
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace pk10::testing
