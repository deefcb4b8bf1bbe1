#include "protocol/curl_connection.h"

namespace pk10 {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

void ensureCurlGlobal() {
    static CurlGlobal global;
}

}  // namespace

CurlConnection::CurlConnection() {
    ensureCurlGlobal();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) {
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
        easy_ = nullptr;
        multi_ = nullptr;
    }
}

CurlConnection::~CurlConnection() {
    // The multi handle holds the open connections; the easy handle must be out of it first.
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(easy_);
}

}  // namespace pk10
