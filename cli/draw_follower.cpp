/*
 * Follows the service's Server-Sent Events stream with libcurl, one easy transfer per connection.
 * run loops over connections, and onBytes feeds the received bytes to an EventStreamParser and
 * prints each new "draw" event. onProgress aborts the transfer once `stop` is set. Transfer
 * carries the state the callbacks share with run; lastId and printed are run's locals, reached by
 * reference so they survive reconnects. After a transfer ends, run waits the retry time, which the
 * stream's own value replaces, then reconnects with Last-Event-ID.
 */
#include "cli/draw_follower.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdint>
#include <string_view>
#include <thread>

#include "cli/event_stream_parser.h"

namespace pk10 {
namespace {

// A stream is sent a keep-alive at least every 15 s: three missed mean the connection is dead.
constexpr long kSilenceSeconds = 45;

// "01,02,…" from the event's "numbers": [1, 2, …], as `draws` prints them.
std::string numbersOf(std::string_view json) {
    // Each search starts where the previous one matched, so the brackets must follow the key; any
    // miss gives an empty string.
    const std::size_t at = json.find("\"numbers\":");
    const std::size_t open = json.find('[', at);
    const std::size_t close = json.find(']', open);
    if (at == std::string_view::npos || open == std::string_view::npos ||
        close == std::string_view::npos) {
        return {};
    }
    std::string numbers;
    const char* p = json.data() + open + 1;
    const char* end = json.data() + close;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == ',')) {
            ++p;
        }
        int n = 0;
        const auto [next, error] = std::from_chars(p, end, n);
        // Parsing stops at the first token that is not a number, keeping the numbers read so far.
        if (error != std::errc()) {
            break;
        }
        if (!numbers.empty()) {
            numbers += ',';
        }
        // Always two digits with the tens taken mod 10: [1, 10, 3] gives "01,10,03", and 105 would
        // give "05".
        numbers += static_cast<char>('0' + n / 10 % 10);
        numbers += static_cast<char>('0' + n % 10);
        p = next;
    }
    return numbers;
}

// The parser is fresh for each connection, while the referenced lastId and printed belong to run.
// done marks that maxDraws was reached.
struct Transfer {
    EventStreamParser parser;
    std::ostream& out;
    const std::atomic<bool>& stop;
    std::string& lastId;
    std::size_t& printed;
    std::size_t maxDraws;
    bool done = false;
};

std::size_t onBytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    for (const auto& event : transfer.parser.feed(std::string_view(data, size * count))) {
        // An id that does not parse reads as 0. `last` starts at -1, so with no draw printed yet
        // any period of 0 or more is printed.
        std::int64_t period = 0;
        std::int64_t last = -1;
        std::from_chars(event.id.data(), event.id.data() + event.id.size(), period);
        std::from_chars(transfer.lastId.data(), transfer.lastId.data() + transfer.lastId.size(),
                        last);
        // Skips other event names and periods not newer than the last printed, such as a replay of
        // 1005 after 1005.
        if (event.name != "draw" || period <= last) {
            continue;
        }
        // std::endl flushes, so each draw shows as soon as it arrives.
        transfer.out << period << ' ' << numbersOf(event.data) << std::endl;
        transfer.lastId = event.id;
        // maxDraws 0 never stops; printed counts across reconnects.
        if (transfer.maxDraws > 0 && ++transfer.printed >= transfer.maxDraws) {
            transfer.done = true;
            // Returning less than size * count makes libcurl abort with a write error; run checks
            // done before reporting it.
            return 0;  // ends the transfer
        }
    }
    return size * count;
}

// A nonzero return aborts the transfer. libcurl calls this only because CURLOPT_NOPROGRESS is set
// to 0 below.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.load() ? 1 : 0;
}

}  // namespace

DrawFollower::DrawFollower(Settings settings, const std::atomic<bool>& stop)
    : settings_(std::move(settings)), stop_(stop) {}

std::string DrawFollower::streamUrlFor(const std::string& drawUrl) {
    const std::size_t scheme = drawUrl.find("://");
    const std::size_t path = drawUrl.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return drawUrl.substr(0, path) + "/api/v1/stream";
}

int DrawFollower::run(std::ostream& out, std::ostream& err) {
    std::string lastId;
    std::size_t printed = 0;
    std::chrono::milliseconds retry = settings_.retry;
    while (!stop_.load()) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            err << "pk10-plan: libcurl could not start a transfer\n";
            return 1;
        }
        Transfer transfer{{}, out, stop_, lastId, printed, settings_.maxDraws};
        curl_slist* headers = curl_slist_append(nullptr, "Accept: text/event-stream");
        // Last-Event-ID is sent only once a draw has been printed, so the service can resume after
        // it.
        if (!lastId.empty()) {
            headers = curl_slist_append(headers, ("Last-Event-ID: " + lastId).c_str());
        }
        char reason[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, settings_.streamUrl.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBytes);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        // An HTTP status of 400 or more fails the transfer, which then takes the reconnect path.
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        // Less than 1 byte per second for kSilenceSeconds aborts a silent connection.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kSilenceSeconds);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (!settings_.caFile.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());
        }
        const CURLcode code = curl_easy_perform(curl);
        // The header list is freed only after perform, since libcurl reads it during the transfer.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        // Checked before the stop flag and the error, because reaching maxDraws ends perform with
        // a write error.
        if (transfer.done) {
            return 0;
        }
        // The stream's retry value replaces the current one and holds for later reconnects unless
        // a later stream names another.
        if (transfer.parser.retry()) {
            retry = *transfer.parser.retry();
        }
        if (stop_.load()) {
            break;
        }
        err << "pk10-plan: the draw stream ended ("
            << (reason[0] != '\0' ? reason : curl_easy_strerror(code)) << "); reconnecting\n";
        // Sleeps in 100 ms slices so that setting `stop` interrupts the wait: a 5000 ms retry is
        // at most 50 slices.
        for (auto waited = std::chrono::milliseconds(0); waited < retry && !stop_.load();
             waited += std::chrono::milliseconds(100)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Reached only after `stop` is set.
    return 0;
}

}  // namespace pk10
