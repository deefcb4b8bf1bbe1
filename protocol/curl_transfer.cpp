/*
 * Runs one HTTP transfer on a libcurl easy handle driven by its multi handle, in a loop that also
 * keeps the program's events flowing, watches for stalls and reports progress. Everything the
 * libcurl callbacks touch lives in a heap-held State whose address they are given. The constructor
 * configures the handle and the trust rules. keepCookies, failOnHttpError, onProgress and
 * streamBodyTo adjust the transfer and belong before run(). run() drives the transfer once and
 * turns its outcome into a TransferResult. ByteHistory samples the byte count for the stall limit
 * and the rate.
 */
#include "protocol/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace pk10 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One pause: curl_multi_poll waits at most this long, and the event pump runs about this often.
constexpr milliseconds kPumpInterval{20};
// Progress callbacks come at most every 100 ms.
constexpr milliseconds kProgressInterval{100};
// The rate is measured over roughly the last three seconds.
constexpr milliseconds kRateWindow{3000};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // Header lines arrive with their CR LF, which the trailing trim removes.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        // Header names match in any case, so set-cookie: counts as Set-Cookie:.
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

// How many bytes had arrived at moments of the recent past, for the stall limit and the rate.
class ByteHistory {
public:
    ByteHistory(Clock::time_point start, milliseconds keep)
        : keep_(std::max(keep, kRateWindow)), spacing_(std::max(keep_ / 32, milliseconds(1))) {
        samples_.emplace_back(start, 0);
    }

    void add(Clock::time_point now, std::uint64_t bytes) {
        // Samples closer than the spacing are skipped, which keeps the deque short.
        if (now - samples_.back().first >= spacing_) {
            samples_.emplace_back(now, bytes);
        }
        // Keep the newest sample that is at least `keep_` old, drop the older ones.
        while (samples_.size() > 2 && now - samples_[1].first >= keep_) {
            samples_.pop_front();
        }
    }

    // Bytes that arrived in the last `window` up to `bytes` now, and over how long exactly;
    // nothing when the transfer is younger than `window`.
    std::optional<std::pair<std::uint64_t, milliseconds>> since(Clock::time_point now,
                                                                std::uint64_t bytes,
                                                                milliseconds window) const {
        const std::pair<Clock::time_point, std::uint64_t>* base = nullptr;
        for (const auto& sample : samples_) {
            // Samples are oldest first. The base is the newest sample at least `window` old, so
            // the span returned is `window` or a little more.
            if (now - sample.first < window) {
                break;
            }
            base = &sample;
        }
        // The first sample is the start, so this happens only before `window` has passed.
        if (base == nullptr) {
            return std::nullopt;
        }
        return std::make_pair(bytes - base->second,
                              std::chrono::duration_cast<milliseconds>(now - base->first));
    }

    double rate(Clock::time_point now, std::uint64_t bytes) const {
        const auto& oldest = samples_.front();
        // A transfer younger than the window measures from its oldest sample, which is the start
        // at first.
        const auto* base = &oldest;
        for (const auto& sample : samples_) {
            if (now - sample.first < kRateWindow) {
                break;
            }
            base = &sample;
        }
        const double seconds = std::chrono::duration<double>(now - base->first).count();
        // When no time has passed, the rate is 0 rather than a division by zero.
        return seconds > 0 ? static_cast<double>(bytes - base->second) / seconds : 0.0;
    }

private:
    milliseconds keep_;
    milliseconds spacing_;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace

void readSetCookieHeader(std::string_view line, HttpCookies& cookies) {
    constexpr std::string_view kSetCookie = "Set-Cookie:";
    if (!startsWithNoCase(line, kSetCookie)) {
        return;
    }
    std::string_view pair = trim(line.substr(kSetCookie.size()));
    // Attributes after the first ';' are dropped: "Set-Cookie: sid=abc; Path=/" gives the name sid
    // and the value abc.
    pair = pair.substr(0, pair.find(';'));
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    std::string name(trim(pair.substr(0, equals)));
    std::string value(trim(pair.substr(equals + 1)));
    // An empty name stores nothing; an empty value is kept.
    if (name.empty()) {
        return;
    }
    bool replaced = false;
    // A known name has its value replaced in each entry that bears it; a new name is appended,
    // which keeps first-seen order.
    for (auto& [oldName, oldValue] : cookies) {
        if (oldName == name) {
            oldValue = value;
            replaced = true;
        }
    }
    if (!replaced) {
        cookies.emplace_back(std::move(name), std::move(value));
    }
}

struct CurlTransfer::State {
    std::string url;
    TransferLimits limits;
    EventPump* pump = nullptr;
    std::unique_ptr<CurlConnection> ownConnection;
    CurlConnection* connection = nullptr;
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    std::string body;
    HttpCookies* cookies = nullptr;
    Progress progress;
    BodySink sink;
    TransferFailure verdict = TransferFailure::none;  // set by the callbacks when they stop it
    // Why the transfer may not run at all: a rule its trust depends on could not be set, or a
    // plain address where only https is spoken. Nothing is sent then.
    std::string refusal;

    // The byte count libcurl reports as downloaded, with a negative or absent count read as 0.
    std::uint64_t wireBytes() const {
        curl_off_t bytes = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
        return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
    }
    // The announced Content-Length; 0 when none was announced, as libcurl reports -1 then.
    std::uint64_t expectedBytes() const {
        curl_off_t bytes = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &bytes);
        return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
    }

    // Returning less than `length` makes libcurl abort with a write error; the verdict set beside
    // it lets run() report the real reason.
    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        const std::size_t length = size * count;
        if (state->sink) {
            // A streamed body is bounded per piece only, and the wire count is not checked on this
            // path.
            if (length > state->limits.maxBodyBytes) {
                state->verdict = TransferFailure::tooLarge;
                return 0;
            }
            if (!state->sink(std::string_view(data, length))) {
                state->verdict = TransferFailure::cancelled;
                return 0;
            }
            return length;
        }
        // The body is checked before it is stored; a decoded piece is at most a few KB, so a
        // compressed bomb is stopped after its first few KB of output.
        if (state->body.size() + length > state->limits.maxBodyBytes ||
            state->wireBytes() > state->limits.maxWireBytes) {
            state->verdict = TransferFailure::tooLarge;
            return 0;
        }
        if (state->body.empty()) {
            // One allocation for an announced size within the limit.
            const std::uint64_t expected = state->expectedBytes();
            if (expected > 0 && expected <= state->limits.maxBodyBytes) {
                state->body.reserve(static_cast<std::size_t>(expected));
            }
        }
        state->body.append(data, length);
        return length;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* state = static_cast<State*>(user);
        // Without keepCookies the header lines are passed over.
        if (state->cookies != nullptr) {
            readSetCookieHeader(std::string_view(data, size * count), *state->cookies);
        }
        // Returning the full size lets libcurl go on; every header line, the status line included,
        // passes through here.
        return size * count;
    }

    // libcurl's own words for the failure: its detailed text when it left one.
    std::string curlText(CURLcode code) const {
        return errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
    }

    std::string describe(TransferFailure failure, CURLcode code, long status) const {
        switch (failure) {
            case TransferFailure::none:
                return {};
            case TransferFailure::refused:
                return url + " refused the connection";
            case TransferFailure::unreachable:
                return "cannot reach " + url;
            case TransferFailure::timedOut:
                return url + " did not finish within " + durationText(limits.whole);
            case TransferFailure::stalled:
                return "the download from " + url + " stalled: under " +
                       byteSizeText(limits.stallBytesPerSecond) + "/s for " +
                       durationText(limits.stallTime);
            case TransferFailure::tooLarge:
                // Either limit can stop the body, so the smaller one is named.
                return "the download from " + url + " is larger than " +
                       byteSizeText(std::min(limits.maxBodyBytes, limits.maxWireBytes));
            case TransferFailure::brokenOff:
                return "the connection to " + url + " broke off after " + byteSizeText(wireBytes());
            case TransferFailure::httpStatus:
                return url + " answered HTTP " + std::to_string(status);
            case TransferFailure::cancelled:
                return "the download from " + url + " was cancelled";
            case TransferFailure::insecure:
                return "no trusted TLS connection to " + url + ": " + curlText(code);
            case TransferFailure::other:
                // Anything else falls back to libcurl's text after the switch.
                break;
        }
        return "cannot fetch " + url + ": " + curlText(code);
    }

    TransferFailure classify(CURLcode code) const {
        switch (code) {
            case CURLE_OK:
                return TransferFailure::none;
            case CURLE_COULDNT_CONNECT: {
                long error = 0;
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
                // A connection refused by the peer (ECONNREFUSED) is told apart from any other
                // failure to connect, which counts as unreachable.
                return error == ECONNREFUSED ? TransferFailure::refused
                                             : TransferFailure::unreachable;
            }
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                return TransferFailure::unreachable;
            case CURLE_OPERATION_TIMEDOUT: {
                curl_off_t connected = 0;
                curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
                // A zero connect time means time ran out before a connection was made, so the host
                // counts as unreachable. Once connected, it is a timeout of the whole transfer.
                return connected > 0 ? TransferFailure::timedOut : TransferFailure::unreachable;
            }
            case CURLE_FILESIZE_EXCEEDED:
                return TransferFailure::tooLarge;
            case CURLE_HTTP_RETURNED_ERROR:
                return TransferFailure::httpStatus;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
                return TransferFailure::insecure;
            // The connection ended before the body was complete, or nothing was received at all.
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
                return TransferFailure::brokenOff;
            default:
                return TransferFailure::other;
        }
    }
};

CurlTransfer::CurlTransfer(const std::string& url, const TransferLimits& limits, EventPump& pump,
                           const TlsTrust& trust, CurlConnection* connection)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.url = url;
    s.limits = limits;
    s.pump = &pump;
    // Without a shared connection, the transfer makes and owns its own, which lives as long as
    // State.
    if (connection == nullptr) {
        s.ownConnection = std::make_unique<CurlConnection>();
        connection = s.ownConnection.get();
    }
    s.connection = connection;
    CURL* e = connection->easy();
    // With no handle, s.easy stays null and run() reports the transfer as out of resources.
    if (e == nullptr) {
        return;
    }
    s.easy = e;
    // Back to libcurl's defaults; the open connections and TLS sessions stay.
    curl_easy_reset(e);
    // errorText lives in the heap-held State, so the address handed to libcurl stays valid for the
    // transfer's life.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errorText);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Timeouts then work without signals, which matters in a program with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
    // An announced size past the limit ends the transfer before any of the body is read.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxWireBytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    // The rules trust depends on are each checked: a libcurl or TLS library that cannot take
    // one (the built-in authority, say) would otherwise quietly trust the system's store.
    // A program with the maker's authority built in speaks https only.
    const bool httpsOnly = !trust.caPem.empty();
    const char* protocols = httpsOnly ? "https" : "http,https";
    // Only the first rule that fails is kept as the refusal; the later rules are still tried.
    const auto must = [&s](CURLcode code, const char* rule) {
        if (code != CURLE_OK && s.refusal.empty()) {
            s.refusal = std::string("cannot set ") + rule + ": " + curl_easy_strerror(code);
        }
    };
    must(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols), "the protocols");
    must(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols), "the redirect protocols");
    must(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L), "certificate checks");
    must(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L), "host name checks");
    must(curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
         "TLS 1.2 or later");
    if (!trust.usesSystemStore()) {
        // Only the given authority counts: the system's folder of authorities is not searched.
        must(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr), "no system authorities");
        if (httpsOnly) {
            // CURL_BLOB_COPY makes libcurl copy the PEM, so `trust` need not outlive the
            // constructor.
            curl_blob blob{const_cast<char*>(trust.caPem.data()), trust.caPem.size(),
                           CURL_BLOB_COPY};
            must(curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob), "the built-in authority");
        } else {
            must(curl_easy_setopt(e, CURLOPT_CAINFO, trust.caFile.c_str()), "the authority file");
        }
    }
    // This check is on the URL as given; redirects are bounded by the redirect protocols set
    // above.
    if (httpsOnly && s.refusal.empty() && !startsWithNoCase(url, "https://")) {
        s.refusal = "refused " + url + ": this program speaks https only";
    }
}

CurlTransfer::~CurlTransfer() {
    // A kept handle must not point at this transfer's buffers and callbacks any longer.
    if (state_->easy != nullptr) {
        curl_easy_reset(state_->easy);
    }
}

CURL* CurlTransfer::handle() const {
    return state_->easy;
}

void CurlTransfer::keepCookies(HttpCookies& cookies) {
    state_->cookies = &cookies;
}

void CurlTransfer::failOnHttpError() {
    // libcurl then ends statuses of 400 and above with CURLE_HTTP_RETURNED_ERROR, which classify
    // turns into httpStatus.
    if (CURL* e = handle()) {
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    }
}

void CurlTransfer::onProgress(Progress progress) {
    state_->progress = std::move(progress);
}

void CurlTransfer::streamBodyTo(BodySink sink) {
    state_->sink = std::move(sink);
    if (CURL* e = handle()) {
        // A stream has no size: only each piece is bounded.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
    }
}

TransferResult CurlTransfer::run() {
    State& s = *state_;
    TransferResult result;
    CURL* easy = s.easy;
    // A refusal sends nothing and is reported as insecure, whichever rule caused it.
    if (!s.refusal.empty()) {
        result.failure = TransferFailure::insecure;
        result.reason = "no trusted TLS connection to " + s.url + ": " + s.refusal;
        return result;
    }
    CURLM* multi = s.connection->multi();
    // A connection without handles, or a handle that cannot join the multi handle, ends here with
    // only the reason set.
    if (easy == nullptr || multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        result.reason = "cannot fetch " + s.url + ": out of resources";
        return result;
    }
    const auto start = Clock::now();
    ByteHistory history(start, s.limits.stallTime);
    auto lastPump = start;
    auto lastProgress = start;
    // Progress counts the stored body against the announced size, and the stored body stays 0 for
    // a streamed transfer. A missing callback counts as going on.
    auto report = [&](Clock::time_point now) {
        const std::uint64_t wire = s.wireBytes();
        TransferProgress progress{s.body.size(), s.expectedBytes(), history.rate(now, wire)};
        return !s.progress || s.progress(progress);
    };
    int running = 1;
    while (s.verdict == TransferFailure::none) {
        // running falls to 0 once libcurl has finished the transfer, whether it succeeded or not.
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) {
            break;
        }
        // Waits for socket activity or at most kPumpInterval, so the loop neither spins nor sleeps
        // past the next pump.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPumpInterval.count()), nullptr);
        const auto now = Clock::now();
        const std::uint64_t wire = s.wireBytes();
        history.add(now, wire);
        if (s.limits.stallTime.count() > 0) {
            if (const auto recent = history.since(now, wire, s.limits.stallTime)) {
                const auto [bytes, over] = *recent;
                // With a 1024 B/s limit and a 30 s stall time, fewer than 30720 bytes in the last
                // 30 s or so stop the transfer as stalled.
                if (static_cast<double>(bytes) < static_cast<double>(s.limits.stallBytesPerSecond) *
                                                     std::chrono::duration<double>(over).count()) {
                    s.verdict = TransferFailure::stalled;
                    break;
                }
            }
        }
        if (now - lastProgress >= kProgressInterval) {
            lastProgress = now;
            if (!report(now)) {
                s.verdict = TransferFailure::cancelled;
                break;
            }
        }
        if (now - lastPump >= kPumpInterval) {
            // Keeps the program's other events moving while this loop holds the thread.
            s.pump->pumpOnce();
            // The time is read again so the pump's own duration does not count toward the next
            // interval.
            lastPump = Clock::now();
        }
    }
    // The code stays CURLE_FAILED_INIT when no done message for this handle arrives, as after a
    // break by a verdict; the verdict or classify then decides the outcome.
    CURLcode code = CURLE_FAILED_INIT;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            code = message->data.result;
        }
    }
    // Removing the handle ends an unfinished transfer and frees the handle for the next transfer
    // on the connection.
    curl_multi_remove_handle(multi, easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    // A verdict from the callbacks or the loop outranks libcurl's code, which in those cases is
    // only a write error or absent.
    result.failure = s.verdict != TransferFailure::none ? s.verdict : s.classify(code);
    if (result.ok()) {
        if (s.progress) {
            // One last report lets a listener see the complete size; its answer no longer matters.
            report(Clock::now());
        }
        result.body = std::move(s.body);
    } else {
        result.reason = s.describe(result.failure, code, result.status);
    }
    // Swapping with an empty string frees the body's memory whatever was left in it, including
    // after a failure.
    std::string().swap(s.body);
    return result;
}

}  // namespace pk10
