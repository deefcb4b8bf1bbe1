/*
 * Carries the service's HTTP calls over libcurl, one CurlTransfer per call, all sharing the
 * transport's `connection_` so calls can reuse a connection the service left open. `post` turns
 * headers and cookies into libcurl options, asks for deflate and posts the body. `get` sends the
 * request with no options of its own. Both map the transfer's result to an HttpResponse through
 * `responseOf` and report a missing response through `logged`.
 */
#include "protocol/curl_transport.h"

#include <memory>
#include <utility>

#include "protocol/curl_transfer.h"

namespace pk10 {
namespace {

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// `received` is true only when the transfer ended without failure. Neither call here asks to fail
// on HTTP errors, so a 4xx or 5xx reply still counts as received, with its status and body.
HttpResponse responseOf(TransferResult result) {
    HttpResponse response;
    response.received = result.ok();
    response.status = result.status;
    response.body = std::move(result.body);
    response.failure = std::move(result.reason);
    return response;
}

}  // namespace

CurlTransport::CurlTransport(EventPump& pump, TransferLimits limits, TlsTrust trust)
    : pump_(pump), limits_(limits), trust_(std::move(trust)) {}

HttpResponse CurlTransport::post(const std::string& url, const std::vector<HttpHeader>& headers,
                                 std::string_view body, HttpCookies& cookies) {
    CurlTransfer transfer(url, limits_, pump_, trust_, &connection_);
    CURL* e = transfer.handle();
    // No handle means no request was attempted. The default response has `received` false and an
    // empty `failure`, and it bypasses `logged`.
    if (e == nullptr) {
        return {};
    }
    transfer.keepCookies(cookies);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    // curl would otherwise add "Expect: 100-continue" for large bodies.
    list = curl_slist_append(list, "Expect:");
    // libcurl keeps only a pointer to this list, so it must outlive `transfer.run()`. It is freed
    // on return, after the transfer has ended.
    ListPtr headerList(list);
    std::string cookieText;
    for (const auto& [name, value] : cookies) {
        if (!cookieText.empty()) {
            cookieText += "; ";
        }
        cookieText += name + "=" + value;
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
    if (!cookieText.empty()) {
        curl_easy_setopt(e, CURLOPT_COOKIE, cookieText.c_str());
    }
    // The service may answer with deflate, as the headers allow; the body is handed back decoded.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "deflate");
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS data, so `body` is read straight from the caller's view
    // while `run()` executes. The explicit size keeps any NUL bytes in the body.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    return logged(responseOf(transfer.run()));
}

HttpResponse CurlTransport::get(const std::string& url) {
    CurlTransfer transfer(url, limits_, pump_, trust_, &connection_);
    if (transfer.handle() == nullptr) {
        return {};
    }
    return logged(responseOf(transfer.run()));
}

HttpResponse CurlTransport::logged(HttpResponse response) const {
    if (!response.received && log_ && !response.failure.empty()) {
        log_(response.failure);
    }
    return response;
}

}  // namespace pk10
