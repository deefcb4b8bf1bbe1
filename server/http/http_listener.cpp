/*
 * Opens, binds and starts listening on a TCP socket through a throwaway Asio acceptor, then takes
 * the bare descriptor out of it so the listener owns it past that context's life. Each step runs
 * only if no earlier one failed, and any failure becomes one Error naming host, port and cause. A
 * move leaves -1 behind, and the destructor closes whatever descriptor is still held unless
 * release() took it.
 */
#include "server/http/http_listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <unistd.h>

#include <utility>

namespace pk10 {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Result<HttpListener> HttpListener::bind(const std::string& host, int port) {
    asio::io_context context;  // only to open the socket; the server's own loop serves it
    tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    if (!ec) {
        acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    int bound = 0;
    if (!ec) {
        // With port 0 the kernel chooses the port, so it is read back from the socket to report
        // the real one.
        bound = acceptor.local_endpoint(ec).port();
    }
    int descriptor = -1;
    if (!ec) {
        descriptor = acceptor.release(ec);
    }
    if (ec) {
        return Error{"cannot bind " + host + ":" + std::to_string(port) + ": " + ec.message()};
    }
    return HttpListener(descriptor, bound, endpoint.protocol() == tcp::v6());
}

HttpListener::HttpListener(HttpListener&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), port_(other.port_), ipv6_(other.ipv6_) {}

HttpListener& HttpListener::operator=(HttpListener&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
        port_ = other.port_;
        ipv6_ = other.ipv6_;
    }
    return *this;
}

HttpListener::~HttpListener() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

int HttpListener::release() {
    return std::exchange(descriptor_, -1);
}

}  // namespace pk10
