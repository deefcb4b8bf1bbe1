#pragma once

#include <string>

#include "base/result.h"

namespace pk10 {

// A TCP port bound and listening, not yet served: binding comes first, so what the routes need
// to know of the bound port (the draw port the "init" reply names) is known when they are made.
// Connections queue in the kernel until an HttpServer serves it.
class HttpListener {
public:
    // Binds host:port (0: any free port). Rebinding after a restart is allowed; sharing the
    // port with a second service (SO_REUSEPORT) is not, so a port in use fails.
    static Result<HttpListener> bind(const std::string& host, int port);

    HttpListener(HttpListener&& other) noexcept;
    HttpListener& operator=(HttpListener&& other) noexcept;
    ~HttpListener();

    // The port bound.
    int port() const { return port_; }
    bool ipv6() const { return ipv6_; }
    // Hands the listening socket over; the caller closes it from then on.
    int release();

private:
    HttpListener(int descriptor, int port, bool ipv6)
        : descriptor_(descriptor), port_(port), ipv6_(ipv6) {}

    int descriptor_ = -1;
    int port_ = 0;
    bool ipv6_ = false;
};

}  // namespace pk10
