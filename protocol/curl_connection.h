#pragma once

#include <curl/curl.h>

namespace pk10 {

// A libcurl handle kept across transfers, with the multi handle that drives it: the connection
// stays open between requests to the same server (HTTP keep-alive) and a TLS session is resumed
// rather than negotiated again, so a poll's requests cost one handshake at most. One transfer at
// a time.
class CurlConnection {
public:
    CurlConnection();
    ~CurlConnection();
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;

    // Null when libcurl could not make them.
    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }

private:
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
};

}  // namespace pk10
