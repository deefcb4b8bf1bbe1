/*
 * Checks what a server shows in a TLS handshake and compares certificates. checkTlsPeer runs a
 * connect-only CurlTransfer with certificate info switched on. It then reads the leaf certificate
 * from the first entry of libcurl's certificate chain. sameCertificatePem compares the first
 * certificate of two PEM texts with their whitespace removed. trustVouchesFor combines the two:
 * the live handshake under `trust` must succeed and show the same certificate as the one given.
 */
#include "protocol/tls_check.h"

#include "base/event_pump.h"
#include "protocol/curl_transfer.h"

namespace pk10 {
namespace {

// The base64 text of the first certificate of a PEM text, without line breaks; empty when
// there is none.
std::string firstCertificateBody(std::string_view pem) {
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    const auto begin = pem.find(kBegin);
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto start = begin + kBegin.size();
    const auto end = pem.find(kEnd, start);
    if (end == std::string_view::npos) {
        return {};
    }
    std::string body;
    // Whitespace is removed so that PEM texts differing only in line wrapping or CRLF still
    // compare equal: "AB\r\nCD" becomes "ABCD".
    for (const char c : pem.substr(start, end - start)) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
            body.push_back(c);
        }
    }
    return body;
}

}  // namespace

TlsPeerCheck checkTlsPeer(const std::string& url, const TlsTrust& trust,
                          std::chrono::milliseconds limit) {
    TlsPeerCheck check;
    if (url.rfind("https://", 0) != 0) {
        check.reason = url + " is not an https address";
        return check;
    }
    NoEventPump pump;
    TransferLimits limits = TransferLimits::protocolCall();
    // The one limit bounds both the connect and the whole transfer; the other protocolCall limits
    // stay as they are.
    limits.connect = limit;
    limits.whole = limit;
    CurlTransfer transfer(url, limits, pump, trust);
    CURL* easy = transfer.handle();
    if (easy == nullptr) {
        check.reason = "cannot check " + url + ": out of resources";
        return check;
    }
    // The handshake is all that is wanted: the server is asked nothing.
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(easy, CURLOPT_CERTINFO, 1L);
    const TransferResult result = transfer.run();
    if (!result.ok()) {
        check.reason = result.reason;
        return check;
    }
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
        chain->num_of_certs < 1) {
        check.reason = "no certificate seen from " + url;
        return check;
    }
    constexpr std::string_view kCert = "Cert:";
    // certinfo[0] is the first certificate of the chain; each field is a "Name:value" text, and if
    // "Cert:" appeared twice the last one would be kept.
    for (curl_slist* field = chain->certinfo[0]; field != nullptr; field = field->next) {
        const std::string_view text(field->data);
        if (text.rfind(kCert, 0) == 0) {
            check.leafPem = std::string(text.substr(kCert.size()));
        }
    }
    if (check.leafPem.empty()) {
        check.reason = "no certificate seen from " + url;
        return check;
    }
    // Set only once the transfer succeeded and a leaf certificate was read.
    check.verified = true;
    return check;
}

bool sameCertificatePem(std::string_view a, std::string_view b) {
    const std::string bodyA = firstCertificateBody(a);
    // An empty body never matches, so two texts without any certificate are not the same.
    return !bodyA.empty() && bodyA == firstCertificateBody(b);
}

bool trustVouchesFor(const std::string& url, std::string_view leafPem, const TlsTrust& trust) {
    const TlsPeerCheck check = checkTlsPeer(url, trust);
    return check.verified && sameCertificatePem(check.leafPem, leafPem);
}

}  // namespace pk10
